/* The canvas library's flat interface.
 *
 * A context holds one recorded draw list and a table of surfaces. ac_interpret turns a command
 * stream (floats and a string table) into the context's draw list; ac_drawlist_json prints a
 * list as JSON; ac_font_parse reads a CSS font. A surface here is only an id with a pixel size and
 * a scale: the pixels belong to the platform's canvas service, which this library never calls.
 *
 * Nothing is rasterised. Main thread only: contexts are not locked, and the library keeps
 * process-wide caches of names that are not locked either.
 *
 * ac_encode turns RGBA8 pixels into a PNG or JPEG file in memory; ac_looks_like_svg and the
 * ac_svg_ functions read SVG documents and record them into a context's list.
 *
 * Files: the library opens none itself. Its file reads (SVG documents by path) go through the
 * reader the host installs with ac_set_file_reader, which decides which paths may be read; without
 * one every file read is refused.
 *
 * Memory: everything an ac_drawlist points to belongs to its context and stays valid until that
 * context's list next changes (the next ac_interpret or ac_svg_draw) or the context is destroyed.
 * Buffers returned by ac_drawlist_json and ac_encode belong to the caller, who frees them with
 * ac_free. An ac_svg belongs to the caller until ac_svg_free.
 */
#ifndef CANVAS_AC_H
#define CANVAS_AC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Surface pixel sizes are clamped to this many pixels a side. */
#define AC_MAX_SURFACE_SIDE 16384

typedef struct ac_context ac_context;

/* A draw list as it leaves the library: floats and a table of NUL-terminated strings. */
typedef struct ac_drawlist {
    const float* data;           /* may be null when count is 0 */
    int32_t count;               /* number of floats */
    int32_t pad0;
    const char* const* strings;
    int32_t nstrings;
    int32_t pad1;
} ac_drawlist;

/* A parsed CSS font. */
typedef struct ac_font {
    char family[64];  /* NUL-terminated, NUL-padded; longer families are cut at 63 bytes */
    float size;       /* pixels */
    int32_t weight;
    int32_t italic;   /* 1 or 0 */
} ac_font;

#ifdef __cplusplus
static_assert(sizeof(ac_drawlist) == 32, "ac_drawlist is 32 bytes");
static_assert(sizeof(ac_font) == 76, "ac_font is 76 bytes");
#else
_Static_assert(sizeof(ac_drawlist) == 32, "ac_drawlist is 32 bytes");
_Static_assert(sizeof(ac_font) == 76, "ac_font is 76 bytes");
#endif

/// 1, the version of this interface.
int ac_spec_version(void);

/// A new context: empty list, no surfaces, next surface id 1.
ac_context* ac_context_create(void);
/// Frees the context with its surfaces and list; null is ignored.
void ac_context_destroy(ac_context* ctx);

/// Records the stream into the context's list (emptied first) and exposes it through out (may be
/// null); returns the number of ops interpreted, 0 for a null context (which touches nothing).
/// The string table is copied where needed; density ≤ 0 or NaN counts as 1.
int32_t ac_interpret(ac_context* ctx, const float* stream, int32_t count, const char* const* strings,
                     int32_t nstrings, float density, ac_drawlist* out);

/// Parses a CSS font into out (null out: nothing; null text reads as "").
void ac_font_parse(const char* text, ac_font* out);

/// The list as JSON in a malloc'd buffer the caller frees with ac_free; null for a null list or
/// when memory runs out. A malformed list prints up to its first bad record.
char* ac_drawlist_json(const ac_drawlist* list);

/// The surface fitting a canvas of width × height units at scale (≤ 0 or NaN: 1): the known id
/// resized to round(width × scale) × round(height × scale) pixels (each 1..AC_MAX_SURFACE_SIDE,
/// NaN as 1), or a new surface under the next id when id is 0 or unknown (the id asked for is not
/// used). Writes the pixel size and whether it changed (1 or 0) into the non-null outputs. Returns
/// the surface's id; 0 when no id is left. Requires a valid context.
int32_t ac_surface_prepare(ac_context* ctx, int32_t id, float width, float height, float scale, int32_t* outWidth,
                           int32_t* outHeight, int32_t* outChanged);
