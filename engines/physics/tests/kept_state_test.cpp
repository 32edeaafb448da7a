// What the world keeps from step to step and must keep right: contact points made earlier take a
// new friction, a held brake stops its wheel's spin, and the solver's own rows give Bullet's bits
// for every shape a game drops, not only boxes.
#include <cmath>
#include <cstring>
#include <memory>

#include "falling_boxes.h"
#include "module.h"
#include "seeds.h"
#include "vehicle_scene.h"

using namespace phys_test;

namespace {

constexpr float kPi = 3.14159265f;

// A prism of `corners` corners round a circle of 0.5 m, 0.5 m tall, as a hull.
template <int corners>
uint32_t prismShape() {
    float p[6 * corners];
    for (int i = 0; i < corners; ++i) {
        const float t = 2 * kPi * (float(i) + 0.5f) / corners;
        for (int k = 0; k < 2; ++k) {
            p[6 * i + 3 * k] = 0.5f * std::cos(t);
            p[6 * i + 3 * k + 1] = k ? 0.25f : -0.25f;
            p[6 * i + 3 * k + 2] = 0.5f * std::sin(t);
        }
    }
    return cphysShapeMesh(p, 2 * corners, nullptr, 0, 1, 1, 1, 1);
}

// Bodies resting on a 20-degree ramp at friction 0.6 fall asleep on kept contact points; given a
// friction of 0.05 they slide as g (sin - mu cos) with mu = sqrt(0.05 * 0.6): over the first
// second at least half the closed form's distance, for every shape that rests on a face.
TEST_F(SeededTest, KeptContactPointsTakeANewFriction) {
    const float angle = 20 * kPi / 180;
    const float mu = std::sqrt(0.05f * 0.6f);
    const float a = 9.81f * (std::sin(angle) - mu * std::cos(angle));
    struct Case {
        const char* name;
        uint32_t (*shape)();
        float halfHeight;
    };
    const Case cases[] = {
        {"box", [] { return cphysShapeBox(0.5f, 0.25f, 0.5f); }, 0.25f},
        {"box-corner hull",
         [] {
             float p[24];
             for (int i = 0; i < 8; ++i) {
                 p[3 * i] = i & 1 ? 0.5f : -0.5f;
                 p[3 * i + 1] = i & 2 ? 0.25f : -0.25f;
                 p[3 * i + 2] = i & 4 ? 0.5f : -0.5f;
             }
             return cphysShapeMesh(p, 8, nullptr, 0, 1, 1, 1, 1);
         },
         0.25f},
        {"cylinder", [] { return cphysShapeCylinder(0.25f, 0.5f); }, 0.25f},
        // 48 points: a cap of 24 corners, on four of them.
        {"24-corner prism", [] { return prismShape<24>(); }, 0.25f},
        // 80 points: too many for face clipping, so Bullet's own pair finds one new point a step
        // and keeps the others unmade.
        {"40-corner prism", [] { return prismShape<40>(); }, 0.25f},
    };
    for (const Case& c : cases) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            freshWorld(seed);
            const float q[4] = {0, 0, std::sin(angle / 2), std::cos(angle / 2)};
            const float rampPose[10] = {0, 0, 0, q[0], q[1], q[2], q[3], 1, 1, 1};
            cphysBodyCreate(1, cphysShapeBox(10, 0.5f, 3), CPHYS_STATIC, 0, 0, 0, 1, rampPose);
            const btVector3 normal(-std::sin(angle), std::cos(angle), 0), down(-std::cos(angle), -std::sin(angle), 0);
            const btVector3 at = normal * (0.5f + c.halfHeight);
            const float pose[10] = {at.x(), at.y(), at.z(), q[0], q[1], q[2], q[3], 1, 1, 1};
            const uint32_t body = cphysBodyCreate(2, c.shape(), CPHYS_DYNAMIC, 100, 0, 0, 1, pose);
            runSteps(120);
            ASSERT_FALSE(phys::findBody(body)->rb->isActive()) << "rests on its kept points";
            cphysBodySetFriction(body, 0.05f);
            const btVector3 from = phys::findBody(body)->rb->getCenterOfMassPosition();
            runSteps(60);
            const float slid = (phys::findBody(body)->rb->getCenterOfMassPosition() - from).dot(down);
            EXPECT_GT(slid, 0.5f * 0.5f * a) << "closed form " << 0.5f * a << " m";
        }
    }
}

