// IK chains and sockets on entity rigs: entity-driven targets and poles, stretched legs, aim
// limits, chain slots, socket refusals, and two-bone chains on a motion-capture take's legs.
#include <anim/canim.h>
#include <gl/anim_solvers.h>
#include <gl/animators.h>
#include <gl/clips.h>

#include <cmath>

#include "bvh_take.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

// World position, so joints deep in the rig compare directly with parentless target entities.
glm::vec3 at(uint32_t e) {
    const auto p = gltest::position(e);
    return glm::vec3(p[0], p[1], p[2]);
}

class AnimSolvers : public gltest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        gl::destroyAnimationResources();
    }
    void TearDown() override {
        gl::destroyAnimationResources();
        SceneTest::TearDown();
    }
    // Makes a named entity at a position relative to its parent; parent 0 leaves it without one.
    uint32_t joint(const char* name, uint32_t parent, float x, float y, float z) {
        const uint32_t e = createEntity();
        setName(e, name);
        if (parent) setParent(e, parent, false);
        setPosition(e, x, y, z);
        return e;
    }
    /// holder (moved and turned) > model > hips > two legs of 0.4 + 0.4 m and a head.
    void buildRig() {
        // The holder sits above the animator's model and is moved and turned, so a solver that
        // mixed up world and model space would miss its targets.
        holder = createEntity();
        setPosition(holder, 2.0f, 0.0f, -1.0f);
        // The quaternion holds the half angle, so 0.3 here is a turn of 0.6 rad about Y.
        setQuaternion(holder, 0.0f, std::sin(0.3f), 0.0f, std::cos(0.3f));
        model = joint("model", holder, 0, 0, 0);
        hips = joint("hips", model, 0, 1, 0);
        thighL = joint("thighL", hips, 0.1f, 0, 0);
        // The 0.01 offset puts the knee slightly out of the hip-foot line, so the rest pose is
        // already bent a little.
        shinL = joint("shinL", thighL, 0, -0.4f, 0.01f);
        footL = joint("footL", shinL, 0, -0.4f, -0.01f);
        thighR = joint("thighR", hips, -0.1f, 0, 0);
        shinR = joint("shinR", thighR, 0, -0.4f, 0.01f);
        footR = joint("footR", shinR, 0, -0.4f, -0.01f);
        head = joint("head", hips, 0, 0.6f, 0);
        animator = animatorCreate(model);
        ASSERT_NE(animator, 0u);
    }
    // Reads the chain's 20 values, replaces the listed ones and writes all of them back, so the
    // others keep their settings. In these tests 0 to 2 are the target point, 7 the weight and 16
    // the aim limit in degrees.
    void setParams(uint32_t chain, std::initializer_list<std::pair<int, float>> values) {
        float p[20];
        ASSERT_TRUE(canimAnimatorIkGet(animator, chain, p, 20));
        for (auto [i, v] : values) p[i] = v;
        animatorIkSet(animator, chain, p, 20);
    }
    uint32_t holder = 0, model = 0, hips = 0, thighL = 0, shinL = 0, footL = 0, thighR = 0,
             shinR = 0, footR = 0, head = 0, animator = 0;
};

}  // namespace

TEST_F(AnimSolvers, LegsFollowTargetAndPoleEntitiesAndStretchTowardsFarTargets) {
    buildRig();
    // A leg chain is named by its foot alone; the knee and hip are the foot's parent and
    // grandparent.
    const uint32_t chainL = animatorIkCreate(animator, 0, footL);
    const uint32_t chainR = animatorIkCreate(animator, 0, footR);
    ASSERT_EQ(chainL, 1u);
    ASSERT_EQ(chainR, 2u);
    const uint32_t target = createEntity(), pole = createEntity();
    // Read before any solve. The target is about 0.55 m from the hip (the root of 0.04 + 0.25 +
    // 0.01), well within the leg's 0.8 m, so the foot can meet it exactly.
    const glm::vec3 hipL = at(thighL);
    setPosition(target, hipL.x + 0.2f, hipL.y - 0.5f, hipL.z + 0.1f);
    setPosition(pole, hipL.x - 1.0f, hipL.y - 0.3f, hipL.z);
    animatorIkNodes(animator, chainL, target, pole, 0);
    // The right leg reaches for a point 1 m from its hip: pulled in to 0.8 - 0.005.
    const glm::vec3 hipR = at(thighR);
    setParams(chainR, {{0, hipR.x}, {1, hipR.y - 1.0f}, {2, hipR.z}});
    gl::lateSolveAnimators();

    EXPECT_LT(glm::length(at(footL) - at(target)), 1e-4f);
    EXPECT_NEAR(glm::length(at(shinL) - at(thighL)), glm::length(glm::vec3(0, -0.4f, 0.01f)), 1e-5f);
    EXPECT_NEAR(glm::length(at(footL) - at(shinL)), glm::length(glm::vec3(0, -0.4f, -0.01f)), 1e-5f);
    // The knee bends towards the pole entity's side of the hip-foot line.
    const glm::vec3 line = glm::normalize(at(footL) - at(thighL));
    const glm::vec3 knee = at(shinL) - at(thighL), toPole = at(pole) - at(thighL);
    // Taking away the part along the hip-foot line leaves only the sideways directions of knee and
    // pole; a positive dot product puts them on the same side.
    EXPECT_GT(glm::dot(knee - line * glm::dot(knee, line), toPole - line * glm::dot(toPole, line)), 0.0f);

    // Each bone is slightly longer than 0.4 m because of the 0.01 offset, so the two add up to
    // about 0.80025 m and the foot stops at about 0.79525 m.
    const float reach = glm::length(glm::vec3(0, -0.4f, 0.01f)) + glm::length(glm::vec3(0, -0.4f, -0.01f));
    EXPECT_NEAR(glm::length(at(footR) - at(thighR)), reach - 0.005f, 1e-4f);
    float state[4];
    ASSERT_TRUE(animatorIkState(animator, chainR, state));
    // The state's first value is the distance left to the target: 1 - 0.79525, about 0.205 m.
    EXPECT_NEAR(state[0], 1.0f - (reach - 0.005f), 1e-4f);

    // Moving the target entity moves the foot at the next late pass.
    setPosition(target, hipL.x, hipL.y - 0.6f, hipL.z + 0.2f);
    gl::lateSolveAnimators();
    EXPECT_LT(glm::length(at(footL) - at(target)), 1e-4f);
}

