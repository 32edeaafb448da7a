#pragma once
// Baked slot curves: travel, turn, body mass, contacts, foot loads and gait phase of one slot's
// clip, sampled once on a grid of at most 1/60 s and cached in the slot until the root joint or
// the feet change. Readers call ensureSlotCurves; nothing else bakes.
#include "clip_model.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace canim {

struct AnimatorState;
struct Slot;

/// One contact of a foot or a hand.
struct ContactSpan {
    float from = 0.0f;
    float to = 0.0f;
    float stillFrom = -1.0f;  // the part in which the limb is fully still, -1 when none
    float stillTo = -1.0f;
    float3 point{0.0f};       // the limb joint's model position at the contact's start
    int32_t step = -1;        // stair step index, -1 when none
    float minAnkle = 0.0f;    // lowest foot joint height during the contact
    float minToe = 0.0f;      // lowest toe-or-foot joint height during the contact
};

enum : int { kContactLeftFoot = 0, kContactRightFoot = 1, kContactLeftHand = 2, kContactRightHand = 3 };

struct SlotCurves {
    // An evaluation reads the flags alone (they share the slot's line with its clock), the rest
    // only when a flag says there is something to read.
    bool baked = false;
    bool hasPhase = false;
    bool footContacts = false;  // either foot has a contact (set once baked)
    int32_t count = 0;  // samples N at times i * dt, the last at the clip's end
    float dt = 1.0f / 60.0f;
    std::vector<float> phase;  // gait cycles, non-decreasing
    float phaseStart = 0.0f;
    float phaseSpan = 1.0f;
    std::vector<ContactSpan> contacts[4];  // left foot, right foot, left hand, right hand
    std::vector<float> distance;  // ground distance of the travel joint, non-decreasing
    std::vector<float> heading;   // turn since the first sample (or the authored heading)
    std::vector<float> speed;
    std::vector<float> dirX;
    std::vector<float> dirZ;
    std::vector<float> headingOffset;  // measured absolute heading minus heading
    float totalDistance = 0.0f;
    float averageSpeed = 0.0f;
    float totalTurn = 0.0f;
    float turnStart = 0.0f;
    float turnEnd = 0.0f;
    float firstLift = 0.0f;
    bool inPlace = true;
    std::vector<float> treads;
    float riser = 0.0f;
    std::vector<float3> com;
    std::vector<float3> comVelocity;
    std::vector<float3> angularMomentum;
    std::vector<float> loadLeft;
    std::vector<float> loadRight;
    bool cyclic = false;

    /// The curve at time t, linear between samples, clamped to the grid (NaN reads the end).
    float sample(const std::vector<float>& curve, float t) const;
    /// The time at which a monotonic curve (rising or falling) reaches y; 0 for NaN.
    float inverse(const std::vector<float>& curve, float y) const;
};

/// Per-slot pose-fit scores, keyed by target slot | (mode != 0) << 16.
using FitCache = std::unordered_map<uint32_t, std::vector<float>>;

/// Gaussian smoothing with the window cut at the list's ends; nothing for sigma <= 0.
void smoothGauss(std::vector<float3>& v, float dt, float sigma);
void smoothGauss(std::vector<float>& v, float dt, float sigma);

/// Replaces the slot's curves with freshly baked ones.
void bakeSlotCurves(AnimatorState& a, Slot& s);
/// The slot's curves, baked first when they are not.
const SlotCurves& ensureSlotCurves(AnimatorState& a, Slot& s);
/// Drops every slot's baked curves and fit cache (root joint or feet changed).
void clearSlotAnalyses(AnimatorState& a);

/// A time or phase from outside clamped into [lo, hi]; NaN gives lo.
inline float clampInput(float x, float lo, float hi) {
    if (!(x > lo)) return lo;
    return x < hi ? x : hi;
}

}  // namespace canim
