// Animator curve, contact, fit and knee queries and the clock drive, in their script row order.
#include <gl/animators.h>

#include <anim/canim.h>

#include <cmath>

namespace gl {
namespace {

/// The rows view the script's typed array in place; the queries fill it.
float* writable(const float* p) { return const_cast<float*>(p); }

}  // namespace

extern "C" {

float animatorSlotCurveAt(uint32_t animator, uint16_t slot, uint32_t curve, float time) {
    return canimAnimatorSlotCurveAt(animator, slot, curve, time);
}

// Reduces canim's integer result to a yes or no; the values themselves come back through out4.
bool animatorSlotCurveInfo(uint32_t animator, uint16_t slot, float* out4) {
    return canimAnimatorSlotCurveInfo(animator, slot, out4) != 0;
}

float animatorSlotTurn(uint32_t animator, uint16_t slot) { return canimAnimatorSlotTurn(animator, slot); }

float animatorSlotTimeAtTurn(uint32_t animator, uint16_t slot, float angle) {
    return canimAnimatorSlotTimeAtTurn(animator, slot, angle);
}

float animatorLayerPhase(uint32_t animator, uint8_t layer) { return canimAnimatorLayerPhase(animator, layer); }

void animatorSeekPhase(uint32_t animator, uint16_t slot, float phase) {
    // A NaN or infinite phase is dropped without a report, so the call changes nothing.
    if (std::isfinite(phase)) canimAnimatorSeekPhase(animator, slot, phase);
}

// The scores array is an output despite its const type, so the caller must pass memory that may
// really be written, with room for count floats.
uint32_t animatorSlotFit(uint32_t animator, uint16_t slot, uint16_t other, uint32_t mode,
                         const float* scores, uint32_t count) {
    return canimAnimatorSlotFit(animator, slot, other, int32_t(mode), writable(scores), count);
}

float animatorSlotExit(uint32_t animator, uint16_t slot, uint16_t other, float threshold, bool snap,
                       uint32_t mode) {
    // The flag crosses as 1 or 0, and the mode is converted to signed without a range check, so
    // 4294967295 arrives as -1.
    return canimAnimatorSlotExit(animator, slot, other, threshold, snap ? 1 : 0, int32_t(mode));
}

// The integer result is passed through unchanged, unlike animatorSlotCurveInfo, so callers see
// canim's own value rather than a bool.
int32_t animatorSlotAlign(uint32_t animator, uint16_t slot, uint16_t other, float offset, float scale,
                          float* out4) {
    return canimAnimatorSlotAlign(animator, slot, other, offset, scale, out4);
}

// As with animatorSlotFit, the const array is the destination: canim writes through it once
// writable has removed the const.
uint32_t animatorSlotContacts(uint32_t animator, uint16_t slot, const float* spans, uint32_t count) {
    return canimAnimatorSlotContacts(animator, slot, writable(spans), count);
}

uint32_t animatorSlotTreads(uint32_t animator, uint16_t slot, const float* treads, uint32_t count) {
    return canimAnimatorSlotTreads(animator, slot, writable(treads), count);
}

// The rows of the body figures, the features and the knee pole put the time before the output
// array; canim takes it last.
int32_t animatorSlotPhysics(uint32_t animator, uint16_t slot, float time, float* out11) {
    return canimAnimatorSlotPhysics(animator, slot, out11, time);
}

int32_t animatorSlotFeatures(uint32_t animator, uint16_t slot, float time, float* out37) {
    return int32_t(canimAnimatorSlotFeatures(animator, slot, out37, time));
}

int32_t animatorKneeAxis(uint32_t animator, uint32_t leg, float* out8) {
    return canimAnimatorKneeAxis(animator, leg, out8);
}

int32_t animatorSlotKneePole(uint32_t animator, uint16_t slot, uint32_t leg, float time, float* out6) {
    // Only the last two arguments trade places; the leg index stays ahead of both.
    return canimAnimatorSlotKneePole(animator, slot, leg, out6, time);
}

void animatorSetDriveInput(uint32_t animator, float a, float b) {
    // The two inputs are accepted or refused as a pair: with a at 0.5 and b NaN, neither reaches
    // canim, so a valid a is not applied on its own.
    if (std::isfinite(a) && std::isfinite(b)) canimAnimatorSetDriveInput(animator, a, b);
}

void animatorSetSlotDrive(uint32_t animator, uint16_t slot, uint32_t mode, float value) {
    // Only the value is checked. A non-finite one also discards the mode passed with it, so a
    // caller cannot switch modes by sending NaN as a placeholder.
    if (std::isfinite(value)) canimAnimatorSetSlotDrive(animator, slot, int32_t(mode), value);
}

}  // extern "C"

}  // namespace gl
