// The shortest use of the particle module: create, configure, update, read the stream, reset.
#include <particles/cpart.h>
#include <particles/part_vertex.h>

#include <gtest/gtest.h>

TEST(ParticlesSmoke, CreateConfigureUpdateRead) {
    const uint32_t reg = CPART_REGISTRY_3D, id = 42;
    ASSERT_EQ(cpartCreate(reg, id, 100), 1);
    const float config[] = {CPART_TAG_RENDER_MODE, 1, CPART_MODE_QUADS,  // camera-facing quads
                            CPART_TAG_RATE, 1, 0,                         // bursts only
                            CPART_TAG_VELOCITY, 6, 1, 0, 1, 0, 2, 2};     // up at 2 units/s
    cpartSetConfig(reg, id, config, sizeof config / sizeof config[0]);
    cpartSpawn(reg, id, 3);
    cpartUpdate(reg, id, nullptr, nullptr, 1.0f / 60.0f);

    EXPECT_EQ(cpartAlive(reg, id), 3u);
    EXPECT_EQ(cpartVertexCount(reg, id), 12u);
    EXPECT_EQ(cpartVertexStride(reg, id), sizeof(part::QuadVertex));
    EXPECT_EQ(cpartIndexCount(reg, id), 18u);
    const auto* v = static_cast<const part::QuadVertex*>(cpartVertexData(reg, id));
    ASSERT_NE(v, nullptr);
    EXPECT_GT(v[0].position.y, 0.0f);  // moved up during its first frame

    cpartReset(reg);
    EXPECT_EQ(cpartExists(reg, id), 0);
}
