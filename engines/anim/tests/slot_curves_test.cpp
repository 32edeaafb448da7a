// Baked slot curves, contacts, gait phase, knee axes and plant heights against a procedural walk
// whose foot-down times, knee hinge and ankle heights are known.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "animator.h"
#include "knees.h"
#include "module.h"
#include "scenes.h"
#include "slot_curves.h"

using animtest::Tracks;

namespace {

canim::AnimatorState& state(uint32_t id) { return *canim::findAnimator(id); }

const canim::SlotCurves& curves(uint32_t id, size_t slot = 0) {
    canim::AnimatorState& a = state(id);
    canim::resolveRootJoint(a);
    return canim::ensureSlotCurves(a, a.slots[slot]);
}

/// A one-joint animator with a clip of the given duration moving z linearly by dist.
uint32_t lineAnimator(float duration, float dist, uint32_t* setOut = nullptr) {
    const uint32_t set = Tracks().duration(duration).add("Root", 0, 0, 3, {0.0f, duration}, {0, 0, 0, 0, 0, dist}).make();
    const int32_t parent = -1;
    const float rest[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    const uint32_t id = canimAnimatorCreate(1, &parent, "Root", rest, nullptr, 0);
    canimAnimatorBind(id, set, 0, 0);
    if (setOut) *setOut = set;
    return id;
}

}  // namespace

TEST(SlotCurves, GridSampleAndInverse) {
    const struct {
        float duration;
        int count;
        float dt;
    } grids[] = {{0.01f, 2, 0.01f}, {1.0f, 61, 1.0f / 60.0f}, {0.5f, 31, 1.0f / 60.0f}, {1.05f, 64, 1.05f / 63.0f}};
    for (const auto& g : grids) {
        const uint32_t id = lineAnimator(g.duration, 1.0f);
        const canim::SlotCurves& c = curves(id);
        EXPECT_EQ(c.count, g.count) << g.duration;
        EXPECT_NEAR(c.dt, g.dt, 1e-7f) << g.duration;
        EXPECT_EQ(c.distance.size(), size_t(g.count));
        canimAnimatorDestroy(id);
    }

    // A strictly rising curve: sample and inverse are each other's inverse within dt/100.
    const uint32_t id = lineAnimator(1.0f, 2.0f);
    const canim::SlotCurves& c = curves(id);
    for (float t = 0.0f; t <= 1.0f; t += 0.0137f)
        EXPECT_NEAR(c.inverse(c.distance, c.sample(c.distance, t)), t, c.dt / 100.0f) << t;
    const struct {
        float t, value;
    } reads[] = {{-1.0f, 0.0f}, {0.5f, 1.0f}, {2.0f, 2.0f}, {NAN, 2.0f}, {INFINITY, 2.0f}, {-INFINITY, 0.0f}, {1e30f, 2.0f}};
    for (const auto& r : reads) EXPECT_NEAR(c.sample(c.distance, r.t), r.value, 1e-4f) << r.t;
    EXPECT_EQ(c.inverse(c.distance, NAN), 0.0f);
    EXPECT_EQ(c.sample({}, 0.5f), 0.0f);

    // A flat curve: 0 up to its value, the end above it.
    const std::vector<float> flat(size_t(c.count), 3.0f);
    EXPECT_EQ(c.inverse(flat, 3.0f), 0.0f);
    EXPECT_EQ(c.inverse(flat, 2.0f), 0.0f);
    EXPECT_NEAR(c.inverse(flat, 4.0f), 1.0f, 1e-6f);
    // A falling curve.
    std::vector<float> falling(size_t(c.count));
    for (size_t i = 0; i < falling.size(); ++i) falling[i] = 5.0f - float(i);
    EXPECT_NEAR(c.inverse(falling, 5.0f - 30.5f), 30.5f * c.dt, 1e-5f);
    canimAnimatorDestroy(id);
}

TEST(SlotCurves, SmoothingKeepsConstantsAndMass) {
    std::vector<float> flat(50, 2.0f);
    canim::smoothGauss(flat, 1.0f / 60.0f, 0.1f);
    for (float v : flat) EXPECT_NEAR(v, 2.0f, 1e-5f);
    std::vector<float> spike(101, 0.0f);
    spike[50] = 1.0f;
    canim::smoothGauss(spike, 0.01f, 0.05f);
    float sum = 0.0f;
    for (float v : spike) sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-4f);  // the window lies inside: nothing is lost
    EXPECT_LT(spike[50], 0.2f);
    EXPECT_NEAR(spike[45], spike[55], 1e-6f);
    std::vector<float> same(spike);
    canim::smoothGauss(same, 0.01f, 0.0f);
    EXPECT_EQ(same, spike);
}

