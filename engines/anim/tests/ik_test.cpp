// IK: the two-bone solver's invariants, subtree refresh, chain records, the late solve of aim and
// two-bone chains, springs and anchor spans.
#include <gtest/gtest.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/quaternion.hpp>

#include <cmath>
#include <random>

#include "animator.h"
#include "ik.h"
#include "scenes.h"

using namespace canim;

namespace {

// Multiply by it to turn degrees into radians; the aim test divides by it to go back.
constexpr float kDeg = 3.14159265f / 180.0f;

// Builds joints from parent indices alone, leaving the other fields at their defaults. A joint's
// index is its place in the list and -1 marks a root. The lists in these tests put parents before
// their children.
std::vector<Joint> jointsOf(std::initializer_list<int32_t> parents) {
    std::vector<Joint> joints;
    for (int32_t p : parents) {
        joints.emplace_back();
        joints.back().parent = p;
    }
    return joints;
}

// Four independent normal values, once normalized, are spread evenly over all rotations. Uniform
// values would favour the corners of the cube.
quat randomQuat(std::mt19937& rng) {
    std::normal_distribution<float> g;
    return normalizeOrIdentity(quatXYZW(g(rng), g(rng), g(rng), g(rng)));
}

// The same method with three values gives directions spread evenly over the sphere.
float3 randomDir(std::mt19937& rng) {
    std::normal_distribution<float> g;
    return glm::normalize(float3(g(rng), g(rng), g(rng)));
}

/// A parent, a root, a middle joint and a tip with random rotations and bones of 0.1-1 m.
struct Leg {
    std::vector<Joint> joints = jointsOf({-1, 0, 1, 2});
    LocalPose local;
    ModelPose pose;
    // Lengths of the root-middle and middle-tip bones. All scales are 1, so a child's local offset
    // has the same length in model space.
    float lab = 0, lcb = 0;

    explicit Leg(std::mt19937& rng) {
        std::uniform_real_distribution<float> len(0.1f, 1.0f), u(-1.0f, 1.0f);
        local.resize(4);
        local.s.assign(4, float3(1.0f));
        local.t[0] = float3(u(rng), u(rng), u(rng));
        local.t[1] = randomDir(rng) * 0.3f;
        lab = len(rng);
        lcb = len(rng);
        local.t[2] = randomDir(rng) * lab;
        local.t[3] = randomDir(rng) * lcb;
        for (quat& r : local.r) r = randomQuat(rng);
        fk();
    }
    // The pose is derived from the local values, so run this after changing them. Until then p()
    // and pole() return old positions.
    void fk() { forwardKinematics(joints, local, pose); }
    float3 p(int j) const { return pose.positions[size_t(j)]; }
    /// The callers' pole: from the root-tip midpoint towards the middle joint.
    float3 pole() const { return glm::normalize(p(2) - (p(1) + p(3)) * 0.5f); }
    // Writes new local rotations for the root and middle joints, computed from their current
    // model-space positions and rotations and the parent's rotation, so the pose must be up to
    // date on entry. The last argument is the margin by which a limb stays short of full length.
    void solve(const float3& target, const float3& pole) {
        ikTwoBone(local.r[1], local.r[2], p(1), p(2), p(3), target, pole, pose.rotations[1],
                  pose.rotations[2], pose.rotations[0], 0.005f);
        fk();
    }
};

}  // namespace

