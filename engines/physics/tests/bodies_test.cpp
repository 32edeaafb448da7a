// Body creation rules, setters, removal and stale ids.
#include <algorithm>
#include <cmath>
#include <limits>

#include "module.h"
#include "physics_fixture.h"

using namespace phys_test;

namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

uint32_t triangleMesh() {
    const float v[] = {-5, 0, -5, 5, 0, -5, 0, 0, 5};
    const uint32_t i[] = {0, 2, 1};
    return cphysShapeMesh(v, 3, i, 3, 0, 1, 1, 1);
}

}  // namespace

TEST_F(PhysicsTest, CreationRules) {
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    const uint32_t mesh = triangleMesh();
    const auto ok = poseAt(0, 0, 0);
    auto with = [](int index, float value) {
        auto p = poseAt(0, 0, 0);
        p[index] = value;
        return p;
    };
    const auto nanPosition = with(1, kNan), infScale = with(8, kInf);
    struct Case {
        const char* what;
        uint32_t entity, shape;
        int motion;
        float mass;
        const float* pose;
        bool ok;
    };
    const Case cases[] = {
        {"dynamic box", 1, box, CPHYS_DYNAMIC, 0, ok.data(), true},
        {"kinematic mesh", 2, mesh, CPHYS_KINEMATIC, 0, ok.data(), true},
        {"dynamic mesh", 3, mesh, CPHYS_DYNAMIC, 1, ok.data(), false},
        {"entity 0", 0, box, CPHYS_STATIC, 0, ok.data(), false},
        {"no shape", 4, 9999, CPHYS_STATIC, 0, ok.data(), false},
        {"motion type 3", 5, box, 3, 0, ok.data(), false},
        {"NaN position", 6, box, CPHYS_STATIC, 0, nanPosition.data(), false},
        {"infinite scale", 7, box, CPHYS_STATIC, 0, infScale.data(), false},
        {"NaN mass", 8, box, CPHYS_DYNAMIC, kNan, ok.data(), false},
        {"no pose", 9, box, CPHYS_STATIC, 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cphysBodyCreate(c.entity, c.shape, c.motion, c.mass, 0, 0, 1, c.pose) != 0, c.ok);
        EXPECT_EQ(takeErrors(), c.ok ? 0u : 1u);
    }
    EXPECT_EQ(cphysBodyCount(), 3);
    EXPECT_EQ(cphysBodyMotionOf(2), CPHYS_KINEMATIC);
    EXPECT_EQ(cphysBodyMotionOf(3), -1);
}

TEST_F(PhysicsTest, RotationOfThePoseIsNormalised) {
    const uint32_t box = cphysShapeBox(1, 0.5f, 0.5f);  // long in X
    struct Case {
        float q[4];
        float expectTopAtX2;  // y of the top face seen by a ray at x = 2 (NaN: missed)
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0.5f},                      // identity
        {{0, 0, 0, 2}, 0.5f},                      // normalised to identity
        {{0, 0, 1.4142135f, 1.4142135f}, NAN},     // 90 degrees about Z: now long in Y
    };
    uint32_t entity = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(entity);
        cphysShutdown();
        cphysInit();
        const uint32_t shape = cphysShapeBox(1, 0.5f, 0.5f);
        const float pose[10] = {0, 0, 0, c.q[0], c.q[1], c.q[2], c.q[3], 1, 1, 1};
        ASSERT_NE(cphysBodyCreate(entity++, shape, CPHYS_STATIC, 0, 0, 0, 1, pose), 0u);
        float hit[CPHYS_HIT_FLOATS];
        const bool hitIt = cphysRaycast(hit, 0.9f, 5, 0, 0, -1, 0, 10) != 0;
        if (std::isnan(c.expectTopAtX2)) {
            EXPECT_FALSE(hitIt);
        } else {
            ASSERT_TRUE(hitIt);
            EXPECT_NEAR(hit[1], c.expectTopAtX2, 1e-5f);
        }
    }
    (void)box;
}

