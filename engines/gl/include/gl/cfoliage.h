#pragma once
/*
 * Foliage: the global wind and plant-look settings pushed into every plant material instance (a
 * material declaring "benders"), plant benders, a plant model's distance fade and the ground
 * colour plant cards take from a terrain. Main thread only.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Wind direction (x, z; normalised, (1, 0) when nearly zero), speed, gust, a 0..1 value and the sway rate.
void foliageSetWind(float dx, float dz, float speed, float gust, float amount, float swayRate);
/// The three sway options, stored unchanged.
void foliageSetOptions(float a1, float a2, float a3);
/// Leaf flutter: strength (0 or more) and three 0..1 values.
void foliageSetLeaf(float a1, float a2, float a3, float a4);
/// Plant look: a strength (0 or more) and a 0..1 value.
void foliageSetLook(float a1, float a2);
/// Makes the entity a bender of that radius in metres; 0 or less removes it.
void foliageSetBender(uint32_t entity, float radius);
/// The distance within which plants cast shadows.
void foliageSetCast(float distance);
/// The distance fade of a loaded plant model's asset (every instance, and clones made later).
void foliageSetFade(uint32_t root, float start, float end);
/// The fade end of the model's asset, 0 when it has none.
float foliageFadeEnd(uint32_t root);
/// Plant cards take their ground colour from the terrain: a control texture and four RGB colours
/// (12 floats; a shorter array is refused).
void foliageSetGroundTint(uint32_t terrain, uint32_t texture, const float* colours, uint32_t count);

#ifdef __cplusplus
}
#endif
