// Animators on entity subtrees: joint writes, rest on destroy, root motion onto the model,
// events after the pass, and the row-order mapping of the reordered operations.
#include <gl/animators.h>
#include <gl/clips.h>
#include <gl/physics.h>

#include <anim/canim.h>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "scene_fixture.h"

namespace {

class Animators : public gltest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        gl::destroyAnimationResources();
        sEvents.clear();
        setAnimatorEventFunc(record);
    }
    void TearDown() override {
        setAnimatorEventFunc(nullptr);
        gl::destroyAnimationResources();
        SceneTest::TearDown();
    }
    static void record(uint32_t animator, uint16_t slot, uint8_t code) {
        sEvents.push_back({animator, slot, code});
    }
    struct Ev {
        uint32_t animator;
        uint16_t slot;
        uint8_t code;
        bool operator==(const Ev&) const = default;
    };
    static inline std::vector<Ev> sEvents;

    /// model > hips > spine, named.
    void buildRig() {
        model = createEntity();
        hips = createEntity();
        spine = createEntity();
        setName(hips, "Hips");
        setName(spine, "Spine");
        setParent(hips, model, false);
        setParent(spine, hips, false);
        setPosition(hips, 0, 1, 0);
        setPosition(spine, 0, 0.3f, 0);
    }
    uint32_t model = 0, hips = 0, spine = 0;
};

/// One clip: Spine turns 90 degrees about z over 1 s, Hips walks 2 m along z; events at 0.5.
uint32_t walkClip() {
    const float s = std::sqrt(0.5f);
    const float f[] = {2, 0,
                       1, 0, 4, 2, 0, 1, 0, 0, 0, 1, 0, 0, s, s,
                       0, 0, 3, 2, 0, 1, 0, 1, 0, 0, 1, 2};
    const uint32_t set = createClipFromTracks("Spine\nHips", f, uint32_t(std::size(f)));
    const float events[] = {0.5f};
    setClipEvents(set, 0, events, 1);
    return set;
}

}  // namespace

TEST_F(Animators, JointsFollowTheClipAndRestOnDestroy) {
    buildRig();
    const uint32_t a = animatorCreate(model);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(canimAnimatorJointCount(a), 3u);
    EXPECT_EQ(animatorCreate(987654), 0u);
    const int32_t slot = animatorBind(a, walkClip(), 0, 0);
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(animatorBoundTracks(a, 0), 2u);
    EXPECT_EQ(animatorBind(a, 999, 0, 0), -1);
    animatorPlay(a, 0, false, 0.0f, 0.0f, 0.0f, true);  // speed 0
    animatorSeek(a, 0, 1.0f);
    evaluateAnimators(0.016f);
    const gltest::Mat m = gltest::local(spine);
    EXPECT_NEAR(m[0], 0.0f, 1e-6f);  // x axis turned onto +y
    EXPECT_NEAR(m[1], 1.0f, 1e-6f);
    EXPECT_NEAR(m[13], 0.3f, 1e-6f);
    EXPECT_NEAR(gltest::local(hips)[14], 2.0f, 1e-6f);

    animatorDestroy(a);
    EXPECT_NEAR(gltest::local(spine)[0], 1.0f, 1e-6f);
    EXPECT_NEAR(gltest::local(hips)[14], 0.0f, 1e-6f);
    EXPECT_EQ(animatorCount(), 0u);
}

/// The world of each entity equals its parent's world times its local (a root's: its local).
void expectWorldsChained(std::initializer_list<uint32_t> entities) {
    for (uint32_t e : entities) {
        const uint32_t parent = getParent(e);
        const gltest::Mat l = gltest::local(e);
        glm::mat4 want = glm::make_mat4(l.data());
        if (parent) want = glm::make_mat4(gltest::world(parent).data()) * want;
        gltest::Mat w{};
        std::copy(&want[0][0], &want[0][0] + 16, w.begin());
        SCOPED_TRACE("entity " + std::to_string(e));
        gltest::expectNear(gltest::world(e), w, 1e-5f);
    }
}

