// The pose post-process on a procedural biped: foot locks and their releases, anchors dragged
// within reach, ground adaptation on probed slopes and steps, hips lowering, leg lengths kept;
// step-warp geometry and the drive's targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "animator.h"
#include "ik.h"
#include "post.h"
#include "scenes.h"

using namespace canim;

namespace {

// The trace switch is read once per process, so it is set before any test runs.
[[maybe_unused]] const int kTraceSet = setenv("VUVOZI_ANIM_TRACE", "1", 1);

constexpr float kDt = 1.0f / 60.0f;
constexpr int kHip[2] = {2, 5}, kKnee[2] = {3, 6}, kFoot[2] = {4, 7};

/// Root, hips 0.85 up, two legs (hip, knee bent forward, foot 0.05 above the root) and a spine.
uint32_t makeBiped() {
    animtest::RigDesc r;
    r.joint("root", -1, 0, 0, 0).joint("Hips", 0, 0, 0.85f, 0);
    for (const char* side : {"Left", "Right"}) {
        const float x = side[0] == 'L' ? 0.1f : -0.1f;
        r.joint(std::string(side) + "UpLeg", 1, x, 0, 0)
            .joint(std::string(side) + "Leg", int32_t(r.parents.size()) - 1, 0, -0.4f, 0.12f)
            .joint(std::string(side) + "Foot", int32_t(r.parents.size()) - 1, 0, -0.4f, -0.12f);
    }
    r.joint("Spine", 1, 0, 0.2f, 0);
    return canimAnimatorCreate(uint32_t(r.parents.size()), r.parents.data(), r.names.c_str(),
                               r.rest.data(), nullptr, 0);
}

/// A looping 1 s walk: each thigh slides back 0.3 m in its half-second stance (0.6 m/s) and
/// swings forward 0.1 m up; the right leg half a cycle later. still: both thighs stand still.
uint32_t playClip(uint32_t a, bool still) {
    animtest::Tracks t;
    t.duration(1.0f);
    const float z[5] = {0.15f, 0.0f, -0.15f, 0.0f, 0.15f}, y[5] = {0, 0, 0, 0.1f, 0};
    for (int side = 0; side < 2; ++side) {
        std::vector<float> values;
        for (int k = 0; k < 5; ++k) {
            const int i = side == 0 ? k : (k + 2) % 4;  // the right leg runs half a cycle later
            values.insert(values.end(), {side == 0 ? 0.1f : -0.1f, still ? 0.0f : y[i], still ? 0.0f : z[i]});
        }
        t.add(side == 0 ? "LeftUpLeg" : "RightUpLeg", CANIM_PATH_TRANSLATION, CANIM_INTERP_LINEAR, 3,
              {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, values);
    }
    const uint32_t set = t.make();
    const uint32_t slot = canimAnimatorBind(a, set, 0, 0);
    canimAnimatorPlay(a, slot, 1, 1, 1.0f, 0.0f, 0.0f);
    return set;
}

/// A world matrix: yaw about +Y, then translation.
void worldOf(float yaw, const float3& t, float* m) {
    const float c = std::cos(yaw), s = std::sin(yaw);
    const float w[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, t.x, t.y, t.z, 1};
    std::copy(w, w + 16, m);
}

float3 jointModel(uint32_t a, int j) {
    float p[3] = {0, 0, 0};
    canimAnimatorJointPosition(a, j, p);
    return float3(p[0], p[1], p[2]);
}

/// Ground answering every probe: height and normal at a world point.
struct Ground {
    std::function<float(float, float)> height = [](float, float) { return 0.0f; };
    std::function<float3(float, float)> normal = [](float, float) { return float3(0, 1, 0); };
};

/// Drives one animator frame by frame as the host does: world, evaluation, probes, grounded.
struct Driver {
    uint32_t a = 0;
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Ground* ground = nullptr;
    float vz = 0.0f;  // the body's speed along +Z, m/s
    int frames = 0;
    std::vector<float> out;
    std::vector<uint8_t> flags;

    explicit Driver(uint32_t id) : a(id) {
        out.resize(10 * canimAnimatorJointCount(id));
        flags.resize(canimAnimatorJointCount(id));
    }
    void step() {
        if (vz != 0.0f) worldOf(0.0f, float3(0, 0, vz * kDt * float(frames)), world);
        ++frames;
        canimAnimatorSetWorld(a, world);
        canimAnimatorEvaluate(a, 0, out.data(), flags.data(), kDt);
        for (uint32_t side = 0; side < 2 && ground; ++side) {
            float from[3], to[3];
            if (!canimAnimatorFootProbe(a, side, from, to)) continue;
            const float y = ground->height(from[0], from[2]);
            const bool hit = y <= from[1] && y >= to[1];
            const float p[3] = {from[0], y, from[2]};
            const float3 n = ground->normal(from[0], from[2]);
            const float nn[3] = {n.x, n.y, n.z};
            canimAnimatorSetGround(a, side, hit ? 1 : 0, p, nn);
        }
    }
    float3 footWorld(int side) const { return transformPoint(world, jointModel(a, kFoot[side])); }
    FootLock& foot(int side) const { return findAnimator(a)->feet[side]; }
};

void setFeet(uint32_t a, std::initializer_list<std::pair<int, float>> changes) {
    float p[12];
    canimAnimatorFeetDefaults(p);
    for (const auto& [i, v] : changes) p[i] = v;
    canimAnimatorSetFeetParams(a, p, 12);
}

/// Thigh and shin lengths of both legs equal their rest lengths within 1e-5.
void expectLegLengths(uint32_t a) {
    const float rest = std::sqrt(0.4f * 0.4f + 0.12f * 0.12f);
    for (int side = 0; side < 2; ++side) {
        EXPECT_NEAR(glm::length(jointModel(a, kKnee[side]) - jointModel(a, kHip[side])), rest, 1e-5f);
        EXPECT_NEAR(glm::length(jointModel(a, kFoot[side]) - jointModel(a, kKnee[side])), rest, 1e-5f);
    }
}

class Feet : public ::testing::Test {
protected:
    void TearDown() override { canimReset(); }
};

}  // namespace

TEST_F(Feet, DefaultsLeaveThePoseUntouchedAndResetTheFeet) {
    const uint32_t a = makeBiped(), b = makeBiped();
    playClip(a, false);
    playClip(b, false);
    Driver da(a), db(b);
    Ground flat;
    da.ground = &flat;
    da.vz = db.vz = 0.66f;
    float defaults[12];
    canimAnimatorFeetDefaults(defaults);
    EXPECT_EQ(defaults[2], 0.35f);
    EXPECT_EQ(defaults[11], 0.2f);
    // Locking on for a while, then back to the defaults: the feet start free again.
    setFeet(a, {{1, 1.0f}});
    for (int i = 0; i < 30; ++i) da.step();
    EXPECT_TRUE(da.foot(0).locked || da.foot(1).locked);
    canimAnimatorSetFeetParams(a, defaults, 12);
    for (int i = 0; i < 30; ++i) db.step();
    for (int i = 0; i < 40; ++i) {
        da.step();
        db.step();
        ASSERT_EQ(da.out, db.out) << "frame " << i;  // bit-identical to an untouched animator
        EXPECT_EQ(findAnimator(a)->pose.valid, 0);
        float from[3], to[3];
        EXPECT_EQ(canimAnimatorFootProbe(a, 0, from, to), 0);
        EXPECT_FALSE(da.foot(0).locked || da.foot(1).locked);
    }
}

TEST_F(Feet, ParametersProbesAndStatesRefuseBadArguments) {
    const uint32_t a = makeBiped();
    playClip(a, true);
    AnimatorState& s = *findAnimator(a);
    const float three[3] = {1.0f, 1.0f, 0.5f};
    canimAnimatorSetFeetParams(a, three, 3);
    EXPECT_EQ(s.feetParams[2], 0.5f);
    EXPECT_EQ(s.feetParams[3], 0.1f);  // only 0-2 replaced
    float twenty[20];
    for (int i = 0; i < 20; ++i) twenty[i] = float(i);
    canimAnimatorSetFeetParams(a, twenty, 20);
    EXPECT_EQ(s.feetParams[11], 11.0f);
    canimAnimatorSetFeetParams(a, nullptr, 5);
    canimAnimatorSetFeetParams(a, three, 0);
    EXPECT_EQ(s.feetParams[0], 0.0f);
    setFeet(a, {{1, 1.0f}});
    Driver d(a);
    float from[3], to[3], state[8];
    EXPECT_EQ(canimAnimatorFootProbe(a, 0, from, to), 0);  // nothing tracked before a frame
    d.step();
    ASSERT_EQ(canimAnimatorFootProbe(a, 0, from, to), 1);
    const float3 foot = d.footWorld(0);
    EXPECT_FLOAT_EQ(from[0], foot.x);
    EXPECT_FLOAT_EQ(from[2], to[2]);
    EXPECT_NEAR(from[1] - to[1], 1.2f, 1e-6f);  // vertical, 2 x 0.6 long
    EXPECT_NEAR((from[1] + to[1]) * 0.5f, foot.y, 1e-6f);
    EXPECT_EQ(canimAnimatorFootProbe(a, 2, from, to), 0);
    EXPECT_EQ(canimAnimatorFootProbe(a + 9, 0, from, to), 0);
    EXPECT_EQ(canimAnimatorFootState(a, 2, state), 0);
    EXPECT_EQ(canimAnimatorFootState(a, 1, state), 1);
    // A hit keeps its point and a normalised normal; a miss keeps both and clears the hit.
    const float p[3] = {1, 2, 3}, n[3] = {0, 0, 5}, zero[3] = {0, 0, 0};
    canimAnimatorSetGround(a, 0, 1, p, n);
    EXPECT_EQ(d.foot(0).groundNormal, float3(0, 0, 1));
    canimAnimatorSetGround(a, 0, 0, zero, zero);
    EXPECT_EQ(d.foot(0).groundHit, 0);
    EXPECT_EQ(d.foot(0).groundPoint, float3(1, 2, 3));
    canimAnimatorSetGround(a, 0, 1, p, zero);
    EXPECT_EQ(d.foot(0).groundNormal, float3(0, 1, 0));
    canimAnimatorSetGround(a, 2, 1, zero, n);  // ignored
    float q[3];
    EXPECT_EQ(canimAnimatorJointPosition(a, 8, q), 1);
    EXPECT_EQ(canimAnimatorJointPosition(a, 9, q), 0);
    EXPECT_EQ(canimAnimatorJointPosition(a, -1, q), 0);
}

// A walk whose body moves 10 % faster than its clip: planted feet hold their anchors to well
// under a millimetre once the lock has blended in, where without locking they slide by
// centimetres, and the legs keep their lengths throughout.
TEST_F(Feet, LockedFeetHoldWhileTheBodyOutrunsTheClip) {
    for (bool locking : {true, false}) {
        SCOPED_TRACE(locking ? "locking" : "no locking");
        const uint32_t a = makeBiped();
        playClip(a, false);
        setFeet(a, {{1, locking ? 1.0f : 0.0f}, {0, locking ? 0.0f : 1.0f}});
        Driver d(a);
        d.vz = 0.66f;
        float worstDrift = 0.0f;
        int heldFrames = 0, locks = 0;
        float3 start[2];
        bool holding[2] = {false, false};
        for (int i = 0; i < 240; ++i) {
            d.step();
            expectLegLengths(a);
            const float t = std::fmod(float(i + 1) * kDt, 1.0f);
            for (int side = 0; side < 2; ++side) {
                // Still part of the stance: locked with full weight, or (unlocked) mid-stance.
                const float phase = std::fmod(t + (side == 0 ? 0.0f : 0.5f), 1.0f);
                const bool still = locking ? d.foot(side).locked && d.foot(side).weight > 0.999f
                                           : phase > 0.2f && phase < 0.45f;
                if (still && !holding[side]) {
                    start[side] = d.footWorld(side);
                    ++locks;
                }
                holding[side] = still;
                if (!still) continue;
                ++heldFrames;
                worstDrift = std::max(worstDrift, glm::length(d.footWorld(side) - start[side]));
            }
        }
        EXPECT_GE(locks, 6);
        EXPECT_GE(heldFrames, 60);
        if (locking) {
            EXPECT_LT(worstDrift, 0.001f);
        } else {
            EXPECT_GT(worstDrift, 0.01f);
        }
    }
}

// Each way a planted foot lets go, with its trace line on stderr.
TEST_F(Feet, PlantedFeetReleaseWithTheirReason) {
    struct Case {
        const char* why;
        bool walk;  // the walk lifts the foot at the end of its stance
        std::function<void(Driver&, int)> act;
    };
    const Case cases[] = {
        // Locking off while ground adaptation keeps the post-process running.
        {"off", false, [](Driver& d, int) { setFeet(d.a, {{0, 1.0f}, {1, 0.0f}}); }},
        {"off", false, [](Driver& d, int) { canimAnimatorSetGrounded(d.a, 0); }},
        {"up", true, [](Driver&, int) {}},
        {"yaw", false, [](Driver& d, int i) {
             // Turning at 3 rad/s about the left foot, so the foot itself stays put.
             const float3 p(0.1f, 0.0f, 0.0f);
             const float yaw = 3.0f * kDt * float(i);
             float m[16];
             worldOf(yaw, float3(0.0f), m);
             worldOf(yaw, p - transformPoint(m, p), d.world);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const uint32_t a = makeBiped();
        playClip(a, !c.walk);
        setFeet(a, {{1, 1.0f}});
        Driver d(a);
        Ground g;
        d.ground = &g;
        d.vz = c.walk ? 0.66f : 0.0f;
        for (int i = 0; i < 20; ++i) d.step();
        ASSERT_TRUE(d.foot(0).locked);
        testing::internal::CaptureStderr();
        for (int i = 1; i <= 60 && d.foot(0).locked; ++i) {
            c.act(d, i);
            d.step();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(d.foot(0).locked);
        EXPECT_NE(err.find(std::string("[unlock] side=0 why=") + c.why + " v="), std::string::npos) << err;
        canimReset();
    }
}

// A planted foot's anchor only goes down and trails the animated foot by at most f[3].
TEST_F(Feet, AnchorsAreDraggedWithinReachAndNeverRise) {
    const uint32_t a = makeBiped();
    playClip(a, true);
    setFeet(a, {{1, 1.0f}, {3, 0.05f}, {11, 0.5f}});
    Driver d(a);
    for (int i = 0; i < 20; ++i) d.step();
    ASSERT_TRUE(d.foot(0).locked);
    const float y0 = d.foot(0).anchor.y;
    // Slide the body sideways at 0.15 m/s (slow enough to stay in contact) and sink it 1 cm.
    for (int i = 1; i <= 120; ++i) {
        worldOf(0.0f, float3(0.15f * kDt * float(i), -0.01f * std::min(1.0f, float(i) / 30.0f), 0), d.world);
        d.step();
        ASSERT_TRUE(d.foot(0).locked) << i;
        EXPECT_LE(d.foot(0).anchor.y, y0 + 1e-6f);
    }
    const float3 anim = transformPoint(d.world, float3(0.1f, 0.05f, 0.0f));
    EXPECT_NEAR(glm::length(anim - d.foot(0).anchor), 0.05f, 1e-4f);
    EXPECT_NEAR(d.foot(0).anchor.y, y0 - 0.01f, 1e-5f);
}

// Ground adaptation: feet on a 20-degree slope land on it at its normal; uneven ground lowers
// the hips towards the lower side, never further than f[2], and never raises them.
TEST_F(Feet, FeetFollowTheGroundAndTheHipsLowerForTheLowerFoot) {
    const float slope = 20.0f * 3.14159265f / 180.0f;
    {
        const uint32_t a = makeBiped();
        playClip(a, true);
        setFeet(a, {{0, 1.0f}, {10, 0.3f}});
        Driver d(a);
        Ground g;
        g.height = [&](float, float z) { return std::tan(slope) * z; };
        g.normal = [&](float, float) { return float3(0, std::cos(slope), -std::sin(slope)); };
        d.ground = &g;
        for (int i = 0; i < 120; ++i) worldOf(0.0f, float3(0, 0, 0.1f), d.world), d.step();
        expectLegLengths(a);
        const float3 n(0, std::cos(slope), -std::sin(slope));
        for (int side = 0; side < 2; ++side) {
            const float3 foot = d.footWorld(side);
            EXPECT_NEAR(foot.y, g.height(foot.x, 0.1f) + 0.05f, 2e-3f) << side;
            const quat r = findAnimator(a)->pose.rotations[size_t(kFoot[side])];
            EXPECT_NEAR(glm::dot(r * float3(0, 1, 0), n), 1.0f, 1e-5f) << side;
        }
    }
    struct Case {
        float maxDrop, want;
    };
    for (const Case c : {Case{0.35f, -0.2f}, Case{0.15f, -0.15f}}) {
        SCOPED_TRACE(c.maxDrop);
        const uint32_t a = makeBiped();
        playClip(a, true);
        setFeet(a, {{0, 1.0f}, {2, c.maxDrop}, {10, 0.3f}});
        Driver d(a);
        Ground g;
        g.height = [](float x, float) { return x > 0.0f ? -0.2f : 0.1f; };  // left low, right high
        d.ground = &g;
        float lowest = 0.0f;
        for (int i = 0; i < 180; ++i) {
            d.step();
            lowest = std::min(lowest, findAnimator(a)->hipDrop);
            EXPECT_LE(findAnimator(a)->hipDrop, 1e-6f);
        }
        EXPECT_NEAR(findAnimator(a)->hipDrop, c.want, 1e-3f);
        EXPECT_GE(lowest, -c.maxDrop - 1e-3f);
        expectLegLengths(a);
        EXPECT_NEAR(jointModel(a, 1).y, 0.85f + c.want, 1e-3f);
        // The lower foot reaches its ground when the hips may drop far enough.
        if (c.maxDrop > 0.2f) {
            EXPECT_NEAR(d.footWorld(0).y, -0.2f + 0.05f, 2e-3f);
        }
        EXPECT_NEAR(d.footWorld(1).y, 0.1f + 0.05f, 2e-3f);
    }
}

TEST(StepWarp, StrideScaleAndSlopeMoveFeetAlongTheTravelDirection) {
    const struct {
        float3 foot;
        float scale, slopeDeg;
        float3 want;
    } cases[] = {
        {{0, -0.8f, 0.3f}, 1.5f, 0.0f, {0, -0.8f, 0.45f}},
        {{0, -0.8f, 0.0f}, 1.5f, 0.0f, {0, -0.8f, 0.0f}},
        {{0, -0.8f, -0.2f}, 1.5f, 0.0f, {0, -0.8f, -0.3f}},
        {{0, -0.8f, 0.3f}, 1.0f, 10.0f, {0, -0.8f + 0.0529f, 0.3f}},
        {{0.1f, -0.8f, 0.3f}, 1.0f, -10.0f, {0.1f, -0.8f - 0.0529f, 0.3f}},
    };
    for (const auto& c : cases) {
        const float3 got = warpFoot(c.foot, float3(0.0f), 0.0f, 1.0f, c.scale, c.slopeDeg);
        EXPECT_NEAR(glm::length(got - c.want), 0.0f, 1e-4f) << c.foot.z << " " << c.slopeDeg;
    }
}

TEST_F(Feet, WarpLegSolveBendsInTheKneePlaneAndKeepsLengths) {
    const uint32_t a = makeBiped();
    AnimatorState& s = *findAnimator(a);
    s.outPose = s.restPose;
    forwardKinematics(s.rig.joints, s.outPose, s.pose);
    const Leg leg = legOf(s, 0);
    ASSERT_TRUE(leg.valid());
    const float len = 2.0f * std::sqrt(0.4f * 0.4f + 0.12f * 0.12f);
    const float3 axis(1, 0, 0);
    const struct {
        float3 goal;
        bool reachable;
    } cases[] = {{{0.1f, 0.2f, 0.25f}, true}, {{0.1f, 0.1f, -0.2f}, true},
                 {{0.1f, -0.1f, 0.3f}, false}, {{0.1f, 0.35f, 0.0f}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goal.z);
        s.outPose = s.restPose;
        forwardKinematics(s.rig.joints, s.outPose, s.pose);
        quat knee;
        ASSERT_TRUE(warpLegSolve(s, leg, axis, c.goal, knee));
        refreshSubtree(s, leg.hip);
        const float3 H = s.pose.positions[size_t(leg.hip)], K = s.pose.positions[size_t(leg.knee)];
        const float3 F = s.pose.positions[size_t(leg.foot)];
        EXPECT_NEAR(glm::length(K - H), len * 0.5f, 1e-5f);
        EXPECT_NEAR(glm::length(F - K), len * 0.5f, 1e-5f);
        EXPECT_NEAR(glm::dot(K - H, axis), 0.0f, 1e-5f);  // the knee stays in the hinge plane
        EXPECT_NEAR(glm::length(glm::cross(F - H, c.goal - H)), 0.0f, 1e-4f);
        const float d = glm::length(F - H);
        if (c.reachable && glm::length(c.goal - H) < 0.99f * len) {
            EXPECT_NEAR(glm::length(F - c.goal), 0.0f, 1e-4f);
        } else {
            EXPECT_GT(d, 0.995f * len - 1e-4f);
            EXPECT_LT(d, 0.9995f * len);
        }
        EXPECT_NEAR(glm::dot(knee, s.pose.rotations[size_t(leg.knee)]), 1.0f, 1e-6f);
    }
    // Degenerate: a goal at the hip and an axis along the hip-goal line change nothing.
    s.outPose = s.restPose;
    forwardKinematics(s.rig.joints, s.outPose, s.pose);
    quat knee;
    const float3 H = s.pose.positions[size_t(leg.hip)];
    EXPECT_FALSE(warpLegSolve(s, leg, axis, H, knee));
    EXPECT_FALSE(warpLegSolve(s, leg, float3(0, 1, 0), H - float3(0, 0.5f, 0), knee));
    EXPECT_EQ(s.outPose.r, s.restPose.r);
}

TEST_F(Feet, DriveTargetsFollowTheCommandWithinTheirLimits) {
    const uint32_t a = makeBiped();
    const AnimatorState& s = *findAnimator(a);
    const struct {
        float ratio, want;
    } strides[] = {{1.05f, 1.0f}, {0.95f, 1.0f}, {1.1f, 1.1f}, {1.5f, 1.2f}, {0.5f, 0.85f}, {0.9f, 0.9f}};
    for (const auto& c : strides) EXPECT_FLOAT_EQ(strideTarget(s, 2.0f * c.ratio, 2.0f), c.want) << c.ratio;
    const float deg = 3.14159265f / 180.0f;
    const struct {
        float commandDeg, wantDeg;
    } turns[] = {{45, 20}, {-45, -20}, {10, 10}, {-15, -15}, {0, 0}, {170, 20}};
    for (const auto& c : turns) {
        // The clip travels along +Z; the command is turned by commandDeg about +Y.
        const float got = turnTarget(s, 0.0f, 1.0f, std::sin(c.commandDeg * deg), std::cos(c.commandDeg * deg));
        EXPECT_NEAR(got / deg, c.wantDeg, 1e-3f) << c.commandDeg;
    }
}

TEST_F(Feet, StepWarpAndMotionSettersStoreTheirValues) {
    const uint32_t a = makeBiped();
    const AnimatorState& s = *findAnimator(a);
    canimAnimatorSetStepWarp(a, 1, -2.0f, 0.1f, 5.0f, 10.0f);
    EXPECT_EQ(s.strideScale, 1.0f);
    EXPECT_EQ(s.liftHeight, 0.1f);
    canimAnimatorSetStepWarp(a, 1, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_FALSE(stepWarpActive(s));
    float w[9];
    canimAnimatorWarpDefaults(w);
    EXPECT_EQ(w[4], 20.0f);
    const float four[4] = {1, 0.5f, 2, 1};
    canimAnimatorSetWarpParams(a, four, 4);
    EXPECT_EQ(s.warpParams[2], 2.0f);
    EXPECT_EQ(s.warpParams[4], 20.0f);  // only 0-3 replaced
    canimAnimatorSetWarpParams(a, nullptr, 4);
    EXPECT_EQ(s.motionSet, 0);
    canimAnimatorSetMotion(a, 1, 0, 2);
    EXPECT_EQ(s.motionSet, 1);
    EXPECT_EQ(s.motion, float3(1, 0, 2));
    // With no clip travel known, the drive leaves a playing pose as the clip made it.
    const uint32_t b = makeBiped();
    playClip(a, false);
    playClip(b, false);
    Driver da(a), db(b);
    canimAnimatorSetStepWarp(a, 0, 1.0f, 0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 20; ++i) {
        da.step();
        db.step();
    }
    for (size_t i = 0; i < da.out.size(); ++i) EXPECT_NEAR(da.out[i], db.out[i], 1e-5f) << i;
}

namespace {

/// The procedural walk of the shared scenes with its foot, knee and hip joints per side.
struct WalkRig {
    animtest::Walk walk;
    uint32_t set = 0, a = 0;
    int foot[2], knee[2], hip[2];
    float thigh = 0.0f, shin = 0.0f;

    explicit WalkRig(animtest::WalkSpec spec = animtest::WalkSpec()) : walk(animtest::makeWalk(spec)) {
        set = animtest::walkClipSet(walk);
        a = add();
        const AnimatorState& s = *findAnimator(a);
        thigh = glm::length(s.rig.joints[size_t(knee[0] + 1)].restT);
        shin = glm::length(s.rig.joints[size_t(foot[0])].restT);
        thigh = glm::length(s.rig.joints[size_t(knee[0])].restT);
    }
    /// Another animator playing the same walk.
    uint32_t add() {
        const uint32_t id = animtest::walkAnimator(walk, set);
        canimAnimatorPlay(id, 0, 1, 1, 1.0f, 0.0f, 0.0f);
        for (int side = 0; side < 2; ++side) {
            foot[side] = canimAnimatorFootJoint(id, uint32_t(side), 0);
            knee[side] = findAnimator(id)->rig.joints[size_t(foot[side])].parent;
            hip[side] = findAnimator(id)->rig.joints[size_t(knee[side])].parent;
        }
        return id;
    }
    void expectLengths(uint32_t id) const {
        for (int side = 0; side < 2; ++side) {
            EXPECT_NEAR(glm::length(jointModel(id, knee[side]) - jointModel(id, hip[side])), thigh, 1e-5f);
            EXPECT_NEAR(glm::length(jointModel(id, foot[side]) - jointModel(id, knee[side])), shin, 1e-5f);
        }
    }
};

}  // namespace

// On a walk whose root moves 10 % faster than its clip, the clip's contacts plant a foot in the
// very first frame, hold every planted foot within a millimetre once locked, and lift it at the
// contact's end; without locking the feet slide by centimetres.
TEST_F(Feet, ClipContactsPlantHoldAndLiftTheFeetOfAWalk) {
    for (bool locking : {true, false}) {
        SCOPED_TRACE(locking ? "locking" : "no locking");
        WalkRig w(animtest::WalkSpec{.cycles = 2});
        setFeet(w.a, {{1, locking ? 1.0f : 0.0f}});
        Driver d(w.a);
        d.vz = 0.1f * w.walk.spec.speed;
        testing::internal::CaptureStderr();
        d.step();
        if (locking) {
            EXPECT_TRUE(d.foot(1).locked);  // the right foot is down at the start, 0.2 s to go
            EXPECT_FALSE(d.foot(0).locked);
        }
        float worst = 0.0f;
        int held = 0;
        float3 start[2];
        bool holding[2] = {false, false};
        for (int i = 1; i < 118; ++i) {
            d.step();
            w.expectLengths(w.a);
            const float t = canimAnimatorSlotTime(w.a, 0);
            for (int side = 0; side < 2; ++side) {
                // The still core of one of the clip's contacts, up to 0.15 s before it ends: from
                // there on an anchor may trail the animation by 0.3 x the time to lift + 2 cm.
                AnimatorState& st = *findAnimator(w.a);
                bool still = !locking || (d.foot(side).locked && d.foot(side).weight > 0.999f);
                bool core = false;
                for (const FootSpan& c : footSpans(st, st.slots[0], side)) {
                    core = core || (c.stillFrom >= 0.0f && t >= c.stillFrom && t <= c.stillTo - 0.15f);
                }
                still = still && core;
                if (still && !holding[side]) start[side] = d.footWorld(side);
                holding[side] = still;
                if (!still) continue;
                ++held;
                worst = std::max(worst, glm::length(d.footWorld(side) - start[side]));
            }
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_GE(held, 40);
        if (locking) {
            EXPECT_LT(worst, 0.001f);
            EXPECT_NE(err.find("[unlock] side=0 why="), std::string::npos);
        } else {
            EXPECT_GT(worst, 0.01f);
        }
        canimReset();
    }
}

// Step warping on the walk: swinging feet rise by the lift, planted feet move along the travel
// direction by the stride scale, and the legs keep their lengths.
TEST_F(Feet, StepWarpLiftsSwingsAndScalesStridesOnAWalk) {
    const struct {
        float scale, lift;
    } cases[] = {{1.0f, 0.1f}, {1.5f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        WalkRig w;
        const uint32_t plain = w.add();
        canimAnimatorSetStepWarp(w.a, 1, c.scale, c.lift, 0.0f, 0.0f);
        Driver dw(w.a), dp(plain);
        float3 axis;
        ASSERT_TRUE(kneeAxisOf(*findAnimator(w.a), 0, axis));
        const float leg = w.thigh + w.shin;
        int checked = 0;
        for (int i = 0; i < 60; ++i) {
            dw.step();
            dp.step();
            w.expectLengths(w.a);
            AnimatorState& s = *findAnimator(w.a);
            const float t = s.slots[0].time;
            const float wt = swingWeight(footSpans(s, s.slots[0], 0), t);
            const float3 F = jointModel(w.a, w.foot[0]), F0 = jointModel(plain, w.foot[0]);
            const float3 H0 = jointModel(plain, w.hip[0]);
            if (c.lift > 0.0f && wt == 1.0f) {
                EXPECT_NEAR(F.y - F0.y, c.lift, 1e-4f) << t;
                ++checked;
            }
            const float3 G = H0 + (F0 - H0) * float3(1.0f, 1.0f, c.scale);
            if (c.scale != 1.0f && wt == 0.0f && glm::length(G - H0) < 0.98f * leg) {
                EXPECT_NEAR(F.z - H0.z, c.scale * (F0.z - H0.z), 1e-3f) << t;
                ++checked;
            }
        }
        EXPECT_GE(checked, 5);
        canimReset();
    }
}

// The drive on a blend space of the walk: a command 1.5 times the walk's speed scales strides
// to the 1.2 limit; a command 45 degrees off turns the pelvis 20 degrees while the spine keeps
// its animated facing.
TEST_F(Feet, MotionDriveTurnsAndScalesABlendSpace) {
    const struct {
        float commandDeg, speedRatio, wantRatio, wantTurnDeg;
    } cases[] = {{0.0f, 1.5f, 1.2f, 0.0f}, {45.0f, 1.0f, 1.0f, 20.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandDeg);
        WalkRig w;
        const uint32_t plain = w.add();
        for (uint32_t id : {w.a, plain}) {
            const uint16_t slots[2] = {0, uint16_t(canimAnimatorBind(id, w.set, 0, 0))};
            const float xs[2] = {0.0f, 1.0f};
            canimAnimatorSetBlend(id, 0, 1, slots, xs, nullptr, 0.0f, 1.0f, 2);
            canimAnimatorSetBlendValue(id, 0, 0.5f, 0.0f);
        }
        const float warp[4] = {c.speedRatio != 1.0f ? 1.0f : 0.0f, 0.85f, 1.2f, c.commandDeg != 0.0f ? 1.0f : 0.0f};
        canimAnimatorSetWarpParams(w.a, warp, 4);
        const float v = c.speedRatio * w.walk.spec.speed, r = c.commandDeg * 3.14159265f / 180.0f;
        canimAnimatorSetMotion(w.a, v * std::sin(r), 0.0f, v * std::cos(r));
        Driver dw(w.a), dp(plain);
        for (int i = 0; i < 90; ++i) {
            dw.step();
            dp.step();
        }
        const AnimatorState& s = *findAnimator(w.a);
        EXPECT_NEAR(s.strideRatio, c.wantRatio, 1e-3f);
        EXPECT_NEAR(s.turn * 180.0f / 3.14159265f, c.wantTurnDeg, 0.05f);
        const AnimatorState& p = *findAnimator(plain);
        ModelPose plainPose;
        forwardKinematics(p.rig.joints, p.outPose, plainPose);
        size_t spine = 0;
        while (spine < p.rig.joints.size() && p.rig.joints[spine].name != "Spine") ++spine;
        ASSERT_LT(spine, p.rig.joints.size());
        EXPECT_NEAR(std::fabs(glm::dot(s.pose.rotations[spine], plainPose.rotations[spine])), 1.0f, 1e-5f);
        const quat turnOnly = s.pose.rotations[0] * glm::conjugate(plainPose.rotations[0]);
        EXPECT_NEAR(2.0f * std::asin(std::fabs(turnOnly.y)) * 180.0f / 3.14159265f, c.wantTurnDeg, 0.05f);
        canimReset();
    }
}

// Turning at 1.2 rad/s about a planted foot keeps it planted with its lock weight at one half.
TEST_F(Feet, TurningHalvesTheLockWeight) {
    const uint32_t a = makeBiped();
    playClip(a, true);
    setFeet(a, {{1, 1.0f}});
    Driver d(a);
    for (int i = 0; i < 20; ++i) d.step();
    ASSERT_NEAR(d.foot(0).weight, 1.0f, 1e-3f);
    const float3 p(0.1f, 0.0f, 0.0f);
    for (int i = 1; i <= 90; ++i) {
        const float yaw = 1.2f * kDt * float(i);
        float m[16];
        worldOf(yaw, float3(0.0f), m);
        worldOf(yaw, p - transformPoint(m, p), d.world);
        d.step();
    }
    EXPECT_TRUE(d.foot(0).locked);
    EXPECT_NEAR(findAnimator(a)->yawRate, 1.2f, 1e-3f);
    EXPECT_NEAR(d.foot(0).weight, 0.5f, 1e-3f);
}
