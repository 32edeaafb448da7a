// The pick ray and the ground probe: filters, hierarchy, hit records.
#include <cmath>
#include <cstring>
#include <limits>

#include "physics_fixture.h"

using namespace phys_test;

namespace {

// Entity 20 is the parent of 21, which is the parent of 22.
uint32_t parentOf(uint32_t e) { return e == 21 ? 20 : e == 22 ? 21 : 0; }
// A lookup with a cycle.
uint32_t loop(uint32_t e) { return e == 30 ? 31 : e == 31 ? 30 : 0; }

}  // namespace

TEST_F(PhysicsTest, PickRayAndGroundProbeFilters) {
    addGround(1);  // top at y = 0
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    const auto at = [](float x) { return poseAt(x, 2, 0); };
    const auto p0 = at(0), p3 = at(3), p6 = at(6), p9 = at(9), p12 = at(12), p15 = at(15);
    const uint32_t hidden = cphysBodyCreate(2, box, CPHYS_STATIC, 0, 0, 0, 0, p0.data());  // not pickable
    cphysBodyCreate(3, box, CPHYS_STATIC, 0, 0, 1, 1, p3.data());   // query-only
    cphysBodyCreate(4, box, CPHYS_STATIC, 0, 1, 0, 1, p6.data());   // sensor
    cphysBodyCreate(22, box, CPHYS_KINEMATIC, 0, 0, 0, 1, p9.data());  // child of 21, grandchild of 20
    cphysBodyCreate(30, box, CPHYS_STATIC, 0, 0, 0, 1, p12.data());
    const uint32_t unpicked = cphysBodyCreate(5, box, CPHYS_STATIC, 0, 0, 0, 1, p15.data());
    cphysBodySetPickable(unpicked, 0);
    cphysSetParentLookup(parentOf);

    struct Case {
        const char* what;
        float x;
        uint32_t prober;
        uint32_t pick;   // entity the pick ray returns
        uint32_t probe;  // entity the probe reports (ground 1 when it passes)
    };
    const Case cases[] = {
        {"not pickable: the ray passes, the probe stops", 0, 0, 1, 2},
        {"query-only: the ray stops, the probe passes", 3, 0, 3, 1},
        {"sensor: the ray stops, the probe passes", 6, 0, 4, 1},
        {"prober 0 hits the child's body", 9, 0, 22, 22},
        {"the grandparent's probe passes it", 9, 20, 22, 1},
        {"the body's own probe passes it", 9, 22, 22, 1},
        {"a sibling's probe stops", 9, 7, 22, 22},
        {"a lookup cycle ends the walk", 12, 7, 30, 30},
        {"pickable cleared later", 15, 0, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cphysSetParentLookup(c.x == 12 ? loop : parentOf);
        float pick[CPHYS_HIT_FLOATS], probe[CPHYS_HIT_FLOATS];
        EXPECT_EQ(cphysRaycast(pick, c.x, 10, 0, 0, -1, 0, 20), c.pick);
        ASSERT_EQ(cphysProbeGround(c.prober, probe, c.x, 10, 0, c.x, -10, 0), 1);
        EXPECT_EQ(cphysHitEntity(probe), c.probe);
        EXPECT_NEAR(probe[1], c.probe == 1 ? 0.0f : 2.5f, 1e-4f);
        EXPECT_NEAR(probe[4], 1.0f, 1e-5f);
    }
    cphysBodySetPickable(hidden, 1);
    EXPECT_EQ(cphysRaycast(nullptr, 0, 10, 0, 0, -1, 0, 20), 2u);
}

TEST_F(PhysicsTest, HitRecords) {
    const uint32_t ball = cphysShapeSphere(1);
    const auto pose = poseAt(0, 0, 0);
    cphysBodyCreate(7, ball, CPHYS_STATIC, 0, 0, 0, 1, pose.data());
    float hit[CPHYS_HIT_FLOATS];
    // From x = -5 along +X: the sphere's surface at x = -1, fraction 4 / maxDistance.
    ASSERT_EQ(cphysRaycast(hit, -5, 0, 0, 1, 0, 0, 10), 7u);
    EXPECT_NEAR(hit[0], -1.0f, 1e-5f);
    EXPECT_NEAR(hit[3], -1.0f, 1e-5f);
    EXPECT_NEAR(hit[6], 0.4f, 1e-6f);
    ASSERT_EQ(cphysRaycast(hit, -5, 0, 0, 1, 0, 0, 20), 7u);
    EXPECT_NEAR(hit[6], 0.2f, 1e-6f) << "twice the reach, half the fraction";

    // A ray ending short of the body, empty or non-finite rays: no hit, the record untouched.
    float untouched[CPHYS_HIT_FLOATS];
    std::memcpy(untouched, hit, sizeof hit);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(cphysRaycast(hit, -5, 0, 0, 1, 0, 0, 3.9f), 0u);
    EXPECT_EQ(cphysRaycast(hit, -5, 0, 0, 1, 0, 0, 0), 0u);
    EXPECT_EQ(cphysRaycast(hit, -5, 0, nan, 1, 0, 0, 10), 0u);
    EXPECT_EQ(cphysProbeGround(0, hit, 0, 5, 0, 0, 5, 0), 0);
    EXPECT_EQ(cphysProbeGround(0, hit, 0, 5, 0, nan, -5, 0), 0);
    EXPECT_EQ(takeErrors(), 2u);
    EXPECT_EQ(std::memcmp(hit, untouched, sizeof hit), 0);

    // The probe's slot 6 carries the entity id exactly, also above 2^24.
    const uint32_t big = 0x89ABCDEFu;
    const auto below = poseAt(0, -10, 0);
    cphysBodyCreate(big, ball, CPHYS_STATIC, 0, 0, 0, 1, below.data());
    ASSERT_EQ(cphysProbeGround(0, hit, 0, -5, 0, 0, -20, 0), 1);
    EXPECT_EQ(cphysHitEntity(hit), big);
    EXPECT_NEAR(hit[1], -9.0f, 1e-5f);

    cphysShutdown();
    EXPECT_EQ(cphysProbeGround(0, hit, 0, 5, 0, 0, -5, 0), -1);
    EXPECT_EQ(cphysRaycast(hit, -5, 0, 0, 1, 0, 0, 10), 0u);
}