TEST_F(AnimSolvers, AimChainsReportWhatTheirLimitLeaves) {
    buildRig();
    const uint32_t chain = animatorIkCreate(animator, 1, head);
    ASSERT_NE(chain, 0u);
    // The head's -Z axis (turned with the holder) faces away from a target along its +X axis.
    const glm::vec3 h = at(head);
    // World direction of the head's +X axis after the holder's turn of 0.6 rad about Y. It is
    // square to -Z, so the aim starts 90 degrees off.
    const glm::vec3 side = glm::vec3(std::cos(0.6f), 0, -std::sin(0.6f));
    // The limit allows 30 of the 90 degrees, leaving 60 at full weight. Half weight turns the head
    // by 15 only, leaving 75.
    const struct {
        float weight, left;
    } cases[] = {{1.0f, 60.0f}, {0.5f, 75.0f}};
    for (const auto& c : cases) {
        // The previous case's solve turned the head, so it goes back to rest; otherwise this case
        // would not start 90 degrees off.
        setQuaternion(head, 0, 0, 0, 1);
        setParams(chain, {{0, h.x + side.x}, {1, h.y}, {2, h.z + side.z}, {7, c.weight}, {16, 30.0f}});
        gl::lateSolveAnimators();
        float state[4];
        ASSERT_TRUE(animatorIkState(animator, chain, state));
        // Aim chains report the remaining angle in radians, where leg chains report a distance.
        EXPECT_NEAR(state[0] * 180.0f / 3.14159265f, c.left, 1e-3f);
    }
}

TEST_F(AnimSolvers, ChainSlotsAndBadChainsAndSockets) {
    buildRig();
    const uint32_t stray = createEntity();
    EXPECT_EQ(animatorIkCreate(animator, 0, stray), 0u);       // not a joint
    EXPECT_EQ(animatorIkCreate(animator, 0, hips), 0u);        // its grandparent is no joint
    EXPECT_EQ(animatorIkCreate(animator + 7, 1, head), 0u);    // no such animator
    EXPECT_EQ(animatorIkCreate(animator, 1, head), 1u);
    EXPECT_EQ(animatorIkCreate(animator, 0, footL), 2u);
    EXPECT_EQ(animatorIkCreate(animator, 0, footR), 3u);
    // Frees the middle slot while 1 and 3 stay in use. The state query then fails, and the next
    // chain created takes number 2 again instead of 4.
    animatorIkDestroy(animator, 2);
    float state[4];
    EXPECT_FALSE(animatorIkState(animator, 2, state));
    EXPECT_EQ(animatorIkCreate(animator, 0, footL), 2u);

    gltest::LogCapture log;
    const float offset[7] = {0, 0.1f, 0, 0, 0, 0, 1};
    animatorSetSocket(animator, "", "hand", stray, 0, offset, 7);
    EXPECT_EQ(log.count("[Animator] socket 'hand': the joint is no bone of this animator"), 1u);
    // A short offset is no offset; a socket on a joint with an entity to follow is kept.
    animatorSetSocket(animator, "", "hand", head, stray, offset, 3);
    animatorSetSocket(animator, "", "hand", head, 0, nullptr, 0);
    // Still the one line from the refused socket: neither the short offset nor the null one logged
    // anything.
    EXPECT_EQ(log.lines.size(), 1u);
    // Nothing here broke the chains: a late pass still solves.
    const glm::vec3 hipL = at(thighL);
    // Slot 2 is the left leg made again after the destroy. Its target lies about 0.61 m from the
    // hip, within reach, so almost no distance may be left.
    setParams(2, {{0, hipL.x}, {1, hipL.y - 0.6f}, {2, hipL.z + 0.1f}});
    gl::lateSolveAnimators();
    ASSERT_TRUE(animatorIkState(animator, 2, state));
    EXPECT_LT(state[0], 1e-4f);
}

