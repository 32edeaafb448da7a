#pragma once
// The vehicle settings blob: a flat float array from a script (integers stored as floats, read by
// truncation toward zero), parsed into plain records with every default already applied. The
// vehicle simulation builds from a VehicleSettings at creation and re-applies its tunable fields on
// each tuning update. Nothing here touches Bullet.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace phys {

inline constexpr int kVehicleBlobVersion = 15;
inline constexpr uint32_t kVehicleHeaderFloats = 34;
inline constexpr uint32_t kVehicleWheelFloats = 15;
inline constexpr float kDifferentialRatio = 3.42f;
inline constexpr float kDefaultVehicleMass = 1200.0f;
/// Largest wheel radius, width and suspension length (m), and attachment distance from the chassis.
inline constexpr float kMaxWheelSize = 100.0f;
inline constexpr float kMaxWheelAttachment = 10000.0f;

/// One point of a curve: (x, y). Curves from a blob are sanitised: x never decreases (each x is the
/// largest finite x seen so far), y is finite and at least 0.
struct CurvePoint {
    float x = 0, y = 0;
};
using Curve = std::vector<CurvePoint>;

/// Curves a vehicle uses when the blob gives none.
Curve defaultEngineCurve();        // normalised RPM -> normalised torque
Curve defaultLateralCurve();       // slip angle (degrees) -> friction
Curve defaultLongitudinalCurve();  // slip ratio -> friction

/// Slip angle (radians) of a lateral curve's peak: the x of the first largest y, at least 0.5°;
/// 3° for an empty curve.
float peakSlipAngle(const Curve& lateral);

struct WheelSettings {
    // Read at creation only.
    float position[3] = {0, 0, 0};  // attachment point in the chassis frame
    float width = 0.2f;
    float driveShare = 0;
    int32_t axle = 0;
    float suspensionMax = 0.3f;
    float suspensionMin = 0.12f;  // 0.4 x maximum
    float inertia = 1.225f;       // 10 x r^2 with the creation radius
    // Tunable.
    float radius = 0.35f;
    float maxSteerAngle = 0;  // radians, 0: does not steer
    float suspensionFrequency = 1.5f;
    float suspensionDamping = 0.5f;
    float suspensionFrequencyRaw = 0;  // as given (the anti-roll stiffness reads it)
    float gripScale = 1;
    float frictionCoupling = 1;
    Curve lateral;       // empty: the blob gives none (keep the current one)
    Curve longitudinal;  // empty: the blob gives none
};

/// A differential joining one axle's wheels (indices into the wheel list; right -1 when none).
struct DifferentialSettings {
    int32_t left = -1, right = -1;
    float leftRightSplit = 0;     // right share / axle share
    float engineTorqueRatio = 0;  // axle share / all drive shares
};

/// An anti-roll bar from an axle's first wheel to its second.
struct AntiRollBarSettings {
    int32_t left = -1, right = -1;
};

struct VehicleSettings {
    // Read at creation only.
    float chassisMass = 0;  // > 0: the body's mass; 0: the shape decides
    float mass = kDefaultVehicleMass;  // the vehicle's own mass for aerodynamics and anti-roll
    bool autoCenterOfMass = false;
    float centerOfMassShiftY = 0;
    bool antiRollBars = false;
    // Tunable.
    float engineMaxTorque = 500;
    float engineMinRpm = 1000;  // also the idle RPM
    float engineMaxRpm = 6000;
    std::optional<float> engineInertia;         // unset: keep the current value (0.5 at creation)
    std::optional<float> engineAngularDamping;  // unset: keep (0.2 at creation)
    std::optional<float> clutchStrength;        // unset: keep (10 at creation)
    float limitedSlipRatio = 0;  // the largest finite float when unlimited
    float antiRollRatio = 0;     // at least 0
    float maxPitchRollDeg = 180;
    float downforceG = 0;  // in g at 30 m/s, 0 when none
    float dragG = 0;
    bool steerSim = false;
    float steerInertia = 1;
    float steerDamping = 0;
    float steerLowSpeedFriction = 0;
    float mechanicalTrail = 0;
    float pneumaticTrail = 0;
    float trailPastPeak = 1;
    float maxSteerTorque = 0;
    float steerStiffness = 0;
    float feedbackReduction = 1;
    float maxSteerRate = 0;  // radians/s, 0: no limit
    float endStopZone = 0;   // radians, 0: no end stop
    float endStopStiffness = 0;
    float endStopDamping = 0;
    float steerFriction = 0;
    float torqueSlewTime = 0;
    float maxClutchTorque = 0;  // 0: no limit
    Curve engineCurve;          // empty: the blob gives none
    std::vector<WheelSettings> wheels;
    // Derived from the wheels' axles and drive shares.
    std::vector<DifferentialSettings> differentials;
    std::vector<AntiRollBarSettings> antiRollBarPairs;  // empty unless antiRollBars
};

/// Parses a vehicle blob of count floats. Refuses (nullopt, with the reason in error, written for
/// the script that made the blob: the length or version wanted, the part that runs short) a null
/// pointer, a short header, another version, no wheels, a negative curve count, every count that
/// runs past the end, a wheel attachment that is not finite and a wheel out of range; floats after
/// the last wheel are ignored.
std::optional<VehicleSettings> parseVehicleBlob(const float* blob, uint64_t count,
                                                std::string* error = nullptr);

/// Aerodynamic coefficient for a force of g gravities at 30 m/s (0 when g <= 0).
float aeroCoefficient(float mass, float g);

/// Anti-roll bar stiffness: ratio x omega^2 x mass / wheel count, omega = 2 pi x the left wheel's
/// suspension frequency as given (2 pi x 1.4 when that is not above 0).
float antiRollStiffness(const VehicleSettings& s, const AntiRollBarSettings& bar);

}  // namespace phys
