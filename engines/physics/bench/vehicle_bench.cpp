// Four cars driving over a height field: cphys vehicles (cylinder sweeps, slip curves, drivetrain)
// against Bullet's btRaycastVehicle (one ray per wheel) with the same wheels, in the same run.
// Both report the whole world step divided by the car count ("per vehicle step").
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <cmath>
#include <memory>
#include <vector>

#include "physics_fixture.h"
#include "vehicle_scene.h"

namespace {

constexpr int kCars = 4;
constexpr int kSteps = 600;
constexpr uint32_t kSide = 128;
constexpr float kCell = 2.0f;
// 0.5 * 2 * 127 = 127 m, because 128 samples span 127 cells; the field runs from -127 to 127 on
// both axes.
constexpr float kHalf = 0.5f * kCell * (kSide - 1);  // the field is centred on the origin

// Stays within 0.3 m of zero. It gives both the field samples and the cars' start heights, so a
// change here moves the cars with the ground.
float heightAt(float x, float z) { return 0.3f * std::sin(0.2f * x) * std::cos(0.15f * z); }

// Row-major samples: columns run along x and rows along z, the order both engines read, so one
// array layout serves both benchmarks.
std::vector<float> fieldHeights() {
    std::vector<float> h(kSide * kSide);
    for (uint32_t r = 0; r < kSide; ++r) {
        for (uint32_t c = 0; c < kSide; ++c) h[r * kSide + c] = heightAt(c * kCell - kHalf, r * kCell - kHalf);
    }
    return h;
}

// Start positions 6 m apart and symmetric about the origin: -9, -3, 3 and 9 for four cars.
float carX(int i) { return -9.0f + 6.0f * float(i); }

// The cars must still be driving on the field at the end, or the figure means nothing. On the bumps
// a car has a wheel or two in the air now and then, so one step's wheel count says little: a car
// drives when three wheels or more touched in most of the last second's steps and it still moves.
constexpr int kLastSteps = 60;
struct Grounded {
    int steps = 0;
    float speed = 0;  // m/s, at the last step
    void add(int wheelsTouching, float forwardSpeed) {
        steps += wheelsTouching >= 3;
        speed = forwardSpeed;
    }
    // More than half of 60 means at least 31 steps. Callers pass the absolute speed, so the
    // direction of travel does not matter, and a NaN speed fails the comparison.
    bool driving() const { return 2 * steps > kLastSteps && speed >= 1; }
};

void BM_VehiclesCphys(benchmark::State& state) {
    const std::vector<float> heights = fieldHeights();
    const std::vector<float> blob = phys_test::carBlob();
    double stepped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A world that still holds bodies takes a new body limit only at its next creation, so the
        // previous iteration's world goes first. That also frees the entity ids used again below,
        // and all of it happens with the timer paused.
        cphysShutdown();
        cphysConfigure(CPHYS_DEFAULT_MAX_BODIES, 0, -9.81f, 0);
        cphysInit();
        const uint32_t field = cphysShapeHeightField(heights.data(), uint32_t(heights.size()), kSide, kSide,
                                                     nullptr, 0, kCell, 1, 1, 1);
        // Sample (0, 0) lies at the shape's own origin, so the body is shifted by -kHalf on x and
        // z to centre the field.
        const auto fieldPose = phys_test::poseAt(-kHalf, 0, -kHalf);
        cphysBodyCreate(1, field, CPHYS_STATIC, 0, 0, 0, 1, fieldPose.data());
        const uint32_t chassis = phys_test::carChassis();
        std::vector<uint32_t> cars;
        for (int i = 0; i < kCars; ++i) {
            // The origin starts 0.8 m above the ground under it: car 0 at x = -9 has ground at
            // about -0.29 and starts at y of about 0.51. The Bullet cars use the same expression.
            const auto pose = phys_test::poseAt(carX(i), heightAt(carX(i), 0) + 0.8f, 0);
            cars.push_back(cphysVehicleCreate(uint32_t(10 + i), chassis, blob.data(), uint32_t(blob.size()), pose.data()));
            // Throttle, steering, steering torque scale, gear ratio, clutch. Inputs persist, so
            // setting them once lasts the whole run; even cars steer left and odd ones right.
            const float input[5] = {0.3f, i % 2 ? 0.1f : -0.1f, 1, 3, 1};
            cphysVehicleSetInput(cars.back(), input, 5);
        }
        std::vector<Grounded> grounded(kCars);
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s) {
            // Each pass feeds in one fixed step of time and takes one step, without using the
            // returned step count.
            cphysFrameBegin(cphysFixedDt());
            cphysStep();
            cphysFrameEnd();
            if (s < kSteps - kLastSteps) continue;
            for (int i = 0; i < kCars; ++i) {
                // With room for the header only, no per-wheel values are written; slot 2 is the
                // number of wheels touching and slot 0 the signed forward speed.
                float st[CPHYS_VEHICLE_STATE_HEADER];
                cphysVehicleGetState(cars[i], st, CPHYS_VEHICLE_STATE_HEADER);
                grounded[i].add(int(st[2]), std::fabs(st[0]));
            }
        }
        stepped += kSteps;
        bool driving = true;
        for (const Grounded& g : grounded) driving &= g.driving();
        if (!driving) {
            state.SkipWithError("a car left the field or stopped");
            break;
        }
    }
    cphysShutdown();
    state.SetItemsProcessed(int64_t(stepped) * kCars);
    // The rate divides the count by the time and the inversion turns that into time per car and
    // step. Five full iterations give 5 * 600 * 4 = 12000 vehicle steps.
    state.counters["us_per_vehicle_step"] =
        benchmark::Counter(stepped * kCars, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}