TEST_F(AnimSolvers, LegChainsOnAMotionCaptureTakeMeetTargetsAboveTheAnkles) {
    using namespace bvhtake;
    // The take in metres: offsets and position channels scaled.
    const double kMetres = 0.056444;
    Bvh bvh = readBvh(kTake0101);
    ASSERT_EQ(bvh.joints.size(), 31u);
    for (BvhJoint& j : bvh.joints) {
        j.offset *= kMetres;
        for (size_t c = 0; c < j.channels.size(); ++c) {
            // Rotation channels are angles and must not be scaled; only position channels are
            // lengths, like the offsets.
            if (j.channels[c].find("position") == std::string::npos) continue;
            for (auto& frame : bvh.frames) frame[j.firstChannel + c] *= kMetres;
        }
    }
    const size_t n = bvh.joints.size();
    const std::vector<uint32_t> entities = makeEntities(bvh);
    // Looks up a joint's entity by its name in the take; entities and bvh.joints share their
    // indices. An unknown name gives 0.
    auto find = [&](const std::string& name) {
        for (size_t i = 0; i < n; ++i) {
            if (bvh.joints[i].name == name) return entities[i];
        }
        return 0u;
    };
    const uint32_t set = makeClip(bvh);
    ASSERT_NE(set, 0u);
    const uint32_t a = animatorCreate(entities[0]);
    ASSERT_EQ(animatorBind(a, set, 0, 0), 0);
    animatorPlay(a, 0, false, 0.0f, 0.0f, 0.0f, true);

    const char* legs[2][3] = {{"LeftUpLeg", "LeftLeg", "LeftFoot"}, {"RightUpLeg", "RightLeg", "RightFoot"}};
    uint32_t chains[2];
    float lengths[2][2];
    for (int s = 0; s < 2; ++s) {
        chains[s] = animatorIkCreate(a, 0, find(legs[s][2]));
        ASSERT_NE(chains[s], 0u);
        // Bone lengths measured before the first evaluation and solve, as the reference for every
        // later frame.
        lengths[s][0] = glm::length(at(find(legs[s][1])) - at(find(legs[s][0])));
        lengths[s][1] = glm::length(at(find(legs[s][2])) - at(find(legs[s][1])));
    }
    double worstReach = 0.0, worstLength = 0.0;
    for (size_t k = 0; k < 100; ++k) {
        // Spreads 100 samples over the take, starting at frame 1 and staying inside it: with 202
        // frames the step is 2, giving 1, 3, up to 199.
        const size_t frame = 1 + k * (bvh.frames.size() - 2) / 100;
        animatorSeek(a, 0, float(double(frame) * bvh.frameTime));
        // Puts the take's pose on the joints again, replacing the last solve, so the targets below
        // start from animated ankles and errors can't build up.
        evaluateAnimators(0.016f);
        glm::vec3 targets[2];
        for (int s = 0; s < 2; ++s) {
            // 5 cm above where the take has the ankle, so the solver has to move the foot on every
            // sample.
            targets[s] = at(find(legs[s][2])) + glm::vec3(0, 0.05f, 0);
            float p[20];
            ASSERT_TRUE(canimAnimatorIkGet(a, chains[s], p, 20));
            p[0] = targets[s].x, p[1] = targets[s].y, p[2] = targets[s].z;
            animatorIkSet(a, chains[s], p, 20);
        }
        // Runs once both chains have their targets, so one pass solves both legs.
        gl::lateSolveAnimators();
        for (int s = 0; s < 2; ++s) {
            const glm::vec3 hip = at(find(legs[s][0])), knee = at(find(legs[s][1])), foot = at(find(legs[s][2]));
            // Keeps the worst case of all 200 leg solves: how far a foot is from its target, and
            // how much either bone's length changed.
            worstReach = std::max(worstReach, double(glm::length(foot - targets[s])));
            worstLength = std::max({worstLength, std::fabs(double(glm::length(knee - hip) - lengths[s][0])),
                                    std::fabs(double(glm::length(foot - knee) - lengths[s][1]))});
        }
    }
    // In metres: feet within 0.1 mm of their targets, bone lengths within 0.01 mm.
    EXPECT_LT(worstReach, 1e-4);
    EXPECT_LT(worstLength, 1e-5);
    RecordProperty("worstReach", std::to_string(worstReach));
}
