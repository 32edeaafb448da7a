// Rig analysis: side and end-name tests, foot classification, explicit feet, body-mass segments
// and the single-clip pose, on small generated rigs.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include "rig_analysis.h"
#include "scenes.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Builds small rigs in memory, passes them through the animator API and checks what the analysis
// makes of them: side and end names, foot and toe joints, body-mass segments and the pose of one
// clip slot. RigBuild collects parallel per-joint arrays; create() hands them over and returns an
// id, through which the tests query the API or read the AnimatorState directly. A parent has to be
// added before its children, because joint() returns the index they refer to. The fixture resets
// the library after each test, so ids must not be kept across tests.
struct RigBuild {
    std::vector<int32_t> parents;
    std::string names;
    std::vector<float> rest;
    std::vector<uint8_t> skin;

    int32_t joint(const std::string& name, int32_t parent, float y = 0.0f, uint8_t skinned = 1) {
        // The separator depends on the joint count and not on the text, so even an empty first
        // name keeps its own line and names stay aligned with the indices.
        if (!parents.empty()) names += "\n";
        names += name;
        parents.push_back(parent);
        // Ten floats per joint: translation, rotation as x, y, z, w with w = 1, then unit scale.
        // The y offset from the parent is the only part that varies.
        rest.insert(rest.end(), {0, y, 0, 0, 0, 0, 1, 1, 1, 1});
        skin.push_back(skinned);
        return int32_t(parents.size() - 1);
    }
    uint32_t create() const {
        return canimAnimatorCreate(uint32_t(parents.size()), parents.data(), names.c_str(),
                                   rest.data(), skin.data(), 0);
    }
};

// A biped: two legs with toes and end joints, three spine joints, neck, head and two arms.
RigBuild biped() {
    // Indices follow the order of these calls, and the mass and pose tests use them as literal
    // numbers, so inserting a joint shifts those after it. The left foot is joint 3 and rests at 1
    // - 0.1 - 0.45 - 0.4 = 0.05.
    RigBuild r;
    const int32_t hips = r.joint("Hips", -1, 1.0f);
    for (const char* side : {"Left", "Right"}) {
        const std::string s(side);
        const int32_t up = r.joint(s + "UpLeg", hips, -0.1f);
        const int32_t leg = r.joint(s + "Leg", up, -0.45f);
        const int32_t foot = r.joint(s + "Foot", leg, -0.4f);
        const int32_t toe = r.joint(s + "ToeBase", foot, -0.05f);
        r.joint(s + "Toe_End", toe, 0.0f);
    }
    const int32_t spine = r.joint("Spine", hips, 0.1f);
    const int32_t spine1 = r.joint("Spine1", spine, 0.1f);
    const int32_t spine2 = r.joint("Spine2", spine1, 0.1f);
    const int32_t neck = r.joint("Neck", spine2, 0.1f);
    const int32_t head = r.joint("Head", neck, 0.1f);
    r.joint("HeadTop_End", head, 0.1f);
    for (const char* side : {"Left", "Right"}) {
        const std::string s(side);
        const int32_t arm = r.joint(s + "Arm", spine2, 0.0f);
        const int32_t fore = r.joint(s + "ForeArm", arm, -0.25f);
        r.joint(s + "Hand", fore, -0.25f);
    }
    return r;
}

// The id must belong to a live animator, since the found pointer is dereferenced directly.
canim::AnimatorState& state(uint32_t id) { return *canim::findAnimator(id); }

class RigAnalysis : public ::testing::Test {
protected:
    void TearDown() override { canimReset(); }
};

TEST_F(RigAnalysis, SideAndEndNames) {
    // Sides are 1 for left, 2 for right and 0 for neither. A single leading letter counts when a
    // capital or a separator follows it, so lFoot is left while lthigh and Ribs have no side. An
    // end name needs the underscore, but its letter case is free.
    const struct {
        const char* name;
        int side;
        bool end;
    } cases[] = {
        {"rig:LeftFoot", 1, false}, {"Foot_L", 1, false},      {"foot.r", 2, false},
        {"lFoot", 1, false},        {"rThigh", 2, false},      {"Foot", 0, false},
        {"L_Hand", 1, false},       {"hand l", 1, false},      {"R.Arm", 2, false},
        {"ArmRgt", 2, false},       {"FootLft", 1, false},     {"LeftFoot_end", 1, true},
        {"a|b:Toe_END", 0, true},   {"_end", 0, true},         {"end", 0, false},
        {"root", 0, false},         {"Ribs", 0, false},        {"lthigh", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canim::sideOf(c.name), c.side) << c.name;
        EXPECT_EQ(canim::isEndName(c.name), c.end) << c.name;
    }
}

