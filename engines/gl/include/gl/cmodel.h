#pragma once
/*
 * Model loading: GLB (or glTF JSON) bytes read by the shared reader into a model instance whose
 * root entity names it everywhere. Loads run through up to VUVOZI_GLB_LOADS slots (unset or empty:
 * 8; 0 or less: at once; at most 64); a finished load is handed out by the next glbPollLoads.
 * Main thread only.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Reads the model and makes its first instance; its root entity, 0 when refused (one line).
uint32_t loadGlb(const uint8_t* bytes, size_t size);
/// Advances the loads and writes up to capacity finished roots, oldest first; their count.
uint32_t glbPollLoads(uint32_t* out, uint32_t capacity);

#ifdef __cplusplus
}
#endif
