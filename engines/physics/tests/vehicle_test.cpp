// Wheeled vehicles through the cphys interface: registry and blob rules, then driving invariants
// on a flat ground box and a slope (settling, drive and gears, steering, brakes, reset, anti-roll).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "module.h"
#include "physics_fixture.h"
#include "seeds.h"
#include "vehicle_scene.h"

namespace phys_test {
namespace {

using phys::Vehicle;

constexpr int kState = CPHYS_VEHICLE_STATE_HEADER + 4 * CPHYS_VEHICLE_STATE_PER_WHEEL;

struct State {
    float v[kState] = {};
    float speed() const { return v[0]; }
    float rpm() const { return v[1]; }
    int touching() const { return int(v[2]); }
    float wheel(int j, int k) const { return v[11 + 11 * j + k]; }
};

State stateOf(uint32_t id) {
    State s;
    cphysVehicleGetState(id, s.v, kState);
    return s;
}

void input(uint32_t id, std::vector<float> values) {
    cphysVehicleSetInput(id, values.data(), uint32_t(values.size()));
}

// Chassis position of a vehicle.
btVector3 positionOf(uint32_t id) {
    const phys::Body* b = phys::findBody(cphysVehicleBodyId(id));
    return b ? phys::bodyOrigin(*b) : btVector3(NAN, NAN, NAN);
}

class VehicleTest : public SeededTest {
protected:
    uint32_t makeCar(uint32_t entity, const CarOptions& o = {}, float x = 0, float z = 0) {
        const std::vector<float> blob = carBlob(o);
        const auto pose = poseAt(x, 1.0f, z);
        return cphysVehicleCreate(entity, carChassis(), blob.data(), uint32_t(blob.size()), pose.data());
    }
};

TEST_F(VehicleTest, RefusedBlobsUseNoId) {
    const uint32_t shape = carChassis();
    const std::vector<float> good = carBlob();
    const uint32_t first = cphysVehicleCreate(10, shape, good.data(), uint32_t(good.size()), nullptr);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(takeErrors(), 0u);

    struct Case {
        const char* what;
        std::vector<float> blob;
        uint32_t shape;
    };
    std::vector<float> shortHeader(good.begin(), good.begin() + 33);
    std::vector<float> oldVersion = good;
    oldVersion[0] = 14.99f;
    std::vector<float> noWheels = good;
    noWheels[32] = 0;
    std::vector<float> curvePastEnd = good;
    curvePastEnd[34 + 3 * 15 + 13] = 1e9f;
    std::vector<float> lyingWheelCount = good;
    lyingWheelCount[32] = 1e9f;
    std::vector<float> hugeWheel = good;
    hugeWheel[34 + 3] = 1e30f;
    std::vector<float> farWheel = good;
    farWheel[34 + 15 + 2] = -1e6f;
    const Case cases[] = {
        {"33 floats", shortHeader, shape},
        {"version 14.99", oldVersion, shape},
        {"no wheels", noWheels, shape},
        {"lateral curve past the end", curvePastEnd, shape},
        {"wheel count of 1e9", lyingWheelCount, shape},
        {"wheel radius of 1e30", hugeWheel, shape},
        {"wheel 1e6 m from the chassis", farWheel, shape},
        {"unknown shape", good, 9999},
    };
    uint32_t entity = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cphysVehicleCreate(++entity, c.shape, c.blob.data(), uint32_t(c.blob.size()), nullptr), 0u);
        EXPECT_EQ(takeErrors(), 1u);
    }
    EXPECT_EQ(cphysVehicleCreate(30, shape, nullptr, 40, nullptr), 0u);
    EXPECT_EQ(takeErrors(), 1u);
    // Same entity twice: refused, the first vehicle keeps its chassis.
    EXPECT_EQ(cphysVehicleCreate(10, shape, good.data(), uint32_t(good.size()), nullptr), 0u);
    EXPECT_EQ(takeErrors(), 1u);
    EXPECT_EQ(cphysBodyCount(), 1);

    std::vector<float> trailing = good;
    trailing.push_back(123.0f);
    const uint32_t second = cphysVehicleCreate(31, shape, trailing.data(), uint32_t(trailing.size()), nullptr);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(cphysBodyCount(), 2);
}

TEST_F(VehicleTest, RegistryBodyIdsDestroyAndTuning) {
    EXPECT_EQ(cphysVehicleBodyId(12345), 0u);
    const uint32_t id = makeCar(7);
    ASSERT_NE(id, 0u);
    const uint32_t body = cphysVehicleBodyId(id);
    EXPECT_NE(body, 0u);
    EXPECT_EQ(cphysBodyMotionOf(7), CPHYS_DYNAMIC);
    // Removing bodies by entity leaves the chassis to its vehicle.
    cphysBodyRemoveOf(7);
    EXPECT_EQ(cphysVehicleBodyId(id), body);
    EXPECT_EQ(cphysBodyCount(), 1);

    // Steering angle with the simulation off is steering x the largest wheel angle.
    input(id, {0, 1});
    runSteps(1);
    EXPECT_NEAR(stateOf(id).v[9], 30.0f, 1e-4f);
    EXPECT_NEAR(stateOf(id).wheel(0, 4), 30.0f, 1e-4f);
    EXPECT_NEAR(stateOf(id).wheel(2, 4), 0.0f, 1e-6f);

    // A tuning blob with another wheel count changes nothing; a matching one retunes.
    CarOptions wide;
    wide.frontSteerDeg = 20;
    std::vector<float> tuning = carBlob(wide);
    std::vector<float> threeWheels(tuning.begin(), tuning.end() - 15);
    threeWheels[32] = 3;
    cphysVehicleSetTuning(id, threeWheels.data(), uint32_t(threeWheels.size()));
    EXPECT_EQ(takeErrors(), 1u);
    runSteps(1);
    EXPECT_NEAR(stateOf(id).v[9], 30.0f, 1e-4f);
    cphysVehicleSetTuning(id, tuning.data(), uint32_t(tuning.size()));
    EXPECT_EQ(takeErrors(), 0u);
    runSteps(1);
    EXPECT_NEAR(stateOf(id).v[9], 20.0f, 1e-4f);

    cphysVehicleDestroy(id);
    EXPECT_EQ(cphysVehicleBodyId(id), 0u);
    EXPECT_EQ(cphysBodyCount(), 0);
    cphysVehicleDestroy(id);  // unknown now: nothing
    const uint32_t next = makeCar(7);
    EXPECT_EQ(next, id + 1);
    EXPECT_NE(cphysVehicleBodyId(next), body);
}

TEST_F(VehicleTest, InputsAndStateLayout) {
    addGround(1);
    const uint32_t id = makeCar(2);
    Vehicle* v = &phys::module().vehicles.records.at(id);
    input(id, {0.5f, 2.0f});
    EXPECT_EQ(v->throttle, 0.5f);
    EXPECT_EQ(v->steering, 1.0f);
    input(id, {NAN, -3.0f, 7.0f, -2.0f, -1.0f, 100.0f, -5.0f});
    EXPECT_EQ(v->throttle, 0.5f);
    EXPECT_EQ(v->steering, -1.0f);
    EXPECT_EQ(v->steerTorqueScale, 1.0f);
    EXPECT_EQ(v->gearRatio, -2.0f);
    EXPECT_EQ(v->clutch, 0.0f);
    EXPECT_EQ(v->wheels[0].brakeTorque, 100.0f);
    EXPECT_EQ(v->wheels[1].brakeTorque, 0.0f);
    runSteps(1);
    EXPECT_EQ(v->brakeInput, 1.0f);
    input(id, {0, 0, 1, 0});
    runSteps(1);
    EXPECT_EQ(v->gear, 0);  // ratio 0: neutral whatever the clutch says
    EXPECT_EQ(v->clutchFriction, 0.0f);

    // Capacity 21 fills the header and no wheel; 22 fills wheel 0; past the end stays unwritten.
    float out[30];
    for (uint32_t capacity : {21u, 22u}) {
        std::fill(out, out + 30, -7.0f);
        cphysVehicleGetState(id, out, capacity);
        EXPECT_EQ(out[capacity], -7.0f);
        EXPECT_EQ(out[14], capacity == 22 ? v->wheels[0].suspensionLength : 0.0f);
    }
    std::fill(out, out + 30, -7.0f);
    cphysVehicleGetState(999, out, 4);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[4], -7.0f);
}

