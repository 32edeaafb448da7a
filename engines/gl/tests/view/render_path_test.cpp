// The frame path of drawing hosts, driven by calling it: reads answered exactly once, frames
// skipped with the trace, idle ticks, single-scene and clear-only frames, render targets, render
// views with their intervals, face cycling and prefilter runs, stereo, phase lines and the shadow
// diagnostic.
#include <gl/camera_override.h>
#include <gl/cmaterial.h>
#include <gl/cmesh.h>
#include <gl/crender.h>
#include <gl/crender_path.h>
#include <gl/engine.h>
#include <gl/gl.h>

#include <glm/gtc/type_ptr.hpp>

#include <functional>
#include <string>
#include <vector>

#include "lighting.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

/// Every answer a read got: (tag, width, height, had pixels).
struct Answers {
    // A refused read shows up as zero width, zero height and no pixels, so one record type covers
    // both outcomes.
    struct Answer {
        int tag;
        uint32_t width, height;
        bool pixels;
        // Lets a test compare whole vectors, which checks the order of the answers and catches
        // duplicates as well as missing ones.
        bool operator==(const Answer&) const = default;
    };
    std::vector<Answer> all;
    // The callback receives a single user pointer, so this ties a read's tag to the collector that
    // must record it.
    struct Slot {
        Answers* owner;
        int tag;
    };
    // Held by pointer because the slot addresses are handed out to pending reads and must not move
    // when the vector grows. The collector has to outlive every read it was given to.
    std::vector<std::unique_ptr<Slot>> slots;
    // Makes a new slot for each read. The pointer stays owned by this object, so the receiver must
    // not free it.
    void* user(int tag) {
        slots.push_back(std::make_unique<Slot>(Slot{this, tag}));
        return slots.back().get();
    }
    // Records only whether pixels came, and never keeps the pointer itself.
    static void done(void* user, const uint8_t* px, uint32_t w, uint32_t h) {
        auto* s = static_cast<Slot*>(user);
        s->owner->all.push_back(Answer{s->tag, w, h, px != nullptr});
    }
};

// Drives the frame functions directly. What the renderer replies to beginFrame is set by hand, and
// the outcome is read from the render path record.
class RenderPath : public gltest::SceneTest {
protected:
    void SetUp() override {
        gltest::SceneTest::SetUp();
        // The first value is the reply that lets beginFrame succeed; the second is what the skip
        // trace prints as gpuFallenBehind.
        gl::setRendererFrameAnswer(true, false);
        gl::setSkipTrace(false);
    }
    // Phase statistics and the renderer's reply are put back here, so a test that changes them and
    // stops early at a failed ASSERT does not affect the next one.
    void TearDown() override {
        gl::module().frame.phaseStats = false;
        gl::setRendererFrameAnswer(true, false);
        gltest::SceneTest::TearDown();
    }
    /// An open 800x600 scene with a camera and a swap chain.
    uint32_t openCameraScene() {
        // The swap chain comes first because beginFrame and renderScene both answer false without
        // one.
        createSwapChainHeadless(800, 600);
        gl::setViewport(800, 600);
        const uint32_t scene = createScene();
        attachCameraToScene(scene, createEntity());
        gl::openScene(scene);
        return scene;
    }
    const gl::RenderPathRecord& record() { return gl::renderPathRecord(); }
};