TEST(IkTwoBone, RandomChainsReachKeepLengthsAndBendTowardsThePole) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u01(0.0f, 1.0f);
    for (int iter = 0; iter < 500; ++iter) {
        Leg leg(rng);
        const float3 a = leg.p(1);
        // Half the chains take the callers' pole, half any direction (the limb is turned into it).
        const float3 pole = iter % 2 ? leg.pole() : randomDir(rng);
        // Taken before the solve, which overwrites the pose. The pole check below needs the old
        // root-tip direction.
        const float3 ca = glm::normalize(leg.p(3) - a);
        // A triangle with these two sides can span distances from their difference to their sum.
        // Staying 1 cm inside both ends avoids the reach margin. Bones are at least 0.1 long, so
        // hi - lo is 0.18 or more.
        const float lo = std::fabs(leg.lab - leg.lcb) + 0.01f, hi = leg.lab + leg.lcb - 0.01f;
        // Every fourth chain gets a target at least 1 cm beyond full length. Their indices are
        // even, so these chains all use a random pole.
        const bool reachable = iter % 4 != 0;
        const float dist = reachable ? lo + (hi - lo) * u01(rng) : hi + 0.02f + u01(rng);
        const float3 target = a + randomDir(rng) * dist;
        leg.solve(target, pole);
        SCOPED_TRACE(iter);
        // The solver may turn joints but not move them along their bones, so both lengths must
        // survive.
        EXPECT_NEAR(glm::length(leg.p(2) - leg.p(1)), leg.lab, 1e-5f);
        EXPECT_NEAR(glm::length(leg.p(3) - leg.p(2)), leg.lcb, 1e-5f);
        // A target out of reach is pulled in along the line from the root, to the full length less
        // 0.005.
        const float3 want = reachable ? target
                                      : a + glm::normalize(target - a) * (leg.lab + leg.lcb - 0.005f);
        EXPECT_LT(glm::length(leg.p(3) - want), 1e-4f);
        // The middle joint lies on the pole's side of the root-target line, the pole turned
        // with the limb from the old root-tip line onto the target.
        const float3 line = glm::normalize(target - a);
        // The middle joint's offset from the line, with the part along the line removed.
        const float3 off = leg.p(2) - a - line * glm::dot(leg.p(2) - a, line);
        // The shortest rotation from the old root-tip line to the new one carries the pole along
        // with the limb.
        const float3 turned = glm::rotation(ca, line) * pole;
        const float3 poleSide = turned - line * glm::dot(turned, line);
        // For a nearly straight limb, or a pole nearly along the line, one of these vectors is
        // close to zero and the sign of the dot product would be noise.
        if (glm::length(off) > 1e-3f && glm::length(poleSide) > 1e-3f) {
            EXPECT_GT(glm::dot(off, poleSide), 0.0f);
        }
    }
}

TEST(IkTwoBone, StraightLegBendsToThePoleAndFarTargetsArePulledIn) {
    const struct {
        float targetX;
        // Expected tip position. The bones add up to 0.8, so 0.5 is reached exactly, while 1.0 is
        // pulled in to 0.8 - 0.005 = 0.795.
        float tipX;
    } cases[] = {{0.5f, 0.5f}, {1.0f, 0.795f}};
    for (const auto& c : cases) {
        std::vector<Joint> joints = jointsOf({-1, 0, 1});
        LocalPose local;
        local.resize(3);
        local.s.assign(3, float3(1.0f));
        // Both bones lie along x, so the straight leg has no bend direction of its own and the
        // pole has to supply it.
        local.t[1] = float3(0.4f, 0, 0);
        local.t[2] = float3(0.4f, 0, 0);
        ModelPose pose;
        forwardKinematics(joints, local, pose);
        ikTwoBone(local.r[0], local.r[1], pose.positions[0], pose.positions[1], pose.positions[2],
                  float3(c.targetX, 0, 0), float3(0, 0, 1), pose.rotations[0], pose.rotations[1],
                  kIdentity, 0.005f);
        forwardKinematics(joints, local, pose);
        EXPECT_LT(glm::length(pose.positions[2] - float3(c.tipX, 0, 0)), 1e-4f);
        EXPECT_NEAR(glm::length(pose.positions[1]), 0.4f, 1e-5f);
        // With the tip at 0.5 the middle joint stands sqrt(0.16 - 0.0625) = 0.31 off the line. In
        // the pulled-in case it is only about 0.04, under the 0.1 checked here.
        if (c.targetX < 0.8f) {
            EXPECT_GT(pose.positions[1].z, 0.1f);  // bent towards the pole
        }
    }
}