TEST_F(RigAnalysis, FeetAndToesByNameAndHierarchy) {
    struct Expect {
        int32_t lf, lt, rf, rt;
    };
    // Scoped names, toes below their feet.
    RigBuild a;
    const int32_t root = a.joint("rig:Hips", -1);
    const int32_t lf = a.joint("rig:LeftFoot", root);
    const int32_t lt = a.joint("rig:LeftToeBase", lf);
    const int32_t rf = a.joint("rig:RightFoot", root);
    const int32_t rt = a.joint("rig:RightToeBase", rf);
    // Side-less, end and unskinned-after-skinned feet are ignored; a toe beside the foot is not
    // its toe; a skinned foot replaces an unskinned one.
    RigBuild b;
    const int32_t broot = b.joint("root", -1);
    b.joint("Foot", broot);
    b.joint("LeftFoot_end", broot);
    const int32_t bl = b.joint("Foot_L", broot);
    b.joint("foot_helper_l", broot, 0.0f, 0);
    b.joint("Toe_L", broot);
    b.joint("ankle.r", broot, 0.0f, 0);
    const int32_t br = b.joint("foot.r", broot);
    const int32_t brt = b.joint("Ball.R", br);
    const struct {
        const RigBuild* rig;
        Expect e;
    } cases[] = {{&a, {lf, lt, rf, rt}}, {&b, {bl, -1, br, brt}}};
    for (const auto& c : cases) {
        const uint32_t id = c.rig->create();
        ASSERT_NE(id, 0u);
        EXPECT_EQ(canimAnimatorFootJoint(id, 0, 0), c.e.lf);
        EXPECT_EQ(canimAnimatorFootJoint(id, 0, 1), c.e.lt);
        EXPECT_EQ(canimAnimatorFootJoint(id, 1, 0), c.e.rf);
        EXPECT_EQ(canimAnimatorFootJoint(id, 1, 1), c.e.rt);
        // Side 2 is out of range and yields -1, as does the unknown animator below.
        EXPECT_EQ(canimAnimatorFootJoint(id, 2, 0), -1);
    }
    EXPECT_EQ(canimAnimatorFootJoint(999, 0, 0), -1);
}

TEST_F(RigAnalysis, ExplicitFeetAndReturnToAutomatic) {
    RigBuild r;
    const int32_t root = r.joint("root", -1);
    const int32_t lf = r.joint("LeftFoot", root);
    const int32_t fl = r.joint("Foot_L", root);
    const int32_t tl = r.joint("Toe_L", fl);
    const int32_t rf = r.joint("RightFoot", root);
    const uint32_t id = r.create();
    EXPECT_EQ(canimAnimatorFootJoint(id, 0, 0), lf);  // first of a side wins
    EXPECT_EQ(canimAnimatorFootJoint(id, 1, 0), rf);

    // The estimate runs first so that the flag is true before the feet change; otherwise the false
    // expected after canimAnimatorSetFeet would prove nothing.
    canim::ensureBodyMass(state(id));
    ASSERT_TRUE(state(id).bodyMassEstimated);
    canimAnimatorSetFeet(id, "Foot_L\nToe_L", "");
    EXPECT_FALSE(state(id).bodyMassEstimated);
    EXPECT_EQ(canimAnimatorFootJoint(id, 0, 0), fl);
    EXPECT_EQ(canimAnimatorFootJoint(id, 0, 1), tl);
    EXPECT_EQ(canimAnimatorFootJoint(id, 1, 0), -1);  // no automatic classification for it
    EXPECT_EQ(canimAnimatorFootJoint(id, 1, 1), -1);

    // Foot and toe names resolve separately: the unknown foot gives -1 while the toe is still
    // found.
    canimAnimatorSetFeet(id, "Nope\nToe_L", nullptr);
    EXPECT_EQ(canimAnimatorFootJoint(id, 0, 0), -1);
    EXPECT_EQ(canimAnimatorFootJoint(id, 0, 1), tl);

    // With no names for either side the automatic choice returns. LeftFoot has no child, so its
    // toe is -1 although Toe_L exists below Foot_L.
    canimAnimatorSetFeet(id, "", nullptr);
    EXPECT_EQ(canimAnimatorFootJoint(id, 0, 0), lf);
    EXPECT_EQ(canimAnimatorFootJoint(id, 0, 1), -1);
    EXPECT_EQ(canimAnimatorFootJoint(id, 1, 0), rf);
    canimAnimatorSetFeet(999, "Foot_L", nullptr);  // no animator: nothing happens
}

using Seg = canim::AnimatorState::MassSeg;

// The segments are filled by ensureBodyMass, so it has to run before they are read. The result is
// the caller's own vector, independent of the animator.
std::vector<Seg> massOf(const RigBuild& r) {
    const uint32_t id = r.create();
    canim::ensureBodyMass(state(id));
    return state(id).massSegs;
}

void expectSegs(const std::vector<Seg>& got, const std::vector<Seg>& want, float total) {
    ASSERT_EQ(got.size(), want.size());
    float sum = 0.0f;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].joint, want[i].joint) << i;
        EXPECT_EQ(got[i].end, want[i].end) << i;
        EXPECT_NEAR(got[i].share, want[i].share / total, 1e-6f) << i;
        sum += got[i].share;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
}