TEST_F(RenderPath, EveryReadIsAnsweredOnce) {
    Answers a;
    readPixels(0, Answers::done, a.user(1));  // no swap chain, no scene
    const uint32_t scene = openCameraScene();
    const uint32_t other = createScene();
    const uint32_t flat = createRenderTexture(64, 32, 0, 0), cube = createRenderTexture(16, 16, 1, 0);
    readPixels(int32_t(other), Answers::done, a.user(2));                        // not the open scene
    readRenderTexturePixels(flat, 1, 0, 0, 4, 4, Answers::done, a.user(3));      // face 1 of a 2D texture
    // 62 + 4 = 66 passes the width of 64; the rectangle is refused whole and not trimmed.
    readRenderTexturePixels(flat, 0, 62, 0, 4, 4, Answers::done, a.user(4));     // past the right edge
    readRenderTexturePixels(flat, 0, 0, 0, 0, 4, Answers::done, a.user(5));      // empty
    readRenderTexturePixels(12345, 0, 0, 0, 1, 1, Answers::done, a.user(6));     // no such texture
    // Reads that cannot be served are answered inside the call, in call order, before any frame
    // has run.
    EXPECT_EQ(a.all, (std::vector<Answers::Answer>{{1, 0, 0, false}, {2, 0, 0, false}, {3, 0, 0, false},
                                                    {4, 0, 0, false}, {5, 0, 0, false}, {6, 0, 0, false}}));
    a.all.clear();

    readPixels(int32_t(scene), Answers::done, a.user(10));
    // The rectangle spans x 2 to 10 and y 3 to 7, which fits the 16x16 face, and 5 is the last
    // face of a cube.
    readRenderTexturePixels(cube, 5, 2, 3, 8, 4, Answers::done, a.user(11));
    readRenderTexturePixels(flat, 0, 0, 0, 64, 32, Answers::done, a.user(12));
    destroyTexture(flat);  // gone before the frame: refused when the read is issued
    EXPECT_TRUE(a.all.empty());
    ASSERT_TRUE(beginFrame());
    render(16);
    // Texture reads are answered before the read of the scene, although the scene was asked for
    // first. A texture destroyed in the meantime still gets its answer, as a refusal.
    EXPECT_EQ(a.all, (std::vector<Answers::Answer>{{11, 8, 4, true}, {12, 0, 0, false}, {10, 800, 600, true}}));
    a.all.clear();

    // Opening another scene answers the old scene's reads; teardown answers every read.
    readPixels(int32_t(scene), Answers::done, a.user(20));
    gl::openScene(other);
    EXPECT_EQ(a.all, (std::vector<Answers::Answer>{{20, 0, 0, false}}));
    gl::openScene(scene);
    readPixels(int32_t(scene), Answers::done, a.user(21));
    readRenderTexturePixels(cube, 0, 0, 0, 1, 1, Answers::done, a.user(22));
    // The teardown has to happen here, while the collector is alive: left to the fixture, the
    // pending reads would be answered through slots that are already gone.
    gl::teardownEngine();
    gl::createEngineRecords();
    // The list was not cleared after the scene switch, so 20 still leads. Teardown then answers
    // the texture read before the scene read.
    EXPECT_EQ(a.all, (std::vector<Answers::Answer>{{20, 0, 0, false}, {22, 0, 0, false}, {21, 0, 0, false}}));
}

TEST_F(RenderPath, SkippedFramesAndIdleTicks) {
    EXPECT_FALSE(beginFrame());  // no swap chain
    openCameraScene();
    gl::setRendererFrameAnswer(false, true);
    gl::setSkipTrace(true);
    gltest::LogCapture log;
    // The first skip is traced and then each twentieth after it, so 41 refusals give the lines #1,
    // #21 and #41.
    for (int i = 0; i < 41; ++i) EXPECT_FALSE(beginFrame());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"[vuvozi-gl] beginFrame skipped #1 gpuFallenBehind=1\n",
                                                   "[vuvozi-gl] beginFrame skipped #21 gpuFallenBehind=1\n",
                                                   "[vuvozi-gl] beginFrame skipped #41 gpuFallenBehind=1\n"}));
    gl::setRendererFrameAnswer(true, false);

    // A tick counts as a skipped idle frame only if no frame was issued since the tick before it.
    // The first tick has nothing to compare with, and the render further down makes the last one
    // start over.
    const uint64_t skipped = record().idleFramesSkipped;
    gl::tickBackendWithoutFrame();  // the first tick only records
    EXPECT_EQ(record().idleFramesSkipped, skipped);
    gl::tickBackendWithoutFrame();
    EXPECT_EQ(record().idleFramesSkipped, skipped + 1);
    render(16);
    gl::tickBackendWithoutFrame();  // a frame was issued in between
    EXPECT_EQ(record().idleFramesSkipped, skipped + 1);
}

