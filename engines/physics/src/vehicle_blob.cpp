/*
 * Turns a flat array of floats into VehicleSettings and supplies the default curves and
 * coefficients that go with them. The parser walks the record with one offset: a fixed header, the
 * engine curve, then each wheel's record followed by its two tyre curves. Lengths are checked
 * against what remains before anything is read. An unusable value usually takes a default, while
 * one that would break the simulation refuses the whole record with a reason. Once all wheels are
 * read, their drive shares and axle numbers are turned into differentials and anti-roll pairs.
 */
#include "vehicle_blob.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>

#include "blob_refusal.h"
#include "value_bounds.h"

namespace phys {
namespace {

constexpr float kDegToRad = 0.017453292519943295f;

// The test behind most defaults here: zero, negatives, NaN and both infinities all fail it.
bool positive(float v) { return std::isfinite(v) && v > 0; }
float positiveOr(float v, float fallback) { return positive(v) ? v : fallback; }
// An infinite value becomes 0, not a very large number.
float atLeastZero(float v) { return positive(v) ? v : 0.0f; }
// NaN needs its own test because std::clamp would pass it through. Infinities clamp to the nearer
// end.
float unitOrOne(float v) { return std::isnan(v) ? 1.0f : std::clamp(v, 0.0f, 1.0f); }
float radiansOrZero(float degrees) { return positive(degrees) ? degrees * kDegToRad : 0.0f; }


/// A curve count: truncated, NaN and negatives as 0; false when it cannot fit in `room` floats
/// as pairs (the float is compared before any conversion).
bool curveCount(float v, uint64_t room, uint64_t& out) {
    out = 0;
    // Negated so that NaN joins the values below 1 as an empty curve.
    if (!(v >= 1)) return true;
    // Converting a float too large for the integer type is undefined, so the limit is tested in
    // double first; infinity fails here too. With room for 7 floats, 3 points pass and 4 are
    // refused.
    if (!(static_cast<double>(v) <= static_cast<double>(room) / 2)) return false;
    out = static_cast<uint64_t>(v);
    return true;
}

/// Copies count points, x kept from decreasing, y finite and at least 0.
Curve readCurve(const float* at, uint64_t count) {
    Curve curve;
    curve.reserve(count);
    // Starts at the lowest float so that the first finite x is taken as it is.
    float runningX = std::numeric_limits<float>::lowest();
    for (uint64_t k = 0; k < count; ++k) {
        const float x = at[2 * k], y = at[2 * k + 1];
        // An x that steps back or is not finite repeats the last one: 0, 5, 3, 8 becomes 0, 5, 5,
        // 8. curveValue relies on this order when it looks for a segment.
        if (std::isfinite(x) && x > runningX) runningX = x;
        curve.push_back({runningX, positive(y) ? y : 0.0f});
    }
    return curve;
}

// Header floats a vehicle cannot run with: refused, where a float merely outside its valid range
// takes its default.
bool headerHolds(const float* h, std::string* error) {
    // Only a positive mass can be refused; zero, negative or non-finite ones pass and are replaced
    // in readHeader.
    if (positive(h[1]) && !within(h[1], kMinDynamicMass, kMaxDynamicMass)) {
        refusal(error, "chassis mass %g kg (float 1) is outside %g to %g kg", double(h[1]), double(kMinDynamicMass),
                double(kMaxDynamicMass));
        return false;
    }
    // A shift that is not finite passes, since readHeader takes it as 0.
    if (std::isfinite(h[3]) && !(std::fabs(h[3]) <= kMaxWheelSize)) {
        refusal(error, "centre-of-mass shift %g m (float 3) is beyond %g m", double(h[3]), double(kMaxWheelSize));
        return false;
    }
    for (int k : {13, 14}) {
        if (positive(h[k]) && h[k] > kMaxAeroG) {
            refusal(error, "%s %g g (float %d) is above %g g", k == 13 ? "downforce" : "drag", double(h[k]), k,
                    double(kMaxAeroG));
            return false;
        }
    }
    return true;
}

void readHeader(const float* h, VehicleSettings& s) {
    // Two readings of the same float: chassisMass keeps 0 for an unusable mass, while mass, which
    // the vehicle formulas use, falls back to the default.
    s.chassisMass = atLeastZero(h[1]);
    s.mass = positiveOr(h[1], kDefaultVehicleMass);
    s.autoCenterOfMass = h[2] != 0;  // NaN included
    s.centerOfMassShiftY = std::isfinite(h[3]) ? h[3] : 0.0f;
    s.engineMaxTorque = positiveOr(h[4], 500.0f);
    // Zero is a valid minimum. It has to be read before the maximum, which depends on it.
    s.engineMinRpm = std::isfinite(h[6]) && h[6] >= 0 ? h[6] : 1000.0f;
    // A maximum not above the minimum becomes six times the minimum: 1,000 and 800 give 6,000.
    s.engineMaxRpm = std::isfinite(h[5]) && h[5] > s.engineMinRpm ? h[5] : 6.0f * s.engineMinRpm;
    // Left empty when unusable, here and in the next two settings, so that tuning keeps the
    // vehicle's current value.
    if (positive(h[7])) s.engineInertia = h[7];
    if (std::isfinite(h[8]) && h[8] >= 0) s.engineAngularDamping = h[8];
    if (positive(h[9])) s.clutchStrength = h[9];
    // Positive ratios are raised to at least 1.001, and NaN becomes 1.001. Zero or less gives
    // FLT_MAX, which also caps infinity, so the result is always finite and above 1.
    s.limitedSlipRatio = (h[10] > 0 || std::isnan(h[10]))
                             ? std::min(FLT_MAX, std::isnan(h[10]) ? 1.001f : std::max(h[10], 1.001f))
                             : FLT_MAX;
    // Any value other than 0 asks for bars, but a negative or NaN one gives them a ratio, and so a
    // stiffness, of 0.
    s.antiRollBars = h[11] != 0;
    s.antiRollRatio = atLeastZero(h[11]);
    // Anything outside the open range 0 to 180, NaN included, becomes 180.
    s.maxPitchRollDeg = h[12] > 0 && h[12] < 180 ? h[12] : 180.0f;
    s.downforceG = atLeastZero(h[13]);
    s.dragG = atLeastZero(h[14]);
    s.steerSim = h[15] != 0;
    s.steerInertia = positiveOr(h[16], 1.0f);
    s.steerDamping = atLeastZero(h[17]);
    s.steerLowSpeedFriction = atLeastZero(h[18]);
    s.mechanicalTrail = atLeastZero(h[19]);
    s.pneumaticTrail = atLeastZero(h[20]);
    s.trailPastPeak = unitOrOne(h[21]);
    s.maxSteerTorque = atLeastZero(h[22]);
    s.steerStiffness = atLeastZero(h[23]);
    s.feedbackReduction = unitOrOne(h[24]);
    s.maxSteerRate = radiansOrZero(h[25]);
    s.endStopZone = radiansOrZero(h[26]);
    s.endStopStiffness = atLeastZero(h[27]);
    s.endStopDamping = atLeastZero(h[28]);
    s.steerFriction = atLeastZero(h[29]);
    s.torqueSlewTime = atLeastZero(h[30]);
    s.maxClutchTorque = atLeastZero(h[31]);
}

bool readWheel(const float* w, uint64_t index, WheelSettings& wheel, std::string* error) {
    const auto i = static_cast<unsigned long long>(index);
    for (int k = 0; k < 3; ++k) {
        // A position has no sensible default, so a bad coordinate refuses the record.
        if (!std::isfinite(w[k])) {
            refusal(error, "wheel %llu: its attachment point (%g, %g, %g) is not finite", i, double(w[0]),
                    double(w[1]), double(w[2]));
            return false;
        }
        wheel.position[k] = w[k];
    }
    wheel.radius = positiveOr(w[3], 0.35f);
    // Follows the radius: the default 0.35 m gives 10 × 0.1225 = 1.225, the same as VehicleWheel's
    // own default.
    wheel.inertia = 10.0f * wheel.radius * wheel.radius;
    wheel.width = positiveOr(w[4], 0.2f);
    // The sign is kept, so a negative angle passes through.
    wheel.maxSteerAngle = std::isfinite(w[5]) ? w[5] * kDegToRad : 0.0f;
    wheel.driveShare = atLeastZero(w[6]);
    // Clamped before conversion; a negative axle joins no differential.
    wheel.axle = std::isnan(w[7]) ? 0 : static_cast<int32_t>(std::clamp(w[7], -1.0f, 65536.0f));
    // Travel of 1 cm or less takes the default 0.3 m, whose minimum length below is then 0.12 m.
    wheel.suspensionMax = std::isfinite(w[8]) && w[8] > 0.01f ? w[8] : 0.3f;
    wheel.suspensionMin = 0.4f * wheel.suspensionMax;
    // Kept unreplaced because antiRollStiffness has its own fallback, different from the 1.5 Hz
    // used for the spring.
    wheel.suspensionFrequencyRaw = std::isfinite(w[9]) ? w[9] : 0.0f;
    wheel.suspensionFrequency = positiveOr(w[9], 1.5f);
    wheel.suspensionDamping = std::isfinite(w[10]) && w[10] >= 0 ? w[10] : 0.5f;
    wheel.gripScale = positiveOr(w[11], 1.0f);
    wheel.frictionCoupling = unitOrOne(w[12]);
    // Tests the floats as given: a tiny positive size is refused, while zero or a negative one has
    // already taken its default.
    if ((positive(w[3]) && w[3] < kMinLength) || (positive(w[4]) && w[4] < kMinLength)) {
        refusal(error, "wheel %llu: its radius %g m or width %g m is below %g m", i, double(w[3]), double(w[4]),
                double(kMinLength));
        return false;
    }
    // Past these Bullet's sweeps and the wheel impulses overflow.
    const float reach = std::max({std::fabs(w[0]), std::fabs(w[1]), std::fabs(w[2])});
    // Tests the values after defaults, as these are what the vehicle will use.
    if (wheel.radius > kMaxWheelSize || wheel.width > kMaxWheelSize || wheel.suspensionMax > kMaxWheelSize ||
        reach > kMaxWheelAttachment) {
        refusal(error,
                "wheel %llu is out of range: radius %g m, width %g m, suspension %g m (each at most %g m), "
                "attachment %g m from the chassis (at most %g m)",
                i, double(wheel.radius), double(wheel.width), double(wheel.suspensionMax), double(kMaxWheelSize),
                double(reach), double(kMaxWheelAttachment));
        return false;
    }
    return true;
}

/// Differentials and anti-roll bars per axle: its first wheel in blob order is the left one, the
/// second the right one, any further wheel is in neither.
void deriveAxles(VehicleSettings& s) {
    std::map<int32_t, std::pair<int32_t, int32_t>> axles;
    // Sums every wheel, including those on no axle or third on one, so the differentials' shares
    // can add up to less than 1.
    float all = 0;
    for (size_t i = 0; i < s.wheels.size(); ++i) {
        all += s.wheels[i].driveShare;
        const int32_t axle = s.wheels[i].axle;
        if (axle < 0) continue;
        // The first wheel of an axle inserts the pair with -1 on the right; the second fills that
        // place and later ones find it taken.
        auto [it, inserted] = axles.try_emplace(axle, static_cast<int32_t>(i), -1);
        if (!inserted && it->second.second < 0) it->second.second = static_cast<int32_t>(i);
    }
    for (const auto& [axle, pair] : axles) {
        const auto [left, right] = pair;
        const float sL = s.wheels[left].driveShare;
        const float sR = right >= 0 ? s.wheels[right].driveShare : 0.0f;
        const float total = sL + sR;
        // An undriven axle gets no differential, and the test also keeps both divisions from
        // having a zero divisor. With shares 0, 0, 1, 1 on two axles, only the second gets one:
        // half to its right wheel and all of the drive.
        if (total > 0 && all > 0)
            s.differentials.push_back({left, right, right >= 0 ? sR / total : 0.0f, total / all});
        // A bar needs a wheel at both ends, so a single-wheel axle has none.
        if (s.antiRollBars && right >= 0) s.antiRollBarPairs.push_back({left, right});
    }
}

}  // namespace

Curve defaultEngineCurve() { return {{0, 0.8f}, {0.66f, 1.0f}, {1.0f, 0.8f}}; }
Curve defaultLateralCurve() { return {{0, 0}, {3, 1.2f}, {20, 1.0f}}; }
Curve defaultLongitudinalCurve() { return {{0, 0}, {0.06f, 1.2f}, {0.2f, 1.0f}}; }

// The slip angle, in radians, at which the curve is highest; the curve's x is in degrees. The
// default curve peaks at 3, giving 0.0524 rad.
float peakSlipAngle(const Curve& lateral) {
    if (lateral.empty()) return 3.0f * kDegToRad;
    // Starting below zero lets even an all-zero curve choose its first point. Of equal peaks the
    // first wins.
    float bestY = -1, bestX = 0;
    for (const CurvePoint& p : lateral)
        if (p.y > bestY) bestY = p.y, bestX = p.x;
    // The floor of half a degree keeps the result above zero even for a curve that peaks at 0.
    return std::max(0.5f, bestX) * kDegToRad;
}

std::optional<VehicleSettings> parseVehicleBlob(const float* blob, uint64_t count,
                                                std::string* error) {
    using ull = unsigned long long;
    const ull n = count;
    if (!blob) return refusal(error, "no settings record (a Float32Array is wanted)");
    if (count < kVehicleHeaderFloats)
        return refusal(error, "%llu floats, shorter than its header of %u floats", n, kVehicleHeaderFloats);
    // Negated so that NaN is refused; a fraction above the version number is accepted.
    if (!(blob[0] >= kVehicleBlobVersion && blob[0] < kVehicleBlobVersion + 1))
        return refusal(error, "version %g, this host reads version %d", double(blob[0]), kVehicleBlobVersion);
    if (!(blob[32] >= 1)) return refusal(error, "wheel count %g (float 32) is below 1", double(blob[32]));
    if (!(blob[33] > -1))
        return refusal(error, "engine curve point count %g (float 33) is negative", double(blob[33]));

    uint64_t d = kVehicleHeaderFloats;
    uint64_t points = 0;
    // The header check above guarantees that count - d does not wrap below zero.
    if (!curveCount(blob[33], count - d, points))
        return refusal(error, "the engine curve of %g points runs past the end: it needs floats 34 to %.0f, "
                              "the record has %llu floats",
                       std::trunc(double(blob[33])), 33.0 + 2.0 * std::trunc(double(blob[33])), n);
    // Every wheel takes at least its record: a wheel count past that is refused before any use.
    const uint64_t room = count - d - 2 * points;
    // The wheel count is still an untruncated float here. If three records fit, anything below 4
    // passes and is cut to at most 3. This also bounds the reserve() further down.
    if (!(static_cast<double>(blob[32]) < static_cast<double>(room / kVehicleWheelFloats) + 1)) {
        char after[96] = "after the header";
        if (points)
            snprintf(after, sizeof after, "after the engine curve of %llu points (floats 34 to %llu)",
                     ull(points), ull(33 + 2 * points));
        return refusal(error,
                       "%g wheel records of at least %u floats need %.0f floats %s, the record has %llu "
                       "there: the engine curve or a wheel record runs short",
                       std::trunc(double(blob[32])), kVehicleWheelFloats,
                       std::trunc(double(blob[32])) * kVehicleWheelFloats, after, ull(room));
    }
    const uint64_t wheels = static_cast<uint64_t>(blob[32]);

    if (!headerHolds(blob, error)) return std::nullopt;
    VehicleSettings s;
    readHeader(blob, s);
    if (points) s.engineCurve = readCurve(blob + d, points);
    d += 2 * points;
    s.wheels.reserve(wheels);
    for (uint64_t i = 0; i < wheels; ++i) {
        // The earlier test allowed for bare wheel records only; tyre curves of earlier wheels may
        // have used up the room since. The offset never passes count, so the subtraction cannot
        // wrap.
        if (count - d < kVehicleWheelFloats)
            return refusal(error, "wheel %llu runs past the end: its record needs floats %llu to %llu, the "
                                  "record has %llu floats",
                           ull(i), ull(d), ull(d + kVehicleWheelFloats - 1), n);
        const float* w = blob + d;
        d += kVehicleWheelFloats;
        uint64_t lateral = 0, longitudinal = 0;
        if (!curveCount(w[13], count - d, lateral))
            return refusal(error, "wheel %llu: its lateral tyre curve of %g points runs past the end: it needs "
                                  "floats %llu to %.0f, the record has %llu floats",
                           ull(i), std::trunc(double(w[13])), ull(d),
                           double(d) + 2.0 * std::trunc(double(w[13])) - 1, n);
        // The longitudinal curve follows the lateral one, so only what that leaves is available.
        if (!curveCount(w[14], count - d - 2 * lateral, longitudinal))
            return refusal(error, "wheel %llu: its longitudinal tyre curve of %g points runs past the end: it "
                                  "needs floats %llu to %.0f, the record has %llu floats",
                           ull(i), std::trunc(double(w[14])), ull(d + 2 * lateral),
                           double(d + 2 * lateral) + 2.0 * std::trunc(double(w[14])) - 1, n);
        WheelSettings& wheel = s.wheels.emplace_back();
        if (!readWheel(w, i, wheel, error)) return std::nullopt;
        wheel.lateral = readCurve(blob + d, lateral);
        d += 2 * lateral;
        wheel.longitudinal = readCurve(blob + d, longitudinal);
        d += 2 * longitudinal;
    }
    // Has to wait for the last wheel, because each axle's share is measured against the sum of
    // them all.
    deriveAxles(s);
    return s;
}

// Multiplied by speed squared this gives a force that reaches g times the weight at 30 m/s, 900
// being 30². For 1,000 kg and 1 g it is 10.9, so 9,810 N at that speed.
float aeroCoefficient(float mass, float g) { return g > 0 ? 9.81f * mass * g / 900.0f : 0.0f; }

float antiRollStiffness(const VehicleSettings& s, const AntiRollBarSettings& bar) {
    if (s.wheels.empty()) return 0;
    // A left index outside the wheel list falls back to wheel 0.
    const size_t left = bar.left >= 0 && static_cast<size_t>(bar.left) < s.wheels.size()
                            ? static_cast<size_t>(bar.left)
                            : 0;
    const float f = s.wheels[left].suspensionFrequencyRaw;
    // Without a usable frequency it takes 8.796459 rad/s, which is 1.4 Hz.
    const float omega = f > 0 ? 6.2831853f * f : 8.796459f;
    // The ratio times the spring rate of one wheel's equal share of the mass. A ratio of 0.5 at
    // 1.5 Hz with 1,200 kg on four wheels gives 0.5 × 88.8 × 300, about 13,300 N/m.
    return s.antiRollRatio * omega * omega * s.mass / static_cast<float>(s.wheels.size());
}

}  // namespace phys
