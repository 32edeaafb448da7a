#pragma once
/*
 * Static placements: a level's dressing baked into one "VPST" blob (version 2) of kinds,
 * placements, bake records, floats and strings. staticsBegin places the bare placements (no
 * kind) and opens a build; the script loads each kind's model and calls staticsBuildKind, which
 * clones it per placement; staticsEnd prints one summary line. Placements are named after their
 * path's basename, parented under the caller's parent list and given static bodies.
 *
 * Every count, reference and string of the blob is checked before it is read: a blob whose
 * sections do not fit is refused (0), a placement whose parameters, bake records or path run past
 * their sections is skipped (one warning line per build), and a scene id that names no scene
 * refuses the build. staticsWrite writes only inside the application's file area (through the
 * writer the host installs); "../x", absolute paths and links leading out are refused.
 * Main thread only.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Writes length bytes to path inside the application's file area; true when all were written.
bool staticsWrite(const char* path, const uint8_t* bytes, uint32_t length);
/// The kind count of the blob, 0 when refused (no registry is left either way on refusal).
uint32_t staticsBegin(uint32_t scene, const uint32_t* parents, uint32_t parentCount, const uint8_t* blob,
                      size_t length);
/// Clones the loaded model rooted at model for every placement of the kind; the number made.
/// lightmaps holds texture pairs (lightmap, second texture); lightmapCount is its element count.
uint32_t staticsBuildKind(uint32_t kind, uint32_t model, const uint32_t* lightmaps, uint32_t lightmapCount);
/// Prints the build's summary line and closes it; the placements made, 0 without an open build.
uint32_t staticsEnd(void);
/// The path of a placed entity; null when the entity is no placement of the current blob.
const char* staticsPathOf(uint32_t entity);

/// The host's writer into the application's file area (used by staticsWrite and
/// physicsStaticGeometry): true when every byte was written; a refusal logs one line that begins
/// with caller. makeFolders false refuses a path in a missing folder instead of making the folder.
/// Without a writer, both calls refuse with one error line.
typedef bool (*FileAreaWriter)(const char* caller, const char* path, const uint8_t* bytes, size_t length,
                               bool makeFolders);
void setFileAreaWriter(FileAreaWriter writer);

#ifdef __cplusplus
}
#endif