// Every frame ended through any renderer counts once; the count belongs to the engine.
TEST_F(RenderPath, FramesIssuedCountEveryRendererUntilTheEngineGoes) {
    EXPECT_EQ(vulkanFramesIssued(), 0u);
    const uint32_t scene = openCameraScene();
    const float eye[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // One row of the table: an action and how many frames it must add to the count.
    struct Step {
        const char* what;
        std::function<void()> run;
        uint64_t frames;  // issued by the step
    };
    // The steps run in order on one engine, so each starts from the state the last one left.
    // Frames are counted and not views: the stereo step passes two eyes but adds one.
    const Step steps[] = {
        {"a skipped frame",
         [] {
             // The refusal is undone within the step, otherwise the steps after it would get no
             // frames.
             gl::setRendererFrameAnswer(false, true);
             EXPECT_FALSE(beginFrame());
             gl::setRendererFrameAnswer(true, false);
         },
         0},
        {"the open scene", [] { render(16); }, 1},
        {"three more", [] { render(32), render(48), render(64); }, 3},
        {"one scene", [&] { EXPECT_TRUE(renderScene(scene)); }, 1},
        {"an unknown scene", [] { EXPECT_FALSE(renderScene(77)); }, 0},
        {"clear only", [&] { EXPECT_TRUE(clearRender(scene)); }, 1},
        {"stereo", [&] { renderStereo(80, 0, 1, eye, eye, projection, projection, 0.1, 50, 100, 100); }, 1},
        {"the warm-up frame", [&] { EXPECT_TRUE(gl::warmScene(scene)); }, 1},
        {"an idle tick", [] { gl::tickBackendWithoutFrame(); }, 0},
    };
    uint64_t expected = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        // The running total goes 0, 1, 4, 5, 5, 6, 7, 8, 8, so a wrong count is caught at the step
        // that caused it.
        expected += s.frames;
        EXPECT_EQ(vulkanFramesIssued(), expected);
    }
    gl::warmSceneReady();
    destroyEngine();
    EXPECT_EQ(vulkanFramesIssued(), 0u);
    gl::createEngineRecords();
    openCameraScene();
    render(16);
    // A count carried over from the destroyed engine would read 9 here.
    EXPECT_EQ(vulkanFramesIssued(), 1u);
}

TEST_F(RenderPath, SingleSceneAndClearOnlyFrames) {
    const uint32_t scene = openCameraScene();
    const uint32_t overlay = createOverlayScene(scene);
    const uint64_t before = record().framesIssued;
    {
        // The capture is limited to this block, so it holds just the lines of the two refused
        // calls.
        gltest::LogCapture log;
        EXPECT_FALSE(renderScene(77));
        EXPECT_FALSE(clearRender(77));
        EXPECT_EQ(log.count("[vuvozi-gl] renderScene: scene 77 has no view - nothing rendered"), 1u);
        EXPECT_EQ(log.count("[vuvozi-gl] clearRender: scene 77 has no view - nothing rendered"), 1u);
    }
    EXPECT_EQ(record().framesIssued, before);
    EXPECT_TRUE(renderScene(overlay));
    // A drawn view is listed as scene, render view and cube face, with 0 for the scene's own view.
    // Naming the overlay draws it alone, without the scene beneath it, whereas render draws the
    // open scene and then its overlay.
    EXPECT_EQ(record().lastFrame, (std::vector<gl::DrawnView>{{overlay, 0, 0}}));
    render(16);
    EXPECT_EQ(record().lastFrame, (std::vector<gl::DrawnView>{{scene, 0, 0}, {overlay, 0, 0}}));
    EXPECT_TRUE(clearRender(scene));
    render(32);  // the scene stays off its view until opened again
    EXPECT_EQ(record().lastFrame, (std::vector<gl::DrawnView>{{overlay, 0, 0}}));
    gl::openScene(scene);
    render(48);
    EXPECT_EQ(record().lastFrame.size(), 2u);
    // The five are renderScene on the overlay, the renders at 16, 32 and 48, and clearRender. The
    // two refused calls add nothing.
    EXPECT_EQ(record().framesIssued, before + 5);

    destroySwapChain();
    EXPECT_FALSE(renderScene(scene));
}

TEST_F(RenderPath, RenderTargetsNeedAnOpenScene) {
    {
        gltest::LogCapture log;
        EXPECT_FALSE(createRenderTarget(256, 256, 42));
        EXPECT_EQ(log.count("[vuvozi-gl] createRenderTarget: no open scene with a view - no render target"), 1u);
    }
    const uint32_t scene = openCameraScene();
    // An open scene is not enough: a source of 0 is refused as well.
    EXPECT_FALSE(createRenderTarget(256, 256, 0));
    EXPECT_TRUE(createRenderTarget(256, 128, 42));
    // The call only reports success; the new texture's handle is found on the open scene's view.
    const uint32_t texture = gl::findScene(scene)->view.renderTarget;
    const gfx::TextureRecord* t = gl::module().engine->textures.get(texture);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 256u);
    EXPECT_EQ(t->height, 128u);
    EXPECT_EQ(t->source, 42u);
}

