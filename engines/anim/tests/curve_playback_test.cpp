// Playback from baked curves: footsteps, phase seeking, turn correction, drive clocks and the
// root travel of blend spaces, on the procedural walk.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/vec2.hpp>

#include "animator.h"
#include "curve_motion.h"
#include "module.h"
#include "scenes.h"

namespace {

struct Player {
    animtest::Walk walk;
    uint32_t set = 0, id = 0;
    std::vector<float> pose;
    std::vector<uint8_t> flags;
    explicit Player(const animtest::WalkSpec& spec = {}) : walk(animtest::makeWalk(spec)) {
        set = animtest::walkClipSet(walk);
        id = animtest::walkAnimator(walk, set);
        pose.resize(10 * walk.rig.parents.size());
        flags.resize(walk.rig.parents.size());
    }
    ~Player() { canimAnimatorDestroy(id); }
    void step(float dt) { canimAnimatorEvaluate(id, 0, pose.data(), flags.data(), dt); }
};

}  // namespace

TEST(CurvePlayback, FootstepsOfALoopAtTheContactPoints) {
    animtest::WalkSpec spec;
    spec.cycles = 3;
    Player p(spec);
    canimAnimatorPlay(p.id, 0, 1, 1, 1.0f, 0.0f, 0.0f);
    canim::AnimatorState& a = *canim::findAnimator(p.id);
    struct Seen {
        int32_t foot;
        float pos[3];
    };
    std::vector<Seen> seen;
    for (int frame = 0; frame < 180; ++frame) {
        p.step(1.0f / 60.0f);
        for (uint32_t i = 0; i < canimAnimatorStepCount(p.id); ++i) {
            Seen s;
            s.foot = canimAnimatorStep(p.id, i, s.pos);
            seen.push_back(s);
        }
    }
    ASSERT_EQ(seen.size(), 6u);
    const canim::SlotCurves& c = a.slots[0].curves;
    size_t next[2] = {0, 0};
    for (size_t k = 0; k < seen.size(); ++k) {
        if (k > 0) {
            EXPECT_NE(seen[k].foot, seen[k - 1].foot) << k;
        }
        const int side = seen[k].foot;
        ASSERT_TRUE(side == 0 || side == 1);
        // Skip a contact already running at the start (it is not a step of this pass).
        while (c.contacts[side][next[side]].from <= 0.0f) ++next[side];
        const canim::ContactSpan& span = c.contacts[side][next[side]++];
        EXPECT_NEAR(seen[k].pos[0], span.point.x, 1e-5f);  // the hips rest at x = 0, z = 0
        EXPECT_NEAR(seen[k].pos[1], span.point.y, 1e-5f);
        EXPECT_NEAR(seen[k].pos[2], span.point.z, 1e-5f);
    }
    EXPECT_EQ(canimAnimatorStep(p.id, 0, nullptr), -1);
    EXPECT_EQ(canimAnimatorStepCount(999), 0u);
    // A frozen clock steps nothing.
    canimAnimatorSetGlobal(p.id, 1, 1.0f);
    p.step(0.5f);
    EXPECT_EQ(canimAnimatorStepCount(p.id), 0u);
}