// Worlds written in joint order must match a walk of the hierarchy as it is now: entities added
// under a joint, a model moved under a new parent, a joint destroyed.
TEST_F(Animators, WorldsFollowTheHierarchyAfterItChanges) {
    buildRig();
    const uint32_t a = animatorCreate(model);
    ASSERT_EQ(animatorBind(a, walkClip(), 0, 0), 0);
    animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
    evaluateAnimators(0.1f);
    expectWorldsChained({model, hips, spine});

    const uint32_t prop = createEntity();  // not a joint: added after creation
    setPosition(prop, 0.5f, 0, 0);
    setParent(prop, spine, false);
    evaluateAnimators(0.1f);
    expectWorldsChained({model, hips, spine, prop});

    const uint32_t carrier = createEntity();
    setPosition(carrier, 3, 0, 0);
    setParent(model, carrier, false);
    setParent(prop, carrier, false);
    evaluateAnimators(0.1f);
    expectWorldsChained({model, hips, spine, prop, carrier});
    setPosition(carrier, -2, 1, 0);  // no hierarchy change: the model still follows its parent
    evaluateAnimators(0.1f);
    expectWorldsChained({model, hips, spine});

    for (int i = 0; i < 64; ++i) destroyEntity(createEntity());  // the entity pool moves
    destroyEntity(spine);
    evaluateAnimators(0.1f);
    expectWorldsChained({model, hips});
}

TEST_F(Animators, RootMotionMovesTheModelAndEventsFollowThePass) {
    buildRig();
    const uint32_t a = animatorCreate(model);
    animatorBind(a, walkClip(), 0, 0);
    animatorSetRootMotion(a, "Hips", 1);
    animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
    evaluateAnimators(0.25f);  // the play's own frame: the clip's baked velocity, 2 m/s
    EXPECT_NEAR(gltest::position(model)[2], 0.5f, 1e-4f);
    for (int i = 0; i < 4; ++i) evaluateAnimators(0.25f);
    // Then one loop of 2 m, while the hips stay at rest horizontally.
    EXPECT_NEAR(gltest::position(model)[2], 2.5f, 1e-4f);
    EXPECT_NEAR(gltest::local(hips)[14], 0.0f, 1e-6f);
    EXPECT_EQ(sEvents, (std::vector<Ev>{{a, 0, 4}, {a, 0, 1}}));
    // The same model destroyed takes its animator along, without writing rest poses.
    destroyEntity(model);
    EXPECT_EQ(animatorCount(), 0u);
    EXPECT_EQ(canimAnimatorCount(), 0u);
}

TEST_F(Animators, ReorderedRowsMapByMeaning) {
    buildRig();
    const uint32_t a = animatorCreate(model);
    animatorBind(a, walkClip(), 0, 0);
    // animatorPlay(loop, fadeOut, layerFade, speed, restart): speed 2 reaches the clock.
    animatorPlay(a, 0, true, 0.0f, 0.0f, 2.0f, true);
    evaluateAnimators(0.1f);
    evaluateAnimators(0.1f);
    EXPECT_NEAR(animatorGetSlotTime(a, 0), 0.2f, 1e-6f);
    // animatorSetGlobal(scale, frozen): half speed, then frozen.
    animatorSetGlobal(a, 0.5f, false);
    evaluateAnimators(0.1f);
    EXPECT_NEAR(animatorGetSlotTime(a, 0), 0.3f, 1e-6f);
    animatorSetGlobal(a, 1.0f, true);
    evaluateAnimators(0.1f);
    EXPECT_NEAR(animatorGetSlotTime(a, 0), 0.3f, 1e-6f);
    animatorSetGlobal(a, 1.0f, false);
    // animatorSetLayer(weight, additive, mask): layer 1 at weight 0.5 on "Spine" only.
    const float f[] = {1, 0, 1, 0, 4, 1, 0, 0, 0, 0, 1};  // Spine rotation: identity
    const uint32_t still = createClipFromTracks("Spine", f, uint32_t(std::size(f)));
    animatorBind(a, still, 0, 1);
    animatorSetLayer(a, 1, 0.5f, false, "Spine");
    animatorPlay(a, 1, true, 0.0f, 0.0f, 1.0f, true);
    animatorSeek(a, 0, 1.0f);
    animatorPlay(a, 0, false, 0.0f, 0.0f, 0.0f, false);  // holds its end pose
    evaluateAnimators(0.016f);
    evaluateAnimators(0.016f);
    // Halfway between identity and 90 degrees: 45 degrees about z.
    EXPECT_NEAR(gltest::local(spine)[1], std::sin(0.78539816f), 1e-5f);
    // Non-finite values change nothing.
    animatorPlay(a, 0, true, 0.0f, 0.0f, NAN, true);
    animatorSeek(a, 0, INFINITY);
    animatorSetGlobal(a, NAN, false);
    EXPECT_NEAR(animatorGetSlotTime(a, 0), 1.0f, 1e-6f);
    // animatorStop with -1 as unsigned stops every layer: a cut reports code 2 for each.
    sEvents.clear();
    animatorStop(a, 4294967295u, 4294967295u, 0.0f);
    evaluateAnimators(0.016f);
    EXPECT_EQ(sEvents, (std::vector<Ev>{{a, 1, 2}}));  // slot 0 already reported its end
}