TEST_F(RenderPath, RenderViewsKeepTheirIntervalsAndCycleCubeFaces) {
    const uint32_t scene = openCameraScene();
    const uint32_t eye = createEntity();
    // Matrices are stored by column, so elements 12 to 14 hold the position (3, 4, 5) that the
    // face cameras are checked against below.
    const float at[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    setWorldMatrix(eye, at);
    // The cube is asked for with height 0 and a kind of 7 where other tests pass 1, and it still
    // gets six faces.
    const uint32_t flat = createRenderTexture(64, 32, 0, 0), env = createRenderTexture(64, 0, 7, 0);
    const uint32_t slow = createRenderView(scene, flat, eye, 0xFF, 60, 0.1f, 100, 0);
    const uint32_t probe = createRenderView(scene, env, eye, 0xFF, 90, 0.1f, 100, 0);
    // The last two arguments are the interval in frames and the faces drawn per frame. Slow is due
    // in frames 0, 3 and 6; probe draws two faces in every frame and so needs 6 / 2 = 3 frames for
    // a full cube.
    setRenderViewOptions(slow, true, 3, 1);
    setRenderViewOptions(probe, true, 1, 2);
    std::vector<std::vector<gl::DrawnView>> frames;
    std::vector<uint32_t> runs;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(beginFrame());
        // Read between beginFrame and render: faces 4 and 5 are drawn in frame 2, so the count
        // first shows 1 in frame 3 and then 2 in frame 6.
        runs.push_back(gl::prefilterRuns(env));
        render(16 * (i + 1));
        frames.push_back(record().lastFrame);
    }
    // Render views are drawn ahead of the scene's own view, which closes the list.
    const std::vector<gl::DrawnView> first = {{scene, slow, 0}, {scene, probe, 0}, {scene, probe, 1}, {scene, 0, 0}};
    EXPECT_EQ(frames[0], first);
    EXPECT_EQ(frames[1], (std::vector<gl::DrawnView>{{scene, probe, 2}, {scene, probe, 3}, {scene, 0, 0}}));
    EXPECT_EQ(frames[3], (std::vector<gl::DrawnView>{{scene, slow, 0}, {scene, probe, 0}, {scene, probe, 1}, {scene, 0, 0}}));
    // A full cube every third frame; its prefilter runs when the next frame begins.
    EXPECT_EQ(runs, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 2}));

    // Each face camera sits at the entity and looks along its face direction, up vectors flipped here.
    const glm::vec3 directions[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (uint32_t f = 0; f < 6; ++f) {
        const glm::mat4 c = gl::renderViewCamera(probe, f);
        EXPECT_EQ(glm::vec3(c[3]), glm::vec3(3, 4, 5)) << f;
        // A camera looks along its negative z axis, so the third column is negated before it is
        // compared with the face direction.
        EXPECT_EQ(-glm::vec3(c[2]), directions[f]) << f;
        // A plain rotation would give +1. The -1 shows a mirrored basis, which also reverses the
        // winding of triangles seen through it.
        EXPECT_NEAR(glm::dot(glm::cross(glm::vec3(c[0]), glm::vec3(c[1])), glm::vec3(c[2])), -1.0f, 1e-6f) << f;
    }

    setRenderViewOptions(probe, false, 1, 6);
    setRenderViewOptions(slow, false, 1, 1);
    render(200);
    EXPECT_EQ(record().lastFrame, (std::vector<gl::DrawnView>{{scene, 0, 0}}));
}

TEST_F(RenderPath, StereoRendersEachEyeWithATarget) {
    const float eye[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.03f, 1.6f, 0, 1};
    double projection[16] = {};
    // With the other elements left at zero, 1.5 in the first one is enough to show that the
    // caller's matrix reached the camera.
    projection[0] = 1.5;
    renderStereo(0, 0, 1, eye, eye, projection, projection, 0.1, 50, 1000, 1000);  // no scene: nothing
    EXPECT_TRUE(record().lastFrame.empty());
    const uint32_t scene = openCameraScene();
    EXPECT_FALSE(hasEyeRenderTargets());
    EXPECT_EQ(createEyeRenderTarget(0, 100, 100, false), 0xFFFFFFFFu);
    // The result is the target's index and not the 7 passed in. Since 0 is a valid index, the
    // refusal above is reported as 0xFFFFFFFF. The stereo call below names targets 0 and 1, and
    // only 0 exists.
    EXPECT_EQ(createEyeRenderTarget(7, 1000, 1000, true), 0u);
    EXPECT_TRUE(hasEyeRenderTargets());
    setVREyeBufferSrgb(true);
    const uint64_t before = record().framesIssued;
    renderStereo(16, 0, 1, eye, eye, projection, projection, 0.1, 50, 1000, 1000);  // the right eye has no target
    EXPECT_EQ(record().lastFrame, (std::vector<gl::DrawnView>{{scene, 0, 0}}));
    EXPECT_EQ(record().framesIssued, before + 1);
    const gfx::SceneStruct* s = gl::findScene(scene);
    EXPECT_TRUE(s->view.linearGrading);
    EXPECT_TRUE(s->view.msaaEnabled);
    EXPECT_EQ(s->view.msaaSamples, 4);
    // The view takes the size given to the stereo call, not the 800 of the swap chain.
    EXPECT_EQ(s->view.viewport[2], 1000u);
    const gfx::Camera& cam = gl::module().engine->cameras.at(s->camera);
    EXPECT_EQ(cam.projection[0], 1.5);
    EXPECT_EQ(cam.farPlane, 50.0);
    EXPECT_FLOAT_EQ(gltest::world(s->camera)[13], 1.6f);
    destroyEyeRenderTargets();
    EXPECT_FALSE(hasEyeRenderTargets());
}