TEST_F(VehicleTest, SettlesOnItsWheelsAtRest) {
    addGround(1);
    const uint32_t id = makeCar(2);
    runSteps(180);
    const State s = stateOf(id);
    EXPECT_EQ(s.touching(), 4);
    EXPECT_NEAR(s.speed(), 0.0f, 0.01f);
    for (int k = 3; k < 9; ++k) EXPECT_NEAR(s.v[k], 0.0f, 0.02f) << k;
    float total = 0;
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(s.wheel(j, 0), 1.0f);
        EXPECT_GT(s.wheel(j, 3), 0.3f * 0.4f);
        EXPECT_LT(s.wheel(j, 3), 0.3f - 0.02f);
        EXPECT_NEAR(s.wheel(j, 3), s.wheel(0, 3), 0.01f);
        total += s.wheel(j, 10);
    }
    // The springs carry the car's weight.
    EXPECT_NEAR(total, 1200 * 9.81f, 0.05f * 1200 * 9.81f);
    EXPECT_NEAR(s.rpm(), 1000.0f, 1.0f);
}

TEST_F(VehicleTest, ThrottleDrivesForwardAndGearsSetTheRpm) {
    addGround(1, 500);
    const uint32_t id = makeCar(2);
    runSteps(60);
    input(id, {1, 0, 1, 3, 1});
    runSteps(300);
    State s = stateOf(id);
    EXPECT_GT(s.speed(), 10.0f);
    EXPECT_EQ(s.touching(), 4);
    EXPECT_LT(positionOf(id).z(), -20.0f);
    EXPECT_NEAR(positionOf(id).x(), 0.0f, 0.5f);

    // With the wheels gripping, the engine turns with them through gear and differential.
    auto wheelRpm = [](const State& st) {
        return 0.5f * (st.wheel(2, 9) + st.wheel(3, 9)) * 60.0f / (2 * 3.14159265f);
    };
    input(id, {0.2f, 0, 1, 3, 1});
    runSteps(60);
    s = stateOf(id);
    EXPECT_NEAR(s.rpm(), wheelRpm(s) * 3 * 3.42f, 0.03f * s.rpm());
    // Shifting up: the RPM follows the new ratio and the car keeps going.
    input(id, {0.2f, 0, 1, 1.5f, 1});
    runSteps(60);
    s = stateOf(id);
    EXPECT_NEAR(s.rpm(), wheelRpm(s) * 1.5f * 3.42f, 0.03f * s.rpm());
    EXPECT_GT(s.speed(), 10.0f);

    // Neutral: the engine revs to its limit, the car only rolls.
    input(id, {1, 0, 1, 0, 1});
    runSteps(60);
    EXPECT_NEAR(stateOf(id).rpm(), 6000.0f, 30.0f);
}

TEST_F(VehicleTest, BrakesStopTheCar) {
    addGround(1, 500);
    const uint32_t id = makeCar(2);
    runSteps(30);
    input(id, {1, 0, 1, 3, 1});
    runSteps(300);
    ASSERT_GT(stateOf(id).speed(), 10.0f);
    input(id, {0, 0, 1, 3, 1, 3000, 3000, 3000, 3000});
    int steps = 0;
    while (stateOf(id).speed() >= 0.5f && steps < 300) {
        runSteps(1);
        ++steps;
    }
    EXPECT_LT(steps, 300);
    runSteps(120);
    EXPECT_NEAR(stateOf(id).speed(), 0.0f, 0.05f);
}

TEST_F(VehicleTest, SteeringLeftTurnsLeft) {
    addGround(1, 500);
    const uint32_t id = makeCar(2);
    runSteps(30);
    input(id, {0.4f, -1, 1, 3, 1});
    runSteps(180);
    const State s = stateOf(id);
    EXPECT_LT(s.v[9], -29.0f);
    EXPECT_GT(s.v[7], 0.1f);  // yawing counter-clockwise seen from above
    EXPECT_LT(positionOf(id).x(), -1.0f);
    EXPECT_LT(s.wheel(0, 4), -29.0f);
}

TEST_F(VehicleTest, BrakesHoldOnASlope) {
    // A 10 degree ramp falling towards -Z.
    const float angle = 10.0f * 3.14159265f / 180.0f;
    const uint32_t ramp = cphysShapeBox(20, 1, 40);
    const float pose[10] = {0, -1, 0, -std::sin(angle / 2), 0, 0, std::cos(angle / 2), 1, 1, 1};
    ASSERT_NE(cphysBodyCreate(1, ramp, CPHYS_STATIC, 0, 0, 0, 1, pose), 0u);
    const float q[4] = {-std::sin(angle / 2), 0, 0, std::cos(angle / 2)};
    const std::vector<float> blob = carBlob();
    const float start[10] = {0, 1.0f, 0, q[0], q[1], q[2], q[3], 1, 1, 1};
    const uint32_t held = cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), start);
    const float other[10] = {8, 1.0f, 0, q[0], q[1], q[2], q[3], 1, 1, 1};
    const uint32_t free = cphysVehicleCreate(3, carChassis(), blob.data(), uint32_t(blob.size()), other);
    input(held, {0, 0, 1, 0, 0, 3000, 3000, 3000, 3000});
    input(free, {0, 0, 1, 0, 0});
    runSteps(120);
    const btVector3 heldAt = positionOf(held);
    const btVector3 freeAt = positionOf(free);
    runSteps(120);
    EXPECT_EQ(stateOf(held).touching(), 4);
    EXPECT_LT(positionOf(held).distance(heldAt), 0.02f);
    EXPECT_LT(positionOf(free).z() - freeAt.z(), -1.0f);  // without brakes it rolls down (-Z)
}

// A static ramp of `deg` degrees falling towards -Z and a pose for a car standing on it at x.
struct Ramp {
    float angle;
    std::array<float, 10> car(float x) const {
        return {x, 1.0f, 0, -std::sin(angle / 2), 0, 0, std::cos(angle / 2), 1, 1, 1};
    }
    btVector3 downhill() const { return btVector3(0, -std::sin(angle), -std::cos(angle)); }
};

Ramp addRamp(uint32_t entity, float deg) {
    const Ramp r{deg * 3.14159265f / 180.0f};
    const uint32_t shape = cphysShapeBox(30, 1, 60);
    const float pose[10] = {0, -1, 0, -std::sin(r.angle / 2), 0, 0, std::cos(r.angle / 2), 1, 1, 1};
    cphysBodyCreate(entity, shape, CPHYS_STATIC, 0, 0, 0, 1, pose);
    return r;
}

bool asleep(uint32_t vehicle) { return !phys::findBody(cphysVehicleBodyId(vehicle))->rb->isActive(); }

// A car parked with its brakes on falls asleep; releasing them (the input going from braking to
// all zero) wakes it and it rolls as a free car does: a = g sin(angle) m / (m + 4 I / r^2), the
// wheels' inertia being 10 r^2 each. Several cars side by side, released one after the other.
TEST_F(VehicleTest, ParkedCarRollsWhenItsBrakesAreReleased) {
    for (const float deg : {10.0f, 20.0f}) {
        SCOPED_TRACE(deg);
        cphysShutdown();
        cphysInit();
        const Ramp ramp = addRamp(1, deg);
        const std::vector<float> blob = carBlob();
        uint32_t cars[3];
        for (int i = 0; i < 3; ++i) {
            const auto pose = ramp.car(-8.0f + 8.0f * i);
            cars[i] = cphysVehicleCreate(uint32_t(2 + i), carChassis(), blob.data(), uint32_t(blob.size()), pose.data());
            input(cars[i], {0, 0, 1, 0, 0, 3000, 3000, 3000, 3000});
        }
        int steps = 0;
        while (!(asleep(cars[0]) && asleep(cars[1]) && asleep(cars[2])) && steps < 1200) {
            runSteps(1);
            ++steps;
        }
        ASSERT_LT(steps, 1200) << "the parked cars never fell asleep";
        const float a = 9.81f * std::sin(ramp.angle) * 1200.0f / (1200.0f + 4 * 10.0f);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const btVector3 from = positionOf(cars[i]);
            input(cars[i], {0, 0, 1, 0, 0, 0, 0, 0, 0});
            runSteps(60);
            const float rolled = (positionOf(cars[i]) - from).dot(ramp.downhill());
            EXPECT_NEAR(rolled, 0.5f * a, 0.05f * 0.5f * a);
        }
    }
}

