#pragma once
/*
 * Level-of-detail settings of the 3D layer.
 *
 * Every loaded or cloned model with renderables becomes a level-of-detail group: its renderables
 * sort into levels by the "_LOD<n>" suffix of their node names (0 finest; a suffix above 15
 * counts as 0). Only level 0 is shown until a rendered frame selects another, so the other
 * levels are neither drawn nor picked. The selection itself runs on rendered frames only.
 * Main thread only.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Multiplies every level threshold and cull size: 1 when not above 0, else clamped to 0.25..8.
/// Ignored (with one line) while VUVOZI_LOD_BIAS is set.
void setLodBias(float bias);
/// A model's own screen-size cull threshold, capped at 1; negative returns it to the default.
void setLodCulling(uint32_t entity, float size);
/// The cull threshold of models without their own, clamped to 0..1 (0: none).
void setLodCullingDefault(float size);
/// Forces the shown mesh level and the selected level (each capped at 3; negative releases).
void setLod(uint32_t entity, int32_t meshLevel, int32_t level);

#ifdef __cplusplus
}
#endif