TEST(SlotCurves, WalkTravelContactsAndPhase) {
    for (int cycles : {1, 3}) {
        animtest::WalkSpec spec;
        spec.cycles = cycles;
        const animtest::Walk w = animtest::makeWalk(spec);
        const uint32_t set = animtest::walkClipSet(w);
        const uint32_t id = animtest::walkAnimator(w, set);
        const canim::SlotCurves& c = curves(id);
        ASSERT_EQ(c.count, 60 * cycles + 1);
        EXPECT_NEAR(c.totalDistance, spec.speed * w.duration, 1e-3f);
        EXPECT_NEAR(c.averageSpeed, spec.speed, 1e-3f);
        EXPECT_FALSE(c.inPlace);
        EXPECT_NEAR(c.totalTurn, 0.0f, 1e-5f);
        EXPECT_TRUE(c.cyclic);
        for (int i = 1; i < c.count; ++i) {
            EXPECT_GE(c.distance[size_t(i)], c.distance[size_t(i - 1)]);
            EXPECT_NEAR(c.speed[size_t(i)], spec.speed, 1e-3f);
            EXPECT_NEAR(c.dirZ[size_t(i)], 1.0f, 1e-5f);
        }
        for (int side = 0; side < 2; ++side) {
            const std::vector<canim::ContactSpan>& spans = c.contacts[side];
            // Every generator foot-down starts a contact within one sample; every other contact
            // starts at the clip's start (a foot already planted).
            for (float down : w.footDown[side]) {
                bool found = false;
                for (const canim::ContactSpan& s : spans) found = found || std::fabs(s.from - down) <= c.dt * 1.01f;
                EXPECT_TRUE(found) << "side " << side << " down " << down;
            }
            for (const canim::ContactSpan& s : spans) {
                EXPECT_LE(s.from, s.to);
                EXPECT_LE(s.to, w.duration);
                ASSERT_GE(s.stillFrom, 0.0f) << "side " << side << " at " << s.from;
                EXPECT_GE(s.stillFrom, s.from);
                EXPECT_LE(s.stillTo, s.to);
                EXPECT_NEAR(s.minAnkle, spec.ankleHeight, 1e-3f);
                EXPECT_NEAR(s.minToe, spec.toeHeight, 1e-3f);
                EXPECT_NEAR(s.point.y, spec.toeHeight, 0.02f);  // may start a sample before touch-down
            }
            EXPECT_EQ(spans.size(), w.footDown[side].size() + (w.footDown[side].front() > w.lift[side].front() ? 1u : 0u));
        }
        ASSERT_TRUE(c.hasPhase);
        // One cycle spans one phase; over three cycles the stance running into the clip's start
        // is not recognised as the end's (it covers less than the last 15 %), so it adds a step.
        EXPECT_NEAR(c.phaseSpan, cycles == 1 ? 1.0f : 3.5f, cycles == 1 ? 0.02f : 0.1f);
        for (int i = 1; i < c.count; ++i) EXPECT_GE(c.phase[size_t(i)], c.phase[size_t(i - 1)]);
        // Left foot-downs sit on whole cycles, right ones half a cycle later.
        EXPECT_NEAR(c.sample(c.phase, w.footDown[0][0]) - c.sample(c.phase, w.footDown[1][0]), -0.5f, 0.03f);
        // Foot loads: a foot in the air carries nothing, the two shares sum to about one body
        // (more while the centre of mass is pushed up, less while it falls).
        for (int i = 0; i < c.count; ++i) {
            EXPECT_GE(c.loadLeft[size_t(i)], 0.0f);
            EXPECT_GE(c.loadRight[size_t(i)], 0.0f);
            EXPECT_NEAR(c.loadLeft[size_t(i)] + c.loadRight[size_t(i)], 1.0f, 0.2f) << i;
        }
        const float midSwingLeft = w.lift[0][0] + 0.2f * spec.period;
        EXPECT_LT(c.sample(c.loadLeft, midSwingLeft), 0.01f);
        EXPECT_GT(c.firstLift, 0.0f);
        EXPECT_LE(c.firstLift, w.duration);
        for (const canim::float3& p : c.com) {
            EXPECT_GT(p.y, 0.5f);
            EXPECT_LT(p.y, 1.4f);
        }
        canimAnimatorDestroy(id);
    }
}