TEST(IkTwoBone, ZeroLengthBonesAndTargetsAtTheRootKeepTheRotations) {
    std::mt19937 rng(7);
    const quat parent = randomQuat(rng), root = randomQuat(rng), mid = randomQuat(rng);
    const float3 a(0, 0, 0), b(0, 0.4f, 0), c(0, 0.8f, 0);
    const struct {
        float3 b, c, target;
    } cases[] = {{a, c, float3(0.3f, 0, 0)}, {b, b, float3(0.3f, 0, 0)}, {b, c, a}};
    for (const auto& k : cases) {
        // Values no solver would return, so the test fails if a degenerate case returns early
        // without writing its outputs.
        quat rl = quatXYZW(9, 9, 9, 9), ml = rl;
        ikTwoBone(rl, ml, a, k.b, k.c, k.target, float3(0, 0, 1), root, mid, parent, 0.005f);
        // The outputs are local rotations: the root's under its parent, the middle's under the
        // root. Multiplying back should give the model-space rotations passed in, up to sign.
        const quat rootAgain = parent * rl, midAgain = root * ml;
        EXPECT_GT(std::fabs(glm::dot(rootAgain, root)), 1.0f - 1e-6f);
        EXPECT_GT(std::fabs(glm::dot(midAgain, mid)), 1.0f - 1e-6f);
    }
}

TEST(IkTwoBone, DegeneratePoleFallsBackToYThenX) {
    const struct {
        float3 tip;
        float3 bendAxis;
    } cases[] = {{float3(0.8f, 0, 0), float3(0, 0, 1)}, {float3(0, 0.8f, 0), float3(0, 0, -1)}};
    for (const auto& k : cases) {
        // A leg bent slightly in the plane normal to the expected axis, pole along the root-tip line.
        const float3 mid = k.tip * 0.5f + glm::cross(k.bendAxis, glm::normalize(k.tip)) * 0.05f;
        quat rl, ml;
        // The target is on the old root-tip line at 0.7 of its length, so the limb folds without
        // swinging. With identity rotations passed in, rl is the root's turn itself and its axis
        // can be read directly.
        ikTwoBone(rl, ml, float3(0), mid, k.tip, k.tip * 0.7f, glm::normalize(k.tip), kIdentity,
                  kIdentity, kIdentity, 0.005f);
        const float3 axis = glm::axis(rl);
        EXPECT_NEAR(std::fabs(glm::dot(axis, k.bendAxis)), 1.0f, 1e-3f);
    }
}

TEST(IkRefreshSubtree, EqualsForwardKinematicsAndLeavesOtherJointsAlone) {
    // Two branches interleaved in joint order: 0 root, 1 and 3 under 0, 2 under 1, 4 under 3,
    // 5 under 2, 6 under 4.
    std::vector<Joint> joints = jointsOf({-1, 0, 1, 0, 3, 2, 4});
    std::mt19937 rng(99);
    LocalPose local;
    local.resize(7);
    for (size_t j = 0; j < 7; ++j) {
        local.t[j] = randomDir(rng);
        local.r[j] = randomQuat(rng);
        // Unequal scales that differ between joints make the comparison cover inherited scale as
        // well as rotation.
        local.s[j] = float3(0.5f + float(j) * 0.1f, 1.0f, 1.2f);
    }
    ModelPose pose, full;
    forwardKinematics(joints, local, pose);
    const ModelPose before = pose;
    // Both edits are inside the subtree of joint 1, so refreshing from there is enough to bring
    // the pose up to date.
    local.r[1] = randomQuat(rng);
    local.t[2] = randomDir(rng);
    refreshSubtree(joints, local, pose, 1);
    forwardKinematics(joints, local, full);
    for (size_t j = 0; j < 7; ++j) {
        // The subtree is 1, 2 and 5, with 3 and 4 lying in between. A refresh that treated it as
        // one run of indices would fail here.
        const bool inSub = j == 1 || j == 2 || j == 5;
        const ModelPose& want = inSub ? full : before;
        SCOPED_TRACE(j);
        // Exact equality: the refresh has to give the same floats as a full pass, and must not
        // touch the other joints at all.
        EXPECT_EQ(pose.positions[j], want.positions[j]);
        EXPECT_EQ(pose.rotations[j], want.rotations[j]);
        EXPECT_EQ(pose.scales[j], want.scales[j]);
    }
}

