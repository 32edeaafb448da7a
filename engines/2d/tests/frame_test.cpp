// The frame clock, passes and render targets.
#include <gtest/gtest.h>

#include <core/log.h>

#include "fixture.h"

namespace {

// The recorders are plain functions without captures, so what they receive is kept here. A test
// clears the list it reads before it starts.
std::vector<float> g_early, g_late;

void recordEarly(float dt) { g_early.push_back(dt); }
void recordLate(float dt) { g_late.push_back(dt); }

}  // namespace

TEST(Frame, ClampedDtSequence) {
    struct Case {
        const char* what;
        double now;
        float dt;
    };
    // The order matters, because each step is measured from the stamp before it: 1016 - 1000 gives
    // 0.016 s, while 11016 - 1016 is 10 s and is cut to 0.05. Going backwards gives 0. A stamp of
    // 0 counts as no earlier frame, so the 16 after it gives 0 as well.
    const Case cases[] = {
        {"first frame", 1000, 0},       {"16 ms", 1016, 0.016f},      {"10 s jump", 11016, 0.05f},
        {"backwards", 5000, 0},         {"stamped 0", 0, 0},          {"after a 0 stamp", 16, 0},
        {"epoch milliseconds", 1.7e12, 0.05f}, {"epoch + 16", 1.7e12 + 16, 0.016f},
    };
    Engine2D engine;
    g_early.clear();
    g_late.clear();
    c2dSetUpdateCallbacks(recordEarly, recordLate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c2dRender(c.now);
        ASSERT_FALSE(g_early.empty());
        EXPECT_FLOAT_EQ(g_early.back(), c.dt);
        EXPECT_FLOAT_EQ(g_late.back(), c.dt);
    }
    EXPECT_EQ(g_early.size(), std::size(cases));
    // c2dTickHeadless takes seconds and leaves the clock alone.
    c2dTickHeadless(3.0);
    // The 3 seconds are cut to the same 0.05 limit.
    EXPECT_FLOAT_EQ(g_early.back(), 0.05f);
    // Measured from the last rendered stamp, 1.7e12 + 16, so the headless tick in between does not
    // show.
    c2dRender(1.7e12 + 32);
    EXPECT_FLOAT_EQ(g_early.back(), 0.016f);
    c2dSetUpdateCallbacks(nullptr, nullptr);
}

TEST(Frame, TimeScaleZeroStillGivesCallbacksTheDt) {
    Engine2D engine;
    g_early.clear();
    c2dSetTimeScale(0);
    c2dSetUpdateCallbacks(recordEarly, nullptr);
    c2dRender(100);
    c2dRender(120);
    // 120 - 100 is 20 ms, passed on unscaled although the time scale is 0.
    EXPECT_FLOAT_EQ(g_early.back(), 0.02f);
    EXPECT_EQ(c2d::engine().timeScale, 0.0f);
    c2dSetTimeScale(-3);
    // A negative scale is held at 0.
    EXPECT_EQ(c2d::engine().timeScale, 0.0f);
    c2dSetUpdateCallbacks(nullptr, nullptr);
}

TEST(Frame, PassesWithoutSceneAndSettings) {
    Engine2D engine;
    c2dRender(10);  // no active scene: a clear-only pass
    EXPECT_EQ(c2d::gpu::record().passes, 1u);
    EXPECT_EQ(c2d::gpu::record().commits, 1u);
    EXPECT_EQ(c2d::gpu::record().lastPass.clear[0], 0.06f);
    const int32_t s = c2dCreateScene();
    c2dSceneSetClearColor(s, 1, 0, 0, 1);
    c2dOpenScene(s);
    c2dRender(20);
    EXPECT_EQ(c2d::gpu::record().lastPass.clear[0], 1.0f);
    c2dDestroyScene(s);
    // Destroying the open scene also closes it, and the next render falls back to a pass that only
    // clears.
    EXPECT_EQ(c2d::engine().activeScene, 0);
    c2dRender(30);
    EXPECT_EQ(c2d::gpu::record().passes, 3u);

    c2dSetViewport(0, 0);
    c2dSetDensity(-2);
    // Sizes below 1 become 1, and a density that is not positive becomes 1.
    EXPECT_EQ(c2d::engine().viewportWidth, 1);
    EXPECT_EQ(c2d::engine().density, 1.0f);
    c2dInit();  // a second init changes nothing
    // Still five samplers, so the second init created none.
    EXPECT_EQ(c2d::gpu::liveCount(c2d::gpu::Kind::Sampler), 5);
}