BENCHMARK(BM_VehiclesCphys)->Unit(benchmark::kMillisecond)->Iterations(5);

// Member order matters: the world keeps pointers to the four objects above it, and each later
// member points at earlier ones. Destruction runs in reverse, so the cars go before their chassis,
// and the ground before its shape and heights.
struct RawCars {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    // Bullet's height field reads this array in place, so it must outlive the shape and must not
    // be resized.
    std::vector<float> heights = fieldHeights();
    std::unique_ptr<btHeightfieldTerrainShape> field;
    std::unique_ptr<btRigidBody> ground;
    btBoxShape box{btVector3(phys_test::kCarHalfWidth, phys_test::kCarHalfHeight, phys_test::kCarHalfLength)};
    btDefaultVehicleRaycaster raycaster{&world};
    btRaycastVehicle::btVehicleTuning tuning;
    std::vector<std::unique_ptr<btRigidBody>> chassis;
    std::vector<std::unique_ptr<btRaycastVehicle>> cars;

    RawCars() {
        world.setGravity(btVector3(0, -9.81f, 0));
        float lo = 1e30f, hi = -1e30f;
        for (float h : heights) lo = std::min(lo, h), hi = std::max(hi, h);
        field = std::make_unique<btHeightfieldTerrainShape>(int(kSide), int(kSide), heights.data(), 1.0f, lo, hi,
                                                            1, PHY_FLOAT, false);
        // Bullet spaces samples one unit apart; this stretches the grid to kCell and leaves the
        // heights alone.
        field->setLocalScaling(btVector3(kCell, 1, kCell));
        btRigidBody::btRigidBodyConstructionInfo gi(0, nullptr, field.get());
        // Bullet centres a height field on its shape origin, vertically at the middle of lo and
        // hi. Raising the body by that middle puts the samples back at their own heights, and x
        // and z need no shift.
        gi.m_startWorldTransform.setOrigin(btVector3(0, 0.5f * (lo + hi), 0));
        ground = std::make_unique<btRigidBody>(gi);
        world.addRigidBody(ground.get());
        tuning.m_suspensionStiffness = 20;
        tuning.m_suspensionCompression = 4.4f;
        tuning.m_suspensionDamping = 2.3f;
        tuning.m_frictionSlip = 1.0f;
        for (int i = 0; i < kCars; ++i) {
            btVector3 inertia;
            box.calculateLocalInertia(1200, inertia);
            btRigidBody::btRigidBodyConstructionInfo ci(1200, nullptr, &box, inertia);
            ci.m_startWorldTransform.setOrigin(btVector3(carX(i), heightAt(carX(i), 0) + 0.8f, 0));
            chassis.push_back(std::make_unique<btRigidBody>(ci));
            btRigidBody* rb = chassis.back().get();
            // A chassis that fell asleep would drop out of the simulation and make the steps
            // cheaper.
            rb->setActivationState(DISABLE_DEACTIVATION);
            world.addRigidBody(rb);
            auto car = std::make_unique<btRaycastVehicle>(tuning, rb, &raycaster);
            car->setCoordinateSystem(0, 1, 2);
            for (int w = 0; w < 4; ++w) {
                // Wheels 0 and 1 are the front pair at -Z, 2 and 3 the rear; even indices are on
                // the left.
                const bool front = w < 2, left = w % 2 == 0;
                const btVector3 at(left ? -phys_test::kWheelX : phys_test::kWheelX, phys_test::kWheelY,
                                   front ? -phys_test::kWheelZ : phys_test::kWheelZ);
                car->addWheel(at, btVector3(0, -1, 0), btVector3(-1, 0, 0), 0.3f, phys_test::kWheelRadius,
                              tuning, front);
            }
            // Registers the car as a world action, so stepSimulation also updates its wheels and
            // suspension.
            world.addVehicle(car.get());
            // Bullet's forward axis is +Z here but the front wheels sit at -Z, so a negative force
            // on the rear wheels drives the car front first. The force stays set until replaced.
            for (int w = 2; w < 4; ++w) car->applyEngineForce(-1500, w);
            // Radians, positive to the left, the reverse of the cphys sign, so even cars turn left
            // in both benchmarks.
            car->setSteeringValue(i % 2 ? -0.05f : 0.05f, 0);
            car->setSteeringValue(i % 2 ? -0.05f : 0.05f, 1);
            cars.push_back(std::move(car));
        }
    }
    // Runs before the members are destroyed, so the world lets go of vehicles and bodies while
    // they still exist.
    ~RawCars() {
        for (auto& car : cars) world.removeVehicle(car.get());
        for (auto& rb : chassis) world.removeRigidBody(rb.get());
        world.removeRigidBody(ground.get());
    }
};

