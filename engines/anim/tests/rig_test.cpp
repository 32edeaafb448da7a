// Rig filling, name tables and joint lookup.
#include <gtest/gtest.h>

#include "clip_model.h"

using namespace canim;

namespace {

// Checks how a flat joint list becomes a Rig with parents, scopes and name tables, and how joints
// are then looked up in it. makeRig feeds fillRig newline-separated names and an all-zero rest
// pose of ten floats per joint, as the tests look at names and hierarchy only. An empty skin list
// is passed as null; otherwise it needs one entry per joint.
Rig makeRig(std::vector<int32_t> parents, const char* names, std::vector<uint8_t> skin = {}) {
    Rig rig;
    std::vector<float> rest(parents.size() * 10, 0.0f);
    fillRig(rig, uint32_t(parents.size()), parents.data(), names, rest.data(),
            skin.empty() ? nullptr : skin.data());
    return rig;
}

}  // namespace

TEST(Rig, FillsParentsNamesAndScopes) {
    // Parent 5 lies outside the four joints, so joint 2 is expected to become a root. A scope
    // joins the ancestors' names with slashes and leaves out the joint itself.
    const Rig rig = makeRig({-1, 0, 5, 1}, "Hips\nSpine\n\nChest");
    const int32_t parents[] = {-1, 0, -1, 1};
    const char* scopes[] = {"", "Hips", "", "Hips/Spine"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.joints[i].parent, parents[i]) << i;
        EXPECT_EQ(rig.joints[i].scope, scopes[i]) << i;
    }
    EXPECT_EQ(rig.joints[2].name, "");
    EXPECT_EQ(rig.byName.size(), 3u);  // empty names enter no table

    const Rig shortNames = makeRig({-1, 0, 1}, "Hips\nSpine");
    EXPECT_EQ(shortNames.joints[2].name, "");
}

TEST(Rig, SkinnedJointTakesOverAName) {
    struct Case { std::vector<uint8_t> skin; int32_t want; uint32_t shadowed; };
    // The first joint keeps the name unless it is unskinned and the second is skinned; only that
    // takeover counts as shadowed.
    const Case cases[] = {{{0, 0}, 0, 0}, {{1, 1}, 0, 0}, {{0, 1}, 1, 1}, {{1, 0}, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.skin[0]) << int(c.skin[1]));
        const Rig rig = makeRig({-1, -1}, "Hand\nHand", c.skin);
        EXPECT_EQ(rig.byName.at("Hand"), c.want);
        EXPECT_EQ(rig.shadowedCount, c.shadowed);
        EXPECT_EQ(rig.allByName.at("Hand").size(), 2u);
    }
}

TEST(Rig, ShortBoneName) {
    const std::pair<const char*, const char*> cases[] = {
        {"Armature|Hips", "Hips"}, {"rig:Hips", "Hips"}, {"Hips:", ""}, {"Hips", "Hips"},
        {"a|b:c", "c"}};
    for (const auto& [name, want] : cases) EXPECT_EQ(shortBoneName(name), want) << name;
}

TEST(Rig, FindJointByScopeNameAndShortName) {
    // 0 root, 1 L, 2 L/Hand, 3 R, 4 R/Hand, 5 rig:Foot
    const Rig rig = makeRig({-1, 0, 1, 0, 3, 0}, "root\nL\nHand\nR\nHand\nrig:Foot", {0, 0, 0, 0, 1, 0});
    struct Case { const char* name; const char* scope; int32_t want; };
    // A matching scope beats skinning, so Hand under L gives the unskinned joint 2. Without a
    // match the lookup falls back to the name alone.
    const Case cases[] = {
        {"Hand", "root/L", 2},   {"Hand", "x/root/R", 4}, {"Hand", "L", 2},
        {"Hand", "", 4},         {"Hand", "nomatch", 4},  {"Foot", "", 5},  // skinned wins
        {"Other|Foot", "", 5},   {"Nope", "root", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " @ " << c.scope);
        EXPECT_EQ(findJoint(rig, c.name, c.scope), c.want);
    }
}