// Brakes a tenth above the torque that holds the car (m g sin(angle) r / 4 per wheel) keep it
// where it stands; a tenth below, it rolls away.
TEST_F(VehicleTest, BrakesJustAboveTheHoldingTorqueHold) {
    struct Case {
        float deg, mass, factor;
        bool holds;
    };
    const Case cases[] = {{10, 1200, 1.1f, true}, {20, 1200, 1.1f, true}, {10, 600, 1.1f, true},
                          {10, 2400, 1.1f, true}, {10, 1200, 0.9f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deg << " degrees, " << c.mass << " kg, x" << c.factor);
        cphysShutdown();
        cphysInit();
        const Ramp ramp = addRamp(1, c.deg);
        const std::vector<float> blob = carBlob({.mass = c.mass});
        const float torque = c.factor * c.mass * 9.81f * std::sin(ramp.angle) * kWheelRadius / 4;
        uint32_t cars[2];
        for (int i = 0; i < 2; ++i) {
            const auto pose = ramp.car(-5.0f + 10.0f * i);
            cars[i] = cphysVehicleCreate(uint32_t(2 + i), carChassis(), blob.data(), uint32_t(blob.size()), pose.data());
            input(cars[i], {0, 0, 1, 0, 0, torque, torque, torque, torque});
        }
        // Dropped onto the ramp, a car held a tenth above its weight's pull takes seconds to stop.
        runSteps(360);
        const btVector3 from[2] = {positionOf(cars[0]), positionOf(cars[1])};
        runSteps(600);
        for (int i = 0; i < 2; ++i) {
            const float moved = positionOf(cars[i]).distance(from[i]);
            if (c.holds) {
                EXPECT_LE(moved, 0.01f) << "car " << i;
                EXPECT_EQ(stateOf(cars[i]).touching(), 4);
            } else {
                EXPECT_GT(moved, 1.0f) << "car " << i;
            }
        }
    }
}

// A wheel on a loose board lying on the ground rides on it as on a static board: the board's
// contact with the ground carries the wheel's load. The front wheels stand on a 4 x 0.1 x 0.8 m
// board, parked and then creeping forward on it; the front-left suspension and the chassis height
// stay within 1 cm of the static board's, at any board mass, with the board asleep or awake, and
// so do they driven over it from the ground: a wheel climbing a board's edge meets it about 45
// degrees from its support's push, and took a 10 or 100 kg board as a free body there, sinking
// 30-60 mm deeper than on a static board.
TEST_F(VehicleTest, WheelOnALooseBoardKeepsItsSuspension) {
    struct Run {
        float parked = 0, parkedHeight = 0;  // front-left suspension and chassis height at rest
        float rolling = 0, lowest = 1e9f;    // mean suspension on the board and lowest chassis height
        int samples = 0;
    };
    auto run = [&](int motion, float mass, bool wake, bool cross) {
        cphysShutdown();
        cphysInit();
        addGround(1, 100);
        const uint32_t boardShape = cphysShapeBox(2, 0.05f, 0.4f);
        const auto boardPose = poseAt(0, 0.05f, cross ? -6.0f : -kWheelZ);
        const uint32_t board = cphysBodyCreate(5, boardShape, motion, mass, 0, 0, 1, boardPose.data());
        runSteps(60);  // a dynamic board falls asleep
        const uint32_t id = makeCar(2);
        const Vehicle& v = phys::module().vehicles.records.at(id);
        if (wake) cphysBodyApplyImpulse(board, 0, 0, 0);
        runSteps(120);
        Run r;
        r.parked = v.wheels[0].suspensionLength;
        r.parkedHeight = positionOf(id).y();
        float sum = 0;
        for (int i = 0; i < (cross ? 900 : 60) && positionOf(id).z() > -14; ++i) {
            const float speed = stateOf(id).speed();
            input(id, {speed < (cross ? 1.0f : 0.2f) ? 0.3f : 0.0f, 0, 1, 3, 1});
            runSteps(1);
            r.lowest = std::min(r.lowest, positionOf(id).y());
            if (v.wheels[0].contact && v.wheels[0].groundBody == board) {
                sum += v.wheels[0].suspensionLength;
                ++r.samples;
            }
        }
        r.rolling = r.samples ? sum / r.samples : 0;
        return r;
    };
    for (const bool cross : {false, true}) {
        SCOPED_TRACE(cross ? "driven over" : "standing on");
        const Run still = run(CPHYS_STATIC, 0, false, cross);
        ASSERT_GT(still.samples, 20);
        for (const float mass : {10.0f, 100.0f, 1000.0f}) {
            for (const bool wake : {false, true}) {
                SCOPED_TRACE(testing::Message() << mass << " kg, " << (wake ? "awake" : "asleep"));
                const Run loose = run(CPHYS_DYNAMIC, mass, wake, cross);
                ASSERT_GT(loose.samples, 20);
                if (!cross) {
                    EXPECT_NEAR(loose.parked, still.parked, 0.01f);
                    EXPECT_NEAR(loose.parkedHeight, still.parkedHeight, 0.01f);
                }
                EXPECT_NEAR(loose.rolling, still.rolling, 0.01f);
                EXPECT_NEAR(loose.lowest, still.lowest, 0.01f);
            }
        }
    }
}

// A car parked with its front wheels on a board lying loose on the ground keeps its weight on the
// board as the two fall asleep, whichever sleeps first: the board never rises above where it lies
// unloaded (its half height, 5 cm), over a sinking of about 2 mm under the wheels. Unloaded in the
// step between the car's sleep and its own, a 10 kg board sprang 3 mm out of the ground's springs
// and slept 1.2 mm above the ground.
TEST_F(VehicleTest, ABoardUnderASleepingCarStaysOnTheGround) {
    for (const float mass : {10.0f, 20.0f, 50.0f, 100.0f}) {
        for (unsigned seed = 0; seed < 20; ++seed) {
            SCOPED_TRACE(testing::Message() << mass << " kg, seed " << seed);
            freshWorld(seed);
            addGround(1, 100);
            const uint32_t board = cphysBodyCreate(5, cphysShapeBox(2, 0.05f, 0.4f), CPHYS_DYNAMIC, mass, 0, 0, 1, poseAt(0, 0.05f, -kWheelZ).data());
            runSteps(60);
            const uint32_t id = makeCar(2, {}, 0.005f * float(seed));  // the two fall asleep in an order the seed draws
            const btRigidBody& rb = *phys::findBody(board)->rb;
            float highest = 0;
            int step = 0;
            for (; step < 900 && !(asleep(id) && !rb.isActive()); ++step) {
                runSteps(1);
                if (step >= 60) highest = std::max(highest, float(rb.getWorldTransform().getOrigin().y()));
            }
            runSteps(60);
            highest = std::max(highest, float(rb.getWorldTransform().getOrigin().y()));
            EXPECT_LT(step, 900) << "never asleep";
            EXPECT_LE(highest, 0.05f) << "the board rose off the ground";
        }
    }
}