TEST_F(PhysicsTest, MassFromShapeOrGiven) {
    cphysConfigure(0, 0, 0, 0);
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);  // 1 cubic metre: 1000 kg
    struct Case { float mass, expectSpeed; };
    const Case cases[] = {{0, 10.0f / 1000.0f}, {5, 2.0f}};
    uint32_t entity = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mass);
        const auto pose = poseAt(10.0f * entity, 0, 0);
        const uint32_t b = cphysBodyCreate(entity++, box, CPHYS_DYNAMIC, c.mass, 0, 0, 1, pose.data());
        cphysBodyApplyImpulse(b, 10, 0, 0);
        float v[3];
        cphysBodyGetLinearVelocity(b, v);
        EXPECT_NEAR(v[0], c.expectSpeed, 1e-5f);
    }
}

TEST_F(PhysicsTest, SettersRefuseBadNumbersAndStaleIds) {
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    const auto pose = poseAt(0, 10, 0);
    const uint32_t b = cphysBodyCreate(1, box, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
    EXPECT_FLOAT_EQ(cphysBodyGetFriction(b), 0.6f);
    cphysBodySetFriction(b, kNan);
    EXPECT_FLOAT_EQ(cphysBodyGetFriction(b), 0.6f);
    cphysBodySetFriction(b, -1);
    EXPECT_EQ(cphysBodyGetFriction(b), 0.0f);
    EXPECT_EQ(takeErrors(), 2u);

    cphysBodySetLinearVelocity(b, 1, 2, 3);
    cphysBodyApplyImpulse(b, kInf, 0, 0);
    cphysBodyApplyImpulseAt(b, 1, 0, 0, kNan, 0, 0);
    cphysBodySetLinearVelocity(b, kNan, 0, 0);
    cphysBodySetAngularVelocity(b, 0, kInf, 0);
    cphysBodySetPosition(b, 0, kNan, 0);
    cphysBodySetRotation(b, kNan, 0, 0, 1);
    EXPECT_EQ(takeErrors(), 6u);
    float v[3];
    cphysBodyGetLinearVelocity(b, v);
    EXPECT_EQ(v[1], 2.0f);
    runSteps(1);
    ASSERT_EQ(cphysPullBodies(1), 1);
    EXPECT_TRUE(std::isfinite(cphysPulledPoses()[1])) << "the world steps on";

    // Too fast is capped at 500 m/s.
    cphysBodySetLinearVelocity(b, 0, 0, 1e6f);
    cphysBodyGetLinearVelocity(b, v);
    EXPECT_FLOAT_EQ(v[2], 500.0f);

    // A removed id stays refused after its slot is reused.
    cphysBodyRemove(b);
    const uint32_t again = cphysBodyCreate(2, box, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
    EXPECT_NE(again, b);
    cphysBodySetLinearVelocity(b, 9, 9, 9);
    cphysBodyGetLinearVelocity(b, v);
    EXPECT_EQ(v[0], 0.0f);
    cphysBodyGetLinearVelocity(again, v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(cphysBodyMotionOf(1), -1);
    EXPECT_EQ(cphysBodyCount(), 1);
}

TEST_F(PhysicsTest, RemoveOfAndSecondBodies) {
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    const auto a = poseAt(0, 0, 0), b = poseAt(3, 0, 0);
    const uint32_t first = cphysBodyCreate(5, box, CPHYS_STATIC, 0, 0, 0, 1, a.data());
    const uint32_t second = cphysBodyCreate(5, box, CPHYS_STATIC, 0, 0, 0, 1, b.data());
    EXPECT_EQ(cphysBodyCount(), 1) << "one record per entity";
    cphysBodyRemoveOf(5);
    EXPECT_EQ(cphysBodyCount(), 0);
    EXPECT_EQ(cphysRaycast(nullptr, 3, 5, 0, 0, -1, 0, 10), 0u) << "the entity's body is gone";
    EXPECT_EQ(cphysRaycast(nullptr, 0, 5, 0, 0, -1, 0, 10), 5u) << "the earlier one stays";
    cphysBodyRemove(first);
    EXPECT_EQ(cphysRaycast(nullptr, 0, 5, 0, 0, -1, 0, 10), 0u);
    cphysBodyRemove(second);  // already gone: nothing happens
    EXPECT_EQ(cphysBodyCount(), 0);
}

TEST_F(PhysicsTest, KinematicBodiesMoveByTheirVelocityAndCarryNothingAway) {
    cphysConfigure(0, 0, 0, 0);
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    const auto start = poseAt(0, 0, 0);
    const uint32_t k = cphysBodyCreate(1, box, CPHYS_KINEMATIC, 0, 0, 0, 1, start.data());
    cphysBodySetLinearVelocity(k, 0, 3, 0);
    cphysBodySetAngularVelocity(k, 0, 0, 0);
    runSteps(60);
    ASSERT_EQ(cphysPullBodies(1), 1);
    EXPECT_NEAR(cphysPulledPoses()[1], 3.0f, 1e-3f);
    float v[3];
    cphysBodyGetLinearVelocity(k, v);
    EXPECT_EQ(v[1], 3.0f);
    cphysBodyApplyImpulse(k, 0, 1000, 0);
    cphysBodyGetLinearVelocity(k, v);
    EXPECT_EQ(v[1], 3.0f) << "impulses do not move kinematic bodies";
}

namespace {

// A fresh world whose solver order draws from seed: a 4 m kinematic platform whose top is at 1 m
// and a 0.5 m box that has rested on it for half a second. Returns the platform; box is set.
uint32_t boxOnPlatform(unsigned seed, uint32_t& box) {
    phys::setSolverSeed(seed);
    cphysShutdown();
    cphysInit();
    addGround(1);
    const auto at = poseAt(0, 0.9f, 0), on = poseAt(0, 1.25f, 0);
    const uint32_t platform = cphysBodyCreate(2, cphysShapeBox(2, 0.1f, 2), CPHYS_KINEMATIC, 0, 0, 0, 1, at.data());
    box = cphysBodyCreate(3, cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 0, 0, 0, 1, on.data());
    runSteps(30);
    return platform;
}

}  // namespace

TEST_F(PhysicsTest, KinematicPlatformsCarryWhatRestsOnThemMovedEitherWay) {
    // A box resting on a kinematic platform that moves at 1 m/s along x for 3 s, by its velocity or
    // placed a step further each step, rides with it (within 5 %), whatever the solver's order
    // draws. Placed each step, the platform slid out from under the box.
    for (unsigned seed = 0; seed < 10; ++seed) {
        for (const bool placed : {false, true}) {
            SCOPED_TRACE(testing::Message() << (placed ? "placed each step" : "moved by its velocity") << ", seed " << seed);
            uint32_t box = 0;
            const uint32_t platform = boxOnPlatform(seed, box);
            if (!placed) cphysBodySetLinearVelocity(platform, 1, 0, 0);
            for (int i = 1; i <= 180; ++i) {
                if (placed) cphysBodySetPosition(platform, float(i) / 60.0f, 0.9f, 0);
                cphysStep();
            }
            const btVector3 p = phys::bodyOrigin(*phys::findBody(box));
            EXPECT_NEAR(p.x(), 3.0f, 0.15f);
            EXPECT_NEAR(p.y(), 1.25f, 0.01f);
        }
    }
    phys::setSolverSeed(0);
}

TEST_F(PhysicsTest, APlacementFiresNothingItLandsIn) {
    // A kinematic body placed or turned once so that it overlaps a resting 10 kg crate pushes it out
    // as from any overlap, no faster than a body nothing struck may leave (3 g dt + 0.2 m/s).
    // Moved there as if by velocity for one step, a box placed 0.5 to 8 m away fired the crate at
    // 30 to 190 m/s.
    struct Case {
        const char* name;
        float from;  // metres along -x the body stood from where it is placed
        float turn;  // radians about y it is turned by
    };
    const Case cases[] = {{"placed from 0.5 m", 0.5f, 0}, {"placed from 2 m", 2, 0}, {"placed from 8 m", 8, 0},
                          {"turned by 0.5 rad", 0, 0.5f}};
    for (const Case& c : cases) {
        for (unsigned seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            phys::setSolverSeed(seed);
            cphysShutdown();
            cphysInit();
            addGround(1);
            // A 4 m board along x, its far end to pass 0.3 m into the crate's side as it turns
            // about y or is placed into it.
            const auto board = poseAt(-c.from, 0.5f, 0), crateAt = poseAt(1.5f, 0.4f, c.turn > 0 ? 0.55f : 0.0f);
            const float placedX = c.turn > 0 ? 0.0f : 1.5f - 0.4f - 2 + 0.3f;
            const uint32_t k = cphysBodyCreate(2, cphysShapeBox(2, 0.4f, 0.1f), CPHYS_KINEMATIC, 0, 0, 0, 1, board.data());
            const uint32_t crate = cphysBodyCreate(3, cphysShapeBox(0.4f, 0.4f, 0.4f), CPHYS_DYNAMIC, 10, 0, 0, 1, crateAt.data());
            runSteps(30);
            if (c.turn > 0) {
                const btQuaternion q(btVector3(0, 1, 0), -c.turn);
                cphysBodySetRotation(k, q.x(), q.y(), q.z(), q.w());
            } else {
                cphysBodySetPosition(k, placedX, 0.5f, 0);
            }
            const float fastest = fastestOver(crate, 60);
            EXPECT_LT(fastest, 3 * 9.81f / 60 + 0.2f);
            const btVector3 p = phys::bodyOrigin(*phys::findBody(crate));
            EXPECT_GT(std::hypot(p.x() - crateAt[0], p.z() - crateAt[2]), 0.1f) << "the crate was pushed out";
        }
    }
    phys::setSolverSeed(0);
}

TEST_F(PhysicsTest, SensorsAndQueryOnlyBodiesPushNothing) {
    addGround(1);
    const uint32_t box = cphysShapeBox(2, 0.5f, 2);
    const uint32_t ball = cphysShapeSphere(0.25f);
    const auto slab = poseAt(0, 1, 0), slab2 = poseAt(10, 1, 0);
    const auto dropA = poseAt(0, 3, 0), dropB = poseAt(10, 3, 0);
    cphysBodyCreate(2, box, CPHYS_STATIC, 0, 1, 0, 1, slab.data());             // sensor
    cphysBodyCreate(3, box, CPHYS_DYNAMIC, 0, 0, 1, 1, slab2.data());           // query-only
    const uint32_t a = cphysBodyCreate(4, ball, CPHYS_DYNAMIC, 0, 0, 0, 1, dropA.data());
    const uint32_t b = cphysBodyCreate(5, ball, CPHYS_DYNAMIC, 0, 0, 0, 1, dropB.data());
    EXPECT_EQ(cphysBodyMotionOf(3), -1);
    bool sensorSeen = false;
    for (int i = 0; i < 120; ++i) {
        runSteps(1);
        for (int e = 0; e < cphysEventCount(); ++e) {
            const uint32_t* t = cphysEventData() + 3 * e;
            if ((t[0] == 2 || t[1] == 2) && t[2] == CPHYS_CONTACT_BEGAN) sensorSeen = true;
            EXPECT_TRUE(t[0] != 3 && t[1] != 3) << "nothing touches a query-only body";
        }
    }
    EXPECT_TRUE(sensorSeen) << "a sensor reports what passes through it";
    cphysPullBodies(1);
    float v[3];
    cphysBodyGetLinearVelocity(a, v);
    EXPECT_NEAR(v[1], 0.0f, 0.05f);
    EXPECT_EQ(cphysRaycast(nullptr, 0, 5, 0, 0, -1, 0, 10), 2u) << "rays see the sensor";
    float hit[CPHYS_HIT_FLOATS];
    ASSERT_EQ(cphysProbeGround(0, hit, 0, 5, 0, 0, -5, 0), 1);
    EXPECT_EQ(cphysHitEntity(hit), 4u) << "the probe passes the sensor and finds the ball";
    ASSERT_EQ(cphysProbeGround(0, hit, 10, 5, 0, 10, -5, 0), 1);
    EXPECT_EQ(cphysHitEntity(hit), 5u) << "the probe passes the query-only body";
    EXPECT_NEAR(hit[1], 0.5f, 0.01f) << "both balls fell through to the ground";
    (void)b;
}
