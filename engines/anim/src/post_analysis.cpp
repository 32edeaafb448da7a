// What the post-process reads of the bound clips' analyses: foot contact spans, travel curves,
// gait cycle and knee axes. Until the baked slot curves and knee calibration exist, every slot
// answers "no data", which the post-process handles as clips without contacts or travel.
#include "post.h"

namespace canim {

std::span<const FootSpan> footSpans(AnimatorState& a, Slot& s, int side) {
    (void)a, (void)s, (void)side;
    return {};
}

bool travelAt(AnimatorState& a, Slot& s, float t, float& speed, float& dirX, float& dirZ) {
    (void)a, (void)s, (void)t;
    speed = 0.0f, dirX = 0.0f, dirZ = 1.0f;
    return false;
}

float halfGaitCycle(AnimatorState& a, Slot& s) {
    (void)a, (void)s;
    return 0.25f;
}

bool kneeAxisOf(AnimatorState& a, int side, float3& axis) {
    (void)a, (void)side;
    axis = float3(0.0f);
    return false;
}

}  // namespace canim
