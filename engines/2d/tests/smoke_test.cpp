// The shortest use of the engine: a scene, a sprite, a frame, the draw list read back.
#include <gtest/gtest.h>

#include "fixture.h"

TEST(Smoke, SceneSpriteFrameReadBack) {
    Engine2D engine;
    const int32_t scene = c2dCreateScene();
    const int32_t texture = solidTexture(4, 4);
    const int32_t sprite = c2dCreateEntity();
    c2dSetSprite(sprite, texture);
    c2dSetSpriteSize(sprite, 0.5f, 0.5f);
    c2dAddEntityToScene(scene, sprite);
    c2dOpenScene(scene);
    c2dRender(1000.0);

    const DrawList list = readBack(scene);
    EXPECT_EQ(list.triangles, 2);
    EXPECT_EQ(list.ints, (std::vector<int32_t>{texture, 0, 6}));
    EXPECT_EQ(c2d::gpu::record().draws, 1u);
    EXPECT_EQ(vuvozi2dVersion(), 1);
}
