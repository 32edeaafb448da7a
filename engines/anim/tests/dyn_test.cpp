// Dynamic-bone chains: creation rules, parameter blocks, the update's placing, substeps, restarts
// and limits, and physical invariants of the simulation (settling, bone lengths, colliders,
// floor, kinematic bones).
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <vector>

#include "dyn_chain.h"

namespace {

// Ten floats in the layout of a pose record: translation, quaternion as x, y, z, w, then scale.
const float kIdentityRoot[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};

/// n bones in a straight line, each offset by step from its parent, identity rotations.
struct Line {
    // Bone count, without the tip particle that creation adds behind the last bone.
    uint32_t n;
    std::vector<int32_t> parents;
    // Ten floats per bone, relative to the parent.
    std::vector<float> pose;
    // Seven floats per bone. The tests below use index 0 as the particle radius, 4 as the angle
    // limit in degrees, and -1 at 5 for a kinematic bone.
    std::vector<float> bones;

    Line(uint32_t count, glm::vec3 step, std::vector<float> boneBlock = {0.02f, 0, 0.05f, 9.8f, 0, 0, 0})
        : n(count) {
        for (uint32_t i = 0; i < n; ++i) {
            parents.push_back(int32_t(i) - 1);
            // Bone 0 stays at the origin, so the root transform alone decides where the chain
            // hangs.
            const glm::vec3 t = i == 0 ? glm::vec3(0.0f) : step;
            pose.insert(pose.end(), {t.x, t.y, t.z, 0, 0, 0, 1, 1, 1, 1});
            bones.insert(bones.end(), boneBlock.begin(), boneBlock.end());
        }
    }
    // The last argument is the tag 7, by which canimDynDestroyTagged finds the chain later. The
    // test gets the bare id; the fixture's reset frees the chain.
    uint32_t make(const uint16_t* links = nullptr, uint32_t linkCount = 0) const {
        return canimDynCreate(n, parents.data(), pose.data(), bones.data(), links, linkCount, 7);
    }
};

// Reads the simulated positions, tips included. The buffer has room for 64 particles; the longest
// line here has seven, six bones and a tip.
std::vector<glm::vec3> particles(uint32_t id) {
    std::vector<float> f(3 * 64);
    const uint32_t got = canimDynParticles(id, f.data(), 64);
    std::vector<glm::vec3> out;
    for (uint32_t i = 0; i < got; ++i) out.emplace_back(f[3 * i], f[3 * i + 1], f[3 * i + 2]);
    return out;
}

// Advances the chain one frame and returns the number of substeps run, 0 when the chain was only
// placed. The animated pose is the line's own and does not change, so motion comes from the root,
// the colliders and the simulation.
int32_t step(uint32_t id, const Line& l, float dt, const float* root = kIdentityRoot,
             const float* colliders = nullptr, uint32_t colliderCount = 0, std::vector<float>* rot = nullptr) {
    std::vector<float> r(4 * l.n), p(3 * l.n);
    const int32_t got = canimDynUpdate(id, root, l.pose.data(), colliders, colliderCount, r.data(), p.data(), dt);
    if (rot) *rot = r;
    return got;
}

/// Largest deviation of a particle's distance from its parent particle from its rest length.
float worstLengthError(uint32_t id, const std::vector<float>& rest) {
    const canim::DynChain* c = canim::findDynChain(id);
    float worst = 0.0f;
    // Starts at 1 because particle 0 has no parent. rest must have an entry for each particle, the
    // tip too.
    for (size_t i = 1; i < c->particles.size(); ++i) {
        const auto& q = c->particles[i];
        const float len = glm::length(q.pos - c->particles[size_t(q.parent)].pos);
        worst = std::max(worst, std::abs(len - rest[i]));
    }
    return worst;
}

// Resets on both sides of a test, so no chain or setting passes from one to the next. Ids keep
// counting across a reset, so a test must use the id it was given.
class Dyn : public ::testing::Test {
protected:
    void SetUp() override { canimReset(); }
    void TearDown() override { canimReset(); }
};

}  // namespace

