// Finite but huge numbers that Bullet's float arithmetic cannot hold are refused with one line
// naming the call, and change nothing: no NaN reaches the body or anything it touches.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "physics_fixture.h"

using namespace phys_test;

namespace {

// Every pose the world holds for awake bodies is finite.
bool allFinite() {
    const int n = cphysPullBodies(1);
    const float* poses = cphysPulledPoses();
    for (int i = 0; i < 10 * n; ++i) {
        if (!std::isfinite(poses[i])) return false;
    }
    return true;
}

struct Call {
    const char* what;
    const char* fn;  // the call the line names; null when the value is accepted
    std::function<void(uint32_t box, uint32_t field)> call;
};

}  // namespace

TEST_F(PhysicsTest, HugeValuesAreRefusedWithOneLine) {
    std::vector<float> flat(256, 0.0f), huge(256, 0.0f), tiny(4, 0.0f);
    huge[5] = 3e38f;
    const float big = 1e30f, max = 3.4e38f;
    const Call calls[] = {
        {"rotation 1e30", "cphysBodySetRotation", [&](uint32_t b, uint32_t) { cphysBodySetRotation(b, big, 0, 0, 1); }},
        {"rotation of largest floats", "cphysBodySetRotation", [&](uint32_t b, uint32_t) { cphysBodySetRotation(b, max, max, max, max); }},
        {"rotation 1e18 normalises", nullptr, [&](uint32_t b, uint32_t) { cphysBodySetRotation(b, 0, 0, 0, 1e18f); }},
        {"velocity 1e30", "cphysBodySetLinearVelocity", [&](uint32_t b, uint32_t) { cphysBodySetLinearVelocity(b, big, 0, 0); }},
        {"velocity 3.4e38", "cphysBodySetLinearVelocity", [&](uint32_t b, uint32_t) { cphysBodySetLinearVelocity(b, 0, -max, 0); }},
        {"velocity at the bound is capped", nullptr, [&](uint32_t b, uint32_t) { cphysBodySetLinearVelocity(b, 0, 0, 1e6f); }},
        {"spin 1e7", "cphysBodySetAngularVelocity", [&](uint32_t b, uint32_t) { cphysBodySetAngularVelocity(b, 0, 1e7f, 0); }},
        {"impulse 1e30", "cphysBodyApplyImpulse", [&](uint32_t b, uint32_t) { cphysBodyApplyImpulse(b, 0, big, 0); }},
        {"impulse 2e8 on 125 kg", "cphysBodyApplyImpulse", [&](uint32_t b, uint32_t) { cphysBodyApplyImpulse(b, 2e8f, 0, 0); }},
        {"impulse 1e8 on 125 kg", nullptr, [&](uint32_t b, uint32_t) { cphysBodyApplyImpulse(b, 1e8f, 0, 0); }},
        {"impulse at a far point", "cphysBodyApplyImpulseAt", [&](uint32_t b, uint32_t) { cphysBodyApplyImpulseAt(b, 0, 1, 0, big, 0, 0); }},
        {"impulse spinning past the bound", "cphysBodyApplyImpulseAt", [&](uint32_t b, uint32_t) { cphysBodyApplyImpulseAt(b, 0, 1e8f, 0, 1e5f, 0, 0); }},
        {"position 1e30", "cphysBodySetPosition", [&](uint32_t b, uint32_t) { cphysBodySetPosition(b, 0, big, 0); }},
        {"position 2e6", "cphysBodySetPosition", [&](uint32_t b, uint32_t) { cphysBodySetPosition(b, 2e6f, 0, 0); }},
        {"created at 1e30", "cphysBodyCreate", [&](uint32_t, uint32_t) {
             const float pose[10] = {0, big, 0, 0, 0, 0, 1, 1, 1, 1};
             cphysBodyCreate(90, cphysShapeBox(1, 1, 1), CPHYS_DYNAMIC, 0, 0, 0, 1, pose);
         }},
        {"created turned by 1e30", "cphysBodyCreate", [&](uint32_t, uint32_t) {
             const float pose[10] = {0, 5, 0, big, 0, 0, 1, 1, 1, 1};
             cphysBodyCreate(91, cphysShapeBox(1, 1, 1), CPHYS_DYNAMIC, 0, 0, 0, 1, pose);
         }},
        {"dynamic sphere of radius 1e6", "cphysBodyCreate", [&](uint32_t, uint32_t) {
             const auto pose = poseAt(0, 0, 100);
             cphysBodyCreate(92, cphysShapeSphere(1e6f), CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
         }},
        {"dynamic body of 2e7 kg", "cphysBodyCreate", [&](uint32_t, uint32_t) {
             const auto pose = poseAt(5, 0.5f, 0);
             cphysBodyCreate(93, cphysShapeSphere(0.5f), CPHYS_DYNAMIC, 2e7f, 0, 0, 1, pose.data());
         }},
        {"sphere radius 2e6", "cphysShapeSphere", [&](uint32_t, uint32_t) { cphysShapeSphere(2e6f); }},
        {"box 1e30", "cphysShapeBox", [&](uint32_t, uint32_t) { cphysShapeBox(big, 1, 1); }},
        {"box scaled by 1e30", "cphysShapeScaled", [&](uint32_t, uint32_t) { cphysShapeScaled(cphysShapeBox(1, 1, 1), big, 1, 1); }},
        {"mesh corner at 1e30", "cphysShapeMesh", [&](uint32_t, uint32_t) {
             const float v[] = {0, 0, 0, big, 0, 0, 0, 0, 1};
             const uint32_t i[] = {0, 1, 2};
             cphysShapeMesh(v, 3, i, 3, 0, 1, 1, 1);
         }},
        {"field of cell 1e30", "cphysShapeHeightField", [&](uint32_t, uint32_t) {
             cphysShapeHeightField(flat.data(), 256, 16, 16, nullptr, 0, big, 1, 1, 1);
         }},
        {"field height 3e38", "cphysShapeHeightField", [&](uint32_t, uint32_t) {
             cphysShapeHeightField(huge.data(), 256, 16, 16, nullptr, 0, 1, 1, 1, 1);
         }},
        {"rewrite height 3e38", "cphysShapeUpdateHeightField", [&](uint32_t, uint32_t f) {
             cphysShapeUpdateHeightField(f, huge.data(), 256, 16, 16, 0, 0, 16, 16, nullptr, 0);
         }},
        {"rewrite from x0 0xFFFFFFF0, width 0xFFFFFFFF", "cphysShapeUpdateHeightField", [&](uint32_t, uint32_t f) {
             cphysShapeUpdateHeightField(f, flat.data(), 256, 16, 16, 0xFFFFFFF0u, 0, 0xFFFFFFFFu, 16, nullptr, 0);
         }},
        {"rewrite of depth 0xFFFFFFFF", "cphysShapeUpdateHeightField", [&](uint32_t, uint32_t f) {
             cphysShapeUpdateHeightField(f, flat.data(), 256, 16, 16, 0, 1, 16, 0xFFFFFFFFu, nullptr, 0);
         }},
        {"rewrite of 16 x 16 from a 2 x 2 grid", "cphysShapeUpdateHeightField", [&](uint32_t, uint32_t f) {
             cphysShapeUpdateHeightField(f, tiny.data(), 4, 2, 2, 0, 0, 16, 16, nullptr, 0);
         }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        resetAll();
        cphysInit();
        // A 125 kg box resting on a height field, another dynamic box resting on it.
        const uint32_t field = cphysShapeHeightField(flat.data(), 256, 16, 16, nullptr, 0, 1, 1, 1, 1);
        const auto corner = poseAt(-8, 0, -8), low = poseAt(0, 0.25f, 0), high = poseAt(0, 0.75f, 0);
        cphysBodyCreate(1, field, CPHYS_STATIC, 0, 0, 0, 1, corner.data());
        const uint32_t box = cphysBodyCreate(2, cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 0, 0, 0, 1, low.data());
        const uint32_t onTop = cphysBodyCreate(3, cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 0, 0, 0, 1, high.data());
        ASSERT_NE(onTop, 0u);
        runSteps(30);
        errors.clear();
        c.call(box, field);
        if (c.fn) {
            EXPECT_EQ(errors.size(), 1u);
            EXPECT_NE(errors.empty() ? std::string::npos : errors[0].find(c.fn), std::string::npos);
        } else {
            EXPECT_TRUE(errors.empty());
        }
        int nanAt = -1;
        for (int i = 0; i < 60 && nanAt < 0; ++i) {
            runSteps(1);
            if (!allFinite()) nanAt = i;
        }
        EXPECT_EQ(nanAt, -1) << "a pose turned non-finite at this step";
        if (c.fn) {
            // Refused: the two boxes still rest on the field.
            float hit[CPHYS_HIT_FLOATS] = {};
            EXPECT_EQ(cphysRaycast(hit, 0, 5, 0, 0, -1, 0, 10), 3u);
            EXPECT_NEAR(hit[1], 1.0f, 0.01f);
        }
    }
}
