// The renderer over the recording GPU layer: buffer growth, skipped batches, uploads.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

/// A scene of n sprites of one texture (4 vertices, 6 indices each), all in a 100 x 100 view.
int32_t spriteScene(int32_t n, int32_t texture) {
    const int32_t scene = c2dCreateScene();
    // All sprites share one position and one texture, so nothing splits them into several batches.
    for (int32_t i = 0; i < n; ++i) spriteAt(scene, texture, 0, 0);
    return scene;
}

}  // namespace

TEST(Renderer, BuffersGrowAndAreKept) {
    Engine2D engine;
    c2dSetViewport(100, 100);
    const int32_t t = solidTexture(2, 2);
    const c2d::Renderer& r = c2d::engine().renderer;

    c2dOpenScene(c2dCreateScene());  // empty: no buffers
    c2dRender(1);
    EXPECT_EQ(r.vertexCapacity, 0u);
    EXPECT_EQ(c2d::gpu::liveCount(c2d::gpu::Kind::Buffer), 0);

    struct Case {
        int32_t sprites;
        uint32_t vertexCapacity, indexCapacity;
    };
    // The order matters. 25 sprites need 100 vertices and get the smallest capacity, 1250 need
    // 5000 vertices and 7500 indices, so both buffers double, and 750 would fit the small size
    // again but must keep the large one.
    const Case cases[] = {{25, 4096, 6144}, {1250, 8192, 12288}, {750, 8192, 12288}};
    double now = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sprites);
        c2dOpenScene(spriteScene(c.sprites, t));
        // The counter is cumulative, so it is read just before the frame. 25 sprites must add 25 *
        // 184 = 4600 bytes.
        const uint64_t uploaded = c2d::gpu::record().uploadedBytes;
        c2dRender(now += 16);
        EXPECT_EQ(r.vertexCapacity, c.vertexCapacity);
        EXPECT_EQ(r.indexCapacity, c.indexCapacity);
        EXPECT_EQ(c2d::gpu::bufferSize(r.vertexBuffer), c.vertexCapacity * 40u);
        // Still two after growth: the outgrown vertex and index buffers were released, not left
        // beside the new ones.
        EXPECT_EQ(c2d::gpu::liveCount(c2d::gpu::Kind::Buffer), 2);
        // Exactly the used part is uploaded: 40 bytes a vertex, 4 an index.
        EXPECT_EQ(c2d::gpu::record().uploadedBytes - uploaded, uint64_t(c.sprites) * (4 * 40 + 6 * 4));
        EXPECT_EQ(c2d::gpu::record().passDraws.size(), 1u);
    }
}

TEST(Renderer, BatchOfATextureDestroyedAfterTheBuildIsSkipped) {
    Engine2D engine;
    c2dSetViewport(100, 100);
    const int32_t keep = solidTexture(2, 2), doomed = solidTexture(2, 2);
    const int32_t scene = c2dCreateScene();
    spriteAt(scene, keep, 0, 0);
    spriteAt(scene, doomed, 1, 0);
    c2d::Scene2D& s = c2d::engine().scenes.at(scene);
    c2d::gpu::PassDesc pass;
    // The pass is opened by hand so that the texture can be destroyed between building the batches
    // and drawing them.
    c2d::gpu::beginPass(pass);
    c2d::buildDrawList(s, 100, 100);
    ASSERT_EQ(c2d::engine().batches.size(), 2u);
    c2dDestroyTexture(doomed);
    c2d::rendererDrawBuilt(s, 100, 100);
    c2d::gpu::endPass();
    // Two batches were built and one draw is left, the six indices of the sprite whose texture is
    // still alive.
    ASSERT_EQ(c2d::gpu::record().passDraws.size(), 1u);
    EXPECT_EQ(c2d::gpu::record().passDraws[0].image, c2d::engine().textures[size_t(keep)].image);
    EXPECT_EQ(c2d::gpu::record().passDraws[0].indexCount, 6);
}

TEST(Renderer, WhiteTextureUploadedAtTheFirstDraw) {
    Engine2D engine;
    const int32_t white = c2dWhiteTexture();
    EXPECT_EQ(c2d::engine().textures[size_t(white)].image, 0u);
    // The scene is empty, so the upload does not depend on a sprite using the white texture.
    c2dOpenScene(c2dCreateScene());
    c2dRender(1);
    EXPECT_TRUE(c2d::gpu::valid(c2d::engine().textures[size_t(white)].image));
}
