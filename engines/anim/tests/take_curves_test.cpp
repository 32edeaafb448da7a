// A real motion-capture take (Debian's assimp-testmodels 01_01.bvh, turned into glTF at build
// time): poses against the file's own forward kinematics, contacts of the take and its mirrors,
// knee calibration and the centre of mass.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "animator.h"
#include "module.h"
#include "rig_analysis.h"

namespace {

// An unreadable path gives an empty vector instead of an error, so the caller has to check for
// emptiness, as SetUp does.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// An animator over a clip set's rig with its first clip bound to slot 0.
uint32_t animatorOver(uint32_t set) {
    // The lookup result is dereferenced unchecked, so the set must exist; SetUp asserts a non-zero
    // handle before calling.
    const canim::Rig& rig = canim::findSet(set)->rig;
    std::vector<int32_t> parents;
    std::string names;
    std::vector<float> rest;
    for (const canim::Joint& j : rig.joints) {
        parents.push_back(j.parent);
        names += (names.empty() ? "" : "\n") + j.name;
        // Ten floats per joint, in this order: translation, rotation as x, y, z, w, then scale.
        rest.insert(rest.end(), {j.restT.x, j.restT.y, j.restT.z, j.restR.x, j.restR.y, j.restR.z, j.restR.w,
                                 j.restS.x, j.restS.y, j.restS.z});
    }
    const uint32_t id = canimAnimatorCreate(uint32_t(parents.size()), parents.data(), names.c_str(), rest.data(), nullptr, 0);
    canimAnimatorBind(id, set, 0, 0);
    return id;
}

// Asks twice: a null buffer first to learn the count, then a buffer of eight floats per contact.
// Three contacts, for example, give 24 floats, and callers step through them by 8.
std::vector<float> contacts(uint32_t id, size_t slot) {
    const uint32_t n = canimAnimatorSlotContacts(id, uint32_t(slot), nullptr, 0);
    std::vector<float> out(size_t(n) * 8);
    canimAnimatorSlotContacts(id, uint32_t(slot), out.data(), n);
    return out;
}

// Loads the take afresh for each test. A failed assertion in SetUp skips the test body, so tests
// can use set and id unchecked, while TearDown still runs.
class Take : public testing::Test {
protected:
    void SetUp() override {
        const std::vector<uint8_t> bytes = readFile(TAKE_GLTF);
        ASSERT_FALSE(bytes.empty());
        set = canimClipsLoad(bytes.data(), bytes.size());
        ASSERT_NE(set, 0u);
        id = animatorOver(set);
        ASSERT_NE(id, 0u);
    }
    void TearDown() override { canimReset(); }
    uint32_t set = 0, id = 0;
};

}  // namespace

TEST_F(Take, PosesMatchTheFilesForwardKinematics) {
    std::ifstream in(TAKE_FK);
    int frame, joint;
    float t, x, y, z;
    size_t checked = 0;
    float worst = 0.0f;
    canim::ModelPose pose;
    float lastT = -1.0f;
    const canim::AnimatorState& a = *canim::findAnimator(id);
    // A missing or malformed file merely ends this loop early with worst still small, so the row
    // count checked below is what makes the test fail then.
    while (in >> frame >> t >> joint >> x >> y >> z) {
        // Rows sharing a time reuse one pose, so the skeleton is evaluated again only when t
        // changes. Starting lastT at -1 makes a first row at time 0 evaluate too.
        if (t != lastT) canim::clipPoseAt(a, 0, t, pose);
        lastT = t;
        ASSERT_LT(size_t(joint), pose.positions.size());
        worst = std::max(worst, glm::length(pose.positions[size_t(joint)] - canim::float3(x, y, z)));
        ++checked;
    }
    EXPECT_EQ(checked, 4u * 31u);
    EXPECT_LT(worst, 1e-3f);
}

TEST_F(Take, ContactsKneesAndBodyOfTheTakeAndItsMirrors) {
    const std::vector<float> take = contacts(id, 0);
    float info[4];
    ASSERT_EQ(canimAnimatorSlotCurveInfo(id, 0, info), 1);
    const float duration = canim::findAnimator(id)->slots[0].duration();
    const float dt = info[0];
    size_t perSide[2] = {0, 0};
    float lastFrom[2] = {-1.0f, -1.0f};
    // In each record, element 0 is the side, 1 and 2 are the start and end, and 6 and 7 bound the
    // still window, which is negative when there is none.
    for (size_t k = 0; k < take.size(); k += 8) {
        const int kind = int(take[k]);
        ASSERT_TRUE(kind == 0 || kind == 1);
        ++perSide[kind];
        EXPECT_GT(take[k + 1], lastFrom[kind]);  // ordered
        lastFrom[kind] = take[k + 1];
        EXPECT_GE(take[k + 1], 0.0f);
        EXPECT_LE(take[k + 2], duration);
        if (take[k + 6] >= 0.0f) {
            EXPECT_GE(take[k + 6], take[k + 1]);
            EXPECT_LE(take[k + 7], take[k + 2]);
        }
    }
    EXPECT_GE(perSide[0], 3u);
    EXPECT_GE(perSide[1], 3u);

    // Mirrored once, each foot steps about as often as the other; mirrored twice, the take's own
    // contacts come back.
    const uint32_t once = canimClipsMirror(set, 0);
    const uint32_t twice = canimClipsMirror(once, 0);
    ASSERT_NE(twice, 0u);
    // Bind returns the new slot's index, and the contact queries below rely on the mirrors being
    // in slots 1 and 2.
    ASSERT_EQ(canimAnimatorBind(id, once, 0, 1), 1u);
    ASSERT_EQ(canimAnimatorBind(id, twice, 0, 1), 2u);
    const std::vector<float> mirrored = contacts(id, 1), back = contacts(id, 2);
    size_t mirroredSide[2] = {0, 0};
    for (size_t k = 0; k < mirrored.size(); k += 8) ++mirroredSide[size_t(mirrored[k])];
    EXPECT_LE(std::abs(int(mirroredSide[0]) - int(mirroredSide[1])), 1);
    ASSERT_EQ(back.size(), take.size());
    // Contacts are compared index by index, which needs the equal sizes asserted above. Times may
    // differ by one curve sample, plus 1 % for rounding.
    for (size_t k = 0; k < take.size(); k += 8) {
        EXPECT_EQ(back[k], take[k]);
        EXPECT_NEAR(back[k + 1], take[k + 1], dt * 1.01f) << k / 8;
        EXPECT_NEAR(back[k + 2], take[k + 2], dt * 1.01f) << k / 8;
    }

    float knee[8];
    EXPECT_EQ(canimAnimatorKneeAxis(id, 0, knee), 1);
    EXPECT_EQ(canimAnimatorKneeAxis(id, 1, knee), 1);
    // Reads the slot's stored curves directly, relying on the queries above to have filled them.
    // The reference is taken after the last bind, since adding a slot may move the others.
    const canim::SlotCurves& c = canim::findAnimator(id)->slots[0].curves;
    ASSERT_FALSE(c.com.empty());
    for (const canim::float3& p : c.com) {
        EXPECT_GT(p.y, 0.5f);
        EXPECT_LT(p.y, 1.4f);
    }
}