TEST(CurvePlayback, PhaseSeekAndTurnQueries) {
    Player p;
    // Phase 0 is the left foot-down; seeking a phase lands where the phase curve reaches it (at
    // the end of a flat stretch such as double support).
    const struct {
        float phase, wrapped;
    } table[] = {{0.0f, 0.0f}, {0.3f, 0.3f}, {0.5f, 0.5f}, {0.8f, 0.8f}, {1.3f, 0.3f}, {-0.5f, 0.5f}, {1e30f, 0.0f}};
    for (const auto& e : table) {
        canimAnimatorSeekPhase(p.id, 0, e.phase);
        EXPECT_NEAR(canimAnimatorSlotPhase(p.id, 0), e.wrapped, 1e-3f) << e.phase;
    }
    canimAnimatorSeekPhase(p.id, 0, 0.0f);
    EXPECT_NEAR(canimAnimatorSlotTime(p.id, 0), p.walk.footDown[0][0], 1.05f / 60.0f);
    canimAnimatorSeekPhase(p.id, 0, NAN);
    EXPECT_EQ(canimAnimatorSlotTime(p.id, 0), 0.0f);
    canimAnimatorSeekPhase(p.id, 0, 0.25f);
    EXPECT_NEAR(canimAnimatorSlotPhase(p.id, 0), 0.25f, 1e-4f);
    EXPECT_EQ(canimAnimatorSlotPhase(p.id, 7), -1.0f);

    // The walk does not turn; a clip turning a quarter to the left does.
    EXPECT_NEAR(canimAnimatorSlotTurn(p.id, 0), 0.0f, 1e-5f);
    canim::Clip* clip = canim::findClip(p.set, 0);
    clip->marks.headingFps = 10.0f;
    for (int k = 0; k <= 10; ++k) clip->marks.heading.push_back(1.5707964f * float(k) / 10.0f);
    canimAnimatorSetFeet(p.id, nullptr, nullptr);  // rebake
    EXPECT_NEAR(canimAnimatorSlotTurn(p.id, 0), 1.5707964f, 1e-5f);
    EXPECT_NEAR(canimAnimatorSlotTimeAtTurn(p.id, 0, 0.7853982f), 0.5f, 1e-4f);
    EXPECT_EQ(canimAnimatorSlotTurn(p.id, 9), 0.0f);
    EXPECT_EQ(canimAnimatorSlotTimeAtTurn(999, 0, 1.0f), 0.0f);

    // Turn correction: a wanted -270 degrees is the clip's own 90 (scale 1); 180 doubles it.
    canim::Slot& s = canim::findAnimator(p.id)->slots[0];
    canimAnimatorSlotSetTurn(p.id, 0, 1, -4.712389f);
    EXPECT_NEAR(s.turnScale, 1.0f, 1e-5f);
    canimAnimatorSlotSetTurn(p.id, 0, 1, 3.1415927f);
    EXPECT_NEAR(s.turnScale, 2.0f, 1e-5f);
    canimAnimatorSlotSetTurn(p.id, 0, 0, 3.1415927f);
    EXPECT_EQ(s.turnScale, 1.0f);
}

TEST(CurvePlayback, TurnOfAStraightClipIsSpreadBeforeTheFirstLift) {
    Player p;
    canim::Slot& s = canim::findAnimator(p.id)->slots[0];
    canimAnimatorSeek(p.id, 0, 0.0f);
    canimAnimatorSlotSetTurn(p.id, 0, 1, 0.5f);
    const float firstLift = s.curves.firstLift;  // the right foot lifts at 0.2 s
    EXPECT_NEAR(firstLift, 0.2f, 1.05f / 60.0f);
    EXPECT_NEAR(s.turnExtra, 0.5f, 1e-5f);
    EXPECT_EQ(s.turnFrom, 0.0f);
    EXPECT_NEAR(s.turnTo, firstLift, 1e-6f);
    canimAnimatorSlotSetTurn(p.id, 0, 1, 0.001f);  // under half a degree: nothing
    EXPECT_EQ(s.turnExtra, 0.0f);
    canimAnimatorSlotSetTurn(p.id, 0, 1, NAN);
    EXPECT_EQ(s.turnExtra, 0.0f);
    EXPECT_EQ(s.turnScale, 1.0f);
}

TEST(CurvePlayback, DistanceDriveFollowsTheInput) {
    Player p;
    canimAnimatorPlay(p.id, 0, 1, 1, 1.0f, 0.0f, 0.0f);
    p.step(1.0f / 60.0f);  // starts the slot
    canimAnimatorSetSlotDrive(p.id, 0, 1, 0.0f);
    canimAnimatorSetDriveInput(p.id, 10.0f, 0.0f);  // anchors: input 10 is distance 0
    p.step(1.0f / 60.0f);
    for (int k = 1; k <= 5; ++k) {
        canimAnimatorSetDriveInput(p.id, 10.0f + 0.12f * float(k), 0.0f);
        p.step(1.0f / 60.0f);
        EXPECT_NEAR(canimAnimatorSlotTime(p.id, 0), 0.1f * float(k), 1e-4f) << k;  // 1.2 m/s
    }
    // Never backwards.
    canimAnimatorSetDriveInput(p.id, 10.0f, 0.0f);
    p.step(1.0f / 60.0f);
    EXPECT_NEAR(canimAnimatorSlotTime(p.id, 0), 0.5f, 1e-4f);
    canimAnimatorSetSlotDrive(p.id, 0, 3, 0.0f);
    EXPECT_EQ(canim::findAnimator(p.id)->slots[0].driveMode, 0);
}