// A car rolling at 10 m/s in neutral brakes with 300 N m a wheel: too little to lock a wheel, so
// each wheel's brake takes its spin too and the wheels keep turning with the car, which slows as
// the brakes and its damping say: by 4 T / r over m + 4 I / r^2 (the wheels' inertia being 10 r^2
// each) and by 1 - 0.05 dt a step.
TEST_F(SeededTest, ALightBrakeSlowsTheCarAsItsTorqueSays) {
    const float torque = 300;
    const float a = 4 * torque / kWheelRadius / (1200.0f + 4 * 10.0f);
    for (unsigned seed = 0; seed < 4; ++seed) {
        SCOPED_TRACE(seed);
        freshWorld(seed);
        addGround(1, 200);
        const std::vector<float> blob = carBlob();
        const auto pose = poseAt(0, 0.9f, 0);
        const uint32_t car = cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), pose.data());
        const uint32_t chassis = cphysVehicleBodyId(car);
        runSteps(60);  // settles on its wheels
        cphysBodySetLinearVelocity(chassis, 0, 0, -10);
        const float free[9] = {0, 0, 1, 0, 0, 0, 0, 0, 0};
        cphysVehicleSetInput(car, free, 9);
        runSteps(30);  // the wheels take the car's speed
        float v0[3];
        cphysBodyGetLinearVelocity(chassis, v0);
        const float braking[9] = {0, 0, 1, 0, 0, torque, torque, torque, torque};
        cphysVehicleSetInput(car, braking, 9);
        runSteps(60);
        float v1[3];
        cphysBodyGetLinearVelocity(chassis, v1);
        float u = -v0[2];
        for (int k = 0; k < 60; ++k) u = u * (1 - 0.05f * cphysFixedDt()) - a * cphysFixedDt();
        EXPECT_NEAR(-v1[2], u, 0.1f * (-v0[2] - u)) << "from " << -v0[2] << " m/s";
        float state[CPHYS_VEHICLE_STATE_HEADER + 4 * CPHYS_VEHICLE_STATE_PER_WHEEL];
        cphysVehicleGetState(car, state, uint32_t(std::size(state)));
        for (int j = 0; j < 4; ++j) {
            const float spin = state[CPHYS_VEHICLE_STATE_HEADER + CPHYS_VEHICLE_STATE_PER_WHEEL * j + 9];
            EXPECT_NEAR(std::fabs(spin) * kWheelRadius, -v1[2], 0.05f * -v1[2]) << "wheel " << j << " turns with the car";
        }
    }
}

// A brake locks its wheel only by torque it has: in the first braking step a wheel's angular
// momentum changes by no more than the brake's and the tyre's torques give over the step,
// I |w1 - w0| <= (T + |F| r) dt, at several speeds and torques (a brake strong enough, like 3000 N m
// at 10 m/s, locks the wheel in that step).
TEST_F(SeededTest, ABrakeStopsAWheelsSpinOnlyByTheTorqueItHas) {
    const float inertia = 10 * kWheelRadius * kWheelRadius;  // the wheels' inertia
    for (const float torque : {1500.0f, 3000.0f}) {
        for (const float speed : {10.0f, 20.0f}) {
            SCOPED_TRACE(testing::Message() << torque << " N m at " << speed << " m/s");
            freshWorld(0);
            addGround(1, 200);
            const std::vector<float> blob = carBlob();
            const auto pose = poseAt(0, 0.9f, 0);
            const uint32_t car = cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), pose.data());
            runSteps(60);
            cphysBodySetLinearVelocity(cphysVehicleBodyId(car), 0, 0, -speed);
            const float free[9] = {0, 0, 1, 0, 0, 0, 0, 0, 0};
            cphysVehicleSetInput(car, free, 9);
            runSteps(30);  // the wheels take the car's speed
            constexpr uint32_t kState = CPHYS_VEHICLE_STATE_HEADER + 4 * CPHYS_VEHICLE_STATE_PER_WHEEL;
            float before[kState], after[kState];
            cphysVehicleGetState(car, before, kState);
            const float braking[9] = {0, 0, 1, 0, 0, torque, torque, torque, torque};
            cphysVehicleSetInput(car, braking, 9);
            runSteps(1);
            cphysVehicleGetState(car, after, kState);
            for (int j = 0; j < 4; ++j) {
                const int at = CPHYS_VEHICLE_STATE_HEADER + CPHYS_VEHICLE_STATE_PER_WHEEL * j;
                const float change = inertia * std::fabs(after[at + 9] - before[at + 9]);
                const float given = (torque + std::fabs(after[at + 6]) * kWheelRadius) * cphysFixedDt();
                EXPECT_LE(change, 1.02f * given) << "wheel " << j << ": spin " << before[at + 9] << " -> " << after[at + 9];
            }
        }
    }
}

// The solver's own rows and Bullet's scalar rows step spheres, hulls and boxes falling on a mesh
// ground, on static boxes and on each other to the same bits, frame after frame, at several seeds.
TEST(SolverBitsTest, SolverRowsGiveBulletsBitsForSpheresHullsAndMeshes) {
    const FallingBoxes scene(0);  // the mesh ground and the static boxes
    btSphereShape sphere(0.5f);
    btConvexHullShape prism;
    for (int i = 0; i < 12; ++i) {
        const float t = 2 * kPi * (float(i) + 0.5f) / 12;
        for (float y : {-0.45f, 0.45f}) prism.addPoint(btVector3(0.45f * std::cos(t), y, 0.45f * std::sin(t)), false);
    }
    prism.recalcLocalAabb();
    prism.setMargin(0.05f);
    for (const unsigned seed : {0u, 5u, 13u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        RawWorld own, bullet;
        own.solver.setSeed(seed);
        bullet.solver.setSeed(seed);
        bullet.solver.useBulletRows(true);
        for (RawWorld* w : {&own, &bullet}) {
            w->build(scene);
            for (int i = 0; i < 300; ++i) {
                btCollisionShape* shape = i % 3 == 0 ? static_cast<btCollisionShape*>(&sphere) : i % 3 == 1 ? static_cast<btCollisionShape*>(&prism) : &w->box;
                w->add(shape, 500, btVector3(float(i % 10) * 1.5f - 7.5f + 0.1f * float(i / 100), 3.0f + float(i / 10) * 1.2f, float((i / 10) % 10) * 1.5f - 7.5f), 2, 3);
            }
        }
        const auto& a = own.world.getNonStaticRigidBodies();
        const auto& b = bullet.world.getNonStaticRigidBodies();
        ASSERT_EQ(a.size(), b.size());
        const Lockstep run = stepInLockstep(own, bullet, 240);
        EXPECT_EQ(run.differ, -1);
        EXPECT_GT(run.touching, 100);  // the bodies landed on each other
    }
}

}  // namespace
