// Dynamic bones on entities: the settings blob's checks (64-bit counts, versions, strides,
// hierarchy), floors, colliders on scaled entities, level of detail, picking up animated bones,
// and a real motion-capture take's arm chains simulated under its animation.
#include <anim/canim.h>
#include <gl/animators.h>
#include <gl/dynbones.h>
#include <gl/frame.h>

#include <core/log.h>

#include <cmath>
#include <cstring>

#include "bvh_take.h"
#include "scene_fixture.h"

namespace {

/// A version-1 blob for n bones of the given stride, every bone with the same 7 parameters.
std::vector<float> blob(uint32_t n, uint32_t stride = 7, std::vector<float> bone = {0.02f, 0.1f, 0.1f, 9.8f, 0, 0, 0}) {
    // The first 28 floats are version, bone count, stride and 25 chain settings; the bones follow.
    // Three bones at stride 7 take 28 + 21 = 49 floats.
    std::vector<float> b(28 + size_t(n) * stride, 0.0f);
    b[0] = 1;
    b[1] = float(n);
    b[2] = float(stride);
    float defaults[25];
    canimDynDefaults(defaults);
    std::copy(defaults, defaults + 25, b.begin() + 3);
    // Bone i starts at 28 + i * stride, so at stride 7 the mass of bone 1 (parameter 5) is float
    // 40. A stride above 7 leaves the extra floats at 0. The stride must not be below the size of
    // bone, or the last copy would run past the end.
    for (uint32_t i = 0; i < n; ++i) std::copy(bone.begin(), bone.end(), b.begin() + 28 + std::ptrdiff_t(i * stride));
    return b;
}

// Collects log lines while a test runs, so that tests can check both the warnings and their
// absence.
class DynBones : public gltest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // The sink captures this fixture, so TearDown must unset it before the fixture is gone.
        // The level is ignored: any logged line counts, which makes an empty list a strict check.
        pkgSetLogSink([this](int, const char* text) { lines.emplace_back(text); });
    }
    void TearDown() override {
        pkgSetLogSink(nullptr);
        gl::destroyAnimationResources();
        SceneTest::TearDown();
    }
    /// A straight chain of n bone entities under a parent anchor, each 0.25 below the last.
    std::vector<uint32_t> makeChain(uint32_t n) {
        // The anchor is not among the returned bones. It stays in the fixture so a test can move
        // the whole chain, and a second call replaces it.
        anchor = createEntity();
        std::vector<uint32_t> bones;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t b = createEntity();
            setParent(b, i == 0 ? anchor : bones.back(), false);
            // The first bone sits exactly on the anchor; the offset starts with the second.
            if (i > 0) setPosition(b, 0, -0.25f, 0);
            bones.push_back(b);
        }
        return bones;
    }
    // Matches a part of a line, so a case may give just the piece of the message that matters to
    // it.
    bool logged(const std::string& text) const {
        for (const auto& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> lines;
    uint32_t anchor = 0;
};

}  // namespace