TEST(SlotCurves, AuthoredVelocityHeadingAndTurns) {
    uint32_t set = 0;
    const uint32_t id = lineAnimator(1.0f, 2.0f, &set);
    canim::Clip* clip = canim::findClip(set, 0);
    clip->marks.hasVelocity = 1;
    clip->marks.velocity[0] = 0.0f;
    clip->marks.velocity[1] = 1.4f;
    state(id).slots[0].curves.baked = false;
    const canim::SlotCurves& c = curves(id);
    for (int i = 0; i < c.count; ++i) {
        EXPECT_FLOAT_EQ(c.speed[size_t(i)], 1.4f);
        EXPECT_FLOAT_EQ(c.dirZ[size_t(i)], 1.0f);
        EXPECT_EQ(c.distance[size_t(i)], 0.0f);
    }
    EXPECT_TRUE(c.inPlace);
    EXPECT_FLOAT_EQ(c.averageSpeed, 1.4f);

    // Authored heading turning a quarter: turn window at 5 % and one sample past the last 95 %.
    clip->marks.hasVelocity = 0;
    clip->marks.headingFps = 10.0f;
    clip->marks.heading.clear();
    for (int k = 0; k <= 10; ++k) clip->marks.heading.push_back(1.5707964f * float(k) / 10.0f);
    state(id).slots[0].curves.baked = false;
    const canim::SlotCurves& t = curves(id);
    EXPECT_NEAR(t.totalTurn, 1.5707964f, 1e-5f);
    EXPECT_NEAR(t.turnStart, 3.0f * t.dt, 1e-5f);   // 0.05 of the turn first reached at 0.05 s
    EXPECT_NEAR(t.turnEnd, 58.0f * t.dt, 1e-5f);    // the last sample at or below 95 % is 57
    EXPECT_FALSE(t.cyclic);
    // A turn under 10 degrees has no window.
    for (float& h : clip->marks.heading) h *= 0.1f;
    state(id).slots[0].curves.baked = false;
    const canim::SlotCurves& small = curves(id);
    EXPECT_EQ(small.turnStart, 0.0f);
    EXPECT_EQ(small.turnEnd, 0.0f);
    canimAnimatorDestroy(id);
}