namespace {

/// An animator: hip at the origin, knee 0.4 below, foot 0.4 below that; an arm joint on the side.
uint32_t makeLegAnimator() {
    animtest::RigDesc r;
    // Indices are root 0, hip 1, knee 2, foot 3 and head 4. At rest the hip is at (0, 1, 0), the
    // foot at (0, 0.2, 0) and the head at (0, 1.5, 0). The knee sits 0.02 to the front, which
    // gives the leg a bend direction.
    r.joint("root", -1, 0, 1, 0).joint("hip", 0, 0, 0, 0).joint("knee", 1, 0, -0.4f, 0.02f)
        .joint("foot", 2, 0, -0.4f, -0.02f).joint("head", 0, 0, 0.5f, 0);
    return canimAnimatorCreate(uint32_t(r.parents.size()), r.parents.data(), r.names.c_str(),
                               r.rest.data(), nullptr, 0);
}

std::vector<float> restPose(uint32_t a) {
    // Ten floats per joint: translation, rotation as x, y, z, w, then scale.
    std::vector<float> pose(10 * canimAnimatorJointCount(a));
    canimAnimatorRest(a, pose.data(), nullptr);
    return pose;
}

float ikParam(uint32_t a, uint32_t chain, int i) {
    float p[20];
    // A missing chain gives NaN, which equals nothing, so an EXPECT_EQ on the result fails and no
    // stale value is compared. The index must be below 20.
    return canimAnimatorIkGet(a, chain, p, 20) ? p[i] : NAN;
}

}  // namespace

// Only the end of a test resets the library here, so tests that build an animator per case also
// call canimReset inside their loops.
class IkChains : public ::testing::Test {
protected:
    void TearDown() override { canimReset(); }
};

TEST_F(IkChains, CreationChecksNamesAndAncestryAndReusesFreedSlots) {
    const uint32_t a = makeLegAnimator();
    // Ids start at 1, because 0 means refused. Type 0 takes three names from root to tip, and type
    // 1 takes one joint.
    EXPECT_EQ(canimAnimatorIkCreate(a, 0, "hip\nknee\nfoot"), 1u);
    // The refusals cover reversed order, too few names, a head that is no ancestor of the knee, an
    // unknown name, no names, and an animator that does not exist.
    EXPECT_EQ(canimAnimatorIkCreate(a, 0, "foot\nknee\nhip"), 0u);
    EXPECT_EQ(canimAnimatorIkCreate(a, 0, "hip\nknee"), 0u);
    EXPECT_EQ(canimAnimatorIkCreate(a, 0, "head\nknee\nfoot"), 0u);
    EXPECT_EQ(canimAnimatorIkCreate(a, 0, "hip\nknee\nnope"), 0u);
    EXPECT_EQ(canimAnimatorIkCreate(a, 0, nullptr), 0u);
    EXPECT_EQ(canimAnimatorIkCreate(a + 1, 1, "head"), 0u);
    EXPECT_EQ(canimAnimatorIkCreate(a, 1, "head"), 2u);
    EXPECT_EQ(canimAnimatorIkCreateJoints(a, 0, 0, 1, 3), 3u);  // root is an ancestor two up
    // Joint 5 equals the joint count, one past the last index. In the next call the head is valid
    // but not an ancestor of the knee.
    EXPECT_EQ(canimAnimatorIkCreateJoints(a, 0, 1, 2, 5), 0u);
    EXPECT_EQ(canimAnimatorIkCreateJoints(a, 0, 4, 2, 3), 0u);

    float p[25];
    // Five floats more than the 20 read back, to check that a longer array is accepted.
    std::fill(std::begin(p), std::end(p), 3.0f);
    canimAnimatorIkSet(a, 2, p, 25);
    EXPECT_EQ(ikParam(a, 2, 19), 3.0f);
    // Three chains exist, so ids 0 and 4 match none. Chain 1 must keep its default weight of 1 at
    // index 7.
    canimAnimatorIkSet(a, 0, p, 25);
    canimAnimatorIkSet(a, 4, p, 25);
    EXPECT_EQ(ikParam(a, 1, 7), 1.0f);
    canimAnimatorIkDestroy(a, 2);
    EXPECT_EQ(canimAnimatorIkGet(a, 2, p, 20), 0);
    // The freed id is handed out again, and the new chain must start from the defaults, not from
    // the 3.0 values written to the old one.
    EXPECT_EQ(canimAnimatorIkCreate(a, 1, "head"), 2u);
    const float defaults[20] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1, 80, 1, 0.05f, 0};
    float got[20];
    ASSERT_EQ(canimAnimatorIkGet(a, 2, got, 20), 1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], defaults[i]) << i;
    // Asking for zero values still reports whether the chain exists.
    EXPECT_EQ(canimAnimatorIkGet(a, 2, got, 0), 1);
}

