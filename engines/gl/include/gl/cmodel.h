#pragma once
/*
 * Model loading: GLB (or glTF JSON) bytes read by the shared reader into a model instance whose
 * root entity names it everywhere. Loads run through up to VUVOZI_GLB_LOADS slots (unset or empty:
 * 8; 0 or less: at once; at most 64); a finished load is handed out by the next glbPollLoads.
 * Main thread only.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Reads the model and makes its first instance; its root entity, 0 when refused (one line).
uint32_t loadGlb(const uint8_t* bytes, size_t size);
/// Advances the loads and writes up to capacity finished roots, oldest first; their count.
uint32_t glbPollLoads(uint32_t* out, uint32_t capacity);

/// The number of entities of a model instance (one per node), cut to 16 bits; 0 for no model root.
uint16_t getGlbChildCount(uint32_t root);
/// Writes the model's box in its own space as six floats (minimum x, y, z, maximum x, y, z);
/// nothing for no model root.
void getGlbBoundingBox(uint32_t root, float* out);
/// The structure record of a model, little-endian and packed: its box (six float32), u16 clip
/// count and each clip name (u16 length, bytes), then its node tree depth first from the root,
/// each node as u32 entity, u8 has-renderable, u16 name length and name, u16 child count, then
/// its children. Writes it to out when it fits in capacity (null out: measure only) and returns
/// its full length; 0 for no model root. Reading it with shadows off globally turns them off on
/// the model's renderables.
uint32_t getGlbStructure(uint32_t root, uint8_t* out, size_t capacity);
/// Shadow casting and receiving of every renderable of a model; nothing for no model root.
void setGlbShadows(uint32_t root, bool cast, bool receive);
/// View-volume culling of every renderable of a model; nothing for no model root.
void setGlbCulling(uint32_t root, bool on);

#ifdef __cplusplus
}
#endif
