// What the post-process reads of the bound clips' analyses: foot contact spans, travel curves
// and gait cycle from the slots' baked curves, and the calibrated knee axes.
#include "post.h"

#include "knees.h"
#include "slot_curves.h"

namespace canim {

std::span<const FootSpan> footSpans(AnimatorState& a, Slot& s, int side) {
    if (!s.clip || side < 0 || side > 1) return {};
    return ensureSlotCurves(a, s).contacts[side];
}

bool travelAt(AnimatorState& a, Slot& s, float t, float& speed, float& dirX, float& dirZ) {
    speed = 0.0f, dirX = 0.0f, dirZ = 1.0f;
    if (!s.clip) return false;
    const SlotCurves& c = ensureSlotCurves(a, s);
    if (c.speed.empty()) return false;
    speed = c.sample(c.speed, t);
    dirX = c.sample(c.dirX, t);
    dirZ = c.sample(c.dirZ, t);
    return true;
}

float halfGaitCycle(AnimatorState& a, Slot& s) {
    const float d = s.duration();
    if (!s.clip) return 0.25f;
    const SlotCurves& c = ensureSlotCurves(a, s);
    return c.hasPhase && c.phaseSpan > 0.1f && d > 0.0f ? 0.5f * d / c.phaseSpan : 0.25f;
}

bool kneeAxisOf(AnimatorState& a, int side, float3& axis) {
    ensureKneeAxis(a);
    axis = a.knees[side].axis;
    return a.knees[side].valid != 0;
}

}  // namespace canim