TEST_F(Dyn, CreationRulesTipsAndSingleChildren) {
    const float rest[30] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    const float bp[21] = {};
    // Refused parent lists: a bone that is its own parent, a bone 0 that is not a root, and a
    // second root.
    const int32_t refused[][2] = {{-1, 1}, {0, 0}, {-1, -1}};
    for (const auto& parents : refused) {
        SCOPED_TRACE(parents[1]);
        EXPECT_EQ(canimDynCreate(2, parents, rest, bp, nullptr, 0, 0), 0u);
    }
    const int32_t one[1] = {-1};
    EXPECT_EQ(canimDynCreate(0, one, rest, bp, nullptr, 0, 0), 0u);
    EXPECT_EQ(canimDynCreate(1, one, nullptr, bp, nullptr, 0, 0), 0u);

    // A single bone with a zero translation and any rotation: its tip lies 0.1 along the root's y.
    const glm::quat turned = glm::angleAxis(1.1f, glm::normalize(glm::vec3(1, 2, 3)));
    const float single[10] = {0, 0, 0, turned.x, turned.y, turned.z, turned.w, 1, 1, 1};
    const uint32_t s = canimDynCreate(1, one, single, bp, nullptr, 0, 0);
    ASSERT_NE(s, 0u);
    std::vector<float> rot(4);
    EXPECT_EQ(canimDynUpdate(s, kIdentityRoot, single, nullptr, 0, rot.data(), nullptr, 1 / 60.0f), 0);
    const auto p = particles(s);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NEAR(glm::length(p[1] - glm::vec3(0, 0.1f, 0)), 0.0f, 1e-6f);

    // [-1, 0, 0]: bone 0 has two children, so no single child; bones 1 and 2 get tips.
    const int32_t fork[3] = {-1, 0, 0};
    const uint32_t f = canimDynCreate(3, fork, rest, bp, nullptr, 0, 0);
    const canim::DynChain* c = canim::findDynChain(f);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->particles.size(), 5u);
    // Tips are appended after the bones in bone order: bone 1 gets particle 3 and bone 2 gets
    // particle 4.
    EXPECT_EQ(c->singleChild, (std::vector<int32_t>{-1, 3, 4}));

    // Links: (2, 2) and a pair naming bone 3 add nothing; (1, 2) between leaves adds bones and tips.
    const uint16_t links[] = {2, 2, 1, 3, 1, 2};
    // The count is in pairs, so 3 covers the six numbers.
    const uint32_t l = canimDynCreate(3, fork, rest, bp, links, 3, 0);
    c = canim::findDynChain(l);
    // The accepted pair (1, 2) yields two links, one between the bones and one between their tips
    // 3 and 4.
    EXPECT_EQ(c->linkPairs, (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_TRUE(c->linksNeedRest);
    const uint32_t none = canimDynCreate(3, fork, rest, bp, links, 1, 0);
    EXPECT_TRUE(canim::findDynChain(none)->linkPairs.empty());
    EXPECT_FALSE(canim::findDynChain(none)->linksNeedRest);
}

TEST_F(Dyn, ParameterBlocksTargetsAndIds) {
    Line line(3, {0, -0.2f, 0});
    const uint32_t id = line.make();
    ASSERT_NE(id, 0u);
    std::vector<float> values(30);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(100 + i);
    // The block has 25 values; the five beyond it must be ignored, so index 24 ends up as 100 +
    // 24.
    canimDynSet(id, values.data(), 30);
    const canim::DynChain* c = canim::findDynChain(id);
    EXPECT_EQ(c->params[24], 124.0f);
    float defaults[25];
    canimDynDefaults(defaults);
    canimDynSet(id, defaults, 25);
    // A short block replaces just its leading values: 0 to 2 change, while 3 and 6 keep the
    // defaults set before.
    canimDynSet(id, values.data(), 3);
    EXPECT_EQ(c->params[2], 102.0f);
    EXPECT_EQ(c->params[3], defaults[3]);
    EXPECT_EQ(c->params[6], 60.0f);

    // Records of five: bone number, position, weight. The number is truncated toward zero, so 1.9
    // means bone 1 and -0.5 means bone 0. NaN, 3 and 1e30 name no bone of this chain and are
    // skipped, which leaves bone 2 at zeros.
    const float targets[] = {1.9f, 1, 2, 3, 0.5f, NAN, 9, 9, 9, 1, 3.0f, 9, 9, 9, 1, -0.5f, 4, 5, 6, 0.25f,
                             1e30f, 9, 9, 9, 1};
    canimDynTargets(id, targets, 5);
    EXPECT_EQ(c->targets, (std::vector<float>{4, 5, 6, 0.25f, 1, 2, 3, 0.5f, 0, 0, 0, 0}));
    // An empty list clears the earlier targets instead of keeping them.
    canimDynTargets(id, targets, 0);
    EXPECT_EQ(c->targets, std::vector<float>(12, 0.0f));

    canimDynDestroyTagged(7);
    EXPECT_EQ(canim::findDynChain(id), nullptr);
    const uint32_t next = line.make();
    // The id of a destroyed chain is not handed out again, so a stale id cannot reach a newer
    // chain.
    EXPECT_EQ(next, id + 1);
    canimReset();
    EXPECT_EQ(line.make(), next + 1);
}

TEST_F(Dyn, PlacingSubstepsRestartsAndLimits) {
    Line line(3, {0.2f, 0, 0});
    const uint32_t id = line.make();
    std::vector<float> rot;
    // The first update only places the chain and outputs the animated pose.
    EXPECT_EQ(step(id, line, 1 / 60.0f, kIdentityRoot, nullptr, 0, &rot), 0);
    EXPECT_EQ(rot, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // At the default rate of 60, 0.1 s would need six substeps but is cut to four. The rest is
    // dropped: the zero frame after it runs none, and the 1/30 s frame below runs just its own
    // two.
    const struct {
        float dt;
        int32_t substeps;
    } rates[] = {{1 / 60.0f, 1}, {1 / 30.0f, 2}, {0.1f, 4}, {0.0f, 0}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.dt);
        EXPECT_EQ(step(id, line, r.dt), r.substeps);
    }
    const float rate1 = 1.0f;
    // A rate of 1 is not taken literally: 1/30 s still gives two substeps, as at 60.
    canimDynSet(id, std::vector<float>{1, 0, 0, 0, 0, 0, rate1}.data(), 7);
    EXPECT_EQ(step(id, line, 1 / 30.0f), 2);

    // Weight 0 outputs the animated pose and restarts; the next update places again.
    const float off = 0.0f, on = 1.0f;
    canimDynSet(id, &off, 1);
    EXPECT_EQ(step(id, line, 1 / 60.0f, kIdentityRoot, nullptr, 0, &rot), 0);
    // Index 7 is the w of bone 1, so 1 means its animated identity rotation.
    EXPECT_EQ(rot[7], 1.0f);
    canimDynSet(id, &on, 1);
    EXPECT_EQ(step(id, line, 1 / 60.0f), 0);
    EXPECT_EQ(step(id, line, 1 / 60.0f), 1);

    // A 2-unit jump restarts with teleport 1, and is simulated with teleport 0.
    const float jumped[10] = {2, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(step(id, line, 1 / 60.0f, jumped), 0);
    // Index 7 is the teleport setting. With it at 0, the jump back of 2 units below counts as
    // ordinary motion and gets its substep.
    const float noTeleport[8] = {1, 0, 0, 0, 0, 0, 60, 0};
    canimDynSet(id, noTeleport, 8);
    EXPECT_EQ(step(id, line, 1 / 60.0f, kIdentityRoot), 1);
}

TEST_F(Dyn, IterationAndAngleLimitClamps) {
    // Same chain, same frames: the particles are equal exactly when the clamped settings are.
    auto run = [](float iterations, float limitDeg) {
        canimReset();
        // A fresh chain per run makes exact comparison of floats valid, since both runs do the
        // same arithmetic from the same start.
        Line line(5, {0.2f, 0, 0}, {0.02f, 0, 0, 9.8f, limitDeg, 0, 0});
        const uint32_t id = line.make();
        // Index 16 is the iteration count, which the block must reach; hence 17 values.
        canimDynSet(id, std::vector<float>{1, 0, 0, 0, 0, 0, 60, 1, 0, 0, 0, 0, 0, 1, 0, 0.5f, iterations}.data(), 17);
        for (int f = 0; f < 20; ++f) step(id, line, 1 / 20.0f);
        return particles(id);
    };
    EXPECT_EQ(run(0.2f, 0), run(1, 0));
    EXPECT_EQ(run(NAN, 0), run(1, 0));
    EXPECT_EQ(run(-1e30f, 0), run(1, 0));
    EXPECT_EQ(run(20, 0), run(8, 0));
    // Guards the equalities above: they would prove nothing if the iteration count had no effect
    // on the particles.
    EXPECT_NE(run(1, 0), run(8, 0));
    EXPECT_EQ(run(4, 200), run(4, 179));
    // A 30 degree limit holds the first bone (below the fixed root frame) near the horizontal.
    const auto p = run(4, 30);
    const glm::vec3 d = glm::normalize(p[1] - p[0]);
    // The chain starts along x, so d.x is the cosine of the sag angle. The clamp keeps a rounded
    // value just above 1 from making acos return NaN; 33 leaves three degrees of slack.
    EXPECT_LE(std::acos(std::clamp(d.x, -1.0f, 1.0f)), glm::radians(33.0f));  // free: 90 degrees
}

TEST_F(Dyn, PushOutOfSphereAndFloor) {
    // A collider record has two end points and a radius at index 6; equal ends make a sphere. cols
    // only points at the array, so it must outlive the calls.
    const float sphere[8] = {0, 0, 0, 0, 0, 0, 0.5f, 0};
    canim::DynColliders cols;
    cols.rec = sphere;
    cols.count = 1;
    glm::vec3 p = glm::normalize(glm::vec3(1, 2, -1)) * 0.3f;
    const glm::vec3 dir = glm::normalize(p);
    EXPECT_EQ(canim::dynPushOut(p, 0.05f, cols, {}, nullptr, nullptr, 0.0f, nullptr, nullptr), 1);
    // The particle starts 0.3 from the centre and is moved out along its own direction to 0.5 +
    // 0.05.
    EXPECT_NEAR(glm::length(p), 0.55f, 1e-6f);
    EXPECT_NEAR(glm::dot(glm::normalize(p), dir), 1.0f, 1e-6f);
    canim::DynFloor floor;
    floor.on = true;
    floor.point = glm::vec3(0, 5, 0);
    // Five units from the origin, far outside the sphere, so the floor alone acts: 4 is raised to
    // 5 + 0.05. The result 2 tells it from the sphere's 1.
    glm::vec3 below(3, 4, 0), n(0.0f);
    EXPECT_EQ(canim::dynPushOut(below, 0.05f, cols, floor, &n, nullptr, 0.0f, nullptr, nullptr), 2);
    EXPECT_NEAR(below.y, 5.05f, 1e-6f);
    EXPECT_EQ(n, glm::vec3(0, 1, 0));
}

TEST_F(Dyn, HangingChainSettlesWithLengthsHeld) {
    Line line(5, {0.2f, 0, 0}, {0.02f, 0, 0.1f, 9.8f, 0, 0, 0});  // starts horizontal, falls
    const uint32_t id = line.make();
    const float iterations[17] = {1, 0, 0, 0, 0, 0, 60, 1, 0, 0, 0, 0, 0, 1, 0, 0.5f, 8};
    canimDynSet(id, iterations, 17);
    // One entry per particle: an unused one for the root, four bones, and the tip, which repeats
    // the last bone's length.
    const std::vector<float> rest{0, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    // This update only places the chain, so the positions taken next are the rest pose and each
    // later frame must simulate.
    step(id, line, 1 / 60.0f);
    float worst = 0.0f;
    auto before = particles(id);
    float speed = 0.0f;
    for (int f = 0; f < 300; ++f) {
        EXPECT_GT(step(id, line, 1 / 60.0f), 0);
        worst = std::max(worst, worstLengthError(id, rest));
        const auto now = particles(id);
        // Cleared each frame, so after the loop it holds the last frame's fastest particle, in
        // units per second.
        speed = 0.0f;
        for (size_t i = 0; i < now.size(); ++i) speed = std::max(speed, glm::length(now[i] - before[i]) * 60.0f);
        before = now;
    }
    EXPECT_LT(speed, 1e-3f);
    EXPECT_LT(worstLengthError(id, rest), 1e-3f);
    // Five segments of 0.2 reach 1.0 below the root when straight.
    EXPECT_LT(before.back().y, -0.99f);  // hangs straight down
    // Stretch during the fall is recorded, not checked; the limit applies to the settled chain.
    RecordProperty("worstWhileSwinging", std::to_string(worst));
}

TEST_F(Dyn, SweptSphereNeverLeavesParticlesInside) {
    Line line(6, {0, -0.15f, 0}, {0.03f, 0.05f, 0.1f, 9.8f, 0, 0, 0});
    const uint32_t id = line.make();
    const float radius = 0.12f;
    float deepest = 0.0f;
    for (int f = 0; f < 240; ++f) {
        // Starts at x = -1, meets the resting chain's line at x = 0 in frame 60 and ends near
        // 2.98, leaving time to swing back.
        const float x = -1.0f + 2.0f * float(f) / 120.0f;  // sweeps through and back out
        const float sphere[8] = {x, -0.45f, 0.02f, x, -0.45f, 0.02f, radius, 0};
        step(id, line, 1 / 60.0f, kIdentityRoot, sphere, 1);
        const auto p = particles(id);
        for (size_t i = 1; i < p.size(); ++i) {
            // Positive when the particle, 0.03 in radius, overlaps the sphere. Particle 0 is left
            // out because it is fixed to the root.
            const float depth = radius + 0.03f - glm::length(p[i] - glm::vec3(x, -0.45f, 0.02f));
            deepest = std::max(deepest, depth);
        }
    }
    EXPECT_LT(deepest, 1e-3f);
}

TEST_F(Dyn, FloorHoldsParticlesAbove) {
    Line line(5, {0.25f, 0, 0}, {0.02f, 0, 0.02f, 9.8f, 0, 0, 0});
    const uint32_t id = line.make();
    // Index 8 turns the floor on and index 10 is its height. Hanging freely, the chain would reach
    // 1.25 below the root, so the floor at -0.4 must stop it.
    canimDynSet(id, std::vector<float>{1, 0, 0, 0, 0, 0, 60, 1, 1, 0, -0.4f, 0, 0, 1, 0}.data(), 15);
    float lowest = 1.0f;
    for (int f = 0; f < 240; ++f) {
        step(id, line, 1 / 60.0f);
        // Measures the particle's underside, its centre less the radius of 0.02.
        for (const auto& p : particles(id)) lowest = std::min(lowest, p.y - 0.02f);
    }
    EXPECT_GE(lowest, -0.4f - 1e-5f);
}

TEST_F(Dyn, KinematicBoneSitsOnItsAnimatedPlace) {
    Line line(4, {0.2f, 0, 0});
    const float kinematic[7] = {0.02f, 0, 0, 9.8f, 0, -1, 0};
    std::copy(kinematic, kinematic + 7, line.bones.begin() + 7);  // bone 1
    const uint32_t id = line.make();
    const glm::quat turn = glm::angleAxis(0.7f, glm::vec3(0, 1, 0));
    // Moved and turned, so the check on bone 1 fails if either part of the root transform is left
    // out.
    const float root[10] = {0.5f, 1, 0, turn.x, turn.y, turn.z, turn.w, 1, 1, 1};
    for (int f = 0; f < 120; ++f) step(id, line, 1 / 60.0f, root);
    const auto p = particles(id);
    const canim::DynChain* c = canim::findDynChain(id);
    EXPECT_NEAR(glm::length(p[1] - (glm::vec3(0.5f, 1, 0) + turn * glm::vec3(0.2f, 0, 0))), 0.0f, 1e-6f);
    // Bone 0 points at bone 1, which sits where the animation puts it, so there is nothing to
    // correct.
    EXPECT_EQ(c->correction[0], canim::kIdentity);
    EXPECT_LT(p[3].y, p[2].y - 0.1f);  // the free bones after it hang
}
