#ifndef GL_CBAKED_H
#define GL_CBAKED_H
/*
 * Baked lighting seen from scripts: the light grid (a regular grid of baked ambient cubes read
 * from an "LGRD" file, sampled with wall-aware trilinear interpolation), the entities it lights,
 * per-renderable ambient cubes and light channels. Main thread only.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Replaces the light grid with the file's; false (the old grid gone all the same) when it does not parse.
bool lightVolumeLoad(const uint8_t* bytes, size_t count);
/// Drops the grid and every tracked entity except the particle systems' movers.
void lightVolumeClear(void);
/// Starts or stops an entity's ambient cube from the grid; with onlyUnbaked, only a model with
/// an unbaked primitive is tracked.
void lightVolumeTrack(uint32_t entity, bool on, bool onlyUnbaked);
/// Fills out[0..23] with six (r, g, b, 0) faces in lux and out[24] with the sky value; false
/// with no grid, no usable cell or a non-finite point.
bool lightVolumeSample(float* out, float x, float y, float z);
/// Samples and smooths the tracked entities' cubes (once per rendered frame).
void lightVolumeUpdate(void);

/// Sets (data with at least 25 floats) or clears (null) the ambient cube of every renderable of
/// the entity, or of the model instance it roots; the number of renderables changed.
uint32_t ambientCubeSet(uint32_t entity, const float* data, uint32_t count);
/// Switches channel 0..7 of a light.
void setLightChannel(uint32_t light, uint32_t channel, bool on);
/// Whether channel 0..7 of a light is on; false for anything that is no light.
bool getLightChannel(uint32_t light, uint32_t channel);

#ifdef __cplusplus
}
#endif

#endif
