#pragma once
/*
 * Height-field terrain: a grid of nx x nz height samples (sample (x, z) at z * nx + x, cellSize
 * apart) drawn as square chunks of at most 255 x 255 cells on child entities of the terrain
 * entity, so an edit rebuilds only the chunks it touches. An optional byte per sample punches
 * holes: a triangle with any non-zero corner byte is left out.
 *
 * Arrays come with their element counts: heights and holes shorter than nx x nz are refused with
 * one error line (the old terrain kept). A grid of fewer than 2 x 2 samples, a cell size not
 * above 0 or a material instance that names nothing is refused silently. Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Replaces the entity's terrain; the number of chunks, 0 when refused. chunkSize 0 (what NaN or
/// a missing argument becomes) is refused with an error line; values above 255 are 255; holes may
/// be null or empty (no holes), else hold nx x nz bytes.
uint32_t terrainCreate(uint32_t entity, uint32_t materialInstance, const float* heights, uint32_t heightCount,
                       uint32_t nx, uint32_t nz, float cellSize, uint32_t chunkSize, const uint8_t* holes,
                       uint32_t holeCount);
/// Replaces every sample (null or empty holes clear the holes) and rebuilds the chunks that the
/// rectangle of width x depth samples at (x, z), plus one sample around it, touches.
void terrainUpdate(uint32_t entity, const float* heights, uint32_t heightCount, const uint8_t* holes,
                   uint32_t holeCount, uint32_t x, uint32_t z, uint32_t width, uint32_t depth);
void terrainSetMaterial(uint32_t entity, uint32_t materialInstance);
void terrainSetShadows(uint32_t entity, bool cast, bool receive);
/// Writes the terrain's size along x and z ((n - 1) x cell size); false when it has none.
bool terrainGroundExtent(uint32_t entity, float* sizeX, float* sizeZ);
bool hasTerrain(uint32_t entity);
/// Writes up to capacity chunk entities in chunk order (z, then x); the chunk count, 0 without a
/// terrain.
uint32_t terrainChunkEntities(uint32_t entity, uint32_t* out, uint32_t capacity);

#ifdef __cplusplus
}
#endif