// A car driven over loose bodies pushes them, never fires them: with restitution 0 no body leaves
// faster than twice the car's speed, the car and the bodies never hold more kinetic energy than
// the car brought in, and nothing ends under the ground. Coasting at 10 m/s through 50 loose 10 kg
// boxes (laid out by the seed) or over one box in a wheel's line, and coasting or driven at 2 m/s
// over a 10 kg board (placed by the seed); whatever the solver's order draws. A wheel on a loose body stands on it as on the ground only
// while the body rests on the ground under the wheel's load; a wheel pushing a box it climbs
// treated the box as ground and shot it away at 46-500 m/s.
TEST_F(VehicleTest, CarsPushTheBodiesTheyDriveOverAndNeverFireThem) {
    struct Scene {
        const char* name;
        float speed;
        int boxes;   // 0: the board
        bool coast;  // else driven on at its speed (the engine adds energy)
    };
    const Scene scenes[] = {{"50 boxes at 10 m/s", 10, 50, true},
                            {"one box in a wheel's line at 10 m/s", 10, 1, true},
                            {"a board at 2 m/s, coasting", 2, 0, true},
                            {"a board at 2 m/s, driven", 2, 0, false}};
    for (const Scene& sc : scenes) {
        for (unsigned seed = 0; seed < 20; ++seed) {
            SCOPED_TRACE(testing::Message() << sc.name << ", seed " << seed);
            freshWorld(seed);
            addGround(1, 200);
            std::vector<uint32_t> bodies;
            std::mt19937 random(seed);
            std::uniform_real_distribution<float> across(-2, 2), along(-55, -25), turn(-1, 1);
            const uint32_t box = cphysShapeBox(0.25f, 0.25f, 0.25f);
            for (int i = 0; i < sc.boxes; ++i) {
                const float x = sc.boxes == 1 ? -kWheelX : across(random), z = sc.boxes == 1 ? -30 : along(random);
                const float a = turn(random);
                const float pose[10] = {x, 0.25f, z, 0, std::sin(a), 0, std::cos(a), 1, 1, 1};
                bodies.push_back(cphysBodyCreate(uint32_t(10 + i), box, CPHYS_DYNAMIC, 10, 0, 0, 1, pose));
            }
            if (sc.boxes == 0) {
                const float shift = 0.05f * float(seed);
                const auto pose = poseAt(shift, 0.05f, -12 - shift);
                bodies.push_back(cphysBodyCreate(10, cphysShapeBox(1, 0.05f, 0.2f), CPHYS_DYNAMIC, 10, 0, 0, 1, pose.data()));
            }
            for (const uint32_t b : bodies) ASSERT_NE(b, 0u);
            const uint32_t id = makeCar(2, {}, 0, 40);
            const uint32_t chassis = cphysVehicleBodyId(id);
            const float mass = 1 / phys::findBody(chassis)->rb->getInvMass();
            auto energy = [&](uint32_t b, float m) {
                float v[3], w[3];
                cphysBodyGetLinearVelocity(b, v);
                cphysBodyGetAngularVelocity(b, w);
                const btRigidBody& rb = *phys::findBody(b)->rb;
                const btVector3 spin(w[0], w[1], w[2]);
                const btVector3 l = rb.getInvInertiaTensorWorld().inverse() * spin;
                return 0.5f * m * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 0.5f * spin.dot(l);
            };
            // Up to speed on the ground, then coasting through.
            for (int i = 0; i < 1800 && positionOf(id).z() > -8; ++i) {
                input(id, {stateOf(id).speed() < sc.speed ? 0.5f : 0.0f, 0, 1, 3, 1});
                runSteps(1);
            }
            input(id, {0, 0, 1, 3, 1});
            const float carSpeed = std::fabs(stateOf(id).speed());
            ASSERT_NEAR(carSpeed, sc.speed, 0.5f);
            const float brought = energy(chassis, mass);
            float fastest = 0, most = 0;
            for (int i = 0; i < 8 * 60; ++i) {
                if (!sc.coast) input(id, {stateOf(id).speed() < sc.speed ? 0.5f : 0.0f, 0, 1, 3, 1});
                runSteps(1);
                float held = energy(chassis, mass);
                for (const uint32_t b : bodies) {
                    float v[3];
                    cphysBodyGetLinearVelocity(b, v);
                    fastest = std::max(fastest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
                    held += energy(b, 10);
                }
                most = std::max(most, held);
            }
            EXPECT_LE(fastest, 2 * carSpeed) << "a body left at " << fastest << " m/s";
            if (sc.coast) {
                EXPECT_LE(most, brought * 1.02f) << "kinetic energy grew from " << brought << " J";
            }
            for (const uint32_t b : bodies) EXPECT_GT(phys::bodyOrigin(*phys::findBody(b)).y(), 0.0f) << "body " << b << " under the ground";
        }
    }
}

// A car driven on at a light throttle over 0.4 m crates laid in its wheels' lines tumbles them and
// rides over them; no crate ever leaves a step faster than a body struck by the fastest thing
// about it may: twice the fastest speed before the step (the chassis's, a crate's, or a touching
// wheel's tread's: a wheel spinning under the throttle on a crate while the chassis crept at
// 0.36 m/s turned its tread at 7.6 m/s), plus what the step's gravity gives (3 g dt) and 0.2 m/s. A crate tipped on an edge under a wheel
// was pressed through its centre as part of the ground and turned about its edge: 5-17 m/s.
TEST_F(VehicleTest, WheelsNeverThrowTheCratesTheyRollOnto) {
    for (unsigned seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        freshWorld(seed);
        addGround(1, 100);
        std::mt19937 random(seed + 11);
        std::uniform_real_distribution<float> across(-0.15f, 0.15f), along(-45, -6);
        const uint32_t crate = cphysShapeBox(0.2f, 0.2f, 0.2f);
        std::vector<uint32_t> crates;
        for (int i = 0; i < 50; ++i) {
            const float x = (i % 2 ? kWheelX : -kWheelX) + across(random), z = along(random);
            const auto pose = poseAt(x, 0.2f, z);
            crates.push_back(cphysBodyCreate(uint32_t(10 + i), crate, CPHYS_DYNAMIC, 10, 0, 0, 1, pose.data()));
            ASSERT_NE(crates.back(), 0u);
        }
        const uint32_t id = makeCar(2);
        const uint32_t chassis = cphysVehicleBodyId(id);
        cphysBodySetLinearVelocity(chassis, 0, 0, -10);
        input(id, {0.15f, 0, 1, 1, 1});
        auto speedOf = [](uint32_t b) {
            float u[3];
            cphysBodyGetLinearVelocity(b, u);
            return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        };
        float worst = 0, speedAtWorst = 0, boundAtWorst = 0;
        const Vehicle& car = phys::module().vehicles.records.at(id);
        const btRigidBody& frame = *phys::findBody(chassis)->rb;
        for (int step = 0; step < 6 * 60; ++step) {
            float fastest = speedOf(chassis);
            for (const uint32_t b : crates) fastest = std::max(fastest, speedOf(b));
            // A touching wheel's tread: the chassis's motion at its contact less the rim's roll.
            for (const phys::VehicleWheel& w : car.wheels) {
                if (!w.contact) continue;
                const btVector3 atContact = frame.getVelocityInLocalPoint(w.contactPoint - frame.getCenterOfMassPosition());
                fastest = std::max(fastest, float((atContact - w.forward * (w.angularVelocity * w.radius)).length()));
            }
            runSteps(1);
            const float bound = 2 * fastest + 3 * 9.81f / 60 + 0.2f;
            for (const uint32_t b : crates) {
                const float s = speedOf(b);
                if (s / bound > worst) worst = s / bound, speedAtWorst = s, boundAtWorst = bound;
            }
        }
        EXPECT_LE(worst, 1.0f) << "a crate left at " << speedAtWorst << " m/s, bound " << boundAtWorst << " m/s";
    }
}

// A car parked with its front wheels on a 10 kg board that lies across two loose bodies, a plate
// under one end and a crate's edge nearer the other, moves them and itself to the same bits
// whatever order the world keeps its contact manifolds in (here reversed before every step): a
// wheel on a loose body hands it its push along its support's push, and a board borne by
// two took that of whichever its manifolds listed last. Crate under either end, two masses;
// whatever the solver's order draws.
TEST_F(VehicleTest, AWheelOnALooseBodyPressesItTheSameWhateverOrderItsContactsComeIn) {
    const auto run = [&](unsigned seed, float side, float mass, bool reversed) {
        freshWorld(seed);
        addGround(1, 100);
        // The plate's top 0.1 m up at x = -2.2 side, the crate's edge 0.3 m up at x = 1.4 side.
        const float lean = std::atan2(0.2f, 3.6f);
        const btQuaternion q(btVector3(0, 0, 1), side * lean);
        const std::array<float, 10> boardPose = {-side * 0.2f, 0.27f, -kWheelZ, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
        const uint32_t plate = cphysBodyCreate(3, cphysShapeBox(0.4f, 0.05f, 0.5f), CPHYS_DYNAMIC, mass, 0, 0, 1,
                                               poseAt(-side * 2.0f, 0.05f, -kWheelZ).data());
        const uint32_t crate = cphysBodyCreate(4, cphysShapeBox(0.2f, 0.15f, 0.3f), CPHYS_DYNAMIC, mass, 0, 0, 1,
                                               poseAt(side * 1.2f, 0.15f, -kWheelZ).data());
        const uint32_t board = cphysBodyCreate(5, cphysShapeBox(2, 0.05f, 0.4f), CPHYS_DYNAMIC, 10, 0, 0, 1, boardPose.data());
        const uint32_t id = makeCar(2);
        const uint32_t bodies[] = {plate, crate, board, cphysVehicleBodyId(id)};
        std::vector<float> trace;
        if (!plate || !crate || !board || !id) {
            ADD_FAILURE() << "a body was refused";
            return trace;
        }
        for (int step = 0; step < 150; ++step) {
            if (reversed) {
                btDispatcher& d = *phys::world()->world.getDispatcher();
                btPersistentManifold** m = d.getInternalManifoldPointer();
                std::reverse(m, m + d.getNumManifolds());
                for (int i = 0; i < d.getNumManifolds(); ++i) m[i]->m_index1a = i;
            }
            runSteps(1);
            for (const uint32_t b : bodies) {
                const btTransform& t = phys::findBody(b)->rb->getWorldTransform();
                const btQuaternion r = t.getRotation();
                trace.insert(trace.end(), {t.getOrigin().x(), t.getOrigin().y(), t.getOrigin().z(), r.x(), r.y(), r.z(), r.w()});
            }
        }
        return trace;
    };
    for (unsigned seed = 0; seed < 4; ++seed) {
        for (const float side : {-1.0f, 1.0f}) {
            for (const float mass : {10.0f, 100.0f}) {
                SCOPED_TRACE(testing::Message() << "plate and crate of " << mass << " kg, crate at " << side << ", seed " << seed);
                const std::vector<float> listed = run(seed, side, mass, false), reversed = run(seed, side, mass, true);
                ASSERT_EQ(listed.size(), reversed.size());
                size_t first = 0;
                while (first < listed.size() && std::memcmp(&listed[first], &reversed[first], sizeof(float)) == 0) ++first;
                EXPECT_EQ(first, listed.size()) << "other bits from step " << first / 28;
            }
        }
    }
}

// A car coasting at 1 m/s into a 10 kg crate 0.28 m high in its front-left wheel's line shoves it
// ahead. The crate's edge meets the wheel up to acos((r - h) / r) = 78 degrees from the vertical,
// more than 60 degrees from the crate's support's push, so the wheel's push across the ground is
// several times its push down, past what the crate's friction (0.6) can hold: the wheel cannot
// climb the crate before it moves it at the wheel's speed, and a 1,200 kg car handing a 10 kg crate
// its speed keeps 99 % of its own. The crate reaches 90 % of the car's speed at least. A wheel that
// took such a body as ground too rolled over the crate as over a static kerb, and the crate never
// moved (0.02 of the car's speed at most); whatever the solver's order draws, and wherever within a
// step's travel the crate lies (8 places).
TEST_F(VehicleTest, AWheelShovesALowCrateItCannotClimb) {
    constexpr float kSpeed = 1, kHalfHeight = 0.14f;
    constexpr int kPhases = 8;
    for (unsigned run = 0; run < 20 * kPhases; ++run) {
        const unsigned seed = run / kPhases, phase = run % kPhases;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", crate " << phase << "/" << kPhases << " of a step's travel further");
        freshWorld(seed);
        addGround(1, 100);
        const float pose[10] = {-kWheelX + 0.01f * float(seed), kHalfHeight, -30 - kSpeed / 60 * float(phase) / kPhases, 0, 0, 0, 1, 1, 1, 1};
        const uint32_t crate = cphysBodyCreate(10, cphysShapeBox(0.25f, kHalfHeight, 0.25f), CPHYS_DYNAMIC, 10, 0, 0, 1, pose);
        ASSERT_NE(crate, 0u);
        const uint32_t id = makeCar(2, {}, 0, 0);
        for (int i = 0; i < 1800 && positionOf(id).z() > -25; ++i) {
            input(id, {stateOf(id).speed() < kSpeed ? 0.5f : 0.0f, 0, 1, 3, 1});
            runSteps(1);
        }
        input(id, {0, 0, 1, 3, 1});
        const float carSpeed = std::fabs(stateOf(id).speed());
        ASSERT_NEAR(carSpeed, kSpeed, 0.25f);
        float fastest = 0;  // the crate's speed along the car's way (-z)
        for (int i = 0; i < 6 * 60; ++i) {
            runSteps(1);
            float v[3];
            cphysBodyGetLinearVelocity(crate, v);
            fastest = std::max(fastest, -v[2]);
        }
        EXPECT_GE(fastest, 0.9f * carSpeed);
    }
}

// A 10 kg crate set down against the front of a parked car's front-left tyre (0.35 m), its top
// edge inside the tyre's round and below the chassis: the wheel stands on that edge, its contact's
// normal 60-66 degrees from the suspension's axis, too steep to press the crate into the ground
// (a free body). The suspension holds the contact with its force over c = n . up, a wedge, and
// moves it along the normal only c times as fast as it extends: the crate is shoved aside, never
// fired. Nothing struck it, so it leaves no faster than the step's gravity (3 g dt) and 0.2 m/s
// give. Taken as along the suspension, the spring's whole rate of release drove the crate along
// the edge's normal; whatever the solver's order draws.
TEST_F(VehicleTest, AParkedWheelOnACrateEdgeShovesItAsideSlowly) {
    struct Case {
        float top;    // the crate's height
        float ahead;  // its near face ahead of the wheel's centre
    };
    CarOptions tall;
    tall.suspensionMax = 0.5f;  // its chassis clear of the crates
    for (const Case c : {Case{0.25f, 0.31f}, Case{0.275f, 0.315f}, Case{0.3f, 0.32f}}) {
        for (unsigned seed = 0; seed < 8; ++seed) {
            SCOPED_TRACE(testing::Message() << "crate " << c.top << " m high, " << c.ahead << " m ahead, seed " << seed);
            freshWorld(seed);
            addGround(1, 100);
            const uint32_t id = makeCar(2, tall, 0, 0);
            input(id, {0, 0, 1, 3, 1});
            runSteps(120);
            const float z = positionOf(id).z() - kWheelZ - c.ahead - 0.2f;
            const float pose[10] = {-kWheelX + 0.01f * float(seed), 0.5f * c.top, z, 0, 0, 0, 1, 1, 1, 1};
            const uint32_t crate = cphysBodyCreate(10, cphysShapeBox(0.2f, 0.5f * c.top, 0.2f), CPHYS_DYNAMIC, 10, 0, 0, 1, pose);
            ASSERT_NE(crate, 0u);
            cphysBodyApplyImpulse(cphysVehicleBodyId(id), 0, 0, 0);  // wakes the parked car
            float fastest = 0;
            for (int i = 0; i < 3 * 60; ++i) {
                runSteps(1);
                float v[3];
                cphysBodyGetLinearVelocity(crate, v);
                fastest = std::max(fastest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
            }
            EXPECT_LE(fastest, 3 * 9.81f / 60 + 0.2f);
            EXPECT_GT(fastest, 0.05f) << "the wheel never stood on the crate";
        }
    }
}

// A car parked with its front wheels on a loose board (10, 100 or 1000 kg) lying on the ground, or
// all four on a 4 x 6 m slab, sleeps within three seconds, and so does the board: a wheel wakes the
// body it stands on only when that sleeps, so the body's own sleep window runs (woken every step,
// a 100 kg board and the car on it never slept).
TEST_F(VehicleTest, CarsParkedOnLooseBodiesSleep) {
    for (const bool slab : {false, true}) {
        for (const float mass : {10.0f, 100.0f, 1000.0f}) {
            for (unsigned seed = 0; seed < 5; ++seed) {
                SCOPED_TRACE(testing::Message() << (slab ? "slab" : "board") << " of " << mass << " kg, seed " << seed);
                freshWorld(seed);
                addGround(1, 100);
                const uint32_t shape = slab ? cphysShapeBox(2, 0.05f, 3) : cphysShapeBox(2, 0.05f, 0.4f);
                const auto pose = poseAt(0, 0.05f, slab ? 0 : -kWheelZ);
                const uint32_t board = cphysBodyCreate(5, shape, CPHYS_DYNAMIC, mass, 0, 0, 1, pose.data());
                const uint32_t id = makeCar(2, {}, 0.02f * float(seed), 0);
                const uint32_t chassis = cphysVehicleBodyId(id);
                int sleptAt = -1;
                for (int step = 1; step <= 5 * 60 && sleptAt < 0; ++step) {
                    runSteps(1);
                    if (!phys::findBody(chassis)->rb->isActive() && !phys::findBody(board)->rb->isActive()) sleptAt = step;
                }
                EXPECT_GE(sleptAt, 0) << "awake after 5 s";
                EXPECT_LE(sleptAt, 3 * 60) << "asleep at " << sleptAt / 60.0 << " s";
            }
        }
    }
}

TEST_F(VehicleTest, ResetPutsTheCarBackAtRest) {
    addGround(1, 500);
    const uint32_t id = makeCar(2);
    input(id, {1, -0.5f, 1, 3, 1});
    runSteps(120);
    ASSERT_GT(std::fabs(stateOf(id).speed()), 1.0f);
    const float half = std::sqrt(0.5f);
    cphysVehicleReset(id, 5, 1, 5, 0, half, 0, half);
    State s = stateOf(id);
    for (int k = 3; k < 10; ++k) EXPECT_EQ(s.v[k], 0.0f) << k;
    EXPECT_NEAR(s.rpm(), 1000.0f, 1e-3f);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(s.wheel(j, 9), 0.0f);
    const btVector3 at = positionOf(id);
    EXPECT_NEAR(at.x(), 5.0f, 1e-5f);
    EXPECT_NEAR(at.z(), 5.0f, 1e-5f);
    // The inputs were zeroed: the car settles where it was put.
    runSteps(180);
    s = stateOf(id);
    EXPECT_EQ(s.touching(), 4);
    EXPECT_NEAR(s.speed(), 0.0f, 0.02f);
    EXPECT_NEAR(positionOf(id).x(), 5.0f, 0.05f);
    // A non-finite pose is refused.
    cphysVehicleReset(id, NAN, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(takeErrors(), 1u);
}

TEST_F(VehicleTest, AntiRollBarsReduceBodyRoll) {
    addGround(1, 500);
    CarOptions with;
    with.antiRoll = 1.5f;
    const uint32_t a = makeCar(2, with, -30, 0);
    const uint32_t b = makeCar(3, {}, 30, 0);
    runSteps(30);
    for (uint32_t id : {a, b}) input(id, {0.6f, 0.5f, 1, 3, 1});
    float rollA = 0, rollB = 0;
    for (int i = 0; i < 240; ++i) {
        runSteps(1);
        const State sa = stateOf(a), sb = stateOf(b);
        // Left minus right suspension length, both axles: the body's roll at the wheels.
        rollA = std::max(rollA, std::fabs(sa.wheel(0, 3) - sa.wheel(1, 3) + sa.wheel(2, 3) - sa.wheel(3, 3)));
        rollB = std::max(rollB, std::fabs(sb.wheel(0, 3) - sb.wheel(1, 3) + sb.wheel(2, 3) - sb.wheel(3, 3)));
    }
    EXPECT_GT(rollB, 0.02f);
    EXPECT_LT(rollA, 0.8f * rollB);
}

// A car released from rest tipped onto its side, its lowest wheel or chassis corner 2 cm above
// the ground, never rises above where it was let go: the ground meets the tipped wheels at a
// slant, and their bump stops hold the chassis by the gap along the ground's normal, not by the
// longer room along the suspension (counted whole, a car at 78 degrees was thrown up off its
// wheels at over 1 m/s).
TEST_F(VehicleTest, ACarTippedOntoItsSideNeverRisesAboveWhereItWasLetGo) {
    for (const float deg : {0.0f, 45.0f, 70.0f, 78.0f}) {
        SCOPED_TRACE(testing::Message() << "rolled " << deg << " degrees");
        cphysShutdown();
        cphysInit();
        addGround(1);
        const float a = deg / 57.29578f, c = std::cos(a), s = std::sin(a);
        // Heights below the chassis origin of the lowest wheel point (its outer rim edge, the
        // suspension at full length) and chassis corner, rolled about the car's length so that
        // its left side goes down.
        const CarOptions o;
        const float hubY = -kWheelX * s + (kWheelY - o.suspensionMax) * c;
        const float wheelLow = -hubY + 0.5f * kWheelWidth * s + kWheelRadius * c;
        const float cornerLow = kCarHalfWidth * s + kCarHalfHeight * c;
        const float y = std::max(wheelLow, cornerLow) + 0.02f;
        const std::vector<float> blob = carBlob(o);
        const float pose[10] = {0, y, 0, 0, 0, std::sin(a / 2), std::cos(a / 2), 1, 1, 1};
        const uint32_t id = cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), pose);
        ASSERT_NE(id, 0u);
        const btRigidBody& rb = *phys::findBody(cphysVehicleBodyId(id))->rb;
        const float start = rb.getCenterOfMassPosition().y();
        float highest = start, fastestUp = 0;
        for (int i = 0; i < 120; ++i) {
            runSteps(1);
            highest = std::max(highest, float(rb.getCenterOfMassPosition().y()));
            fastestUp = std::max(fastestUp, float(rb.getLinearVelocity().y()));
        }
        EXPECT_LE(highest - start, 0.002f) << "rising at up to " << fastestUp << " m/s";
    }
}

TEST_F(VehicleTest, SteeringSimulationStaysWithinItsAngle) {
    addGround(1, 500);
    CarOptions o;
    o.steerSim = true;
    const uint32_t id = makeCar(2, o);
    Vehicle& v = phys::module().vehicles.records.at(id);
    float largest = 0;
    bool moved = false;
    for (int i = 0; i < 240; ++i) {
        input(id, {0.3f, (i / 40) % 2 ? -1.0f : 1.0f, 1, 3, 1});
        runSteps(1);
        largest = std::max(largest, std::fabs(v.steerAngle));
        moved |= std::fabs(v.steerAngle) > 0.9f * v.maxSteerAngle;
        if (std::fabs(v.steerAngle) == v.maxSteerAngle) {
            // Stopped at a limit while moving into it: the rate is zeroed.
            EXPECT_LE(v.steerRate * v.steerAngle, 0.0f);
        }
    }
    EXPECT_TRUE(moved);
    EXPECT_LE(largest, v.maxSteerAngle);
}

TEST_F(VehicleTest, AerodynamicsActAboveWalkingSpeedAndDownforceOnlyOnTheGround) {
    addGround(1, 500);
    std::vector<float> drag = carBlob(), down = carBlob(), plain = carBlob();
    drag[14] = 0.5f;  // drag of 0.5 g at 30 m/s
    down[13] = 1.0f;  // downforce of 1 g at 30 m/s
    // In the air, moving sideways at 10 m/s: drag slows the car, no downforce pulls it down.
    const std::vector<float>* blobs[3] = {&drag, &down, &plain};
    uint32_t cars[3];
    for (int i = 0; i < 3; ++i) {
        const auto pose = poseAt(20.0f * i, 50, 0);
        cars[i] = cphysVehicleCreate(uint32_t(2 + i), carChassis(), blobs[i]->data(), uint32_t(blobs[i]->size()), pose.data());
    }
    auto velocities = [&](float speed, std::array<std::array<float, 3>, 3>& out) {
        for (int i = 0; i < 3; ++i) {
            cphysVehicleReset(cars[i], 20.0f * i, 50, 0, 0, 0, 0, 1);
            cphysBodySetLinearVelocity(cphysVehicleBodyId(cars[i]), speed, 0, 0);
        }
        runSteps(30);
        for (int i = 0; i < 3; ++i) cphysBodyGetLinearVelocity(cphysVehicleBodyId(cars[i]), out[i].data());
    };
    std::array<std::array<float, 3>, 3> v;
    velocities(10, v);
    EXPECT_LT(v[0][0], v[2][0] - 0.1f);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(v[1][k], v[2][k]) << k;
    // Below 1 m/s nothing acts (the fall takes 30 steps past 1 m/s, so look at one step).
    for (int i = 0; i < 3; ++i) {
        cphysVehicleReset(cars[i], 20.0f * i, 50, 0, 0, 0, 0, 1);
        cphysBodySetLinearVelocity(cphysVehicleBodyId(cars[i]), 0.5f, 0, 0);
    }
    runSteps(1);
    for (int i = 0; i < 3; ++i) cphysBodyGetLinearVelocity(cphysVehicleBodyId(cars[i]), v[i].data());
    EXPECT_FLOAT_EQ(v[0][0], v[2][0]);
}

TEST_F(VehicleTest, OverflowingSettingsNeverReachTheWorld) {
    addGround(1, 500);
    std::vector<float> blob = carBlob({.steerSim = true});
    blob[4] = 3e38f;   // engine torque
    blob[5] = 3e38f;   // maximum RPM
    blob[16] = 1e-30f; // steering inertia
    blob[23] = 3e38f;  // steering stiffness
    blob[22] = 3e38f;  // maximum steering torque
    const auto pose = poseAt(0, 1, 0);
    const uint32_t id = cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), pose.data());
    ASSERT_NE(id, 0u);
    const uint32_t ball = cphysShapeSphere(0.5f);
    const auto ballPose = poseAt(30, 5, 0);
    const uint32_t falling = cphysBodyCreate(3, ball, CPHYS_DYNAMIC, 0, 0, 0, 1, ballPose.data());
    input(id, {1, 1, 1, 3, 1});
    runSteps(120);
    const btVector3 p = positionOf(id);
    EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
    const State s = stateOf(id);
    for (float x : s.v) EXPECT_TRUE(std::isfinite(x));
    const phys::Body* b = phys::findBody(falling);
    EXPECT_NEAR(phys::bodyOrigin(*b).y(), 0.5f, 0.05f);  // the rest of the world is untouched
    EXPECT_LE(takeErrors(), 1u);
}

