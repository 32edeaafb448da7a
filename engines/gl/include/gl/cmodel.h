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

/// Sets model loading up with the fallback material archive (the runtime's "uberarchive.bin": one
/// package per fallback key, see uberPackageName); an archive without the default "lit_opaque"
/// package is refused with one line. Until then, and after the engine's teardown, loadGlb refuses.
void initGlbSupport(const uint8_t* archive, size_t size);
/// Arms the next load with the materials of three instances: lightmapped surfaces, their
/// alpha-masked variant and impostors. The first id naming no instance (or one without material)
/// clears its own choice and every later one. Nothing without model loading.
void setNextGlbLightmapped(uint32_t lightmap, uint32_t masked, uint32_t impostor);
/// The fallback materials made for models so far and their count; null and 0 when none (the
/// shader precompiler queues them).
const uint32_t* glbProviderMaterials(uint32_t* count);
/// Whether the instance's material has the parameter "impostorGrid".
bool isImpostorMaterial(uint32_t materialInstance);
/// The writable material instance of one primitive of a renderable: a model instance shared with
/// clones is first copied for this primitive (later writes reach the copy); 0xFFFFFFFF without
/// renderable, primitive or instance.
uint32_t glbMaterialForWrite(uint32_t entity, uint32_t primitive);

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
