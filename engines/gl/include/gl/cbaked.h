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

/// Light scale (negative: 0), emissive nits (negative: kept) and level-map flags (negative: kept;
/// else the low two bits), pushed into every lightmapped material instance.
void lightmapSetOptions(float lightScale, float emissiveNits, int32_t levelFlags);
/// The baked sun: direction, colour, on, sample levels (capped by VUVOZI_LIGHTMAP_MIPS, at least 1).
void lightmapSunSet(float dx, float dy, float dz, float r, float g, float b, bool on, uint32_t levels);
/// The debug view mode and its four values.
void lightmapDebug(uint32_t mode, float p0, float p1, float p2, float p3);
/// Installs the reflection-probe atlas and grid; the probe count, or 0 (an atlas that is no
/// texture or no probes: probes off).
uint32_t lightmapProbesSet(uint32_t atlas, uint32_t octSize, uint32_t levels, uint32_t fourth, uint32_t count, float gx,
                           float gy, float gz, float nx, float ny, float nz);
/// Binds a lightmap page (and an optional second page) with an atlas rectangle to a model
/// instance (every lightmapped primitive, or those of one ordinal when ordinal >= 0), or to
/// another entity's renderable; the number of primitives bound (0 when the page is no texture).
uint32_t lightmapApply(uint32_t entity, uint32_t page, uint32_t aux, float scaleU, float scaleV, float offsetU,
                       float offsetV, int32_t ordinal);
/// As lightmapApply with a per-object record (kind 0..2, two values, n entries of six float4
/// cubes with 1 <= n <= 16, three tail values: 24 n + 7 floats) instead of a rectangle; 0 when
/// the record does not check.
uint32_t lightmapObjectApply(uint32_t entity, uint32_t page, uint32_t aux, const float* record, uint32_t length,
                             int32_t ordinal);

/// Replaces the loaded lightmap-uv1 file ("CBUV" version 2 or 3); false (nothing kept, one warning)
/// when it does not parse.
bool lightmapUv1Load(const uint8_t* bytes, size_t size);
/// Forgets the loaded lightmap-uv1 file.
void lightmapUv1Clear(void);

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
