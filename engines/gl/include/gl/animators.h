#pragma once
/*
 * Animators on 3D entities: an animator over a model entity's transform subtree (the entity is
 * joint 0, then its descendants depth first in child order), the script-facing operations in
 * their row order, and the per-frame pass that evaluates every animator, writes the driven
 * joints' local transforms, moves the model by root motion and delivers animation events.
 *
 * Calls with a non-finite speed, scale, time, fade, weight or blend value do nothing (they would
 * write NaN joints). Unknown ids are left to canim, which ignores them. Main thread only.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A new animator over the entity's subtree; 0 when the entity does not exist.
uint32_t animatorCreate(uint32_t entity);
/// Puts every driven joint back in its rest pose, then destroys the animator.
void animatorDestroy(uint32_t animator);
/// The new slot playing that clip, -1 on failure.
int32_t animatorBind(uint32_t animator, uint32_t clipSet, uint16_t clip, uint8_t layer);
uint32_t animatorBoundTracks(uint32_t animator, uint16_t slot);
/// A blend space of min(positionCount / dims, slotCount) members (dims 2 when dimensions >= 2,
/// else 1); member parameters (phase offset, cycles) only when 2 per member are given.
void animatorSetBlend(uint32_t animator, uint8_t layer, uint8_t dimensions, const uint16_t* slots,
                      uint32_t slotCount, const float* positions, uint32_t positionCount,
                      float fade, float speed, const float* memberParams,
                      uint32_t memberParamCount);
void animatorSetBlendValue(uint32_t animator, uint8_t layer, float x, float y);
void animatorPlay(uint32_t animator, uint16_t slot, bool loop, float fadeOut, float layerFade,
                  float speed, bool restart);
void animatorSlotSetTurn(uint32_t animator, uint16_t slot, float angle, bool on);
void animatorSlotSetWindow(uint32_t animator, uint16_t slot, float from, float to);
/// layer and slot as unsigned: 4294967295 (-1) means every layer / whatever the layer plays.
void animatorStop(uint32_t animator, uint32_t layer, uint32_t slot, float fade);
void animatorSeek(uint32_t animator, uint16_t slot, float time);
float animatorGetSlotTime(uint32_t animator, uint16_t slot);
float animatorGetSlotWeight(uint32_t animator, uint16_t slot);
void animatorSetLayer(uint32_t animator, uint8_t layer, float weight, bool additive,
                      const char* mask);
void animatorSetLayerAnticipation(uint32_t animator, uint8_t layer, float time);
void animatorSetGlobal(uint32_t animator, float scale, bool frozen);
void animatorSetRootMotion(uint32_t animator, const char* joint, uint8_t mode);
/// Writes the polled horizontal travel (3 floats) and clears it.
void animatorGetRootMotion(uint32_t animator, float* out3);
/// Names each side's foot joint, optionally "foot\ntoe"; both empty: found by name and
/// hierarchy again. Unknown animators are ignored.
void animatorSetFeet(uint32_t animator, const char* left, const char* right);

/* Baked slot curves, contacts, fits and knee axes (canim's slot queries, same argument order
 * except for the body figures, the features and the knee pole, whose rows put the time before
 * the output array). Array arguments are the script's typed arrays, filled in place. */
float animatorSlotCurveAt(uint32_t animator, uint16_t slot, uint32_t curve, float time);
bool animatorSlotCurveInfo(uint32_t animator, uint16_t slot, float* out4);
float animatorSlotTurn(uint32_t animator, uint16_t slot);
float animatorSlotTimeAtTurn(uint32_t animator, uint16_t slot, float angle);
float animatorLayerPhase(uint32_t animator, uint8_t layer);
/// A non-finite phase does nothing.
void animatorSeekPhase(uint32_t animator, uint16_t slot, float phase);
uint32_t animatorSlotFit(uint32_t animator, uint16_t slot, uint16_t other, uint32_t mode,
                         const float* scores, uint32_t count);
float animatorSlotExit(uint32_t animator, uint16_t slot, uint16_t other, float threshold, bool snap,
                       uint32_t mode);
int32_t animatorSlotAlign(uint32_t animator, uint16_t slot, uint16_t other, float offset, float scale,
                          float* out4);
/// The total span count; spans holds count whole 8-float spans.
uint32_t animatorSlotContacts(uint32_t animator, uint16_t slot, const float* spans, uint32_t count);
uint32_t animatorSlotTreads(uint32_t animator, uint16_t slot, const float* treads, uint32_t count);
int32_t animatorSlotPhysics(uint32_t animator, uint16_t slot, float time, float* out11);
int32_t animatorSlotFeatures(uint32_t animator, uint16_t slot, float time, float* out37);
int32_t animatorKneeAxis(uint32_t animator, uint32_t leg, float* out8);
int32_t animatorSlotKneePole(uint32_t animator, uint16_t slot, uint32_t leg, float time, float* out6);
/// Non-finite inputs do nothing.
void animatorSetDriveInput(uint32_t animator, float a, float b);
void animatorSetSlotDrive(uint32_t animator, uint16_t slot, uint32_t mode, float value);

/// The per-frame pass (dt in seconds, already time-scaled).
void evaluateAnimators(float dt);
/// Event callback: (animator, slot, code) after each pass; null clears it.
typedef void (*AnimatorEventFn)(uint32_t animator, uint16_t slot, uint8_t code);
void setAnimatorEventFunc(AnimatorEventFn fn);
size_t animatorCount(void);

#ifdef __cplusplus
}
#endif
