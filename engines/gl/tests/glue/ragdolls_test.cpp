// Ragdolls on joint entities: refusals, start velocities, held joints, limit learning and a
// motion-capture skeleton (Debian's BVH take 01_01) dropped onto the ground.
#include <gl/animators.h>
#include <gl/clips.h>
#include <gl/physics.h>
#include <gl/ragdolls.h>
#include <physics/cphys.h>

#include <core/log.h>

#include <cmath>
#include <cstdlib>

#include "glue_calls.h"
#include "physics_glue.h"
#include "bvh_take.h"
#include "scene_fixture.h"

namespace {

constexpr float kScale = 0.056f;  // the take's units to metres

// One part: the take's joint, its tip joint (-1: none), the parent part, radius and cone.
struct PartDef {
    const char* joint;
    const char* tip;
    int parent;
    float radius, swing, twist;
};

// Fifteen parts over the take's skeleton.
const PartDef kParts[] = {
    {"Hips", "Spine", -1, 0.11f, 30, 10},        {"Spine", "Neck", 0, 0.1f, 30, 20},
    {"Neck", "Head", 1, 0.05f, 30, 20},          {"Head", nullptr, 2, 0.09f, 30, 20},
    {"LeftUpLeg", "LeftLeg", 0, 0.07f, 50, 20},  {"LeftLeg", "LeftFoot", 4, 0.05f, 60, 10},
    {"LeftFoot", "LeftToeBase", 5, 0.04f, 30, 10}, {"RightUpLeg", "RightLeg", 0, 0.07f, 50, 20},
    {"RightLeg", "RightFoot", 7, 0.05f, 60, 10}, {"RightFoot", "RightToeBase", 8, 0.04f, 30, 10},
    {"LeftArm", "LeftForeArm", 1, 0.045f, 70, 30}, {"LeftForeArm", "LeftHand", 10, 0.04f, 60, 20},
    {"RightArm", "RightForeArm", 1, 0.045f, 70, 30}, {"RightForeArm", "RightHand", 12, 0.04f, 60, 20},
    {"LeftHand", "LeftFingerBase", 11, 0.035f, 30, 10},
};
constexpr size_t kPartCount = sizeof kParts / sizeof kParts[0];

struct Take {
    bvhtake::Bvh bvh;
    uint32_t model = 0;
    std::vector<uint32_t> joints;  // one entity per take joint
    uint32_t entityOf(const char* name) const {
        for (size_t i = 0; i < bvh.joints.size(); ++i) {
            if (bvh.joints[i].name == name) return joints[i];
        }
        return 0;
    }
};

std::vector<float> blobFor(float freezeWhenAsleep, float learn, float margin) {
    std::vector<float> b = {3, float(kPartCount), 12, 0.8f, 0.1f, 0.3f, 1, freezeWhenAsleep, 0, 0, 1, 200, 0.5f,
                            learn, margin, 0};
    for (const PartDef& p : kParts) {
        const float length = p.tip ? 0.0f : 0.2f;
        b.insert(b.end(), {float(p.parent), p.radius, length, 0, p.swing, p.twist, 0, 0, 0, 0, 0, 0});
    }
    return b;
}

class Ragdolls : public gltest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        pkgSetLogSink([this](int level, const char*) {
            if (level >= 3) ++errors;
        });
    }
    void TearDown() override {
        pkgSetLogSink(nullptr);
        gl::destroyAnimationResources();
        SceneTest::TearDown();
        cphysConfigure(CPHYS_DEFAULT_MAX_BODIES, 0, -9.81f, 0);
    }
    // The take's skeleton as entities under a model entity scaled to metres, hips at height y.
    Take loadTake(float y) {
        Take t;
        t.bvh = bvhtake::readBvh(bvhtake::kTake0101);
        t.model = createEntity();
        setScale(t.model, kScale, kScale, kScale);
        t.joints = bvhtake::makeEntities(t.bvh);
        setParent(t.joints[0], t.model, false);
        setPosition(t.model, 0, y, 0);
        return t;
    }
    std::vector<uint32_t> pairsFor(const Take& t) {
        std::vector<uint32_t> pairs;
        for (const PartDef& p : kParts) pairs.insert(pairs.end(), {t.entityOf(p.joint), p.tip ? t.entityOf(p.tip) : 0u});
        return pairs;
    }
    uint32_t makeRagdoll(const Take& t, const std::vector<float>& blob) {
        const auto pairs = pairsFor(t);
        return ragdollCreate(t.model, pairs.data(), uint32_t(pairs.size()), blob.data(), uint32_t(blob.size()));
    }
    static void frame(float dt = 1.0f / 60.0f) {
        gl::physicsStep(dt);
        gl::ragdollSyncForRender(dt);
    }
    int errors = 0;
};