TEST(Frame, HeadlessStepsWithoutGpu) {
    Engine2D engine(true);
    g_early.clear();
    c2dSetUpdateCallbacks(recordEarly, nullptr);
    c2dRender(5);
    c2dInit();  // after headless: nothing
    // Rendering without a GPU still runs the callback once per frame.
    EXPECT_EQ(g_early.size(), 1u);
    EXPECT_FALSE(c2d::gpu::isSetUp());
    EXPECT_EQ(c2dTargetCreate(4, 4), 0);
    const std::vector<uint8_t> png = readFile(kGitLogo);
    const int32_t t = c2dCreateTexture(png.data(), int32_t(png.size()), false);
    EXPECT_EQ(c2dGetTextureWidth(t), 72);
    // The image was decoded, as its width shows, but no GPU image was made for it.
    EXPECT_EQ(c2d::engine().textures[size_t(t)].image, 0u);
    c2dSetUpdateCallbacks(nullptr, nullptr);
}

TEST(Frame, RenderTargets) {
    Engine2D engine;
    EXPECT_EQ(c2dTargetCreate(0, 5), 0);
    const int32_t a = c2dTargetCreate(64, 32), b = c2dTargetCreate(8, 8);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    // Two targets account for four images, two each.
    EXPECT_EQ(c2d::gpu::liveCount(c2d::gpu::Kind::Image), 4);
    EXPECT_EQ(c2dSetPresentTarget(a), a);
    EXPECT_EQ(c2dSetPresentTarget(9), 0);
    // Set again so that the next check does not depend on what the refused handle 9 left behind.
    c2dSetPresentTarget(a);
    c2dTargetDestroy(a);
    EXPECT_EQ(c2d::engine().presentTarget, 0);
    EXPECT_EQ(c2dTargetCreate(16, 16), a);  // first free slot
    EXPECT_EQ(c2dTargetCreateMetal(16, 16, nullptr), 0);
    void* texture = nullptr;
    EXPECT_FALSE(c2dTargetMtlTexture(a, &texture));

    const int32_t s = c2dCreateScene();
    c2dDrawSceneTarget(s, b, 2);
    // The target is 8 pixels wide and drawn at density 2, so the scene sees 4 units.
    EXPECT_EQ(c2d::engine().scenes.at(s).viewWidth, 4.0f);
    EXPECT_TRUE(c2d::engine().targets[size_t(b)].rendered);
    c2dShutdown();
    EXPECT_EQ(c2d::gpu::liveCount(c2d::gpu::Kind::Image), 0);
}

TEST(Frame, PanicReportIsLoggedAndTheProcessGoesOn) {
    Engine2D engine;
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* text) { lines.emplace_back(text); });
    c2d::gpuLogHook("gpu", 0, 7, "device lost", 12, "gpu.cpp");
    // Null texts are printed as empty and an unknown level as a question mark.
    c2d::gpuLogHook(nullptr, 9, 1, nullptr, 3, nullptr);
    c2d::gpu::draw(0, 3, 1);  // outside a pass: an error report, nothing recorded
    // The sink holds a reference to the local list, so it must be removed before the test returns.
    pkgSetLogSink({});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[vuvozi-2d] panic gpu:7 device lost (gpu.cpp:12)\n");
    EXPECT_EQ(lines[1], "[vuvozi-2d] ? :1  (:3)\n");
    EXPECT_EQ(c2d::gpu::record().draws, 0u);
}