TEST_F(IkChains, AimTurnsByAtMostItsLimitAndReportsTheRest) {
    const struct {
        float weight, limit, turned, left;
    } cases[] = {{1.0f, 30.0f, 30.0f, 60.0f}, {0.5f, 30.0f, 15.0f, 75.0f}, {1.0f, 120.0f, 90.0f, 0.0f}};
    for (const auto& c : cases) {
        const uint32_t a = makeLegAnimator();
        const uint32_t chain = canimAnimatorIkCreate(a, 1, "head");
        // Head at (0, 1.5, 0) aims down -Z; the target lies along +X: 90 degrees away.
        float p[17];
        // Read first, so that the fields not changed below are written back with their defaults.
        // Indices 0-2 are the target, 7 the weight and 16 the limit in degrees.
        ASSERT_EQ(canimAnimatorIkGet(a, chain, p, 17), 1);
        p[0] = 5, p[1] = 1.5f, p[2] = 0, p[7] = c.weight, p[16] = c.limit;
        canimAnimatorIkSet(a, chain, p, 17);
        std::vector<float> pose = restPose(a);
        // Filled with 7 so that the solve has to write a 0 for each joint it leaves alone.
        std::vector<uint8_t> changed(5, 7);
        EXPECT_EQ(canimAnimatorLateSolve(a, nullptr, pose.data(), changed.data()), 1u);
        EXPECT_EQ(changed, (std::vector<uint8_t>{0, 0, 0, 0, 1}));
        // Joint 4 starts at float 40 and its rotation at 43. Its parent is unrotated, so this
        // local rotation is also the one in model space.
        const quat r = quatXYZW(pose[43], pose[44], pose[45], pose[46]);
        EXPECT_NEAR(glm::angle(r) / kDeg, c.turned, 1e-3f);
        float state[4];
        ASSERT_EQ(canimAnimatorIkState(a, chain, state), 1);
        // For an aim chain the first state value is the angle left over, in radians. For a
        // two-bone chain it is a distance.
        EXPECT_NEAR(state[0] / kDeg, c.left, 1e-3f);
        EXPECT_EQ(state[3], c.weight);
        canimReset();
    }
}

TEST_F(IkChains, EnableAndWeightThresholdsAreStrict) {
    const struct {
        int index;
        float value;
        uint32_t solved;
    } cases[] = {{17, 0.5f, 0}, {17, 0.50001f, 1}, {7, 0.0001f, 0}, {7, 0.00011f, 1}};
    for (const auto& c : cases) {
        const uint32_t a = makeLegAnimator();
        const uint32_t chain = canimAnimatorIkCreate(a, 0, "hip\nknee\nfoot");
        float p[20];
        canimAnimatorIkGet(a, chain, p, 20);
        // About 0.64 from the hip and so within the leg's reach of 0.8. Reach cannot be what
        // decides these cases.
        p[0] = 0.2f, p[1] = 0.4f, p[2] = 0.1f;
        p[c.index] = c.value;
        canimAnimatorIkSet(a, chain, p, 20);
        std::vector<float> pose = restPose(a);
        std::vector<uint8_t> changed(5, 1);
        EXPECT_EQ(canimAnimatorLateSolve(a, nullptr, pose.data(), changed.data()), c.solved);
        // The flags start at 1, so for an unsolved chain the foot's flag must have been cleared.
        EXPECT_EQ(changed[3], c.solved ? 1 : 0);
        canimReset();
    }
}