void BM_VehiclesRaycastBullet(benchmark::State& state) {
    double stepped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto raw = std::make_unique<RawCars>();
        state.ResumeTiming();
        std::vector<Grounded> grounded(kCars);
        for (int s = 0; s < kSteps; ++s) {
            // Zero substeps makes Bullet take one step of exactly the given length, with no time
            // accumulator, to match the single cphys step per pass.
            raw->world.stepSimulation(1.0f / 60.0f, 0);
            if (s < kSteps - kLastSteps) continue;
            for (int i = 0; i < kCars; ++i) {
                const btRaycastVehicle& car = *raw->cars[i];
                int touching = 0;
                for (int w = 0; w < car.getNumWheels(); ++w) touching += car.getWheelInfo(w).m_raycastInfo.m_isInContact;
                // Kilometres per hour to metres per second: 36 becomes 10. Driving towards -Z
                // reads as negative, hence the absolute value.
                grounded[i].add(touching, std::fabs(car.getCurrentSpeedKmHour()) / 3.6f);
            }
        }
        stepped += kSteps;
        bool driving = true;
        for (const Grounded& g : grounded) driving &= g.driving();
        if (!driving) {
            state.SkipWithError("a car left the field or stopped");
            break;
        }
        state.PauseTiming();
        // Tears the world down while the timer is paused, just as the cphys run does at the start
        // of its next iteration.
        raw.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(stepped) * kCars);
    state.counters["us_per_vehicle_step"] =
        benchmark::Counter(stepped * kCars, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}
BENCHMARK(BM_VehiclesRaycastBullet)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
