// Feet of entity bipeds on the physics world: probes answered by Bullet land the feet on a
// sloped box at its normal with the legs' lengths kept, ground without a world is the model's
// height, probing follows the feet parameters, and the probe trace names the hit entity.
#include <anim/canim.h>
#include <gl/anim_solvers.h>
#include <gl/animators.h>
#include <gl/clips.h>
#include <gl/physics.h>
#include <physics/cphys.h>

#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "log_capture.h"
#include "module.h"
#include "glue_calls.h"
#include "scene_fixture.h"

namespace {

constexpr float kSlope = 15.0f * 3.14159265f / 180.0f;

// The probe and foot traces' switch is read once, when each module's state is made, which any
// earlier test of this process may have done: it is set before main, for the whole process.
[[maybe_unused]] const int kTraceSet = setenv("VUVOZI_ANIM_TRACE", "1", 1);

class AnimFeet : public gltest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        gl::destroyAnimationResources();
    }
    void TearDown() override {
        gl::destroyAnimationResources();
        cphysInit();
        SceneTest::TearDown();
    }
    uint32_t joint(const char* name, uint32_t parent, float x, float y, float z) {
        const uint32_t e = createEntity();
        setName(e, name);
        if (parent) setParent(e, parent, false);
        setPosition(e, x, y, z);
        return e;
    }
    /// model > Hips 0.85 up > two legs with bent knees, feet 0.05 above the model; a still clip.
    void buildBiped(float modelY = 0.0f, uint32_t parent = 0) {
        model = joint("model", parent, 0, modelY, 0);
        const uint32_t hips = joint("Hips", model, 0, 0.85f, 0);
        for (int side = 0; side < 2; ++side) {
            const std::string s = side == 0 ? "Left" : "Right";
            thigh[side] = joint((s + "UpLeg").c_str(), hips, side == 0 ? 0.1f : -0.1f, 0, 0);
            shin[side] = joint((s + "Leg").c_str(), thigh[side], 0, -0.4f, 0.12f);
            foot[side] = joint((s + "Foot").c_str(), shin[side], 0, -0.4f, -0.12f);
        }
        animator = animatorCreate(model);
        ASSERT_NE(animator, 0u);
        // One constant translation key on the left thigh keeps a slot playing.
        const float tracks[] = {1, 1, 0, 0, 3, 2, 0, 1, 0.1f, 0, 0, 0.1f, 0, 0};
        const uint32_t set = createClipFromTracks("LeftUpLeg", tracks, uint32_t(std::size(tracks)));
        ASSERT_NE(set, 0u);
        animatorBind(animator, set, 0, 0);
        animatorPlay(animator, 0, true, 0.0f, 0.0f, 1.0f, true);
    }
    void feetParams(std::initializer_list<std::pair<int, float>> changes) {
        float p[12];
        canimAnimatorFeetDefaults(p);
        for (auto [i, v] : changes) p[i] = v;
        animatorSetFeetParams(animator, p, 12);
    }
    glm::vec3 at(uint32_t e) {
        const auto p = gltest::position(e);
        return glm::vec3(p[0], p[1], p[2]);
    }
    uint32_t model = 0, animator = 0, thigh[2] = {}, shin[2] = {}, foot[2] = {};
};

}  // namespace

TEST_F(AnimFeet, FeetLandOnASlopedBoxAtItsNormal) {
    buildBiped();
    const uint32_t box = createEntity();
    setPosition(box, 0, -0.5f, 0);
    setQuaternion(box, std::sin(kSlope / 2), 0, 0, std::cos(kSlope / 2));
    ASSERT_NE(physicsCreateBox(box, 5, 0.5f, 5, CPHYS_STATIC, 0), 0u);
    feetParams({{0, 1.0f}, {10, 0.3f}});
    gltest::LogCapture log;
    for (int i = 0; i < 120; ++i) evaluateAnimators(1.0f / 60.0f);
    const glm::vec3 n(0, std::cos(kSlope), std::sin(kSlope));
    const float rest = std::sqrt(0.4f * 0.4f + 0.12f * 0.12f);
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        const glm::vec3 f = at(foot[side]);
        // On the box's top face, 0.05 above it as animated (vertically).
        const float groundY = (0.5f - 0.5f * std::cos(kSlope) - std::sin(kSlope) * f.z) / std::cos(kSlope);
        EXPECT_NEAR(f.y, groundY + 0.05f, 2e-3f);
        EXPECT_NEAR(glm::length(at(shin[side]) - at(thigh[side])), rest, 1e-5f);
        EXPECT_NEAR(glm::length(f - at(shin[side])), rest, 1e-5f);
        const glm::mat4 w = gl::module().engine->entities.get(foot[side])->world;
        EXPECT_NEAR(glm::dot(glm::normalize(glm::vec3(w[1])), n), 1.0f, 1e-5f);
    }
    // The trace names the box (the hit record's entity slot) and the prober.
    const std::string want = "entity=" + std::to_string(box) + " self=" + std::to_string(model);
    EXPECT_GE(log.count("[probe] id=" + std::to_string(animator) + " side=0 from="), 100u);
    EXPECT_GE(log.count(want), 200u);
    EXPECT_EQ(log.count(" hit=0 "), 0u);
}