// With the eye on the target the view direction has zero length and cannot be normalised, so a
// fixed direction must stand in or the matrix would fill with NaN.
TEST_F(RenderPath, CameraOverrideWithEyeOnTargetLooksDownMinusZ) {
    const uint32_t scene = openCameraScene();
    setCameraOverride(true, 1, 2, 3, 1, 2, 3, 45);
    render(16);
    // The camera entity keeps the pose and field of view the frame gave it, so they can still be
    // checked with the override off.
    setCameraOverride(false, 0, 0, 0, 0, 0, 0, 0);
    const gltest::Mat w = gltest::world(gl::findScene(scene)->camera);
    EXPECT_NEAR(w[8], 0.0f, 1e-6f);
    EXPECT_NEAR(w[10], 1.0f, 1e-6f);  // the camera looks along -z: its z axis is +z
    EXPECT_FLOAT_EQ(w[12], 1.0f);
    EXPECT_FLOAT_EQ(w[14], 3.0f);
    EXPECT_NEAR(gl::module().engine->cameras.at(gl::findScene(scene)->camera).fovVertDeg, 45.0, 1e-9);
}

TEST_F(RenderPath, PhaseLinesEvery120Frames) {
    openCameraScene();
    gl::module().frame.phaseStats = true;
    gltest::LogCapture log;
    // 240 frames hold two periods of 120, so each kind of line must appear exactly twice.
    for (int i = 1; i <= 240; ++i) render(uint64_t(i) * 16);
    EXPECT_EQ(log.count("[phase] early "), 2u);
    EXPECT_EQ(log.count("[phase] lod bucket: foliage "), 2u);
}

TEST_F(RenderPath, ShadowDiagnosticReportsChangesOnly) {
    const uint32_t scene = openCameraScene();
    const uint32_t parent = createEntity(), box = createEntity();
    setName(parent, "yard");
    setName(box, "crate");
    setParent(box, parent, false);
    // Only the parent is added to the scene. The box is still counted as a renderable because it
    // hangs below it, and the report names it by that path.
    addEntityToScene(scene, parent);
    const float pos[9] = {0, 0, 0, 2, 0, 0, 0, 1, 0}, nrm[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1}, uv[6] = {};
    const uint16_t idx[3] = {0, 1, 2};
    createMeshC(box, 0xFFFFFFFFu, pos, nrm, idx, uv, 3, 3, 0, nullptr, nullptr);
    gltest::LogCapture log;
    // Nothing changes during these 300 ticks, so the report must come out once and not be
    // repeated.
    for (int i = 0; i < 300; ++i) gl::shadowDebugTickWith(2);
    EXPECT_EQ(log.count("[shadowdebug] the shadow atlas is drawn over the frame: channel 0, power 1.00, level 0, scale 0.35\n"), 1u);
    EXPECT_EQ(log.count("[shadowdebug] 1 of 1 renderable(s) are in the sun's map (PCF):\n[shadowdebug]   yard > crate"), 1u);
    EXPECT_EQ(gl::module().engine->debugProperties.at("d.shadowmap.visualize_cascades"), 1.0f);
    // Taking the box out of the shadow casters is a change, so a second report is due: the
    // renderable still counts in the total, but 0 of 1 is in the map.
    setCastShadows(box, false);
    for (int i = 0; i < 120; ++i) gl::shadowDebugTickWith(2);
    EXPECT_EQ(log.count("[shadowdebug] 0 of 1 renderable(s) are in the sun's map (PCF):\n"), 1u);
}

}  // namespace