/// A new surface of the given pixel size (each clamped to 1..AC_MAX_SURFACE_SIDE) and scale (≤ 0:
/// 1); returns its id, 0 when no id is left.
int32_t ac_surface_add(ac_context* ctx, int32_t width, int32_t height, float scale);
/// 1 and the surface's values into the non-null outputs; 0 (nothing written) for an unknown id.
int32_t ac_surface_info(ac_context* ctx, int32_t id, int32_t* outWidth, int32_t* outHeight, float* outScale);
/// Removes the surface; 1 when there was one, else 0.
int32_t ac_surface_remove(ac_context* ctx, int32_t id);
/// Removes every surface; the next new one gets id 1 again.
void ac_surface_clear(ac_context* ctx);

/* Image encoding. */

/* ac_encode formats; any other value means PNG. */
#define AC_FORMAT_PNG 0
#define AC_FORMAT_JPEG 1

/// Encodes width × height RGBA8 pixels (rows of width × 4 bytes, no gaps) as a PNG, or as a JPEG
/// when format is AC_FORMAT_JPEG (quality clamped to 1..100; alpha is dropped). Returns the file in
/// a malloc'd buffer freed with ac_free and its length in *outSize (when outSize is given); null
/// and size 0 for null pixels, a side below 1, more than 2^31 − 1 bytes of pixels, or a failed
/// write.
uint8_t* ac_encode(const uint8_t* pixels, int32_t width, int32_t height, int32_t format, int32_t quality,
                   size_t* outSize);

/// Frees a buffer returned by ac_drawlist_json or ac_encode.
void ac_free(void* p);

/* SVG documents ------------------------------------------------------------------------------
 * A subset of SVG 1.1 read at 96 dpi into shapes of cubic paths and text runs, drawn into a
 * context's list as setTransform, fillPath, strokePath, fillText and strokeText records. A document
 * is outside input: nesting, points, shapes, stops and class-rule work are bounded, and a document
 * without a finite positive size is refused. */

typedef struct ac_svg ac_svg;

/// 1 when "<svg" (any case) lies wholly within the first 512 bytes, else 0.
int32_t ac_looks_like_svg(const void* bytes, size_t length);
/// A parsed document owned by the caller (free with ac_svg_free); null for no bytes, a document
/// without a finite size above 0, or when memory runs out. A NUL byte ends the text.
ac_svg* ac_svg_parse(const char* text, size_t length);
/// The document's size in pixels into the non-null outputs; 0 and 0 for a null handle.
void ac_svg_size(const ac_svg* svg, float* outWidth, float* outHeight);
/// Frees the document; null is ignored.
void ac_svg_free(ac_svg* svg);
/// Replaces the context's list with the document fitted and centred into width × height (both
/// above 0; else at its own size), every paint in the colour rgba (four floats 0..1) when useColor
/// is nonzero and rgba is not null, and exposes it through out (may be null). A null handle leaves
/// an empty list; a null context does nothing.
void ac_svg_draw(ac_context* ctx, const ac_svg* svg, float width, float height, int32_t useColor, const float* rgba,
                 ac_drawlist* out);

/* File reads --------------------------------------------------------------------------------- */

/// Reads a whole file: a block from malloc (the library frees it with free) and its length in
/// *outLength; null when the path is refused or the file cannot be read, with the reason as a
/// NUL-terminated text of at most reasonSize bytes in reason.
typedef uint8_t* (*ac_file_reader)(const char* path, size_t* outLength, char* reason, size_t reasonSize);
/// Installs the reader of the library's file reads; null refuses them all (the start).
void ac_set_file_reader(ac_file_reader reader);

#ifdef __cplusplus
}
#endif

#endif
