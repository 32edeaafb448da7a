#pragma once
/*
 * Clip sets of the 3D layer: the animation engine's clip sets as scripts and model loading reach
 * them, and the registry that ties a loaded model's root entity (and its clones) to the clip set
 * of its animations.
 *
 * Every function forwards to canim and keeps its failure contract: an unknown id or index does
 * nothing and answers 0, null or an empty result. Main thread only.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One clip of a set, as getClipInfos fills it (16 bytes). */
typedef struct ClipInfo {
    const char* name;    /* owned by the clip set; "" when the clip has none */
    float duration;      /* seconds */
    uint32_t trackCount;
} ClipInfo;

/// A new clip set read from a glTF 2.0 asset (JSON or GLB) in memory; 0 on failure.
uint32_t loadClips(const uint8_t* bytes, size_t length);
/// A new one-clip set from raw track arrays ("\n"-separated track names); 0 on bad input.
uint32_t createClipFromTracks(const char* names, const float* tracks, uint32_t count);
/// The set's clip count; 0 for an unknown set.
uint16_t getClipSetCount(uint32_t set);
/// A clip's name, owned by the set; null when there is no such clip.
const char* clipSetClipName(uint32_t set, uint16_t clip);
/// Fills up to capacity records in clip order; returns the set's clip count (0 when unknown).
uint32_t getClipInfos(uint32_t set, ClipInfo* out, uint32_t capacity);
/// A new set derived from one clip: mirrored (then sliced when from >= 0), a slice, or a copy.
uint32_t deriveClip(uint32_t set, uint16_t clip, bool mirror, float from, float to);
/// Replaces a clip's event times (fractions of its duration, at most 250).
void setClipEvents(uint32_t set, uint16_t clip, const float* times, uint32_t count);
/// Sets one joint's anchor spans of a clip: count spans of 4 floats.
void setClipAnchors(uint32_t set, uint16_t clip, const char* joint, const char* scope,
                    const char* sockets, const float* spans, uint32_t count);
/// Destroys a set and forgets every model root that used it.
void destroyClipSet(uint32_t set);

/// The clip set recorded for a loaded model's root entity; 0 when none.
uint32_t getGlbClipSet(uint32_t root);
/// Model loading: the model's animations become the root's clip set (nothing when it has none).
void registerGlbClips(uint32_t root, const uint8_t* bytes, size_t size);
/// Model cloning: the clone shares the source's clip set.
void registerGlbCloneClips(uint32_t source, uint32_t clone);

#ifdef __cplusplus
}
#endif
