// The per-frame step: deltas, time scale, hook order and statistics.
#include <gl/frame.h>
#include <gl/gl.h>

#include <algorithm>

#include "scene_fixture.h"
#include "world_fixture.h"

namespace {

// What the hooks and traced calls of a test did: the names in call order, and the values given to
// the early hook, the physics step and the audio update.
struct Seen {
    std::vector<std::string> calls;
    std::vector<float> early, physics, audio;
};
// The lambdas in SetUp capture nothing, so they reach the record through this static.
Seen& seen() {
    static Seen s;
    return s;
}

class FrameStep : public gltest::SceneTest {
protected:
    void SetUp() override {
        gltest::SceneTest::SetUp();
        // The record outlives each test, so it is emptied here.
        seen() = {};
        // A fresh step has no previous frame time, which makes the first updateFrame of a test
        // measure a delta of 0.
        gl::module().frame = gl::FrameStep{};
        gl::setNeighbourTrace([](const char* fn, uint32_t, float value) {
            seen().calls.push_back(fn);
            if (std::string(fn) == "physicsStep") seen().physics.push_back(value);
            if (std::string(fn) == "updateAudio") seen().audio.push_back(value);
        });
        setUpdateFuncs([](float dt) { seen().calls.push_back("early"), seen().early.push_back(dt); },
                       [](float) { seen().calls.push_back("late"); });
        // The steps run only while a scene is open.
        gl::openScene(createScene());
    }
    void TearDown() override {
        gl::module().frame = gl::FrameStep{};
        gltest::SceneTest::TearDown();
    }
};

TEST_F(FrameStep, DeltasAreClampedAndScaledForTheSimulationOnly) {
    struct Step {
        int64_t ms;
        float timeScale;
        float dt, physics;
    };
    // Rows run in order, each delta measured from the row before. 1016 - 1000 gives 0.016 s; 1233
    // - 1033 is 0.2 s, clamped to 0.05. At scale 2 physics gets 0.1, so scaling comes after the
    // clamp, while the early hook and audio keep 0.05. Going back to 1400 gives 0, and after a
    // frame at time 0 the next one has no delta either.
    const Step steps[] = {
        {1000, 1, 0, 0},          {1016, 1, 0.016f, 0.016f}, {1033, 1, 0.017f, 0.017f},
        {1033, 1, 0, 0},          {1233, 1, 0.05f, 0.05f},   {1433, 2, 0.05f, 0.1f},
        {1400, 1, 0, 0},          {0, 1, 0, 0},              {16, 1, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ms);
        setTimeScale(s.timeScale);
        // Emptied for each row, so index 0 below is this row's value.
        seen().early.clear();
        seen().physics.clear();
        seen().audio.clear();
        updateFrame(s.ms);
        ASSERT_EQ(seen().early.size(), 1u);
        EXPECT_NEAR(seen().early[0], s.dt, 1e-6f);
        EXPECT_NEAR(seen().audio[0], s.dt, 1e-6f);
        EXPECT_NEAR(seen().physics[0], s.physics, 1e-6f);
    }
}

TEST_F(FrameStep, StepsRunInTheirFixedOrderOnlyWhileASceneIsOpen) {
    updateFrame(1000);
    // The steps still behind stand-ins, in order (decals, particles and scene depth run between
    // the dynamic bones and the skinning flush).
    const std::vector<std::string> want = {"early",          "physicsStep",   "physicsSyncForRender",
                                           "ragdollSyncForRender", "late",
                                           "lateSolveAnimators", "updateAudio", "updateDynamicBones",
                                           "flushSkinning"};
    // The trace also reports calls outside the list; dropping them leaves the order and the number
    // of the wanted ones to compare.
    std::vector<std::string> got;
    for (const std::string& c : seen().calls) {
        if (std::find(want.begin(), want.end(), c) != want.end()) got.push_back(c);
    }
    EXPECT_EQ(got, want);
    gl::closeScene();
    seen().calls.clear();
    updateFrame(1016);
    EXPECT_TRUE(seen().calls.empty());
}

TEST_F(FrameStep, TimeScaleNeverGoesBelowZero) {
    // Negative and NaN scales both become 0, and every call tells audio exactly once.
    for (float scale : {-3.0f, NAN, 0.0f}) {
        SCOPED_TRACE(scale);
        seen().calls.clear();
        setTimeScale(scale);
        EXPECT_EQ(getTimeScale(), 0.0f);
        EXPECT_EQ(seen().calls, std::vector<std::string>{"audioSetTimeScale"});
    }
    setTimeScale(1.5f);
    EXPECT_EQ(getTimeScale(), 1.5f);
}

TEST_F(FrameStep, AnimationStatisticsPrintOncePer120Steps) {
    gl::module().frame.animStats = true;
    rttest::LogCapture log;
    // 240 steps make two full rounds of 120, hence two lines, even with no animators.
    for (int i = 0; i < 240; ++i) updateFrame(1000 + 16 * i);
    EXPECT_EQ(log.count("[anim] 0 animators"), 2);
}

TEST_F(FrameStep, FixedStepsReachTheFixedHookOnly) {
    EXPECT_FALSE(hasFixedUpdate());
    // With no hook set, this call has nothing to run and must simply return.
    dispatchFixedUpdate(1.0f / 60);
    setFixedUpdateFunc([](float dt) { seen().calls.push_back("fixed " + std::to_string(dt)); });
    EXPECT_TRUE(hasFixedUpdate());
    seen().calls.clear();
    dispatchFixedUpdate(0.5f);
    // std::to_string writes six decimals. Comparing the whole list also shows that the early and
    // late hooks stayed out of it.
    EXPECT_EQ(seen().calls, std::vector<std::string>{"fixed 0.500000"});
    setFixedUpdateFunc(nullptr);
    EXPECT_FALSE(hasFixedUpdate());
}

}  // namespace
