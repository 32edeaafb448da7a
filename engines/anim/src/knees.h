#pragma once
// Knee hinge axes (in each hip joint's frame) and the plant heights of the feet, calibrated once
// per animator from the bound clips and cached until a bind or new feet.
#include "animator.h"

namespace canim {

/// Calibrates when the animator's knees are not calibrated yet.
void ensureKneeAxis(AnimatorState& a);
/// Plant heights and knee axes of both sides; traces under CANIM_KNEE_TRACE.
void calibrateKneeAxis(AnimatorState& a);
/// Model-space pole direction (out[0..2]) and knee axis (out[3..5]) of a side for a slot's clip at
/// time t (clamped to the clip); false when the side has no calibrated axis or leg chain.
bool kneePole(AnimatorState& a, size_t slot, int side, float t, float* out);

}  // namespace canim