TEST_F(RigAnalysis, BodyMassOfABiped) {
    // Joint order of biped(): 0 Hips; 1-5 left leg; 6-10 right leg; 11-13 spines; 14 neck;
    // 15 head; 16 head end; 17-19 left arm; 20-22 right arm.
    const float t = 0.355f / 3.0f;
    // The trunk's 0.355 is split evenly over the links 11-12, 12-13 and 13-14, and an end of -1
    // marks a segment without an end joint. The raw shares are 0.322 for both legs, 0.142 for the
    // hips, 0.355, 0.081 for the head and 0.098 for both arms, together 0.998.
    expectSegs(massOf(biped()),
               {{1, 2, 0.1f},   {2, 3, 0.047f},  {3, 4, 0.014f}, {6, 7, 0.1f},   {7, 8, 0.047f},
                {8, 9, 0.014f}, {0, -1, 0.142f}, {11, 12, t},    {12, 13, t},    {13, 14, t},
                {15, 16, 0.081f}, {17, 18, 0.027f}, {18, 19, 0.016f}, {19, -1, 0.006f},
                {20, 21, 0.027f}, {21, 22, 0.016f}, {22, -1, 0.006f}},
               0.998f);
}

TEST_F(RigAnalysis, BodyMassWithoutTrunkOrForearmAndEmpty) {
    RigBuild r;
    const int32_t pelvis = r.joint("Pelvis", -1);
    const int32_t hip = r.joint("Thigh_L", pelvis);
    const int32_t knee = r.joint("Calf_L", hip);
    const int32_t foot = r.joint("Foot_L", knee);
    const int32_t upper = r.joint("UpperArm_L", pelvis);
    const int32_t lower = r.joint("LowerArm_L", upper);
    const int32_t arm = r.joint("Arm_R", pelvis);
    const int32_t hand = r.joint("Arm_R_child", arm);
    // Without spine joints the pelvis carries the trunk share as a second segment of its own.
    // Arm_R has a child that is not named as a forearm, so the child ends the upper-arm segment
    // and no further right-arm shares appear. The total is then 0.728, which raises each remaining
    // share.
    expectSegs(massOf(r),
               {{hip, knee, 0.1f}, {knee, foot, 0.047f}, {foot, -1, 0.014f}, {pelvis, -1, 0.142f},
                {pelvis, -1, 0.355f}, {upper, lower, 0.027f}, {lower, -1, 0.016f},
                {arm, hand, 0.027f}},
               0.1f + 0.047f + 0.014f + 0.142f + 0.355f + 0.027f + 0.016f + 0.027f);

    // Neither name yields a segment, yet the flag becomes true, so an empty list still counts as a
    // finished estimate.
    RigBuild none;
    none.joint("a", -1);
    none.joint("b", 0);
    const uint32_t id = none.create();
    canim::ensureBodyMass(state(id));
    EXPECT_TRUE(state(id).massSegs.empty());
    EXPECT_TRUE(state(id).bodyMassEstimated);
}

TEST_F(RigAnalysis, ClipPoseIsTheSlotsClipAlone) {
    RigBuild r = biped();
    const uint32_t id = r.create();
    // Slot 0 lifts the hips by t; slot 1 turns the left leg; only the asked slot counts.
    const uint32_t lift = animtest::Tracks().duration(1.0f)
                              .add("Hips", 0, 0, 3, {0.0f, 1.0f}, {0, 1, 0, 0, 2, 0}).make();
    const uint32_t turn = animtest::Tracks().duration(1.0f)
                              .add("LeftUpLeg", 1, 0, 4, {0.0f}, {0, 0, 1, 0}).make();
    // The last argument picks the slot and the return value confirms it; the pose calls below rely
    // on slots 0 and 1.
    ASSERT_EQ(canimAnimatorBind(id, lift, 0, 0), 0u);
    ASSERT_EQ(canimAnimatorBind(id, turn, 0, 1), 1u);
    canim::ModelPose pose;
    canim::clipPoseAt(state(id), 0, 0.5f, pose);
    ASSERT_EQ(pose.positions.size(), 23u);
    EXPECT_NEAR(pose.positions[0].y, 1.5f, 1e-6f);
    EXPECT_NEAR(pose.positions[3].y, 1.5f - 0.1f - 0.45f - 0.4f, 1e-5f);  // left foot, rest leg
    // The pose object is reused, so hips back at 1.0 also show that the 1.5 from slot 0 was
    // overwritten.
    canim::clipPoseAt(state(id), 1, 0.5f, pose);
    EXPECT_NEAR(pose.positions[0].y, 1.0f, 1e-6f);                  // rest hips
    // The key (0, 0, 1, 0) is a half turn about z. It flips the offsets below the upper leg, 0.45
    // + 0.4, but not that joint's own -0.1.
    EXPECT_NEAR(pose.positions[3].y, 1.0f - 0.1f + 0.85f, 1e-5f);  // leg turned upward
    canim::clipPoseAt(state(id), 7, 0.5f, pose);                     // no slot: rest
    EXPECT_NEAR(pose.positions[3].y, 0.05f, 1e-5f);
}

}  // namespace
