// The shortest use of the 3D layer: make an engine and a scene, put a box in it, cast rays at it.
#include <gl/cmesh.h>
#include <gl/cscene.h>
#include <gl/gl.h>

#include <gtest/gtest.h>

#include "module.h"  // createEngineRecords and openScene: the script rows' calls

TEST(GlSmoke, RayHitsBoxInScene) {
    gl::createEngineRecords();
    ASSERT_TRUE(isEngineValid());
    const uint32_t scene = createScene();
    gl::openScene(scene);

    const uint32_t box = createEntity();
    addEntityToScene(scene, box);
    setPosition(box, 0, 0, -10);
    setColliderBox(box, 0, 0, 0, 2, 2, 2);

    EXPECT_EQ(raycast(0, 0, 0, 0, 0, -1), box);
    EXPECT_NEAR(getRaycastDistance(), 9.0f, 1e-4f);  // the near face, one half extent short
    EXPECT_EQ(raycast(0, 0, 0, 0, 0, 1), 0u);         // away from the box

    destroyEntity(box);
    EXPECT_EQ(raycast(0, 0, 0, 0, 0, -1), 0u);
    destroyEngine();
    EXPECT_FALSE(isEngineValid());
}