TEST_F(DynBones, SettingsBlobChecks) {
    const auto bones = makeChain(3);
    // Each case changes one thing in an otherwise valid three-bone blob, so a refusal can be
    // traced to that change. Captureless lambdas convert to the plain function pointer.
    struct Case {
        const char* what;
        void (*edit)(std::vector<float>&);
        // Applied after the edit. Cutting 1 float from 49 leaves 48, while the header still
        // promises three bones.
        size_t trim;  // floats cut from the end
        const char* warning;  // null: accepted
    } cases[] = {
        {"version 1.9", [](std::vector<float>& b) { b[0] = 1.9f; }, 0, nullptr},
        {"version 2", [](std::vector<float>& b) { b[0] = 2.0f; }, 0, "dynamicBoneCreate: unsupported settings blob (version 2)"},
        {"version NaN", [](std::vector<float>& b) { b[0] = NAN; }, 0, "unsupported settings blob (version nan)"},
        {"48 floats for 3 bones", [](std::vector<float>&) {}, 1, "dynamicBoneCreate: blob / bone count mismatch"},
        {"bone count 4", [](std::vector<float>& b) { b[1] = 4; }, 0, "blob / bone count mismatch"},
        {"bone count 2^32 + 3", [](std::vector<float>& b) { b[1] = 4294967299.0f; }, 0, "blob / bone count mismatch"},
        {"stride 6", [](std::vector<float>& b) { b[2] = 6; }, 0, "blob / bone count mismatch"},
        {"stride 2^31", [](std::vector<float>& b) { b[2] = 2147483648.0f; }, 0, "blob / bone count mismatch"},
        {"stride 2^32 + 7", [](std::vector<float>& b) { b[2] = 4294967303.0f; }, 0, "blob / bone count mismatch"},
        {"stride infinite", [](std::vector<float>& b) { b[2] = INFINITY; }, 0, "blob / bone count mismatch"},
        {"stride NaN", [](std::vector<float>& b) { b[2] = NAN; }, 0, "blob / bone count mismatch"},
        {"NaN bone parameter", [](std::vector<float>& b) { b[28 + 7 + 1] = NAN; }, 0, "non-finite settings value"},
        // Numbers the chain's float arithmetic cannot hold (inverse masses, squared distances).
        {"bone mass 1e-45", [](std::vector<float>& b) { b[28 + 5] = 1e-45f; }, 0,
         "dynamicBoneCreate: bone 0's mass 1.4013e-45 (float 33) is outside 1e-06 to 1e+07 kg (negative: kinematic)"},
        {"bone mass 1e-6", [](std::vector<float>& b) { b[28 + 5] = 1e-6f; }, 0, nullptr},
        {"bone mass -1e30 (kinematic)", [](std::vector<float>& b) { b[28 + 5] = -1e30f; }, 0, nullptr},
        {"bone mass 1e8", [](std::vector<float>& b) { b[28 + 7 + 5] = 1e8f; }, 0, "bone 1's mass 1e+08 (float 40)"},
        {"acceleration 3.4e38", [](std::vector<float>& b) { b[6] = 3.4e38f; }, 0,
         "dynamicBoneCreate: extra acceleration (0, 3.4e+38, 0) (floats 5 to 7) is above 10000 m/s²"},
        {"acceleration 1e4", [](std::vector<float>& b) { b[5] = 1e4f; }, 0, nullptr},
        {"bone gravity -1e30", [](std::vector<float>& b) { b[28 + 14 + 3] = -1e30f; }, 0,
         "bone 2's gravity -1e+30 (float 45) is beyond"},
        {"bone radius 1e30", [](std::vector<float>& b) { b[28] = 1e30f; }, 0, "bone 0's radius 1e+30 (float 28)"},
        // Stiffness and damping below 0 multiply a bone's offset or speed each step until it overflows.
        {"bone stiffness -1e30", [](std::vector<float>& b) { b[28 + 7 + 1] = -1e30f; }, 0,
         "dynamicBoneCreate: bone 1's stiffness -1e+30 (float 36) is below 0"},
        {"bone damping -1", [](std::vector<float>& b) { b[28 + 14 + 2] = -1; }, 0, "bone 2's damping -1 (float 44) is below 0"},
        {"link stiffness 10", [](std::vector<float>& b) { b[3 + 5] = 10; }, 0, "dynamicBoneCreate: link stiffness 10 (float 8) is above 2"},
        {"link stiffness 2", [](std::vector<float>& b) { b[3 + 5] = 2; }, 0, nullptr},
        {"bone stiffness and damping 0 and 2", [](std::vector<float>& b) {
             // Stiffness 0 lies exactly on the lower limit and is accepted, and so is a damping
             // above 1.
             b[28 + 1] = 0;
             b[28 + 2] = 2;
         }, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lines of the previous case would otherwise satisfy logged() or break the check for
        // silence.
        lines.clear();
        auto b = blob(3);
        c.edit(b);
        b.resize(b.size() - c.trim);
        // A tight copy, so a read past the end is a fault the sanitizers see.
        std::vector<float> tight(b.begin(), b.end());
        const uint32_t id = dynamicBoneCreate(0, bones.data(), 3, tight.data(), uint32_t(tight.size()), nullptr, 0);
        if (c.warning) {
            EXPECT_EQ(id, 0u);
            EXPECT_TRUE(logged(c.warning)) << (lines.empty() ? "" : lines[0]);
        } else {
            EXPECT_NE(id, 0u);
            // An accepted blob must also be a quiet one; a warning beside a valid id fails the
            // case.
            EXPECT_TRUE(lines.empty());
        }
        // Taken or refused, the chains simulate on with finite particles.
        for (int f = 0; f < 30; ++f) gl::updateDynamicBones(1 / 60.0f);
        for (const auto& [chain, rec] : gl::module().dynRecs) {
            // Three bones make four particles of x, y and z, hence 12 floats.
            float p[12];
            ASSERT_EQ(dynamicBoneParticles(chain, p, 4), 4);
            for (float x : p) EXPECT_TRUE(std::isfinite(x)) << "chain " << chain;
        }
        // The cases share the same bones, so the chain is removed before the next one is built on
        // them.
        if (id) dynamicBoneDestroy(id);
    }
    // Bones listed child before parent.
    lines.clear();
    // The first entry is bones[1]. The second, bones[0], hangs under the anchor, which is not in
    // the list, so the message names index 1.
    const uint32_t swapped[3] = {bones[1], bones[0], bones[2]};
    auto b = blob(3);
    EXPECT_EQ(dynamicBoneCreate(0, swapped, 3, b.data(), uint32_t(b.size()), nullptr, 0), 0u);
    EXPECT_TRUE(logged("dynamicBoneCreate: bone 1 is not a child of an earlier bone"));
    // dynamicBoneSet leaves the chain alone for short or non-finite blobs.
    const uint32_t id = dynamicBoneCreate(0, bones.data(), 3, b.data(), uint32_t(b.size()), nullptr, 0);
    auto changed = blob(3);
    // The record's params start after the three header floats, so blob float 3 + 16 is params[16].
    // This value is valid by itself; the NaN beside it must keep it from being taken over. The 4
    // expected below is the default that blob() filled in.
    changed[3 + 16] = 2.0f;
    changed[3 + 17] = NAN;
    dynamicBoneSet(id, changed.data(), uint32_t(changed.size()));
    EXPECT_EQ(gl::module().dynRecs[id].params[16], 4.0f);
    changed[3 + 17] = 0.0f;
    // 27 floats are one short of the 28 that come before the bones, so nothing is applied,
    // although the NaN is gone.
    dynamicBoneSet(id, changed.data(), 27);
    EXPECT_EQ(gl::module().dynRecs[id].params[16], 4.0f);
    dynamicBoneSet(id, changed.data(), uint32_t(changed.size()));
    EXPECT_EQ(gl::module().dynRecs[id].params[16], 2.0f);
    // A settings record past the bounds changes nothing, with one line.
    lines.clear();
    // A valid chain setting next to a bad bone mass: the setting must not get through by itself,
    // so params[16] stays 2.
    changed[3 + 16] = 3.0f;
    changed[28 + 5] = 1e-45f;
    dynamicBoneSet(id, changed.data(), uint32_t(changed.size()));
    EXPECT_EQ(gl::module().dynRecs[id].params[16], 2.0f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(logged("dynamicBoneSet: bone 0's mass 1.4013e-45 (float 33)"));
}

TEST_F(DynBones, FloorsAndColliderScale) {
    const auto bones = makeChain(3);
    auto b = blob(3);
    const uint32_t id = dynamicBoneCreate(0, bones.data(), 3, b.data(), uint32_t(b.size()), nullptr, 0);
    // The arguments are mode, point and normal. Mode 7 falls back to 0, and a zero normal, which
    // has no direction, becomes straight up.
    dynamicBoneSetFloor(id, 7, 1, 2, 3, 0, 0, 0);
    // A reference, so the checks below see the record as later calls and passes leave it.
    const gl::DynRec& rec = gl::module().dynRecs[id];
    EXPECT_EQ(rec.floorMode, 0u);
    EXPECT_EQ(std::vector<float>(rec.floorNormal, rec.floorNormal + 3), (std::vector<float>{0, 1, 0}));
    // The normal (0, 2, 0) is stored at unit length, so its y reads 1.
    dynamicBoneSetFloor(id, 1, 0, 0, 0, 0, 2, 0);
    EXPECT_EQ(rec.floorMode, 1u);
    EXPECT_EQ(rec.floorNormal[1], 1.0f);
    // A floor point past the chain's bounds would push the particles out to it, where their
    // squared distances overflow: refused with one line, the floor kept.
    for (const float y : {NAN, 1e30f}) {
        lines.clear();
        dynamicBoneSetFloor(id, 1, 0, y, 0, 0, 1, 0);
        EXPECT_EQ(lines.size(), 1u);
        // A comparison with NaN is false, so the NaN turn takes the second message.
        EXPECT_TRUE(logged(y > 0 ? "dynamicBoneSetFloor: floor point (0, 1e+30, 0) is beyond 1e+06 m"
                                 : "dynamicBoneSetFloor: floor point (0, nan, 0) is beyond 1e+06 m"));
        EXPECT_EQ(rec.floorPoint[1], 0.0f);
    }
    for (int f = 0; f < 3; ++f) gl::updateDynamicBones(1 / 60.0f);
    float at[12];
    ASSERT_EQ(dynamicBoneParticles(id, at, 4), 4);
    for (float x : at) EXPECT_TRUE(std::isfinite(x));

    // A collider on an entity scaled by 0.01: points and radius shrink together.
    const uint32_t holder = createEntity();
    setPosition(holder, 1, 2, 3);
    setScale(holder, 0.01f, 0.01f, 0.01f);
    // The two points are (0, 0, 0) and (0, 100, 0) in the holder's space, followed by the radius
    // 50.
    const uint32_t col = dynamicBoneColliderCreate(holder, 0, 0, 0, 0, 100, 0, 50, 1);
    ASSERT_NE(col, 0u);
    // A non-finite point or an unknown entity yields id 0 instead of a collider.
    EXPECT_EQ(dynamicBoneColliderCreate(holder, 0, 0, NAN, 0, 0, 0, 1, 0), 0u);
    EXPECT_EQ(dynamicBoneColliderCreate(987654, 0, 0, 0, 0, 0, 0, 1, 0), 0u);
    const uint32_t ids[1] = {col};
    dynamicBoneSetColliders(id, ids, 1);
    // Listing the collider is not enough: its world data is gathered during a pass.
    gl::updateDynamicBones(1 / 60.0f);
    ASSERT_EQ(rec.colliderData.size(), 8u);
    // The second point is 2 + 100 * 0.01 = 3 in y, the radius is 50 * 0.01 = 0.5, and the last
    // value passes through unscaled.
    const float expect[8] = {1, 2, 3, 1, 3, 3, 0.5f, 1};
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(rec.colliderData[size_t(k)], expect[k], 1e-5f) << k;
    // A destroyed collider stays listed and is simply not found.
    dynamicBoneColliderDestroy(col);
    // The data is gathered anew in the pass, so the destroyed collider drops out of it while its
    // id stays in the list.
    gl::updateDynamicBones(1 / 60.0f);
    EXPECT_EQ(rec.colliderIds.size(), 1u);
    EXPECT_TRUE(rec.colliderData.empty());

    // A ground-following floor without a physics world is off: the chain falls past y = -0.3.
    auto slack = blob(3, 7, {0.02f, 0, 0.1f, 9.8f, 0, 0, 0});
    const auto side = makeChain(3);
    // Lays the chain out sideways, level with its anchor, so that reaching y = -0.3 takes a real
    // fall. With stiffness 0 in the slack blob, the pose does not hold it up.
    setPosition(side[1], 0.25f, 0, 0);
    setPosition(side[2], 0.25f, 0, 0);
    const uint32_t ground = dynamicBoneCreate(0, side.data(), 3, slack.data(), uint32_t(slack.size()), nullptr, 0);
    dynamicBoneSetFloor(ground, 2, 0, 0, 0, 0, 1, 0);
    for (int f = 0; f < 60; ++f) gl::updateDynamicBones(1 / 60.0f);
    float p[12];
    EXPECT_EQ(dynamicBoneParticles(ground, p, 4), 4);
    // Index 10 is the y of the fourth particle, 3 * 3 + 1, at the end of the chain.
    EXPECT_LT(p[10], -0.3f);
}

TEST_F(DynBones, AnimatedBonesPickedUpAndLodFreezes) {
    const auto bones = makeChain(3);
    // Stride 9 pads each bone with two zeros, showing that 7 is a minimum and not the only stride
    // accepted.
    auto stiff = blob(3, 9, {0.02f, 1, 0, 9.8f, 0, 0, 0});
    const uint32_t owner = createEntity();
    // The owner is a separate entity outside the bones' hierarchy. It decides the chain's level of
    // detail and its lifetime, but does not move it.
    const uint32_t id = dynamicBoneCreate(owner, bones.data(), 3, stiff.data(), uint32_t(stiff.size()), nullptr, 0);
    ASSERT_NE(id, 0u);
    // The chain has to have written its bones first, so that the rotation set next is a change
    // from outside.
    for (int f = 0; f < 3; ++f) gl::updateDynamicBones(1 / 60.0f);
    // Something else (an animator) turns bone 1: the next pass reads it, and at stiffness 1 the
    // written bone keeps the new rotation.
    const glm::quat q = glm::angleAxis(0.6f, glm::vec3(0, 0, 1));
    setQuaternion(bones[1], q.x, q.y, q.z, q.w);
    const auto turned = gltest::local(bones[1]);
    gl::updateDynamicBones(1 / 60.0f);
    gltest::expectNear(gltest::local(bones[1]), turned, 1e-4f);

    // Owners above level 2 freeze their chains: bones keep their last written pose.
    gl::lodSetAnimLevel(owner, 3);
    // Moving the anchor gives a running chain something to react to; without it, unchanged
    // particles would prove little about the freeze.
    setPosition(anchor, 5, 0, 0);
    const auto frozen = gltest::local(bones[2]);
    float before[12], after[12];
    dynamicBoneParticles(id, before, 4);
    gl::updateDynamicBones(1 / 60.0f);
    dynamicBoneParticles(id, after, 4);
    // Compared bit by bit, since a skipped pass must not touch the particles at all.
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    gltest::expectNear(gltest::local(bones[2]), frozen, 0.0f);
    gl::lodSetAnimLevel(owner, 2);
    gl::updateDynamicBones(1 / 60.0f);
    dynamicBoneParticles(id, after, 4);
    // Still compared with the particles from before the freeze: at level 2 the chain runs again
    // and meets the anchor's move.
    EXPECT_NE(std::memcmp(before, after, sizeof before), 0);
    gl::lodSetAnimLevel(owner, 0);

    // The chain dies with its owner.
    destroyEntity(owner);
    // A count of 0 means that the chain is no longer known.
    EXPECT_EQ(dynamicBoneParticles(id, after, 4), 0);
    EXPECT_TRUE(gl::module().dynRecs.empty());
}

TEST_F(DynBones, MotionCaptureArmsUnderTheirAnimation) {
    const bvhtake::Bvh bvh = bvhtake::readBvh(bvhtake::kTake0101);
    ASSERT_EQ(bvh.joints.size(), 31u);
    // A missing name records a failure and returns joint 0, so the test goes on with a valid index
    // instead of reading past the joints.
    auto index = [&](const char* name) {
        for (size_t i = 0; i < bvh.joints.size(); ++i) {
            if (bvh.joints[i].name == name) return i;
        }
        ADD_FAILURE() << name;
        return size_t(0);
    };
    const char* arms[2][5] = {{"LeftShoulder", "LeftArm", "LeftForeArm", "LeftHand", "LeftFingerBase"},
                              {"RightShoulder", "RightArm", "RightForeArm", "RightHand", "RightFingerBase"}};
    // The two runs check opposite things: at stiffness 1 the chain must reproduce the animation,
    // at 0.1 it must visibly leave it.
    for (float stiffness : {1.0f, 0.1f}) {
        SCOPED_TRACE(stiffness);
        // Drops what the previous round left, so its animator and chains do not run along in this
        // one.
        gl::destroyAnimationResources();
        const std::vector<uint32_t> entities = bvhtake::makeEntities(bvh);
        const uint32_t set = bvhtake::makeClip(bvh);
        const uint32_t a = animatorCreate(entities[0]);
        ASSERT_EQ(animatorBind(a, set, 0, 0), 0);
        animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
        auto b = blob(5, 7, {0.5f, stiffness, 0.1f, 9.8f, 0, 0, 0});
        b[3 + 7] = 100.0f;  // teleport distance in the take's units
        std::vector<std::vector<uint32_t>> chains;
        for (const auto& arm : arms) {
            std::vector<uint32_t> bones;
            for (const char* name : arm) bones.push_back(entities[index(name)]);
            ASSERT_NE(dynamicBoneCreate(entities[0], bones.data(), 5, b.data(), uint32_t(b.size()), nullptr, 0), 0u);
            chains.push_back(bones);
        }
        double worstPose = 0.0, worstLength = 0.0;
        bool finite = true;
        // 480 passes at 1/60 s cover 8 s of the take.
        for (int f = 0; f < 480; ++f) {
            // The order matters. The animators write the pose, the loop below records it, and the
            // chains then overwrite the same bones. Recording after the chains had run would
            // compare their result with itself.
            evaluateAnimators(1 / 60.0f);
            std::vector<glm::vec3> animated;
            std::vector<float> lengths;
            for (const auto& bones : chains) {
                for (size_t i = 0; i < bones.size(); ++i) {
                    const auto p = gltest::position(bones[i]);
                    animated.emplace_back(p[0], p[1], p[2]);
                    const auto l = gltest::local(bones[i]);
                    // Elements 12 to 14 are the local translation, so this is the bone's distance
                    // from its parent in the animated pose.
                    lengths.push_back(glm::length(glm::vec3(l[12], l[13], l[14])));
                }
            }
            gl::updateDynamicBones(1 / 60.0f);
            // Counts through animated and lengths in the order they were filled, chain by chain
            // and bone by bone, 10 entries a pass.
            size_t k = 0;
            for (const auto& bones : chains) {
                for (size_t i = 0; i < bones.size(); ++i, ++k) {
                    const auto p = gltest::position(bones[i]);
                    const glm::vec3 now(p[0], p[1], p[2]);
                    // One NaN or infinity makes the sum non-finite. It needs its own flag because
                    // std::max(worst, NaN) returns worst, which would hide a broken position from
                    // the two maxima.
                    finite = finite && std::isfinite(now.x + now.y + now.z);
                    worstPose = std::max(worstPose, double(glm::length(now - animated[k])));
                    // The first bone has no earlier bone in its chain to measure from.
                    if (i > 0) {
                        const auto q = gltest::position(bones[i - 1]);
                        const float len = glm::length(now - glm::vec3(q[0], q[1], q[2]));
                        worstLength = std::max(worstLength, double(std::abs(len - lengths[k])));
                    }
                }
            }
        }
        EXPECT_TRUE(finite);
        // Holds for both stiffness values: however far the arms swing, the bones may turn but not
        // stretch.
        EXPECT_LT(worstLength, 1e-3);
        if (stiffness == 1.0f) {
            EXPECT_LT(worstPose, 1e-4);
        } else {
            EXPECT_GT(worstPose, 0.01);  // it really swings
        }
        RecordProperty(stiffness == 1.0f ? "worstPoseStiff" : "worstPoseLoose", std::to_string(worstPose));
    }
}