TEST_F(VehicleTest, LimitedSlipDrivesWithOneWheelOnIce) {
    addGround(1, 500);
    const uint32_t strip = cphysShapeBox(0.6f, 0.05f, 60);
    std::vector<float> open = carBlob();
    open[10] = 0;  // unlimited: an open differential
    const std::vector<float> limited = carBlob();
    uint32_t cars[2];
    for (int i = 0; i < 2; ++i) {
        const float x = 10.0f * i;
        // Frictionless ice under the left wheels, its top 1 mm above the ground.
        const auto icePose = poseAt(x - kWheelX, -0.049f, -50);
        const uint32_t ice = cphysBodyCreate(uint32_t(10 + i), strip, CPHYS_STATIC, 0, 0, 0, 1, icePose.data());
        cphysBodySetFriction(ice, 0);
        const std::vector<float>& blob = i == 0 ? limited : open;
        const auto pose = poseAt(x, 1, 0);
        cars[i] = cphysVehicleCreate(uint32_t(2 + i), carChassis(), blob.data(), uint32_t(blob.size()), pose.data());
    }
    runSteps(30);
    for (uint32_t id : cars) input(id, {0.5f, 0, 1, 3, 1});
    runSteps(180);
    const State withLimit = stateOf(cars[0]), withoutLimit = stateOf(cars[1]);
    EXPECT_GT(withLimit.speed(), 3.0f);
    EXPECT_LT(withoutLimit.speed(), 0.5f * withLimit.speed());
    // The open differential lets the wheel on ice spin.
    EXPECT_GT(withoutLimit.wheel(2, 9), 2 * withoutLimit.wheel(3, 9));
}

