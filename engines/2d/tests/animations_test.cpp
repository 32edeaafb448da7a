// Sprite-frame clips: frame choice over time, looping and one-shot ends, events and their delivery.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixture.h"
#include "neighbours.h"

namespace {

struct Event {
    int32_t entity, clip, type;
    bool operator==(const Event&) const = default;
};
std::vector<Event> g_events;
void record(int32_t e, int32_t c, int32_t t) { g_events.push_back({e, c, t}); }

/// Four frames whose rectangles tell them apart: frame i is (i, 10 + i, 20 + i, 30 + i).
std::vector<float> fourFrames() {
    std::vector<float> f;
    for (int i = 0; i < 4; ++i) f.insert(f.end(), {float(i), 10.f + i, 20.f + i, 30.f + i});
    return f;
}

class Animations : public ::testing::Test {
protected:
    Engine2D engine{true};
    void SetUp() override {
        g_events.clear();
        c2dSetAnimEventCallback(record);
    }
    void TearDown() override { c2dSetAnimEventCallback(nullptr); }

    /// An entity playing a clip of four frames at rate fps.
    int32_t playing(bool loop, float fps = 10) {
        const int32_t e = c2dCreateEntity();
        const std::vector<float> f = fourFrames();
        c2dPlayAnimation(e, c2dDefineAnimation(e, f.data(), 4, fps, loop));
        return e;
    }
    static void step(float dt, int times = 1) {
        for (int i = 0; i < times; ++i) c2d::advanceAnimations(dt);
        c2d::flushAnimationEvents();
    }
    static const c2d::Entity2D& at(int32_t e) { return c2d::engine().entities[size_t(e)]; }
};

TEST_F(Animations, FrameTimeAndEnds) {
    struct Case {
        const char* what;
        bool loop;
        float dt;
        int steps;
        int32_t frame;
        float time;
        bool playing;
        std::vector<int32_t> types;
    };
    const Case cases[] = {
        {"0.25 s", true, 0.05f, 5, 2, 0.25f, true, {}},
        {"loop at 0.45 s", true, 0.05f, 9, 0, 0.05f, true, {0}},
        {"one-shot at 0.45 s", false, 0.05f, 9, 3, 0.4f, false, {1}},  // stops at its end
        {"one 1.5 s step spans cycles", true, 1.5f, 1, 3, 0.3f, true, {0}},
        {"one-shot 1.5 s step", false, 1.5f, 1, 3, 1.5f, false, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_events.clear();
        const int32_t e = playing(c.loop);
        step(c.dt, c.steps);
        EXPECT_EQ(c2dGetAnimationFrame(e), c.frame);
        EXPECT_NEAR(at(e).animTime, c.time, 1e-4);
        EXPECT_EQ(at(e).playing, c.playing);
        EXPECT_EQ(at(e).frame[0], float(c.frame));  // the sprite shows that frame's rectangle
        std::vector<int32_t> types;
        for (const Event& ev : g_events) {
            EXPECT_EQ(ev.entity, e);
            EXPECT_EQ(ev.clip, 0);
            types.push_back(ev.type);
        }
        EXPECT_EQ(types, c.types);
        c2dDestroyEntity(e);
    }
}

TEST_F(Animations, ReplayResumesSwitchRestarts) {
    const int32_t e = playing(false);
    const std::vector<float> f = fourFrames();
    ASSERT_EQ(c2dDefineAnimation(e, f.data(), 4, 10, false), 1);
    step(0.05f, 9);
    ASSERT_EQ(g_events.size(), 1u);
    c2dPlayAnimation(e, 0);  // the same clip resumes past its end and finishes again
    step(0.05f);
    EXPECT_EQ(g_events, (std::vector<Event>{{e, 0, 1}, {e, 0, 1}}));
    EXPECT_EQ(c2dGetAnimationFrame(e), 3);

    c2dPlayAnimation(e, 1);
    c2dPlayAnimation(e, 0);  // switching away and back restarts
    EXPECT_EQ(c2dGetAnimationFrame(e), 0);
    EXPECT_EQ(at(e).animTime, 0.f);
    step(0.15f);
    EXPECT_EQ(c2dGetAnimationFrame(e), 1);

    // Stop then play resumes where it stopped.
    c2dStopAnimation(e);
    step(0.1f);
    c2dPlayAnimation(e, 0);
    EXPECT_EQ(c2dGetAnimationFrame(e), 1);
    EXPECT_NEAR(at(e).animTime, 0.15f, 1e-6);
}

TEST_F(Animations, HoldsRunsBackAndFreezes) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // Rates that freeze the clip on the frame play showed.
    for (float rate : {0.f, -3.f, nan, inf}) {
        SCOPED_TRACE(rate);
        const int32_t e = playing(true, rate);
        step(0.05f, 30);
        EXPECT_EQ(c2dGetAnimationFrame(e), 0);
        EXPECT_TRUE(at(e).playing);
    }
    // Speeds that freeze it where it is.
    for (float speed : {0.f, nan, inf, -inf}) {
        SCOPED_TRACE(speed);
        const int32_t e = playing(true);
        step(0.15f);
        c2dSetAnimationSpeed(e, speed);
        step(0.05f, 30);
        EXPECT_EQ(c2dGetAnimationFrame(e), 1);
        EXPECT_TRUE(at(e).playing);
    }
    EXPECT_TRUE(g_events.empty());

    // Backwards: the frame number goes negative, the sprite holds frame 0, no event.
    const int32_t back = playing(true);
    step(0.25f);
    c2dSetAnimationSpeed(back, -1);
    step(0.4f);
    EXPECT_EQ(c2dGetAnimationFrame(back), -1);
    EXPECT_EQ(at(back).frame[0], 0.f);
    step(0.05f, 1000);
    EXPECT_LT(c2dGetAnimationFrame(back), -400);
    EXPECT_TRUE(g_events.empty());

    // Far out of range: a looping clip stays within its frames, a one-shot ends.
    const int32_t fast = playing(true);
    c2dSetAnimationSpeed(fast, 1e30f);
    for (int i = 0; i < 50; ++i) {
        step(0.016f + 0.001f * float(i));
        ASSERT_GE(c2dGetAnimationFrame(fast), 0);
        ASSERT_LT(c2dGetAnimationFrame(fast), 4);
        ASSERT_TRUE(std::isfinite(at(fast).animTime));
    }
    const int32_t slow = playing(true);
    c2dSetAnimationSpeed(slow, -1e30f);
    step(0.05f, 100);
    EXPECT_EQ(c2dGetAnimationFrame(slow), std::numeric_limits<int32_t>::min());
}

TEST_F(Animations, DefinitionsAndBadHandles) {
    const std::vector<float> f = fourFrames();
    const int32_t a = c2dCreateEntity(), b = c2dCreateEntity();
    EXPECT_EQ(c2dDefineAnimation(a, f.data(), 4, 10, true), 0);
    EXPECT_EQ(c2dDefineAnimation(b, f.data(), 2, 10, true), 0);  // indices are per entity
    EXPECT_EQ(c2dDefineAnimation(a, f.data(), 1, 10, true), 1);
    EXPECT_EQ(c2dDefineAnimation(a, f.data(), 0, 10, true), -1);
    EXPECT_EQ(c2dDefineAnimation(a, nullptr, 4, 10, true), -1);
    EXPECT_EQ(c2dDefineAnimation(0, f.data(), 4, 10, true), -1);
    EXPECT_EQ(c2dDefineAnimation(99, f.data(), 4, 10, true), -1);
    EXPECT_EQ(at(a).clips.size(), 2u);
    c2dPlayAnimation(a, 2);
    c2dPlayAnimation(a, -1);
    EXPECT_FALSE(at(a).playing);
    EXPECT_EQ(c2dGetAnimationFrame(99), 0);

    // A destroyed entity's clips go with it; its reused handle starts clean.
    c2dPlayAnimation(a, 1);
    c2dDestroyEntity(a);
    ASSERT_EQ(c2dCreateEntity(), a);
    EXPECT_TRUE(at(a).clips.empty());
    EXPECT_EQ(at(a).currentClip, -1);
    EXPECT_FALSE(at(a).playing);
}

TEST_F(Animations, DeliveryDropsWithoutCallbackAndSurvivesReentry) {
    const int32_t e = playing(true);
    c2dSetAnimEventCallback(nullptr);
    step(0.45f);  // wraps: the event is dropped at the frame's end
    c2dSetAnimEventCallback(record);
    c2d::flushAnimationEvents();
    EXPECT_TRUE(g_events.empty());

    // A callback that runs frames itself: what those frames queue is delivered, none twice.
    static int depth;
    depth = 0;
    c2dSetAnimEventCallback([](int32_t en, int32_t c, int32_t t) {
        record(en, c, t);
        if (depth++ < 3) c2dTickHeadless(0.05);
    });
    c2dSetAnimationSpeed(e, 8);  // 0.4 s per 0.05 s step: every step wraps
    c2dTickHeadless(0.05);
    EXPECT_EQ(g_events.size(), 4u);
    for (const Event& ev : g_events) EXPECT_EQ(ev, (Event{e, 0, 0}));
}

}  // namespace
