#pragma once
/*
 * Locomotion controllers on animators of 3D entities: the functions of anim/canim.h's
 * controller block under the script names, arguments passed on in the same order. Unknown ids do
 * nothing. Main thread only.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t locoCreate(uint32_t animator);
void locoDestroy(uint32_t loco);
void locoSetParams(uint32_t loco, const float* values, uint32_t count);
/// Writes the 35 default parameters into out (64 floats; the rest zeroed).
void locoDefaults(float* out64);
/// The gait tag arrives as the bits of a signed index (-1: any gait).
void locoSetEntry(uint32_t loco, uint16_t slot, uint32_t kind, float value, float speed, uint32_t tag);
void locoClearSet(uint32_t loco);
void locoSetInput(uint32_t loco, const float* values, uint32_t count);
void locoStep(uint32_t loco, float dt, float x, float y, float z);
void locoUpdate(uint32_t loco, float dt);
/// Fills min(count, 27) floats of the array in place.
void locoRead(uint32_t loco, const float* state, uint32_t count);
/// Writes 9 floats per record, one record after another, for at most capacity records.
uint32_t locoStopReport(uint32_t loco, const float* records, uint32_t capacity);
int32_t locoBuildDatabase(uint32_t loco);

#ifdef __cplusplus
}
#endif