TEST_F(VehicleTest, ClimbsAKerb) {
    addGround(1, 500);
    const uint32_t kerb = cphysShapeBox(5, 0.05f, 10);
    const auto kerbPose = poseAt(0, 0.05f, -20);  // top at 0.1 from z = -10 on
    ASSERT_NE(cphysBodyCreate(5, kerb, CPHYS_STATIC, 0, 0, 0, 1, kerbPose.data()), 0u);
    const uint32_t id = makeCar(2);
    runSteps(60);
    const float restY = positionOf(id).y();
    input(id, {0.3f, 0, 1, 3, 1});
    while (positionOf(id).z() > -17.0f && stateOf(id).speed() > -1) runSteps(1);
    input(id, {0, 0, 1, 3, 1, 2000, 2000, 2000, 2000});
    runSteps(180);
    const State s = stateOf(id);
    EXPECT_LT(positionOf(id).z(), -17.0f);
    EXPECT_EQ(s.touching(), 4);
    EXPECT_NEAR(positionOf(id).y() - restY, 0.1f, 0.02f);
}

// A car driving over a 128 m block of Debian's RealisticTerrain.ter, as a height field and as a
// triangle mesh: it stays on its wheels and above the surface.
TEST_F(VehicleTest, DrivesOverRealTerrain) {
    const Terrain t = realisticTerrain();
    ASSERT_EQ(t.columns, 257u);
    constexpr uint32_t kFirst = 64, kSide = 65;
    constexpr float kCell = 2.0f;
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "height field" : "mesh");
        cphysShutdown();
        cphysInit();
        const uint32_t surface = terrainSurface(t, kFirst, kSide, kCell, kind == 1);
        ASSERT_NE(cphysBodyCreate(1, surface, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
        float hit[CPHYS_HIT_FLOATS];
        ASSERT_EQ(cphysProbeGround(0, hit, 64, 500, 100, 64, -500, 100), 1);
        const std::vector<float> blob = carBlob();
        const auto pose = poseAt(64, hit[1] + 1.0f, 100);
        const uint32_t id = cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), pose.data());
        ASSERT_NE(id, 0u);
        runSteps(60);
        const btVector3 start = positionOf(id);
        input(id, {0.3f, 0, 1, 3, 1});
        int allFour = 0;
        for (int i = 0; i < 300; ++i) {
            runSteps(1);
            const btVector3 p = positionOf(id);
            ASSERT_EQ(cphysProbeGround(2, hit, p.x(), p.y() + 50, p.z(), p.x(), p.y() - 50, p.z()), 1);
            ASSERT_GT(p.y(), hit[1] + 0.1f) << "chassis in the ground at z " << p.z();
            const State s = stateOf(id);
            ASSERT_GE(s.touching(), 2) << "at z " << p.z();
            allFour += s.touching() == 4;
        }
        EXPECT_GT(allFour, 270);
        EXPECT_GT(start.distance(positionOf(id)), 15.0f);
    }
}