TEST_F(Animators, BlendRowCountsMembers) {
    buildRig();
    const uint32_t a = animatorCreate(model);
    const uint32_t set = walkClip();
    for (int i = 0; i < 5; ++i) animatorBind(a, set, 0, 0);
    const uint16_t slots[5] = {0, 1, 2, 3, 4};
    const float positions[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const float params[7] = {};
    animatorSetBlend(a, 0, 2, slots, 5, positions, 8, 0.0f, 1.0f, params, 7);
    animatorSetBlendValue(a, 0, 1.0f, 1.0f);
    evaluateAnimators(0.016f);
    evaluateAnimators(0.016f);
    EXPECT_FLOAT_EQ(animatorGetSlotWeight(a, 3), 1.0f);  // 4 members; the corner member
    EXPECT_FLOAT_EQ(animatorGetSlotWeight(a, 4), 0.0f);  // not a member
}

TEST_F(Animators, CharacterModeTurnsTheOwnerAndLeavesTheModel) {
    buildRig();
    const uint32_t owner = createEntity();
    setParent(model, owner, false);
    ASSERT_NE(characterCreate(owner, physicsBuildCapsule(1.0f, 0.3f), 45), 0u);
    const uint32_t a = animatorCreate(model);
    const float s = std::sqrt(0.5f);
    const float f[] = {2, 0, 1, 0, 4, 2, 0, 1, 0, 0, 0, 1, 0, s, 0, s,   // Hips yaw 0 -> 90 degrees
                       0, 0, 3, 2, 0, 1, 0, 1, 0, 0, 1, 2};            // and 2 m along z
    animatorBind(a, createClipFromTracks("Hips\nHips", f, uint32_t(std::size(f))), 0, 0);
    animatorSetRootMotion(a, "Hips", 2 | 4);  // character, in place
    animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
    const gltest::Mat modelBefore = gltest::local(model);
    const gltest::Mat ownerBefore = gltest::local(owner);
    evaluateAnimators(0.25f);
    evaluateAnimators(0.25f);
    const gltest::Mat turned = gltest::local(owner);
    // The owner turned by the clip's 22.5 degrees of heading; its place and the model stayed.
    EXPECT_NEAR(std::atan2(-turned[2], turned[0]), 0.39269908f, 1e-4f);
    for (int i = 12; i < 15; ++i) EXPECT_NEAR(turned[i], ownerBefore[i], 1e-6f);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gltest::local(model)[i], modelBefore[i]) << i;
}

TEST_F(Animators, RagdollHooksFindAndSeedFromEntities) {
    buildRig();
    const uint32_t a = animatorCreate(model);
    EXPECT_EQ(gl::animatorOwning(spine), a);
    EXPECT_EQ(gl::animatorOwning(987654), 0u);
    ASSERT_NE(gl::animatorJoints(a), nullptr);
    EXPECT_EQ(gl::animatorJoints(a)->size(), 3u);
    EXPECT_EQ(gl::animatorJoints(a + 1), nullptr);
    // A clip holding the spine at rest, playing; then the spine is bent from outside (a ragdoll)
    // and handed back with a 0.5 s blend: the next frames start from the bent pose.
    const float f[] = {1, 0, 1, 0, 4, 1, 0, 0, 0, 0, 1};
    animatorBind(a, createClipFromTracks("Spine", f, uint32_t(std::size(f))), 0, 0);
    animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
    evaluateAnimators(0.016f);
    setQuaternion(spine, 0.0f, 0.0f, std::sin(0.5f), std::cos(0.5f));  // 1 rad about z
    gl::seedAnimatorFromEntities(a, 0.5f);
    evaluateAnimators(0.016f);
    const float bent = std::atan2(gltest::local(spine)[1], gltest::local(spine)[0]);
    EXPECT_GT(bent, 0.9f);
    for (int i = 0; i < 200; ++i) evaluateAnimators(0.016f);
    EXPECT_NEAR(std::atan2(gltest::local(spine)[1], gltest::local(spine)[0]), 0.0f, 1e-3f);
}

