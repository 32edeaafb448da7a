#pragma once
/*
 * cparticles: particle systems, decal sets, noise objects and depth effects of the 3D scene,
 * the operations the `_vuvozi` rows call.
 *
 * A particle system lives on an entity: the particle module simulates it under the entity's id
 * and the scene keeps its renderable (vertex and index buffers, index count, blend order,
 * priority, layer mask). Each frame the frame step simulates the visible systems of the current
 * scene and uploads their vertices; a renderable stays hidden (layer mask 0) while its system has
 * nothing to draw. A decal set gives an entity up to `capacity` projected boxes with one material;
 * decals expire on the decal clock, which advances with the scaled frame time.
 *
 * Failure contract: an entity without a system or set, a material-instance id that names no
 * instance, a decal record shorter than 27 floats or a slot out of range is refused: nothing
 * changes, addDecal answers 4294967295, decalCount 0, a noise sample of an unknown id 0.
 *
 * Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CPARTICLES_DECAL_FLOATS 27u
#define CPARTICLES_NO_SLOT 0xFFFFFFFFu

/* ---- particle systems ---- */
/// Makes a particle system on the entity drawn with the material instance; nothing when the
/// instance does not exist or the entity already has one. capacity 0 means 1000.
void createParticleSystem(uint32_t entity, uint32_t materialInstance, uint32_t capacity);
/// Queues count particles for the next frame (fractions carry over).
void spawnParticles(uint32_t entity, float count);
/// Applies a configuration stream of count floats (see particles/cpart.h).
void setParticleSystemConfig(uint32_t entity, const float* config, uint32_t count);

/* ---- noise objects ---- */
uint32_t createNoise(void);
void setNoiseFrequency(uint32_t id, float frequency);
/// Octaves are clamped to 1..16.
void setNoiseOctaves(uint32_t id, int32_t octaves);
void setNoiseFractalLunacrity(uint32_t id, float lacunarity);
void setNoiseFractalGain(uint32_t id, float gain);
float getNoise2D(uint32_t id, float x, float y);
float getNoise3D(uint32_t id, float x, float y, float z);

/* ---- decal sets ---- */
/// Makes (or replaces with an empty one) the entity's decal set; capacity 0 means 256, at most
/// 65536. Nothing when the material instance does not exist.
void createDecalSet(uint32_t entity, uint32_t materialInstance, uint32_t capacity);
/// Adds a decal (count floats, at least 27); returns its slot, or 4294967295 when the entity
/// has no set or the record is short. A full set overwrites the slot at its cursor.
uint32_t addDecal(uint32_t entity, const float* record, uint32_t count);
/// Replaces the record of a live slot (its lifetime keeps running).
void updateDecal(uint32_t entity, uint32_t slot, const float* record, uint32_t count);
void removeDecal(uint32_t entity, uint32_t slot);
void clearDecals(uint32_t entity);
uint32_t decalCount(uint32_t entity);

/* ---- depth effects ---- */
/// The global switch of depth-based effects (soft particles, decals); takes effect next frame.
void setDepthEffects(bool on);

#ifdef __cplusplus
}
#endif
