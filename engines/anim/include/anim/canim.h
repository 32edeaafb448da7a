#pragma once
/*
 * canim: the animation engine's flat C interface (clip sets).
 *
 * What it does
 * - Clip sets: a skeleton (rig) and the animation clips read from one glTF 2.0 asset (JSON or
 *   GLB, views optionally meshopt-compressed, per-clip metadata under "vorpane" in each
 *   animation's extras) or built from raw track arrays.
 * - Queries of a set's clips (count, name, duration, track count).
 * - Editing: event times and anchor spans written into a clip; slices, copies and left/right
 *   mirrored copies registered as new one-clip sets; a set's rig replaced.
 *
 * What it does not do
 * - It never reads files, never logs and never throws. A bad id, index or input gives the
 *   function's neutral result (0, null, 0.0 or nothing) and leaves every registry unchanged.
 *
 * Ids: clip sets are numbered from 1 in creation order; an id is never reused during a run, also
 * not after canimReset. A failed creation consumes no id. Clip indices use their low 16 bits.
 *
 * Everything runs on the main thread.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Track paths and interpolations of raw track records. */
#define CANIM_PATH_TRANSLATION 0
#define CANIM_PATH_ROTATION 1
#define CANIM_PATH_SCALE 2
#define CANIM_PATH_WEIGHTS 3
#define CANIM_INTERP_LINEAR 0
#define CANIM_INTERP_STEP 1
#define CANIM_INTERP_CUBIC 2

#define CANIM_MAX_EVENTS 250

/// Reads a glTF 2.0 asset (JSON text or GLB) from memory into a new clip set: one clip per
/// animation (named "animation_<index>" when unnamed), the node tree as its rig. Buffers must be
/// embedded (GLB chunk or base64 data URI); meshopt-compressed views are decoded. Channels on
/// unnamed nodes or with unusable accessors are skipped. Returns 0 when the asset is malformed,
/// has no animation or more than 65,535 of them.
uint32_t canimClipsLoad(const uint8_t* bytes, uint64_t length);

/// Builds a one-clip set named "clip" from a flat float array:
///   [track count T, duration override D (used when > 0), T records...]
/// a record being [path, interp, width, key count K, K times, width*K*(3 if cubic else 1) values].
/// names: "\n"-separated track names (null = none); a track with an empty name is dropped.
/// Returns 0 on a short, lying or non-finite array and registers nothing.
uint32_t canimClipsFromTracks(const char* names, const float* f, uint32_t count);

/// Number of clips; 0 for an unknown set.
uint16_t canimClipsCount(uint32_t set);
/// The clip's name (owned by the set, valid until it is destroyed); null when there is no clip.
const char* canimClipName(uint32_t set, uint32_t clip);
/// The clip's duration in seconds; 0 when there is no clip.
float canimClipDuration(uint32_t set, uint32_t clip);
/// The clip's track count; 0 when there is no clip.
uint32_t canimClipTrackCount(uint32_t set, uint32_t clip);
/// Destroys a set; an unknown id is ignored.
void canimClipsDestroy(uint32_t set);

/// Replaces the clip's event times (fractions of its duration) by the first min(n, 250) values
/// of f, sorted. n = 0 clears them.
void canimClipsSetEvents(uint32_t set, uint32_t clip, const float* f, uint32_t n);

/// Sets the anchor spans of one joint: n spans of 4 floats [from, to, blend, weight] (fractions
/// of the duration; blend and weight clamped to 0..1; spans with to <= from are dropped), socket
/// names one per line in names, the socket scope in scope. n = 0 with no scope removes the entry.
void canimClipsSetAnchors(uint32_t set, uint32_t clip, const char* joint, const char* scope,
                          const char* names, const float* f, uint32_t n);

/// New set holding the clip between from and to (seconds); 0 when from < 0 or the range is
/// empty.
uint32_t canimClipsSlice(uint32_t set, uint32_t clip, float from, float to);

/// New set derived from a clip: mirror != 0 mirrors it (then slices it when from >= 0); with
/// mirror 0, from >= 0 slices and from < 0 copies. to < 0 means the clip's end. 0 on failure.
uint32_t canimClipsDerive(uint32_t set, uint32_t clip, int mirror, float from, float to);

/// New set holding the clip mirrored left/right for the set's rig (name + "_M"); 0 when the rig
/// is empty or no track binds to it.
uint32_t canimClipsMirror(uint32_t set, uint32_t clip);

/// Replaces the set's rig by n joints: parents (an index not below the joint's own is a root),
/// "\n"-separated names and 10 rest floats per joint (translation, rotation x y z w, scale).
void canimClipsSetRig(uint32_t set, uint32_t n, const int32_t* parents, const char* names,
                      const float* rest);

/// Destroys every clip set. Ids keep counting.
void canimReset(void);

#ifdef __cplusplus
}
#endif