glm::vec3 worldPosition(uint32_t e) {
    const auto p = gltest::position(e);
    return {p[0], p[1], p[2]};
}

glm::quat worldRotation(uint32_t e) {
    float pose[10];
    gl::readEntityPose(e, pose);
    return glm::quat(pose[6], pose[3], pose[4], pose[5]);
}

}  // namespace

TEST_F(Ragdolls, RefusalsBeforeAndInsideThePhysics) {
    const Take t = loadTake(2);
    ASSERT_EQ(t.bvh.joints.size(), 31u);
    const auto blob = blobFor(1, 0, 0);
    const uint32_t first = makeRagdoll(t, blob);
    ASSERT_NE(first, 0u);
    const auto pairs = pairsFor(t);
    errors = 0;
    // Short records, a record shorter than its parts and no pairs: one error line each, no id used.
    for (uint32_t length : {7u, 8u, 15u}) {
        EXPECT_EQ(ragdollCreate(t.model, pairs.data(), uint32_t(pairs.size()), blob.data(), length), 0u) << length;
    }
    const float three[16] = {3, 3, 12};
    EXPECT_EQ(ragdollCreate(t.model, pairs.data(), 5, three, 16), 0u);
    EXPECT_EQ(ragdollCreate(t.model, nullptr, 0, blob.data(), uint32_t(blob.size())), 0u);
    EXPECT_EQ(errors, 5);
    EXPECT_FALSE(ragdollActivate(first + 1, 0, 0, 0));
    EXPECT_EQ(makeRagdoll(t, blob), first + 1);
    EXPECT_EQ(ragdollBodyId(first, -1), 0u);
    EXPECT_EQ(ragdollBodyId(first, int32_t(kPartCount)), 0u);
    EXPECT_NE(ragdollBodyId(first, 0), 0u);
    ragdollDestroy(first);
    EXPECT_EQ(ragdollBodyId(first, 0), 0u);
}