TEST(CurvePlayback, HeadingDriveFollowsTheTurnInput) {
    Player p;
    canim::Clip* clip = canim::findClip(p.set, 0);
    clip->marks.headingFps = 10.0f;
    for (int k = 0; k <= 10; ++k) clip->marks.heading.push_back(1.5707964f * float(k) / 10.0f);
    canimAnimatorPlay(p.id, 0, 0, 1, 1.0f, 0.0f, 0.0f);
    p.step(1.0f / 60.0f);
    canimAnimatorSetSlotDrive(p.id, 0, 2, 0.2f);  // the input's current value maps to 0.2 rad
    canimAnimatorSetDriveInput(p.id, 0.0f, 1.0f);
    p.step(1.0f / 60.0f);
    for (int k = 1; k <= 4; ++k) {
        canimAnimatorSetDriveInput(p.id, 0.0f, 1.0f + 0.2f * float(k));
        p.step(1.0f / 60.0f);
        // heading 0.2 + 0.2k radians is reached at (0.2 + 0.2k) / (pi / 2) seconds
        EXPECT_NEAR(canimAnimatorSlotTime(p.id, 0), (0.2f + 0.2f * float(k)) / 1.5707964f, 1e-4f) << k;
    }
    // An input that stops moving leaves a non-looping slot to its own clock.
    const float before = canimAnimatorSlotTime(p.id, 0);
    p.step(1.0f / 60.0f);
    EXPECT_NEAR(canimAnimatorSlotTime(p.id, 0), before + 1.0f / 60.0f, 1e-5f);
}

TEST(CurvePlayback, BlendSpaceMovesTheRootByItsCurves) {
    Player p;
    canimAnimatorBind(p.id, p.set, 0, 0);
    canimAnimatorSetRootMotion(p.id, "Hips", 0);
    const uint16_t slots[2] = {0, 1};
    const float xs[2] = {0.0f, 1.0f};
    canimAnimatorSetBlend(p.id, 0, 1, slots, xs, nullptr, 0.0f, 1.0f, 2);
    canimAnimatorSetBlendValue(p.id, 0, 0.5f, 0.0f);
    for (int i = 0; i < 90; ++i) p.step(1.0f / 60.0f);
    float travel[3];
    canimAnimatorRootMotion(p.id, travel);
    EXPECT_NEAR(travel[2], 1.2f * 1.5f, 1e-3f);
    EXPECT_NEAR(travel[0], 0.0f, 1e-5f);
}

TEST(CurvePlayback, TurnCorrectionPivotsAboutThePlantedFoot) {
    Player p;
    canimAnimatorSetRootMotion(p.id, "Hips", 1 | 4);  // frames, in place
    canim::AnimatorState& a = *canim::findAnimator(p.id);
    canim::resolveRootJoint(a);
    canim::Slot& s = a.slots[0];
    const canim::SlotCurves& c = canim::ensureSlotCurves(a, s);
    const canim::ContactSpan& left = c.contacts[0][0];
    const struct {
        float t, theta;
        const canim::ContactSpan* foot;
    } table[] = {
        {0.3f, 0.5f, &left},     // only the left foot is down
        {0.15f, -0.3f, &left},   // both are still: the left one is rated first
        {0.9f, 0.4f, &c.contacts[1][1]},
        {0.3f, 0.0f, &left},
    };
    for (const auto& e : table) {
        const canim::float3 r = canim::pivotTravel(a, s, e.t, 0.0f, e.theta);
        // The body turns about the foot: the foot's offset from the root keeps its length and
        // turns by theta.
        const glm::vec2 off(e.foot->point.x, e.foot->point.z - 1.2f * e.t);
        const glm::vec2 moved = off + glm::vec2(r.x, r.z);
        EXPECT_NEAR(glm::length(moved), glm::length(off), 1e-5f) << e.t;
        EXPECT_NEAR(std::atan2(off.x * moved.y - off.y * moved.x, glm::dot(off, moved)), e.theta, 1e-4f) << e.t;
    }
}