TEST(SlotCurves, RootTurnMeasuredFromThePose) {
    // The root turns from facing +z to facing +x over the clip while walking forward.
    std::vector<float> times, rot, pos;
    for (int i = 0; i <= 30; ++i) {
        const float t = float(i) / 30.0f, a = 1.5707964f * t;
        times.push_back(t);
        rot.insert(rot.end(), {0.0f, std::sin(a / 2), 0.0f, std::cos(a / 2)});
        pos.insert(pos.end(), {0.0f, 0.0f, t});
    }
    const uint32_t set = Tracks().add("Root", 1, 0, 4, times, rot).add("Root", 0, 0, 3, times, pos).make();
    const int32_t parent = -1;
    const float rest[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    const uint32_t id = canimAnimatorCreate(1, &parent, "Root", rest, nullptr, 0);
    canimAnimatorBind(id, set, 0, 0);
    const canim::SlotCurves& c = curves(id);
    EXPECT_NEAR(c.totalTurn, 1.5707964f, 1e-4f);
    EXPECT_NEAR(c.headingOffset[0], 0.0f, 1e-5f);
    for (int i = 0; i < c.count; ++i) EXPECT_NEAR(c.headingOffset[size_t(i)], 0.0f, 1e-4f);
    canimAnimatorDestroy(id);
}

TEST(SlotCurves, CachedUntilRootOrFeetChange) {
    const animtest::Walk w = animtest::makeWalk();
    const uint32_t set = animtest::walkClipSet(w);
    const uint32_t id = animtest::walkAnimator(w, set);
    canim::AnimatorState& a = state(id);
    curves(id);
    a.slots[0].fitCache[7] = {1.0f};
    ASSERT_TRUE(a.slots[0].curves.baked);
    float out[8];
    ASSERT_EQ(canimAnimatorKneeAxis(id, 0, out), 1);
    ASSERT_TRUE(a.kneesCalibrated);

    canimAnimatorSetFeet(id, "RightFoot", "LeftFoot");
    EXPECT_FALSE(a.slots[0].curves.baked);
    EXPECT_TRUE(a.slots[0].fitCache.empty());
    EXPECT_FALSE(a.kneesCalibrated);
    // The named feet are used: the left contacts are now the right foot's.
    const canim::SlotCurves& swapped = curves(id);
    EXPECT_NEAR(swapped.contacts[0].front().point.x, -0.1f, 1e-4f);
    canimAnimatorSetFeet(id, nullptr, nullptr);
    EXPECT_NEAR(curves(id).contacts[0].front().point.x, 0.1f, 1e-4f);

    // A second bind keeps the bakes but recalibrates the knees; a root change drops the bakes.
    canimAnimatorKneeAxis(id, 0, out);
    ASSERT_EQ(canimAnimatorBind(id, set, 0, 1), 1u);
    EXPECT_TRUE(a.slots[0].curves.baked);
    EXPECT_FALSE(a.kneesCalibrated);
    canimAnimatorSetRootMotion(id, "Spine", 1);
    canim::resolveRootJoint(a);
    EXPECT_FALSE(a.slots[0].curves.baked);
    canimAnimatorDestroy(id);
}

TEST(KneeAxis, WalkHingePlantHeightsAndPole) {
    const animtest::Walk w = animtest::makeWalk();
    const uint32_t set = animtest::walkClipSet(w);
    const uint32_t id = animtest::walkAnimator(w, set);
    canimAnimatorBind(id, set, 0, 1);  // the same clip twice is measured once
    for (uint32_t side = 0; side < 2; ++side) {
        float out[8];
        ASSERT_EQ(canimAnimatorKneeAxis(id, side, out), 1) << side;
        // The knees bend about x; the sign makes the pole point forward, where the knee goes.
        EXPECT_GT(std::fabs(out[0]), std::cos(2.0f * 3.14159265f / 180.0f)) << side;
        EXPECT_LT(out[3], 0.01f);
        EXPECT_GE(out[5], 8.0f);
        EXPECT_NEAR(out[6], w.spec.ankleHeight, 0.005f);
        EXPECT_NEAR(out[7], w.spec.toeHeight, 0.005f);
        float pole[6];
        ASSERT_EQ(canimAnimatorSlotKneePole(id, 0, side, pole, 0.3f), 1);
        EXPECT_GT(pole[2], 0.9f) << side;  // perpendicular to the tilted hip-to-foot line
        EXPECT_NEAR(pole[3], out[0], 1e-4f);
    }
    canim::AnimatorState& a = state(id);
    const float kept = a.knees[0].kept;
    a.slots.pop_back();
    a.kneesCalibrated = 0;
    float out[8];
    canimAnimatorKneeAxis(id, 0, out);
    EXPECT_EQ(out[5], kept);

    // Failures leave out untouched.
    const struct {
        uint32_t id, slot, side;
        bool nullOut;
    } bad[] = {{999, 0, 0, false}, {id, 0, 2, false}, {id, 0, 0, true}, {id, 5, 0, false}};
    for (const auto& b : bad) {
        float o[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        if (b.slot == 0) {
            EXPECT_EQ(canimAnimatorKneeAxis(b.id, b.side, b.nullOut ? nullptr : o), 0);
        }
        EXPECT_EQ(canimAnimatorSlotKneePole(b.id, b.slot, b.side, b.nullOut ? nullptr : o, -1.0f), 0);
        EXPECT_EQ(o[0], 7.0f);
    }
    // A pole at a NaN or late time reads the clip's clamped ends.
    float late[6], end[6], nan[6];
    canimAnimatorSlotKneePole(id, 0, 0, late, 50.0f);
    canimAnimatorSlotKneePole(id, 0, 0, end, w.duration);
    canimAnimatorSlotKneePole(id, 0, 0, nan, NAN);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(late[i], end[i]);
        EXPECT_FALSE(std::isnan(nan[i]));
    }
    canimAnimatorDestroy(id);
}

TEST(KneeAxis, StillLegsDoNotCalibrateAndTrace) {
    const animtest::Walk w = animtest::makeWalk();
    // Only the hips move: no knee track at all.
    const uint32_t set = Tracks().add("Hips", 0, 0, 3, {0.0f, 1.0f}, {0, 0.85f, 0, 0, 0.85f, 1}).make();
    const uint32_t id = animtest::walkAnimator(w, set);
    setenv("CANIM_KNEE_TRACE", "1", 1);
    testing::internal::CaptureStdout();
    float out[8] = {};
    EXPECT_EQ(canimAnimatorKneeAxis(id, 0, out), 0);
    const std::string text = testing::internal::GetCapturedStdout();
    unsetenv("CANIM_KNEE_TRACE");
    EXPECT_NE(text.find("[knee] L too little knee motion to calibrate (0 measurements)\n"), std::string::npos);
    EXPECT_NE(text.find("[knee] R too little"), std::string::npos);
    canimAnimatorDestroy(id);
}

TEST(SlotCurves, StillTraceNamesTheClip) {
    const animtest::Walk w = animtest::makeWalk();
    const uint32_t set = animtest::walkClipSet(w);
    const uint32_t id = animtest::walkAnimator(w, set);
    setenv("CANIM_STILL_TRACE", "clip", 1);
    testing::internal::CaptureStdout();
    const canim::SlotCurves& c = curves(id);
    const std::string text = testing::internal::GetCapturedStdout();
    unsetenv("CANIM_STILL_TRACE");
    size_t downs = 0, stills = 0;
    for (size_t p = text.find("[down] "); p != std::string::npos; p = text.find("[down] ", p + 1)) ++downs;
    for (size_t p = text.find("[still] clip "); p != std::string::npos; p = text.find("[still] clip ", p + 1)) ++stills;
    EXPECT_EQ(downs, size_t(2 * c.count));
    EXPECT_EQ(stills, c.contacts[0].size() + c.contacts[1].size());
    EXPECT_NE(text.find("[down] L t 0.00 sp "), std::string::npos);
    // Another clip name traces nothing.
    setenv("CANIM_STILL_TRACE", "walk", 1);
    state(id).slots[0].curves.baked = false;
    testing::internal::CaptureStdout();
    curves(id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    unsetenv("CANIM_STILL_TRACE");
    canimAnimatorDestroy(id);
}

TEST(SlotCurves, AuthoredContactsHandsAndStairs) {
    const animtest::Walk w = animtest::makeWalk();
    const uint32_t set = animtest::walkClipSet(w);
    const uint32_t id = animtest::walkAnimator(w, set);
    canim::ClipMarks& m = canim::findClip(set, 0)->marks;
    m.present = 1;
    // The file's second side names the rig's left toe: the rig's left side reads it.
    m.footName[1] = "mixamorig:LeftToeBase";
    m.footName[0] = "RightToeBase";
    m.feet[1] = {{0.2f, 0.5f, 0.25f, 0.6f, {}, 1}, {1.5f, 1.8f, -1, -1, {}, -1}, {0.7f, 1.4f, 0.8f, 0.9f, {}, 2}};
    m.feet[0] = {{-0.3f, 0.1f, -1, -1, {}, 0}};
    m.handName[0] = "LeftHand";
    m.hands[0] = {{0.0f, 0.5f, -1, -1, {9, 9, 9}, -1}};
    m.handName[1] = "NoSuchHand";
    m.hands[1] = {{0.1f, 0.2f, -1, -1, {1, 2, 3}, -1}};
    m.hasStairs = 1;
    m.riser = 0.2f;
    m.base = 0.5f;
    const canim::SlotCurves& c = curves(id);
    const struct {
        int kind;
        size_t index;
        float from, to, stillFrom, stillTo;
        int step;
    } want[] = {{0, 0, 0.2f, 0.5f, 0.25f, 0.5f, 1}, {0, 1, 0.7f, 1.0f, 0.8f, 0.9f, 2},
                {1, 0, 0.0f, 0.1f, -1, -1, 0},     {2, 0, 0.0f, 0.5f, -1, -1, -1},
                {3, 0, 0.1f, 0.2f, -1, -1, -1}};
    ASSERT_EQ(c.contacts[0].size(), 2u);
    ASSERT_EQ(c.contacts[1].size(), 1u);
    ASSERT_EQ(c.contacts[2].size(), 1u);
    ASSERT_EQ(c.contacts[3].size(), 1u);
    for (const auto& e : want) {
        const canim::ContactSpan& s = c.contacts[e.kind][e.index];
        EXPECT_FLOAT_EQ(s.from, e.from) << e.kind;
        EXPECT_FLOAT_EQ(s.to, e.to) << e.kind;
        EXPECT_FLOAT_EQ(s.stillFrom, e.stillFrom) << e.kind;
        EXPECT_FLOAT_EQ(s.stillTo, e.stillTo) << e.kind;
        EXPECT_EQ(s.step, e.step) << e.kind;
    }
    EXPECT_NEAR(c.contacts[0][0].point.x, 0.1f, 1e-4f);   // the posed left toe, not the file's point
    EXPECT_NEAR(c.contacts[2][0].point.x, 0.18f, 1e-4f);  // the posed left hand
    EXPECT_EQ(c.contacts[3][0].point, canim::float3(1, 2, 3));
    // Treads: the median of the still samples less their step's rise; most come from the planted
    // toe (0.02 on step 1).
    ASSERT_EQ(c.treads.size(), 3u);  // steps 0 to 2
    EXPECT_FLOAT_EQ(c.riser, 0.2f);
    EXPECT_NEAR(c.treads[1] - c.treads[0], 0.2f, 1e-5f);
    EXPECT_NEAR(c.treads[0], 0.02f - 0.2f, 1e-3f);
    canimAnimatorDestroy(id);
}
