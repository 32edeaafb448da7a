// Feet and toes of a real motion-capture skeleton (Debian's assimp-testmodels), found by name and
// hierarchy, and named explicitly.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include "bvh_take.h"

#include <string>
#include <vector>

// Builds an animator from the take's hierarchy and offsets alone, then checks that each detected
// foot has the expected toe, knee and hip by walking up the take's own parent indices.
TEST(RigAnalysisBvh, TakeSkeletonFeetAndLegChains) {
    const bvhtake::Bvh bvh = bvhtake::readBvh(bvhtake::kTake0101);
    ASSERT_EQ(bvh.joints.size(), 31u);
    std::vector<int32_t> parents;
    std::string names;
    std::vector<float> rest;
    auto indexOf = [&](const char* name) {
        for (size_t i = 0; i < bvh.joints.size(); ++i)
            if (bvh.joints[i].name == name) return int32_t(i);
        return -1;
    };
    for (const bvhtake::BvhJoint& j : bvh.joints) {
        parents.push_back(j.parent);
        // Newlines go between names only, so the nth name belongs to the nth parent and the nth
        // rest record.
        names += (names.empty() ? "" : "\n") + j.name;
        const float s = 0.056444f;
        // Ten floats per joint: the scaled offset, an identity quaternion with w last, and unit
        // scale.
        rest.insert(rest.end(), {float(j.offset.x) * s, float(j.offset.y) * s, float(j.offset.z) * s,
                                 0, 0, 0, 1, 1, 1, 1});
    }
    // Joints go in with the take's order, so the indices the animator returns compare directly
    // with indexOf.
    const uint32_t id = canimAnimatorCreate(uint32_t(parents.size()), parents.data(),
                                            names.c_str(), rest.data(), nullptr, 0);
    ASSERT_NE(id, 0u);
    const struct {
        const char *foot, *toe, *knee, *hip;
    } sides[] = {{"LeftFoot", "LeftToeBase", "LeftLeg", "LeftUpLeg"},
                 {"RightFoot", "RightToeBase", "RightLeg", "RightUpLeg"}};
    for (uint32_t side = 0; side < 2; ++side) {
        const int32_t foot = canimAnimatorFootJoint(id, side, 0);
        EXPECT_EQ(foot, indexOf(sides[side].foot)) << side;
        EXPECT_EQ(canimAnimatorFootJoint(id, side, 1), indexOf(sides[side].toe)) << side;
        // Fatal because foot indexes the joint list next, and -1 cast to size_t would run far past
        // its end.
        ASSERT_GE(foot, 0);
        const int32_t knee = bvh.joints[size_t(foot)].parent;
        EXPECT_EQ(knee, indexOf(sides[side].knee)) << side;
        EXPECT_EQ(bvh.joints[size_t(knee)].parent, indexOf(sides[side].hip)) << side;
    }

    // Named feet swap the sides until automatic classification is asked for again.
    canimAnimatorSetFeet(id, "RightFoot\nRightToeBase", "LeftFoot");
    EXPECT_EQ(canimAnimatorFootJoint(id, 0, 1), indexOf("RightToeBase"));
    EXPECT_EQ(canimAnimatorFootJoint(id, 1, 0), indexOf("LeftFoot"));
    // The second list named a foot without a toe, so side 1 reports -1 rather than a detected toe.
    EXPECT_EQ(canimAnimatorFootJoint(id, 1, 1), -1);
    canimAnimatorSetFeet(id, nullptr, nullptr);
    EXPECT_EQ(canimAnimatorFootJoint(id, 1, 1), indexOf("RightToeBase"));
    // A plain TEST has no fixture teardown, so the animator is released here.
    EXPECT_EQ(canimAnimatorDestroy(id), 1u);
}
