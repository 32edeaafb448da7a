#pragma once
// Readers of a slot's baked curves: phase at a time and time at a phase, the contact phase of a
// foot and the baked path read ahead in time.
#include "animator.h"

namespace canim {

/// Phase of the slot's baked phase curve at time t; -1 without one (the slot must be baked).
float slotPhaseAt(const Slot& s, float t);
/// Time of the slot's clip at which the baked phase reaches p (wrapped into the clip's cycle);
/// without a phase curve the fraction of p times the duration.
float slotTimeAtPhase(const Slot& s, float p);
/// Contact phase of foot kind 0/1 at t: -0.25 at touch-down, 0 while still, 0.25 at lift-off, 1
/// at mid-swing, then -1 climbing back to -0.25.
float contactPhaseAt(const SlotCurves& c, int kind, float t, float duration);
/// Ground position (x, z) of the baked path at t (past the clip: whole cycles of a cyclic clip,
/// else the last 0.1 s extrapolated) and the heading there.
glm::vec2 pathAt(const SlotCurves& c, float t, float duration, float& heading);

}  // namespace canim
