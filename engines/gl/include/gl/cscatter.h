#pragma once
/*
 * Model scatter: many placements of a loaded model drawn without cloning it. The model's level-0
 * mesh nodes (no "_LOD<n>" suffix with n above 0, no skin) are drawn by instanced renderables on
 * child entities of the owning entity, one per ground cell, part and chunk of at most 64
 * placements. A plant model with a fade end is taken out of the scene per chunk beyond it on
 * rendered frames. Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Replaces the entity's scatter of the model rooted at model: count placements of 5 floats (x, y,
/// z, yaw in degrees, scale; 0 or less means 1), cells of max(cellSize, 1) metres. The number of
/// renderables built; 0 (with one line) when model is no loaded model or has no level-0 mesh.
uint32_t createGlbScatter(uint32_t entity, uint32_t model, const float* placements, uint32_t count, float cellSize,
                          bool castShadows);

#ifdef __cplusplus
}
#endif
