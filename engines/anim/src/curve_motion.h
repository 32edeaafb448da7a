#pragma once
// Playback driven by baked curves: the distance and heading drive of slot clocks, curve travel
// of blend spaces and just-started slots, the pivot of turn correction and footsteps.
#include "animator.h"

namespace canim {

/// Drive rates of this evaluation from the change of the drive inputs.
void measureDriveInputs(AnimatorState& a, float dt, float rates[2]);
/// The clock of a driven slot: true with t set when the drive moves it this evaluation.
bool drivenTime(AnimatorState& a, Slot& s, float hi, const float rates[2], float& t);
/// Travel and turn of a slot over a step h from its baked curves, weighted 1.
float3 curveTravel(AnimatorState& a, Slot& s, float h, bool singleSource, float& turn);
/// Extra travel that keeps the planted foot in place while turn correction turns the body by
/// theta at the slot's time t (in-place root motion).
float3 pivotTravel(AnimatorState& a, Slot& s, float t, float heading, float theta);
/// Footsteps of the base layer's lead slot passed by its clock in this evaluation.
void collectFootsteps(AnimatorState& a, float play);

}  // namespace canim
