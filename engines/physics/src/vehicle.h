#pragma once
// Wheeled vehicles: the live records the registry keeps and the simulation steps. A vehicle is a
// dynamic chassis body carried by swept wheels; every fixed step, before the world moves, the
// vehicle turns its driver inputs into steering, drive, brake and tyre impulses on the chassis.
#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "vehicle_blob.h"

namespace phys {

struct VehicleWheel {
    // Fixed at creation.
    btVector3 attach{0, 0, 0};  // attachment point in the chassis body's frame (body origin)
    float width = 0.2f;
    float suspensionMax = 0.3f, suspensionMin = 0.12f;
    float inertia = 1.225f;
    // Tunable.
    float radius = 0.35f;
    float maxSteerAngle = 0;  // radians
    float frequency = 1.5f, damping = 0.5f;
    float gripScale = 1, frictionCoupling = 0;
    float peakSlipAngle = 0.05235988f;  // radians
    Curve lateral, longitudinal;
    // Input.
    float brakeTorque = 0;
    // State.
    float angularVelocity = 0;  // rad/s, positive when rolling forward
    float rotationAngle = 0;
    float steerAngle = 0;  // radians, positive to the right
    float suspensionLength = 0.3f;
    bool contact = false;
    uint32_t groundBody = 0;    // body handle under the wheel, 0 for none
    btVector3 contactPoint{0, 0, 0}, normal{0, 1, 0}, forward{0, 0, -1}, side{1, 0, 0};
    float longitudinalSlip = 0;  // unsigned ratio
    float lateralSlipDeg = 0;    // unsigned, degrees
    float longitudinalVelocity = 0, lateralVelocity = 0, slipSpeed = 0;
    float longitudinalImpulse = 0, lateralImpulse = 0, suspensionImpulse = 0, stopImpulse = 0;
    std::shared_ptr<btCylinderShapeX> sweepShape;  // rebuilt when the radius changes
};

struct Vehicle {
    uint32_t body = 0;  // chassis body handle
    uint32_t entity = 0;
    float mass = kDefaultVehicleMass;
    float idleRpm = 1000;
    // Engine and drivetrain.
    float engineMaxTorque = 500, engineMinRpm = 1000, engineMaxRpm = 6000;
    float engineInertia = 0.5f, engineDamping = 0.2f;
    Curve engineCurve;
    float engineRpm = 1000;
    float clutchStrength = 10, maxClutchTorque = 0;
    float limitedSlipRatio = 1.4f;
    std::vector<DifferentialSettings> differentials;
    std::vector<AntiRollBarSettings> antiRollBars;
    std::vector<float> barStiffness;  // per bar
    float maxPitchRollRad = 3.14159265f;
    float downforceCoef = 0, dragCoef = 0;
    // Driver inputs.
    float throttle = 0, steering = 0, steerTorqueScale = 1, gearRatio = 1, clutch = 1;
    // Controller values of the last step.
    float rightInput = 0, brakeInput = 0;
    int gear = 1;          // 0 neutral, 1 the one forward ratio
    float clutchFriction = 1;
    float stepDt = 1.0f / 60.0f;
    float maxSteerAngle = 0;
    // Steering simulation settings and state.
    bool steerSim = false;
    float steerInertia = 1, steerDamping = 0, steerLowSpeedFriction = 0, mechanicalTrail = 0,
          pneumaticTrail = 0, trailPastPeak = 1, maxSteerTorque = 0, steerStiffness = 0,
          feedbackReduction = 1, maxSteerRate = 0, endStopZone = 0, endStopStiffness = 0,
          endStopDamping = 0, steerFriction = 0, torqueSlewTime = 0;
    float steerTorque = 0, steerAngle = 0, steerRate = 0, aligningTorque = 0;
    bool divergedLogged = false;
    std::vector<VehicleWheel> wheels;
};

struct Vehicles {
    std::map<uint32_t, Vehicle> records;  // by id, stepped in id order
    uint32_t nextId = 1;                  // never reset: ids are not reused in the process
};

/// Re-applies the tunable part of settings to a live vehicle; true when a wheel's radius,
/// suspension frequency or damping changed.
bool applyVehicleTuning(Vehicle& v, const VehicleSettings& s);
/// Value of a piecewise-linear curve at x (the end values beyond its ends; 0 when empty).
float curveValue(const Curve& c, float x);
/// One fixed step of every vehicle: steering, drivetrain, suspension and tyres. Runs before the
/// world integrates, so impulses see this step's gravity; under the soft-step solver they reach
/// the bodies as forces over the step, the bump stops' at once.
void stepVehicles(float dt);
/// Removes every vehicle and its chassis (the world is going away).
void destroyAllVehicles();

}  // namespace phys