TEST_F(IkChains, TwoBoneLateSolveReachesAWorldTargetUnderTheAnimatorsWorld) {
    const uint32_t a = makeLegAnimator();
    const uint32_t chain = canimAnimatorIkCreate(a, 0, "hip\nknee\nfoot");
    // Column-major: x goes to -z, z goes to x, and the origin moves to (3, 0, 2).
    const float world[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 3, 0, 2, 1};  // turned, moved
    // Target 0.5 below the hip in model space, 0.1 to the front: world = world * model.
    const float3 model(0.0f, 0.5f, 0.1f);
    // The product worked out by hand: (0, 0.5, 0.1) goes to (3.1, 0.5, 2). Terms that are zero for
    // this matrix and point are left out, so a different world needs the full product.
    const float3 wt(world[0] * model.x + world[8] * model.z + world[12], model.y,
                    world[2] * model.x + world[10] * model.z + world[14]);
    float p[20];
    canimAnimatorIkGet(a, chain, p, 20);
    p[0] = wt.x, p[1] = wt.y, p[2] = wt.z;
    canimAnimatorIkSet(a, chain, p, 20);
    std::vector<float> pose = restPose(a);
    std::vector<uint8_t> changed(5);
    ASSERT_EQ(canimAnimatorLateSolve(a, world, pose.data(), changed.data()), 1u);
    EXPECT_EQ(changed, (std::vector<uint8_t>{0, 1, 1, 1, 0}));
    float state[4];
    canimAnimatorIkState(a, chain, state);
    EXPECT_LT(state[0], 1e-4f);
    // The written pose, run through forward kinematics, puts the foot there.
    std::vector<Joint> joints = jointsOf({-1, 0, 1, 2, 0});
    // Parents repeat those of makeLegAnimator and must be kept in step with it.
    LocalPose local;
    local.resize(5);
    for (size_t j = 0; j < 5; ++j) {
        const float* o = &pose[10 * j];
        local.t[j] = float3(o[0], o[1], o[2]);
        local.r[j] = quatXYZW(o[3], o[4], o[5], o[6]);
        local.s[j] = float3(o[7], o[8], o[9]);
    }
    ModelPose mp;
    forwardKinematics(joints, local, mp);
    // Compared with the model-space target, because the pose holds local transforms and the
    // animator's world is not part of it.
    EXPECT_LT(glm::length(mp.positions[3] - model), 1e-4f);
}

TEST(IkSprings, OneStepFromRestFollowsTheExactForm) {
    const float h = 0.1f, dt = 1.0f / 60.0f, x0 = 0.3f;
    const float y = (2.7725887f / (h + 0.00001f)) / 2.0f, yd = y * dt;
    // A rational approximation of exp(-yd). Here yd is about 0.231 and e about 0.794, so one step
    // takes the offset from 0.3 to 0.794 x 1.231 x 0.3 = 0.293.
    const float e = 1.0f / (1.0f + yd + 0.48f * yd * yd + 0.235f * yd * yd * yd);
    // The goal is 1 and not 0, so a spring that damped the value itself instead of its offset from
    // the goal would fail.
    float x = 1.0f + x0, v = 0.0f;
    springDamperExact(x, v, 1.0f, h, dt);
    EXPECT_NEAR(x - 1.0f, e * (1.0f + yd) * x0, 1e-6f);
    EXPECT_NEAR(v, -e * y * yd * x0, 1e-5f);
    // The rotation spring from rest: the angle to the goal shrinks by the same factor.
    const quat goal = glm::angleAxis(0.4f, float3(0, 1, 0));
    // Starts 0.3 rad past the goal about the same axis, so the remaining angle can be compared
    // with the scalar result.
    quat r = glm::angleAxis(0.4f + x0, float3(0, 1, 0));
    float3 w(0.0f);
    simpleSpringDamperExact(r, w, goal, h, dt);
    EXPECT_NEAR(glm::angle(r * glm::conjugate(goal)), e * (1.0f + yd) * x0, 1e-5f);
}

TEST_F(IkChains, SocketsKeepTheirKeyAndRefuseBadJoints) {
    const uint32_t a = makeLegAnimator();
    // The last four floats are an all-zero rotation, which cannot be normalized. It must be stored
    // as the identity.
    const float off[7] = {1, 2, 3, 0, 0, 0, 0};
    canimAnimatorSetSocket(a, nullptr, "hand", 4, off);
    canimAnimatorSetSocket(a, nullptr, "hand", 5, off);  // the joint count: ignored
    AnimatorState* s = findAnimator(a);
    ASSERT_EQ(s->sockets.size(), 1u);
    EXPECT_EQ(s->sockets[0].joint, 4);
    EXPECT_EQ(s->sockets[0].offsetRot, kIdentity);
    // Sockets are keyed by scope and name together, so this adds a second "hand" and does not move
    // the first. The null offset below removes just the entry whose scope also matches.
    canimAnimatorSetSocket(a, "other", "hand", 1, off);
    EXPECT_EQ(s->sockets.size(), 2u);
    canimAnimatorSetSocket(a, nullptr, "hand", 0, nullptr);
    ASSERT_EQ(s->sockets.size(), 1u);
    EXPECT_EQ(s->sockets[0].scope, "other");
}

