// Frame statistics: CPU averages per query, what a view would draw, pacing counters.
#include <gl/clights.h>
#include <gl/cmesh.h>
#include <gl/cstats.h>

#include "lighting.h"
#include "scene_fixture.h"

namespace {

// Checks the figures that a stats query hands back against scenes and accumulator values chosen so
// that the right answer can be worked out by hand. The tests feed the CPU and pacing accumulators
// directly, so no frame is rendered. A query reports the accumulators and also empties them, and
// the first stats query switches CPU timing on, so the order of adds and queries decides the
// expected numbers. The box helper supplies the one-triangle meshes that the culling counts are
// made of.
class FrameStats : public gltest::SceneTest {
protected:
    uint32_t box(float x, float y, float z) {
        const uint32_t e = createEntity();
        const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
        const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
        const float uv[] = {0, 0, 1, 0, 0, 1};
        const uint16_t indices[] = {0, 1, 2};
        createMesh(e, 0xFFFFFFFFu, positions, normals, indices, uv, 3, 3, 0);
        setPosition(e, x, y, z);
        return e;
    }
};

TEST_F(FrameStats, CountsFollowLayersAndTheFrustum) {
    VuvoziFrameStats st;
    EXPECT_FALSE(getFrameStats(&st));  // no scene open: false, zeros, timing on all the same
    EXPECT_EQ(st.renderables, 0u);
    EXPECT_TRUE(gl::frameStatsCpuOn());

    gl::setViewport(800, 600);
    const uint32_t id = createScene();
    const uint32_t cam = createEntity();
    addEntityToScene(id, cam);
    attachCameraToScene(id, cam);
    gl::openScene(id);
    // The camera looks down -z, so three of the four boxes drop out for different reasons: layered
    // by its layer, behind by z = 5, and aside by lying 50 to the side at a depth of only 5.
    const uint32_t seen = box(0, 0, -5), layered = box(1, 0, -5), behind = box(0, 0, 5), aside = box(50, 0, -5);
    for (uint32_t e : {seen, layered, behind, aside}) addEntityToScene(id, e);
    setEntityLayer(layered, 2);
    gl::findScene(id)->view.visibleLayers = getEntityLayerMask(seen);
    const uint32_t lamp = createEntity();
    createPointLight(lamp, 10, 0xFFFFFF, 1, false);
    addEntityToScene(id, lamp);

    // Update averages (1000 + 3000) / 2 = 2000 microseconds, so 2.0 ms, and submit the same. The
    // split of 400 is spread over both frames as well and gives 0.2 ms.
    frameStatsCpuAdd(1000, 3000);
    frameStatsCpuAdd(3000, 1000);
    frameStatsSubmitSplit(400, 0, 0, 0);
    ASSERT_TRUE(getFrameStats(&st));
    EXPECT_EQ(st.renderables, 4u);
    EXPECT_EQ(st.visibleRenderables, 1u);
    EXPECT_EQ(st.visiblePrimitives, 1u);
    EXPECT_EQ(st.visibleShadowCasters, 1u);
    EXPECT_EQ(st.lights, 1u);
    EXPECT_EQ(st.viewportWidth, 800u);
    EXPECT_EQ(st.cpuFrames, 2u);
    EXPECT_FLOAT_EQ(st.cpuUpdateMs, 2.0f);
    EXPECT_FLOAT_EQ(st.cpuSubmitMs, 2.0f);
    EXPECT_FLOAT_EQ(st.submitSplitMs[0], 0.2f);
    ASSERT_TRUE(getFrameStats(&st));  // the query emptied the accumulators
    EXPECT_EQ(st.cpuFrames, 0u);
    EXPECT_EQ(st.cpuUpdateMs, 0.0f);
    // Turning the camera round brings the one behind into view.
    setEulerAngles(cam, 0, 180, 0, 0);
    ASSERT_TRUE(getFrameStats(&st));
    EXPECT_EQ(st.visibleRenderables, 1u);
}

TEST_F(FrameStats, AWorldResetStartsTheFiguresAfresh) {
    VuvoziFrameStats st;
    FramePacingStats p;
    getFrameStats(&st);  // timing on
    setFramePacing(true);
    frameStatsCpuAdd(1000, 3000);
    framePacingFrame();
    gl::createEngineRecords();  // the old engine is torn down first
    EXPECT_FALSE(gl::frameStatsCpuOn());
    EXPECT_FALSE(gl::framePacingOn());
    const uint32_t id = createScene(), cam = createEntity();
    addEntityToScene(id, cam);
    attachCameraToScene(id, cam);
    gl::openScene(id);
    frameStatsCpuAdd(5000, 1000);
    // Had the 1000 from the old engine survived, this would report two frames and an average of
    // 3.0 ms.
    ASSERT_TRUE(getFrameStats(&st));
    EXPECT_EQ(st.cpuFrames, 1u);  // none of the old world's frames
    EXPECT_FLOAT_EQ(st.cpuUpdateMs, 5.0f);
    setFramePacing(true);
    ASSERT_TRUE(getFramePacing(&p));
    EXPECT_EQ(p.frames, 0u);
    setFramePacing(false);
}

TEST_F(FrameStats, PacingCountsFramesAndStartsClean) {
    FramePacingStats p;
    setFramePacing(true);
    for (int i = 0; i < 10; ++i) framePacingFrame();
    setFramePacing(true);  // the same value: nothing reset
    ASSERT_TRUE(getFramePacing(&p));
    EXPECT_EQ(p.frames, 10u);
    EXPECT_EQ(p.presents, 0u);
    EXPECT_EQ(p.modeInterval, 0u);
    // The query before this one took the ten frames with it.
    ASSERT_TRUE(getFramePacing(&p));
    EXPECT_EQ(p.frames, 0u);
    setFramePacing(false);
}

}  // namespace