// A car coasting at 2 m/s onto a board 0.1 m high, static or a 10 kg one lying loose on the ground,
// rides one path over its edge wherever the edge lies within a step's travel (16 places). Met only
// at a step's start, an edge is met up to a step late and struck as deep as the step took the
// wheel past it: the chassis rose up to a step's rise later and harder, and its paths over the
// edge (height against distance past it) lay 18 mm apart. Met within the step, they lie within one
// step's rise at the strike's fastest rising speed; whatever the solver's order draws.
TEST_F(VehicleTest, ACarRidesOnePathOverAnEdgeWhereverItLiesInAStep) {
    constexpr float kSpeed = 2, kTop = 0.1f, kNear = -4, kLength = 8;
    constexpr int kPlaces = 16;
    struct Sample {
        float past, y;  // the chassis's distance past the edge and its height
    };
    for (const float mass : {0.0f, 10.0f}) {
        SCOPED_TRACE(mass > 0 ? "a 10 kg board" : "a static board");
        std::vector<std::vector<Sample>> paths;
        float rising = 0;  // the chassis's fastest rise
        for (int k = 0; k < kPlaces; ++k) {
            freshWorld(unsigned(k));
            addGround(1, 100);
            const float edge = kNear - kSpeed / 60 * float(k) / kPlaces;
            const uint32_t board = cphysBodyCreate(5, cphysShapeBox(1.5f, kTop / 2, kLength / 2), mass > 0 ? CPHYS_DYNAMIC : CPHYS_STATIC, mass,
                                                   0, 0, 1, poseAt(0, kTop / 2, edge - kLength / 2).data());
            ASSERT_NE(board, 0u);
            const uint32_t id = makeCar(2);
            const uint32_t chassis = cphysVehicleBodyId(id);
            input(id, {0, 0, 1, 3, 1});
            runSteps(60);
            cphysBodySetLinearVelocity(chassis, 0, 0, -kSpeed);
            if (mass > 0) cphysBodyApplyImpulse(board, 0, 0, 0);  // woken as the car sets off
            std::vector<Sample> path;
            for (int i = 0; i < 120; ++i) {
                const float y = positionOf(id).y();
                runSteps(1);
                path.push_back({edge - positionOf(id).z(), positionOf(id).y()});
                rising = std::max(rising, (path.back().y - y) * 60);
            }
            paths.push_back(path);
        }
        // Heights at one distance past the edge, between the steps on each side of it.
        const auto heightAt = [](const std::vector<Sample>& p, float past) {
            for (size_t i = 1; i < p.size(); ++i) {
                if (p[i - 1].past <= past && p[i].past > past) {
                    return p[i - 1].y + (past - p[i - 1].past) / (p[i].past - p[i - 1].past) * (p[i].y - p[i - 1].y);
                }
            }
            return NAN;
        };
        float apart = 0, at = 0;
        for (float past = -2; past < 0; past += 0.005f) {
            float lo = 1e9f, hi = -1e9f;
            for (const auto& p : paths) {
                const float y = heightAt(p, past);
                if (!std::isnan(y)) lo = std::min(lo, y), hi = std::max(hi, y);
            }
            if (hi - lo > apart) apart = hi - lo, at = past;
        }
        ASSERT_GT(rising, 0.1f);  // the front wheels climbed
        EXPECT_LE(apart, rising / 60) << "the paths lay " << apart * 1000 << " mm apart " << at << " m from the edge";
    }
}