TEST_F(AnimFeet, WithoutAWorldTheGroundIsTheModelsHeight) {
    buildBiped();
    setPosition(model, 0, 0.3f, 0);  // moved after its animator was made
    feetParams({{0, 1.0f}, {10, 0.3f}});
    cphysShutdown();
    gltest::LogCapture log;
    for (int i = 0; i < 30; ++i) evaluateAnimators(1.0f / 60.0f);
    EXPECT_GE(log.count(" hit=-1 "), 50u);
    float state[8];
    ASSERT_TRUE(animatorFootState(animator, 0, state));
    EXPECT_EQ(state[0], 0.0f);  // locking is off
    // Ground at the model's own height: no lift, the feet stay as animated.
    EXPECT_NEAR(at(foot[0]).y, 0.35f, 1e-5f);
    EXPECT_FALSE(animatorFootState(animator, 2, state));
}

TEST_F(AnimFeet, ProbingFollowsTheFeetParametersAndBadValuesChangeNothing) {
    buildBiped();
    const gl::AnimatorRec& rec = gl::module().animators.at(animator);
    const struct {
        std::vector<float> params;
        bool probing;
    } cases[] = {{{0.2f, 0.7f}, true}, {{0.2f}, false}, {{0.7f}, true}, {{}, false}};
    for (const auto& c : cases) {
        animatorSetFeetParams(animator, c.params.data(), uint32_t(c.params.size()));
        EXPECT_EQ(rec.probeGround, c.probing) << c.params.size();
    }
    feetParams({{1, 1.0f}});
    const float bad[3] = {1.0f, NAN, 0.5f};
    animatorSetFeetParams(animator, bad, 3);
    EXPECT_TRUE(rec.probeGround);
    float after[12];
    canimAnimatorFeetDefaults(after);
    animatorSetWarpParams(animator, bad, 3);
    animatorSetStepWarp(animator, true, INFINITY, 0.1f, 0, 0);
    animatorSetMotion(animator, 0, NAN, 0);
    animatorSetFeetParams(animator + 7, after, 12);  // no record: nothing to follow
    gltest::LogCapture log;
    for (int i = 0; i < 5; ++i) evaluateAnimators(1.0f / 60.0f);
    EXPECT_GE(log.count("[probe] id="), 8u);
    // Nothing non-finite reached the pose.
    for (uint32_t e : {foot[0], foot[1], shin[0], thigh[1]}) {
        const glm::vec3 p = at(e);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
}

// A character carrying the model: its capsule is skipped by the probes, and its ground state
// grounds the feet (in the air, locks let go with "off").
TEST_F(AnimFeet, ProbesSkipTheCarryingCharacterWhoseGroundStateGroundsTheFeet) {
    const uint32_t ground = createEntity();
    setPosition(ground, 0, -0.5f, 0);
    ASSERT_NE(physicsCreateBox(ground, 5, 0.5f, 5, CPHYS_STATIC, 0), 0u);
    const uint32_t body = createEntity();
    const uint32_t character = characterCreate(body, physicsBuildCapsule(0.5f, 0.3f), 45);
    ASSERT_NE(character, 0u);
    buildBiped(0.0f, body);
    feetParams({{1, 1.0f}});
    gltest::LogCapture log;
    float state[8];
    for (int i = 0; i < 30; ++i) {
        gl::physicsStep(1.0f / 60.0f);
        evaluateAnimators(1.0f / 60.0f);
    }
    ASSERT_LT(characterGetGroundState(character), 2);
    ASSERT_TRUE(animatorFootState(animator, 0, state));
    EXPECT_EQ(state[0], 1.0f);
    EXPECT_GE(log.count("entity=" + std::to_string(ground) + " self=" + std::to_string(body)), 50u);
    EXPECT_EQ(log.count("entity=" + std::to_string(body)), 0u);
    // Lifted into the air: not grounded, so the locks let go.
    testing::internal::CaptureStderr();
    characterSetPosition(character, 0, 3, 0);
    for (int i = 0; i < 5; ++i) {
        gl::physicsStep(1.0f / 60.0f);
        evaluateAnimators(1.0f / 60.0f);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(characterGetGroundState(character), 3);
    ASSERT_TRUE(animatorFootState(animator, 0, state));
    EXPECT_EQ(state[0], 0.0f);
    EXPECT_NE(err.find("[unlock] side=0 why=off"), std::string::npos) << err;
}
