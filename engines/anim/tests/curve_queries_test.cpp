// Slot curve queries, gait features, contact phase, the baked path and pose fitting, on the
// procedural walk.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "animator.h"
#include "curve_queries.h"
#include "module.h"
#include "pose_fit.h"
#include "scenes.h"

namespace {

struct WalkRig {
    animtest::Walk walk;
    uint32_t set = 0, id = 0;
    explicit WalkRig(const animtest::WalkSpec& spec = {}) : walk(animtest::makeWalk(spec)) {
        set = animtest::walkClipSet(walk);
        id = animtest::walkAnimator(walk, set);
    }
    ~WalkRig() { canimAnimatorDestroy(id); }
};

}  // namespace

TEST(CurveQueries, FailureAndCapacityTable) {
    WalkRig w;
    // A clip without a gait phase: the hips only.
    const uint32_t still = animtest::Tracks().add("Hips", 0, 0, 3, {0.0f, 1.0f}, {0, 0.85f, 0, 0, 0.85f, 0}).make();
    ASSERT_EQ(canimAnimatorBind(w.id, still, 0, 1), 1u);
    float buf[64];
    std::fill(buf, buf + 64, 7.0f);
    EXPECT_EQ(canimAnimatorSlotCurve(w.id, 0, 1, nullptr, 0), 61u);
    EXPECT_EQ(canimAnimatorSlotCurve(w.id, 0, 1, buf, 5), 61u);
    EXPECT_EQ(buf[5], 7.0f);
    EXPECT_NEAR(buf[4], 4 * 1.2f / 60.0f, 1e-5f);
    EXPECT_EQ(canimAnimatorSlotCurve(w.id, 0, 0, buf, 64), 61u);  // the walk has a phase
    EXPECT_EQ(canimAnimatorSlotCurve(w.id, 1, 0, buf, 64), 0u);   // the still clip has none
    EXPECT_EQ(canimAnimatorSlotCurve(w.id, 1, 1, nullptr, 0), 61u);
    const struct {
        uint32_t id, slot, kind;
        float curveAt;
        uint32_t curve;
    } table[] = {
        {999, 0, 0, -1.0f, 0}, {999, 0, 3, 0.0f, 0}, {w.id, 9, 0, -1.0f, 0}, {w.id, 0, 7, 0.0f, 0},
        {w.id, 0x10000, 1, 0.6f, 61},  // the slot index is taken as 16 bits
        {w.id, 1, 0, -1.0f, 0},        // no phase
    };
    for (const auto& c : table) {
        EXPECT_NEAR(canimAnimatorSlotCurveAt(c.id, c.slot, c.kind, 0.5f), c.curveAt, 1e-5f) << c.id << " " << c.slot << " " << c.kind;
        EXPECT_EQ(canimAnimatorSlotCurve(c.id, c.slot, c.kind, nullptr, 0), c.curve);
    }
    std::fill(buf, buf + 64, 7.0f);
    EXPECT_EQ(canimAnimatorSlotMarks(999, 0, buf), 0);
    EXPECT_EQ(canimAnimatorSlotMarks(w.id, 0, nullptr), 0);
    EXPECT_EQ(canimAnimatorSlotCurveInfo(w.id, 9, buf), 0);
    EXPECT_EQ(canimAnimatorSlotPhysics(w.id, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(canimAnimatorSlotFeatures(999, 0, buf, -1.0f), 0u);
    EXPECT_EQ(buf[0], 7.0f);

    ASSERT_EQ(canimAnimatorSlotMarks(w.id, 1, buf), 1);
    EXPECT_EQ(buf[0], -1.0f);
    EXPECT_EQ(buf[1], 0.0f);
    EXPECT_EQ(buf[2], 0.0f);
    ASSERT_EQ(canimAnimatorSlotCurveInfo(w.id, 0, buf), 1);
    EXPECT_NEAR(buf[0], 1.0f / 60.0f, 1e-7f);
    EXPECT_NEAR(buf[1], 1.2f, 1e-3f);
    EXPECT_EQ(buf[3], 0.0f);

    const uint32_t spans = canimAnimatorSlotContacts(w.id, 0, nullptr, 0);
    ASSERT_GE(spans, 2u);
    std::fill(buf, buf + 64, 7.0f);
    EXPECT_EQ(canimAnimatorSlotContacts(w.id, 0, buf, 0), spans);
    EXPECT_EQ(buf[0], 7.0f);
    EXPECT_EQ(canimAnimatorSlotContacts(w.id, 0, buf, 1), spans);
    EXPECT_EQ(buf[0], 0.0f);  // left foot first
    EXPECT_EQ(buf[8], 7.0f);
    std::vector<float> all(spans * 8);
    canimAnimatorSlotContacts(w.id, 0, all.data(), spans);
    EXPECT_EQ(all[8 * (spans - 1)], 1.0f);

    // Treads: none on the walk; with a stair, capacity 1 writes only the riser.
    EXPECT_EQ(canimAnimatorSlotTreads(w.id, 0, buf, 8), 0u);
    canim::AnimatorState& a = *canim::findAnimator(w.id);
    a.slots[0].curves.treads = {0.1f, 0.3f};
    a.slots[0].curves.riser = 0.2f;
    std::fill(buf, buf + 64, 7.0f);
    EXPECT_EQ(canimAnimatorSlotTreads(w.id, 0, buf, 1), 2u);
    EXPECT_EQ(buf[0], 0.2f);
    EXPECT_EQ(buf[1], 7.0f);
    EXPECT_EQ(canimAnimatorSlotTreads(w.id, 0, buf, 2), 2u);
    EXPECT_EQ(buf[1], 0.1f);
    EXPECT_EQ(buf[2], 7.0f);

    // Physics past the clip reads the last sample; NaN reads the start.
    float last[11], past[11], first[11], nan[11];
    ASSERT_EQ(canimAnimatorSlotPhysics(w.id, 0, last, 1.0f), 1);
    ASSERT_EQ(canimAnimatorSlotPhysics(w.id, 0, past, 40.0f), 1);
    canimAnimatorSlotPhysics(w.id, 0, first, 0.0f);
    canimAnimatorSlotPhysics(w.id, 0, nan, NAN);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(last[i], past[i]);
        EXPECT_EQ(first[i], nan[i]);
    }
}

TEST(CurveQueries, FeaturesOfTheWalk) {
    WalkRig w;
    const animtest::WalkSpec& spec = w.walk.spec;
    float f[37];
    const float midStance = w.walk.footDown[0][0] + 0.3f;
    ASSERT_EQ(canimAnimatorSlotFeatures(w.id, 0, f, midStance), 37u);
    EXPECT_NEAR(f[0], 0.1f, 1e-3f);                       // left foot beside the pelvis
    EXPECT_NEAR(f[1], spec.ankleHeight - spec.toeHeight, 2e-3f);  // ankle above the toe's plant
    for (int i = 6; i < 9; ++i) EXPECT_NEAR(f[i], 0.0f, 1e-3f) << i;  // planted
    EXPECT_NEAR(f[14], spec.speed, 1e-3f);                // pelvis forward
    EXPECT_NEAR(f[15], spec.hipHeight - spec.toeHeight, 2e-3f);
    EXPECT_NEAR(f[21], 0.0f, 1e-3f);                      // left foot still
    EXPECT_GT(f[19], f[20]);                              // the planted foot carries the weight
    const float ahead[4] = {0.3f, 0.6f, 1.0f, 1.5f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(f[24 + 2 * k], 0.0f, 1e-4f);
        EXPECT_NEAR(f[25 + 2 * k], spec.speed * ahead[k], 2e-3f) << k;  // whole cycles past the end
        EXPECT_NEAR(f[32 + k], 0.0f, 1e-5f);
    }
    EXPECT_EQ(f[36], 1.0f);

    // A negative time reads the slot's own time.
    float g[37];
    canimAnimatorSeek(w.id, 0, midStance);
    ASSERT_EQ(canimAnimatorSlotFeatures(w.id, 0, g, -1.0f), 37u);
    for (int i = 0; i < 37; ++i) EXPECT_EQ(f[i], g[i]) << i;

    // Without feet there are no features.
    canimAnimatorSetFeet(w.id, "Spine", "");
    EXPECT_EQ(canimAnimatorSlotFeatures(w.id, 0, g, 0.0f), 0u);
}

TEST(CurveQueries, ContactPhaseAndPath) {
    canim::SlotCurves c;
    c.count = 61;
    c.dt = 1.0f / 60.0f;
    canim::ContactSpan a, b;
    a.from = 0.5f;
    a.to = 0.6f;
    b.from = 0.9f;
    b.to = 1.0f;
    c.contacts[0] = {a, b};
    const struct {
        float t, phase;
    } table[] = {{0.0f, -1.0f}, {0.2f, -1.0f}, {0.35f, -0.625f}, {0.5f, -0.25f}, {0.6f, 0.25f},
                 {0.749f, 1.0f}, {0.751f, -1.0f}, {0.9f, -0.25f}, {1.2f, 0.25f}};
    for (const auto& e : table) EXPECT_NEAR(canim::contactPhaseAt(c, 0, e.t, 1.0f), e.phase, 1e-4f) << e.t;
    EXPECT_EQ(canim::contactPhaseAt(c, 1, 0.5f, 1.0f), 0.0f);

    // Path of a straight line at 1 m/s: extrapolated past a non-cyclic clip, in whole cycles
    // past a cyclic one that turns.
    c.distance.resize(61);
    c.dirX.assign(61, 0.0f);
    c.dirZ.assign(61, 1.0f);
    c.heading.resize(61);
    for (int i = 0; i < 61; ++i) {
        c.distance[size_t(i)] = float(i) / 60.0f;
        c.heading[size_t(i)] = 0.1f * float(i) / 60.0f;
    }
    c.totalTurn = 0.1f;
    float h;
    EXPECT_NEAR(canim::pathAt(c, 0.5f, 1.0f, h).y, 0.5f, 1e-5f);
    EXPECT_NEAR(canim::pathAt(c, 2.0f, 1.0f, h).y, 2.0f, 1e-4f);
    EXPECT_NEAR(h, 0.1f, 1e-6f);
    c.cyclic = true;
    EXPECT_NEAR(canim::pathAt(c, 2.25f, 1.0f, h).y, 2.25f, 1e-4f);
    EXPECT_NEAR(h, 0.225f, 1e-5f);
    EXPECT_TRUE(std::isfinite(canim::pathAt(c, NAN, 1.0f, h).y));
}

TEST(PoseFit, SelfFitExitsAndCache) {
    WalkRig w;
    canimAnimatorBind(w.id, w.set, 0, 1);
    std::vector<float> scores(61, 7.0f);
    ASSERT_EQ(canimAnimatorSlotFit(w.id, 0, 1, 1, scores.data(), 61), 61u);
    for (float s : scores) EXPECT_NEAR(s, 0.0f, 1e-5f);
    // Phase-matched: the same pose wherever the phase rises; around double support the phase is
    // nearly flat and the inverse picks an earlier time.
    ASSERT_EQ(canimAnimatorSlotFit(w.id, 0, 1, 0, scores.data(), 61), 61u);
    int close = 0;
    for (float s : scores) close += s < 0.02f;
    EXPECT_GE(close, 40);
    EXPECT_EQ(canimAnimatorSlotFit(w.id, 0, 1, 1, nullptr, 0), 61u);
    EXPECT_EQ(canimAnimatorSlotFit(999, 0, 1, 1, nullptr, 0), 0u);
    EXPECT_EQ(canimAnimatorSlotFit(w.id, 0, 5, 1, nullptr, 0), 0u);

    // Exits: the first sample (the right foot's contact from the start is the snap's).
    EXPECT_EQ(canimAnimatorSlotExit(w.id, 0, 1, 0.001f, 0, 1), 0.0f);
    EXPECT_EQ(canimAnimatorSlotExit(w.id, 0, 1, 0.001f, 1, 1), 0.0f);
    EXPECT_EQ(canimAnimatorSlotExit(w.id, 0, 1, -1.0f, 0, 1), -1.0f);
    EXPECT_EQ(canimAnimatorSlotExit(999, 0, 1, 1.0f, 0, 1), -1.0f);
    // A clip without duration has one score: no exit.
    const uint32_t empty = animtest::Tracks().add("Hips", 0, 0, 3, {0.0f}, {0, 0.85f, 0}).make();
    const uint32_t z = canimAnimatorBind(w.id, empty, 0, 2);
    EXPECT_EQ(canimAnimatorSlotFit(w.id, z, 0, 1, nullptr, 0), 1u);
    EXPECT_EQ(canimAnimatorSlotExit(w.id, z, 0, 10.0f, 0, 1), -1.0f);

    // Cached scores survive playback changes; new feet recompute them.
    canim::AnimatorState& a = *canim::findAnimator(w.id);
    a.slots[0].fitCache[1u | 1u << 16][3] = 5.0f;
    canimAnimatorSeek(w.id, 0, 0.5f);
    canimAnimatorSlotFit(w.id, 0, 1, 1, scores.data(), 61);
    EXPECT_EQ(scores[3], 5.0f);
    canimAnimatorSetFeet(w.id, "LeftFoot", "RightFoot");
    canimAnimatorSlotFit(w.id, 0, 1, 1, scores.data(), 61);
    EXPECT_NEAR(scores[3], 0.0f, 1e-5f);
}

TEST(PoseFit, BestMatchAndAlignmentOfAShiftedWalk) {
    animtest::WalkSpec shifted;
    shifted.leftDown += 0.25f;
    WalkRig w;
    const animtest::Walk other = animtest::makeWalk(shifted);
    const uint32_t set = animtest::walkClipSet(other);
    ASSERT_EQ(canimAnimatorBind(w.id, set, 0, 1), 1u);
    canim::AnimatorState& a = *canim::findAnimator(w.id);
    canim::resolveRootJoint(a);
    // The pose at 0.4 s of the walk is the shifted walk's pose at 0.65 s.
    float cost = -1.0f;
    const float u = canim::bestPoseMatch(a, 0, 0.4f, 1, 0.0f, 1.0f, &cost);
    EXPECT_NEAR(u, 0.65f, 1.0f / 24.0f + 1e-4f);
    EXPECT_GE(cost, 0.0f);
    EXPECT_EQ(canim::bestPoseMatch(a, 0, 0.4f, 7, 0.0f, 1.0f, &cost), -1.0f);
    // A window with lo > hi is the single time lo.
    EXPECT_NEAR(canim::bestPoseMatch(a, 0, 0.4f, 1, 0.7f, 0.2f, nullptr), 0.7f, 1e-6f);

    // Same-time scores against the shifted walk vary; an exit snaps to the next contact start.
    std::vector<float> scores(61);
    ASSERT_EQ(canimAnimatorSlotFit(w.id, 0, 1, 1, scores.data(), 61), 61u);
    const float lowest = *std::min_element(scores.begin() + 20, scores.end());
    const float t = canimAnimatorSlotExit(w.id, 0, 1, lowest, 0, 1);
    ASSERT_GT(t, 0.0f);
    EXPECT_LE(scores[size_t(std::lround(t * 60.0f))], lowest);
    const float snapped = canimAnimatorSlotExit(w.id, 0, 1, lowest, 1, 1);
    float next = t;
    bool found = false;
    for (int side = 0; side < 2; ++side)
        for (const canim::ContactSpan& span : a.slots[0].curves.contacts[side])
            if (span.from >= t && (!found || span.from < next)) {
                next = span.from;
                found = true;
            }
    EXPECT_EQ(snapped, next);
    EXPECT_GE(snapped, t);

    float out[4];
    ASSERT_EQ(canimAnimatorSlotAlign(w.id, 0, 1, 0.0f, 1.0f, out), 1);
    EXPECT_NEAR(out[0], 0.75f, 1.0f / 96.0f + 1e-5f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_LT(out[2], 0.01f);
    EXPECT_GT(out[3], 0.05f);
    float scaled[4];
    ASSERT_EQ(canimAnimatorSlotAlign(w.id, 0, 1, 0.0f, -2.0f, scaled), 1);  // scale <= 0 means 1
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], scaled[i]);
    EXPECT_EQ(canimAnimatorSlotAlign(w.id, 0, 1, 0.0f, 1.0f, nullptr), 0);
    EXPECT_EQ(canimAnimatorSlotAlign(w.id, 0, 9, 0.0f, 1.0f, out), 0);
}