// A car at 10 m/s meets a low 10 kg crate (0.10-0.17 m, its top edge met within 60 degrees of the
// vertical) lying still in its front-left wheel's line, sliding at 4.2 m/s towards the car, or
// sliding across its way outwards at 3 or 4.2 m/s: the wheel climbs the crate's edge, rides on it,
// shoves or tips it. The world's contacts take an approach within the substep that closes it, so no
// corner of the crate ever ends a step deeper in the ground than the fastest thing about it (the
// chassis, a touching wheel's tread, the crate itself) travels in a substep. Pressed through its
// centre with the whole impulse that stopped the wheel's approach (17 kN on a crate standing on
// three corners that step), the crate turned about them and sank 45-71 mm; wherever across the
// wheel and within a step's travel it lies, whatever the solver's order draws.
TEST_F(VehicleTest, AWheelMeetingALowCrateEdgeNeverDrivesItIntoTheGround) {
    struct Motion {
        const char* name;
        float along, across;  // the crate's speed towards the car and across its way (-x: outwards)
    };
    const Motion motions[] = {{"still", 0, 0},
                              {"sliding towards the car at 4.2 m/s", 4.2f, 0},
                              {"sliding outwards at 3 m/s", 0, -3},
                              {"sliding outwards at 4.2 m/s", 0, -4.2f}};
    constexpr float kSpeed = 10, kHalfSide = 0.25f, kSubstep = 1.0f / 60 / 4;
    constexpr float kLead = 0.15f;  // s: the crate is set sliding this long before the wheel reaches it
    for (const float height : {0.10f, 0.12f, 0.15f, 0.17f}) {
        for (const Motion& m : motions) {
            for (unsigned seed = 0; seed < 30; ++seed) {
                SCOPED_TRACE(testing::Message() << "crate " << height << " m high, " << m.name << ", seed " << seed);
                freshWorld(seed);
                addGround(1, 100);
                const uint32_t id = makeCar(2, {}, 0, 0);
                const uint32_t chassis = cphysVehicleBodyId(id);
                input(id, {0, 0, 1, 3, 1});
                runSteps(60);
                // Across the wheel by the seed, and along its way a share of a step's travel further.
                const float offset = -0.2f + 0.4f * float((seed * 7) % 30) / 29, phase = float(seed % 8) / 8;
                const float tyre = positionOf(id).z() - kWheelZ - kWheelRadius;  // the front of the tyre
                const float z = tyre - 2.5f - kSpeed / 60 * phase - kHalfSide, x = -kWheelX + offset - m.across * kLead;
                const uint32_t crate = cphysBodyCreate(10, cphysShapeBox(kHalfSide, 0.5f * height, kHalfSide), CPHYS_DYNAMIC, 10, 0, 0, 1,
                                                       poseAt(x, 0.5f * height, z).data());
                ASSERT_NE(crate, 0u);
                Vehicle& car = phys::module().vehicles.records.at(id);
                cphysBodySetLinearVelocity(chassis, 0, 0, -kSpeed);
                for (phys::VehicleWheel& w : car.wheels) w.angularVelocity = kSpeed / w.radius;
                const btRigidBody& rb = *phys::findBody(crate)->rb;
                const btRigidBody& frame = *phys::findBody(chassis)->rb;
                float worst = 0, deepest = 0, boundAtWorst = 0;
                bool sliding = false;
                for (int step = 0; step < 90; ++step) {
                    if (!sliding && positionOf(id).z() - kWheelZ - kWheelRadius - (z + kHalfSide) < (kSpeed + m.along) * kLead) {
                        cphysBodySetLinearVelocity(crate, m.across, 0, m.along);
                        sliding = true;
                    }
                    float fastest = std::max(float(frame.getLinearVelocity().length()), float(rb.getLinearVelocity().length()));
                    for (const phys::VehicleWheel& w : car.wheels) {
                        if (!w.contact) continue;
                        const btVector3 at = frame.getVelocityInLocalPoint(w.contactPoint - frame.getCenterOfMassPosition());
                        fastest = std::max(fastest, float((at - w.forward * (w.angularVelocity * w.radius)).length()));
                    }
                    runSteps(1);
                    float lowest = 0;
                    for (int k = 0; k < 8; ++k) {
                        const btVector3 corner((k & 1 ? 1 : -1) * kHalfSide, (k & 2 ? 0.5f : -0.5f) * height, (k & 4 ? 1 : -1) * kHalfSide);
                        lowest = std::min(lowest, float((rb.getWorldTransform() * corner).y()));
                    }
                    const float bound = fastest * kSubstep;
                    if (-lowest / bound > worst) worst = -lowest / bound, deepest = -lowest, boundAtWorst = bound;
                }
                ASSERT_TRUE(sliding) << "the car never came near the crate";
                EXPECT_LE(worst, 1.0f) << "a corner of the crate sank " << deepest * 1000 << " mm into the ground, bound " << boundAtWorst * 1000 << " mm";
            }
        }
    }
}

}  // namespace
}  // namespace phys_test