TEST_F(Ragdolls, StartVelocitiesFromTheLastFrame) {
    struct Case {
        float dt, angleDeg;
        glm::vec3 axis, want;
    };
    const Case cases[] = {
        {1.0f / 60, 90, {0, 1, 0}, {0, 94.24778f, 0}},
        {1.0f / 30, 90, {0, 1, 0}, {0, 47.12389f, 0}},
        {1.0f / 60, -30, {1, 0, 0}, {-31.41593f, 0, 0}},
        {1.0f / 60, 0, {0, 0, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const glm::quat q = glm::angleAxis(glm::radians(c.angleDeg), c.axis);
        const float prev[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
        const float now[10] = {0, 0, 0, q.x, q.y, q.z, q.w, 1, 1, 1};
        float out[3];
        gl::jointAngularVelocity(prev, now, c.dt, out);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.want[k], 1e-3) << c.angleDeg;
    }

    // Linear velocity through activation: the hips moved 5 cm in the last 1/60 s frame.
    cphysConfigure(0, 0, 0, 0);
    Take t = loadTake(2);
    const uint32_t id = makeRagdoll(t, blobFor(0, 0, 0));
    frame();
    setPosition(t.model, 0.05f, 2, 0);
    frame();
    ASSERT_TRUE(ragdollActivate(id, 0, 0, 0));
    float v[3];
    cphysBodyGetLinearVelocity(ragdollBodyId(id, 0), v);
    EXPECT_NEAR(v[0], 3.0f, 1e-3);
    // Activated right after a deactivation: no velocities (the samples restart).
    ragdollDeactivate(id, 0);
    setPosition(t.model, 0.1f, 2, 0);
    ASSERT_TRUE(ragdollActivate(id, 0, 0, 0));
    cphysBodyGetLinearVelocity(ragdollBodyId(id, 0), v);
    EXPECT_NEAR(v[0], 0.0f, 1e-6);
}

TEST_F(Ragdolls, HeldJointsBlendAtAFrameRateFreeRate) {
    cphysConfigure(0, 0, 0, 0);
    Take t = loadTake(2);
    const uint32_t animator = animatorCreate(t.joints[0]);
    ASSERT_NE(animator, 0u);
    const uint32_t id = makeRagdoll(t, blobFor(0, 0, 0));
    const uint32_t held = t.entityOf("Spine1");  // between two parts, under the hips
    struct Case {
        float strength, dt, want;
    };
    for (const Case& c : {Case{0.5f, 1.0f / 60, 0.5f}, Case{0.5f, 1.0f / 30, 0.75f}, Case{0, 1.0f / 60, 0}}) {
        SCOPED_TRACE(c.dt);
        ragdollSetDrive(id, false, c.strength);
        const glm::vec3 start(gltest::local(held)[12], gltest::local(held)[13], gltest::local(held)[14]);
        ASSERT_TRUE(ragdollActivate(id, 0, 0, 0));
        // The animation moves the held joint 1 unit along x; one frame blends toward it.
        setPosition(held, start.x + 1, start.y, start.z);
        frame(c.dt);
        EXPECT_NEAR(gltest::local(held)[12], start.x + c.want, 1e-4);
        ragdollDeactivate(id, 0);
        // Deactivation puts the held transform (as blended so far) back.
        EXPECT_NEAR(gltest::local(held)[12], start.x + c.want, 1e-4);
    }
}

TEST_F(Ragdolls, LimitsLearnedOnceFromTheClipAndTraced) {
    Take t = loadTake(2);
    const uint32_t set = bvhtake::makeClip(t.bvh);
    const uint32_t animator = animatorCreate(t.joints[0]);
    ASSERT_EQ(animatorBind(animator, set, 0, 0), 0);
    const uint32_t id = makeRagdoll(t, blobFor(0, 1, 10));
    ASSERT_NE(id, 0u);
    setenv("VUVOZI_RAGDOLL_TRACE", "1", 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ragdollActivate(id, 0, 0, 0));
    ragdollDeactivate(id, 0);
    ASSERT_TRUE(ragdollActivate(id, 0, 0, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("VUVOZI_RAGDOLL_TRACE");
    const std::string head = "[ragdoll " + std::to_string(id) + "] limits learned from ";
    ASSERT_EQ(out.find(head), 0u) << out;
    EXPECT_NE(out.find(" clip frames (margin 10 deg)\n"), std::string::npos);
    EXPECT_EQ(out.find(head, 1), std::string::npos);  // learned once
    size_t lines = 0;
    for (size_t at = out.find("  part "); at != std::string::npos; at = out.find("  part ", at + 1)) ++lines;
    EXPECT_EQ(lines, kPartCount - 1);  // every part with a parent, both joints animated
    EXPECT_NE(out.find("  part 5: twist ["), std::string::npos);
    EXPECT_NE(ragdollBodyId(id, 0), 0u);
}

TEST_F(Ragdolls, DeactivationHandsThePoseToTheAnimator) {
    // With a blend time the animator starts from the ragdoll's pose; without, it snaps back.
    float moved[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
        const float blend = run == 0 ? 0.0f : 0.5f;
        Take t = loadTake(1.2f);
        const uint32_t set = bvhtake::makeClip(t.bvh);
        const uint32_t animator = animatorCreate(t.joints[0]);
        ASSERT_EQ(animatorBind(animator, set, 0, 0), 0);
        animatorPlay(animator, 0, true, 0.0f, 0.0f, 0.0f, true);
        evaluateAnimators(0.0f);
        const uint32_t id = makeRagdoll(t, blobFor(0, 0, 0));
        ASSERT_TRUE(ragdollActivate(id, 0, 0, -2));
        for (int i = 0; i < 40; ++i) frame();
        const uint32_t knee = t.entityOf("LeftLeg");
        ragdollDeactivate(id, blend);
        EXPECT_FALSE(ragdollActive(id));
        const glm::vec3 ragdoll = worldPosition(knee);
        evaluateAnimators(1.0f / 60);
        moved[run] = glm::distance(ragdoll, worldPosition(knee));
        ragdollDestroy(id);
        animatorDestroy(animator);
    }
    EXPECT_GT(moved[0], 0.3f);               // snapped to the clip
    EXPECT_LT(moved[1], 0.25f * moved[0]);  // blending away from the ragdoll's pose
}

TEST_F(Ragdolls, MotionCaptureSkeletonFallsAndRestsOnTheGround) {
    const uint32_t ground = createEntity();
    setPosition(ground, 0, -1, 0);
    ASSERT_NE(physicsCreateBox(ground, 20, 1, 20, CPHYS_STATIC, 0), 0u);
    Take t = loadTake(1.2f);
    const uint32_t id = makeRagdoll(t, blobFor(1, 0, 0));
    ASSERT_NE(id, 0u);


    std::vector<uint32_t> partJoint(kPartCount);
    for (size_t i = 0; i < kPartCount; ++i) partJoint[i] = t.entityOf(kParts[i].joint);
    // Bone lengths between joints that are both parts, and each part's rest rotation next to its
    // parent with its bone direction in its own frame.
    std::vector<float> bone(kPartCount, 0);
    std::vector<glm::quat> rest(kPartCount);
    std::vector<glm::vec3> boneLocal(kPartCount, glm::vec3(0));
    for (size_t i = 1; i < kPartCount; ++i) {
        const size_t p = size_t(kParts[i].parent);
        bone[i] = glm::distance(worldPosition(partJoint[i]), worldPosition(partJoint[p]));
        rest[i] = glm::inverse(worldRotation(partJoint[p])) * worldRotation(partJoint[i]);
        const uint32_t tip = kParts[i].tip ? t.entityOf(kParts[i].tip) : 0;
        const glm::vec3 d = tip ? worldPosition(tip) - worldPosition(partJoint[i])
                                : worldPosition(partJoint[i]) - worldPosition(partJoint[p]);
        // A tip on its joint gives no bone direction: that part's swing is not measured.
        if (glm::dot(d, d) > 0) boneLocal[i] = glm::inverse(worldRotation(partJoint[i])) * glm::normalize(d);
    }

    ASSERT_TRUE(ragdollActivate(id, 0.5f, 0, 0));
    // Per frame: the worst swing past its cone, the worst bone stretch and the lowest joint.
    struct Measure {
        float swing = 0, stretch = 0, lowest = 1e9f;
    };
    auto measure = [&] {
        Measure m;
        for (size_t i = 0; i < kPartCount; ++i) {
            const glm::vec3 p = worldPosition(partJoint[i]);
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
            m.lowest = std::min(m.lowest, p.y);
            if (i == 0) continue;
            const size_t parent = size_t(kParts[i].parent);
            const glm::quat rel = glm::inverse(worldRotation(partJoint[parent])) * worldRotation(partJoint[i]);
            if (boneLocal[i] != glm::vec3(0)) {
                const float c = glm::dot(rel * boneLocal[i], rest[i] * boneLocal[i]);
                m.swing = std::max(m.swing, glm::degrees(std::acos(std::clamp(c, -1.0f, 1.0f))) - kParts[i].swing);
            }
            const float length = glm::distance(worldPosition(partJoint[i]), worldPosition(partJoint[parent]));
            m.stretch = std::max(m.stretch, std::fabs(length - bone[i]) / bone[i]);
        }
        return m;
    };
    Measure worst;
    int frames = 0;
    for (; frames < 600 && (frames < 60 || ragdollActive(id)); ++frames) {
        frame();
        const Measure m = measure();
        worst.swing = std::max(worst.swing, m.swing);
        worst.stretch = std::max(worst.stretch, m.stretch);
        worst.lowest = std::min(worst.lowest, m.lowest);
        if (HasFailure()) return;
    }
    EXPECT_LT(frames, 600) << "never came to rest";
    EXPECT_FALSE(ragdollActive(id));
    // At rest: joints within their cones, bones kept, every joint on or above the ground (a joint
    // is the end of its capsule; contacts may sink 2 cm).
    const Measure end = measure();
    EXPECT_LT(end.swing, 5.0f);
    EXPECT_LT(end.stretch, 0.05f);
    EXPECT_GT(end.lowest, -0.02f);
    EXPECT_LT(end.lowest, 0.3f);  // it fell
    // Impacts on the way down (the head, a hand under the body) bend and stretch joints for a
    // few steps; they never come apart.
    EXPECT_LT(worst.swing, 25.0f);
    EXPECT_LT(worst.stretch, 0.15f);
    EXPECT_GT(worst.lowest, -0.06f);
    // The joint entities hold the ragdoll's pose: the pulled poses are their world poses.
    const int k = cphysRagdollPose(id);
    ASSERT_EQ(k, int(kPartCount));
    for (int i = 0; i < k; ++i) {
        const float* pose = cphysPulledPoses() + 10 * i;
        EXPECT_NEAR(glm::distance(worldPosition(cphysPulledIds()[i]), glm::vec3(pose[0], pose[1], pose[2])), 0, 1e-4);
    }
    RecordProperty("frames", frames);
    RecordProperty("worstSwing", std::to_string(worst.swing));
    RecordProperty("worstStretch", std::to_string(worst.stretch));
    RecordProperty("restSwing", std::to_string(end.swing));
}
