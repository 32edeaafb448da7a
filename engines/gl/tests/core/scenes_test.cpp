// Scenes, overlays, views and cameras through the C interface.
#include <gl/engine.h>
#include <gl/gl.h>

#include <functional>

#include "scene_fixture.h"
#include "world_fixture.h"

namespace {

class Scenes : public gltest::SceneTest {};

TEST_F(Scenes, IdsRiseForScenesAndOverlaysAlike) {
    // Ids start at 0, so 0 is a valid scene and failure has to be reported as 0xFFFFFFFF.
    EXPECT_EQ(createScene(), 0u);
    EXPECT_EQ(createScene(), 1u);
    EXPECT_EQ(createOverlayScene(0), 2u);
    EXPECT_EQ(gl::findScene(0)->overlays, std::vector<uint32_t>{2});
    rttest::LogCapture log;
    EXPECT_EQ(createOverlayScene(9), 0xFFFFFFFFu);
    // The refused overlay must not leave a record behind: two scenes and one overlay make 3.
    EXPECT_EQ(gl::module().scenes.size(), 3u);
    EXPECT_EQ(log.count("createOverlayScene: scene 9 does not exist"), 1);
}

TEST_F(Scenes, MissingSceneIdsAreRefusedByEveryOperation) {
    createScene();
    // The entity is real, so the missing scene is the one thing left to refuse.
    const uint32_t e = createEntity();
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float out[3] = {};
    // The name in each pair doubles as the expected log prefix, so it has to match the operation's
    // own message exactly.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"addEntityToScene", [&] { addEntityToScene(7, e); }},
        {"sceneRenderableCount", [&] { EXPECT_EQ(sceneRenderableCount(7), 0u); }},
        {"setTemporalAntiAliasing", [&] { setTemporalAntiAliasing(7, true, 0.5f, 0.5f, 0.5f, 1); }},
        {"setMultiSampleAntiAliasing", [&] { setMultiSampleAntiAliasing(7, true, 4); }},
        {"setSceneStencil", [&] { setSceneStencil(7, true); }},
        {"setSceneRenderOptions", [&] { setSceneRenderOptions(7, 0.5f, true, 0.5f); }},
        {"setMaterialGlobalParameter", [&] { setMaterialGlobalParameter(7, 0, 1, 2, 3, 4); }},
        {"getCameraFov", [&] { EXPECT_EQ(getCameraFov(7, 1), 0.0f); }},
        {"setCameraMatrix", [&] { setCameraMatrix(7, m); }},
        {"setCameraProjectionMatrix", [&] { setCameraProjectionMatrix(7, m, 0.1f, 10); }},
        {"clearCameraProjectionMatrix", [&] { clearCameraProjectionMatrix(7); }},
        {"setCameraProjection", [&] { setCameraProjection(7, 50, 0.1f, 10); }},
        {"getCameraViewDirection", [&] { getCameraViewDirection(7, 1, 1, out); }},
        {"attachCameraToScene", [&] { attachCameraToScene(7, e); }},
        {"getCameraId", [&] { EXPECT_EQ(getCameraId(7), 0u); }},
        {"openScene", [&] { gl::openScene(7); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        rttest::LogCapture log;
        call();
        EXPECT_EQ(log.count(std::string(name) + ": scene 7 does not exist"), 1);
    }
    // None of the refused calls may have had a side effect: the entity joined no scene, no scene
    // was opened and out was not written.
    EXPECT_FALSE(entityIsOwned(e));
    EXPECT_EQ(gl::module().currentScene, nullptr);
    EXPECT_EQ(out[0], 0.0f);
}

TEST_F(Scenes, ProjectionFollowsTheViewportOnceBothSidesAreKnown) {
    const uint32_t s = createScene();
    const uint32_t cam = createEntity();
    attachCameraToScene(s, cam);
    gl::openScene(s);
    // A zero width gives no usable aspect ratio, so the camera stays without a projection until
    // both sides are positive.
    gl::setViewport(0, 600);
    EXPECT_FALSE(gl::module().engine->cameras[cam].hasProjection);
    gl::setViewport(800, 600);
    // The vertical angle is 60 degrees. Across, it is 2 * atan(tan(30) * 800 / 600), about 75.18
    // degrees.
    EXPECT_NEAR(getCameraFov(s, 1), 75.18f, 0.01f);
    EXPECT_NEAR(getCameraFov(s, 0), 60.0f, 1e-3f);
    float dir[3] = {};
    // (400, 300) is the middle of the 800 x 600 viewport, so the ray runs straight along the
    // camera's -z axis.
    getCameraViewDirection(s, 400, 300, dir);
    EXPECT_NEAR(dir[2], -1.0f, 1e-5f);
    // The perspective scale reaches material global 3 only when it moves by 20 or more.
    const float scale = gl::findScene(s)->view.materialGlobals[3][0];
    EXPECT_NEAR(scale, 600.0f / (2.0f * std::tan(float(M_PI) / 6.0f)), 0.01f);
    // 59 degrees gives 600 / (2 * tan(29.5)), about 530, which is less than 20 away from the
    // stored 519.6, so the global keeps its old value. 40 degrees gives about 824 and is written.
    setCameraProjection(s, 59, 0.01f, 1000);
    EXPECT_EQ(gl::findScene(s)->view.materialGlobals[3][0], scale);
    setCameraProjection(s, 40, 0.01f, 1000);
    EXPECT_GT(gl::findScene(s)->view.materialGlobals[3][0], scale + 20);
}

TEST_F(Scenes, RenderScaleAndAntiAliasingAreClampedAndStored) {
    const uint32_t s = createScene();
    const uint32_t overlay = createOverlayScene(s);
    gfx::SceneStruct& r = *gl::findScene(s);
    struct Case {
        float scale, minimum;
        bool dynamic;
        float wantScale, wantMin;
    };
    // A scale of 0 becomes 1, 0.1 is raised to 0.25 and 2 is lowered to 1. For the minimum, 0 and
    // NaN both fall back to 0.5, while 0.1 is raised to 0.25.
    const Case cases[] = {{0, 0, false, 1, 0.5f}, {0.1f, 0.1f, true, 0.25f, 0.25f}, {2, NAN, true, 1, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        setSceneRenderOptions(s, c.scale, c.dynamic, c.minimum);
        EXPECT_EQ(r.renderScale, c.wantScale);
        EXPECT_EQ(r.minRenderScale, c.wantMin);
    }
    setSceneRenderOptions(s, 1, false, 0.5f);
    gl::openScene(s);
    // The host's scale is applied as a dynamic range whose two ends are equal, which pins the
    // resolution at 0.5 even though the scene asked for no dynamic scaling. The overlay follows
    // its scene.
    setHostRenderScale(0.5f);
    EXPECT_TRUE(r.view.dynEnabled);
    EXPECT_EQ(r.view.dynMinScale, 0.5f);
    EXPECT_EQ(r.view.dynMaxScale, 0.5f);
    EXPECT_EQ(gl::findScene(overlay)->view.dynMaxScale, 0.5f);
    gl::closeScene();
    // With no scene open there is no scale to report, so the answer is 1.
    EXPECT_EQ(getCurrentRenderScale(), 1.0f);

    // Zero samples are stored as 1.
    setMultiSampleAntiAliasing(s, true, 0);
    EXPECT_EQ(r.msaaSamples, 1);
    rttest::LogCapture log;
    setTemporalAntiAliasing(s, true, 1.5f, -1, 0.3f, -2);
    EXPECT_TRUE(log.contains(
        "[scene] temporal AA on (feedback 0.12, sharpness 0.00, render 50 %, viewmodel band 0.00 m)"));
    // The render scale 0.3 is raised to 50 %, and upscaling holds its inverse: 1 / 0.5 = 2.
    EXPECT_EQ(r.view.upscaling, 2.0f);
    // Temporal anti-aliasing suppresses multisampling in the view, but the scene's own request is
    // kept. That is why switching it off below brings multisampling back with the 8 samples set in
    // the meantime.
    EXPECT_FALSE(r.view.msaaEnabled);
    EXPECT_TRUE(gl::findScene(overlay)->view.taaEnabled);
    setMultiSampleAntiAliasing(s, true, 8);  // stored while TAA is on
    EXPECT_FALSE(r.view.msaaEnabled);
    setTemporalAntiAliasing(s, false, 0.2f, 0.5f, 1, 0);
    EXPECT_TRUE(r.view.msaaEnabled);
    EXPECT_EQ(r.view.msaaSamples, 8);
}

TEST_F(Scenes, TheEngineIsTornDownInItsOrderAndMadeAgainClean) {
    const uint32_t s = createScene();
    const uint32_t cam = createEntity();
    attachCameraToScene(s, cam);
    createOverlayScene(s);
    addEntityToScene(s, createEntity());
    // Tracing starts after the setup, so the list holds teardown calls alone. It is compared
    // whole: an extra, missing or moved call fails the test.
    gltest::startTrace();
    gl::teardownEngine();
    const std::vector<std::string> want = {
        "refusePixelReads 0",   "autoExposureWorldGone 0",     "destroyAllRenderViews 0", "physicsShutdown 0",
        "destroyAllParticleSystems 0", "destroyAllDecalSets 0", "staticsRelease 0",       "warmCleanup 0",
        "resetToneMappingCache 0", "lodOnSceneDestroyed 0",     "lodOnSceneDestroyed 1",  "textureDestroyLoads 0",
        "destroyGlbResources 0", "destroyAllInstancedMeshes 0", "destroyAllGlbScatters 0",
        "destroyAllTerrains 0",  "resetMaterialCaches 0"};
    EXPECT_EQ(gltest::traced(), want);
    EXPECT_FALSE(isEngineValid());
    // Between teardown and the next createEngineRecords, creating a scene fails with the same
    // 0xFFFFFFFF as other refusals.
    EXPECT_EQ(createScene(), 0xFFFFFFFFu);
    gl::createEngineRecords();
    // New records restart the scene ids at 0, and entity ids from before the teardown no longer
    // exist.
    EXPECT_EQ(createScene(), 0u);
    EXPECT_FALSE(entityExists(cam));
}

TEST_F(Scenes, EngineKnobsComeFromTheEnvironment) {
    struct Case {
        const char* arena;
        const char* command;
        const char* wantArena;
        const char* wantCommand;  // null: no command-buffer line
    };
    // A negative arena size is raised to 0 and a command buffer of 2 MiB to 3; 64 and 16 pass
    // unchanged. With neither variable set, the arena line says default and the command buffer
    // line is absent.
    const Case cases[] = {
        {nullptr, nullptr, "[vuvozi-gl] handle arena: 32 MiB (default)", nullptr},
        {"-5", "2", "[vuvozi-gl] handle arena: 0 MiB (VUVOZI_GL_HANDLE_ARENA_MB)",
         "[vuvozi-gl] command buffer: 3 MiB (VUVOZI_GL_COMMAND_BUFFER_MB)"},
        {"64", "16", "[vuvozi-gl] handle arena: 64 MiB (VUVOZI_GL_HANDLE_ARENA_MB)",
         "[vuvozi-gl] command buffer: 16 MiB (VUVOZI_GL_COMMAND_BUFFER_MB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wantArena);
        // The variables are set before createEngineRecords because it reads them. A null case
        // removes the variable, so a value from the case before cannot leak in.
        c.arena ? setenv("VUVOZI_GL_HANDLE_ARENA_MB", c.arena, 1) : unsetenv("VUVOZI_GL_HANDLE_ARENA_MB");
        c.command ? setenv("VUVOZI_GL_COMMAND_BUFFER_MB", c.command, 1) : unsetenv("VUVOZI_GL_COMMAND_BUFFER_MB");
        rttest::LogCapture log;
        gl::createEngineRecords();
        EXPECT_TRUE(log.contains(c.wantArena));
        EXPECT_EQ(log.count("command buffer"), c.wantCommand ? 1 : 0);
        if (c.wantCommand) {
            EXPECT_TRUE(log.contains(c.wantCommand));
        }
    }
    // The environment belongs to the whole process, so values left here would reach later tests.
    unsetenv("VUVOZI_GL_HANDLE_ARENA_MB");
    unsetenv("VUVOZI_GL_COMMAND_BUFFER_MB");
    EXPECT_TRUE(vuvoziHasPhysics());
    EXPECT_FALSE(vuvoziHasLightmapBake());
}

}  // namespace