TEST_F(IkChains, AnchorSpansEndExclusivelyAtTheirEndPhase) {
    // Clip of 1 s on the foot; span [0, 0.5) names socket "grip". "grip" exists in the empty and
    // the target scope with different offsets, so inside the span the goal offset is non-zero;
    // the default socket "rest" has no scoped twin, so outside it the offset is zero.
    const struct {
        float phase;
        bool inSpan;
    } cases[] = {{0.25f, true}, {0.5f, false}, {0.75f, false}, {0.0f, true}};
    for (const auto& c : cases) {
        const uint32_t a = makeLegAnimator();
        const uint32_t set = animtest::Tracks()
                                 .duration(1.0f)
                                 .add("knee", 1, 0, 4, {0.0f, 1.0f}, {0, 0, 0, 1, 0, 0, 0, 1})
                                 .make();
        // Runs from phase 0 to 0.5 with blend and weight 1, so inside the span the anchor applies
        // in full.
        const float span[4] = {0.0f, 0.5f, 1.0f, 1.0f};
        canimClipsSetAnchors(set, 0, "foot", "target", "grip", span, 1);
        const uint32_t slot = canimAnimatorBind(a, set, 0, 0);
        canimAnimatorPlay(a, slot, 1, 1, 0.0f, 0.0f, 0.0f);
        canimAnimatorSeek(a, slot, c.phase);
        const float offA[7] = {0.1f, 0, 0, 0, 0, 0, 1}, offB[7] = {0, 0, 0.3f, 0, 0, 0, 1};
        canimAnimatorSetSocket(a, nullptr, "grip", 0, offA);
        canimAnimatorSetSocket(a, "target", "grip", 0, offB);
        canimAnimatorSetSocket(a, nullptr, "rest", 0, offA);
        const uint32_t chain = canimAnimatorIkCreate(a, 0, "hip\nknee\nfoot");
        canimAnimatorIkAnchor(a, chain, "rest");
        std::vector<float> pose(50);
        std::vector<uint8_t> flags(5);
        // Has to come before the late solve: an anchored chain stays unsolved until there is a
        // capture, as the next test shows.
        canimAnimatorEvaluate(a, 0, pose.data(), flags.data(), 0.0f);
        std::vector<uint8_t> changed(5);
        SCOPED_TRACE(c.phase);
        ASSERT_EQ(canimAnimatorLateSolve(a, nullptr, pose.data(), changed.data()), 1u);
        float state[4];
        canimAnimatorIkState(a, chain, state);
        // The second state value is the length of the goal offset. Inside the span it is the
        // distance between the two "grip" offsets, sqrt(0.01 + 0.09) = 0.316. Phase 0 is inside
        // the span and 0.5 is already outside.
        EXPECT_NEAR(state[1], c.inSpan ? glm::length(float3(0.1f, 0, -0.3f)) : 0.0f, 1e-6f);
        canimReset();
    }
}

TEST_F(IkChains, AnchoredChainsWaitForASocketAndACapture) {
    const uint32_t a = makeLegAnimator();
    const uint32_t chain = canimAnimatorIkCreate(a, 0, "hip\nknee\nfoot");
    // The chain is otherwise ready to solve, with enable and weight both 1 by default. Both zero
    // results below therefore come from the anchor alone.
    canimAnimatorIkAnchor(a, chain, "grip");
    std::vector<float> pose = restPose(a);
    std::vector<uint8_t> changed(5);
    EXPECT_EQ(canimAnimatorLateSolve(a, nullptr, pose.data(), changed.data()), 0u);  // no socket
    const float off[7] = {0, 0, 0, 0, 0, 0, 1};
    canimAnimatorSetSocket(a, nullptr, "grip", 0, off);
    EXPECT_EQ(canimAnimatorLateSolve(a, nullptr, pose.data(), changed.data()), 0u);  // no capture
    EXPECT_EQ(changed, std::vector<uint8_t>(5, 0));
}