TEST_F(Animators, LevelOfDetailThinsEvaluationWithoutLosingTime) {
    buildRig();
    const uint32_t a = animatorCreate(model);
    animatorBind(a, walkClip(), 0, 0);
    animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
    evaluateAnimators(0.01f);  // the play's own frame
    gl::lodSetAnimLevel(model, 3);
    std::vector<int> moves;
    float last = animatorGetSlotTime(a, 0);
    for (int pass = 1; pass <= 8; ++pass) {
        evaluateAnimators(0.01f);
        const float now = animatorGetSlotTime(a, 0);
        if (now != last) {
            moves.push_back(pass);
            // Evaluated with all the time gathered since the play's frame.
            EXPECT_NEAR(now, 0.01f * float(pass), 1e-5f);
        }
        last = now;
    }
    gl::lodSetAnimLevel(model, 0);
    ASSERT_EQ(moves.size(), 2u);  // every fourth pass
    EXPECT_EQ(moves[1] - moves[0], 4);
}

TEST_F(Animators, ThinnedLevelsEvaluateOnPassesSpreadByIdWithTheGatheredTime) {
    buildRig();
    const uint32_t a = animatorCreate(model);
    animatorBind(a, walkClip(), 0, 0);
    animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
    evaluateAnimators(0.01f);  // the play's own frame
    for (const uint32_t every : {2u, 4u}) {
        gl::lodSetAnimLevel(model, every == 2 ? 2 : 3);
        float last = animatorGetSlotTime(a, 0);
        int evaluated = 0;
        for (int pass = 0; pass < 8; ++pass) {
            evaluateAnimators(0.01f);
            const float now = animatorGetSlotTime(a, 0);
            if (now == last) continue;
            ++evaluated;
            EXPECT_EQ((a + gl::module().animationPasses) % every, 0u);
            if (evaluated > 1) {
                EXPECT_NEAR(now - last, 0.01f * float(every), 1e-5f) << every;
            }
            last = now;
        }
        EXPECT_EQ(evaluated, int(8 / every)) << every;
    }
    gl::lodSetAnimLevel(model, 0);
    // Without animators the pass counter stays.
    animatorDestroy(a);
    const uint32_t passes = gl::module().animationPasses;
    evaluateAnimators(0.01f);
    EXPECT_EQ(gl::module().animationPasses, passes);
}

TEST_F(Animators, FeetNamedThroughTheGlueOnAnEntityRig) {
    // model > Hips > {LeftUpLeg > LeftLeg > LeftFoot > LeftToeBase, same on the right}.
    const uint32_t rig = createEntity();
    const uint32_t pelvis = createEntity();
    setName(pelvis, "Hips");
    setParent(pelvis, rig, false);
    uint32_t foot[2] = {}, toe[2] = {};
    const char* sides[2] = {"Left", "Right"};
    for (int s = 0; s < 2; ++s) {
        uint32_t parent = pelvis;
        for (const char* part : {"UpLeg", "Leg", "Foot", "ToeBase"}) {
            const uint32_t e = createEntity();
            setName(e, (std::string(sides[s]) + part).c_str());
            setParent(e, parent, false);
            setPosition(e, 0, -0.4f, 0);
            parent = e;
        }
        toe[s] = parent;
        foot[s] = getParent(toe[s]);
    }
    const uint32_t a = animatorCreate(rig);
    ASSERT_NE(a, 0u);
    const std::vector<uint32_t>& joints = *gl::animatorJoints(a);
    auto entityOf = [&](uint32_t side, int32_t wantToe) {
        const int32_t j = canimAnimatorFootJoint(a, side, wantToe);
        return j < 0 ? 0u : joints[size_t(j)];
    };
    const struct {
        const char *left, *right;
        uint32_t want[4];  // left foot, left toe, right foot, right toe
    } steps[] = {
        {nullptr, nullptr, {foot[0], toe[0], foot[1], toe[1]}},
        {"RightFoot", "LeftFoot\nLeftToeBase", {foot[1], 0, foot[0], toe[0]}},
        {"", "", {foot[0], toe[0], foot[1], toe[1]}},
        {"NoSuchBone", "RightFoot", {0, 0, foot[1], 0}},
    };
    for (const auto& st : steps) {
        if (st.left || st.right) animatorSetFeet(a, st.left, st.right);
        animatorSetFeet(a + 1000, "RightFoot", "LeftFoot");  // unknown animator: ignored
        const uint32_t got[4] = {entityOf(0, 0), entityOf(0, 1), entityOf(1, 0), entityOf(1, 1)};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(got[i], st.want[i]) << (st.left ? st.left : "auto") << " " << i;
    }
}
