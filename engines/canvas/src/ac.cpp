/*
 * Implements the C interface over ac_context: a number stream becomes a draw list held by the
 * context, and a surface table maps ids to pixel size and scale. The list handed back is a view
 * into the context, whereas the JSON text is a separate heap copy. Surfaces are only bookkeeping
 * here: preparing or adding one records its size and paints nothing. Ids come from one rising
 * counter, which restarts when the table is cleared.
 */
#include <canvas/ac.h>

#include <core/log.h>

#include "context.h"
#include "css_font.h"
#include "draw_list.h"
#include "interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

/// lroundf is undefined for NaN, infinite and huge values: clamp first, NaN as 1.
int32_t pixelSize(float units) {
    if (std::isnan(units)) return 1;
    if (units >= static_cast<float>(AC_MAX_SURFACE_SIDE)) return AC_MAX_SURFACE_SIDE;
    // Rounds to nearest with a floor of one pixel: 10.5 gives 11, while 0.2 and negative sizes
    // give 1.
    return std::max<int32_t>(1, static_cast<int32_t>(std::lroundf(std::max(units, 0.0f))));
}

int32_t clampSide(int32_t v) { return std::clamp<int32_t>(v, 1, AC_MAX_SURFACE_SIDE); }

}  // namespace

extern "C" {

int ac_spec_version(void) { return 1; }

ac_context* ac_context_create(void) { return new ac_context(); }

void ac_context_destroy(ac_context* ctx) { delete ctx; }

// Fills ctx->list and points out at it without copying, so the pointers hold only until the
// context takes another list or is destroyed.
int32_t ac_interpret(ac_context* ctx, const float* stream, int32_t count, const char* const* strings,
                     int32_t nstrings, float density, ac_drawlist* out) {
    if (!ctx) return 0;
    const int32_t taken = dadizaviz::interpret(stream, count, nstrings > 0 ? strings : nullptr,
                                               nstrings > 0 ? nstrings : 0, density, ctx->list);
    // Must follow interpret: the pointers are taken from the vectors as they stand now.
    ctx->expose(out);
    return taken;
}

void ac_font_parse(const char* text, ac_font* out) {
    if (!out) return;
    const dadizaviz::FontData font = dadizaviz::parseCssFont(text ? text : "");
    // Clearing the whole field and copying at most its size minus one keeps a NUL at the end of a
    // cut family name.
    std::memset(out->family, 0, sizeof out->family);
    std::memcpy(out->family, font.family.data(), std::min<size_t>(font.family.size(), sizeof out->family - 1));
    out->size = font.size;
    out->weight = font.weight;
    out->italic = font.italic ? 1 : 0;
}

char* ac_drawlist_json(const ac_drawlist* list) {
    if (!list) return nullptr;
    dadizaviz::DrawList copy;
    if (list->count > 0 && list->data) copy.floats.assign(list->data, list->data + list->count);
    if (list->nstrings > 0 && list->strings) {
        copy.strings.reserve(static_cast<size_t>(list->nstrings));
        // A null entry becomes "" so that later strings keep their indexes.
        for (int32_t i = 0; i < list->nstrings; ++i) copy.strings.emplace_back(list->strings[i] ? list->strings[i] : "");
    }
    // Measured before printing, so a list over the limit costs no large text.
    if (const int64_t repeated = copy.jsonTextBytes(); repeated > dadizaviz::kJsonTextLimit) {
        pkgLogf(2, "[canvas] draw list JSON refused: its text records would print %lld bytes of text (limit %lld)",
                static_cast<long long>(repeated), static_cast<long long>(dadizaviz::kJsonTextLimit));
        return nullptr;
    }
    const std::string text = copy.toJson();
    // From malloc because ac_free hands the pointer to free.
    auto* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buffer) return nullptr;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

// Resizes a known surface or makes one. An id of 0, or one not in the table, gets a fresh id, so
// the caller must go on with the returned one.
int32_t ac_surface_prepare(ac_context* ctx, int32_t id, float width, float height, float scale, int32_t* outWidth,
                           int32_t* outHeight, int32_t* outChanged) {
    const float s = scale > 0.0f ? scale : 1.0f;
    const int32_t pw = pixelSize(width * s);
    const int32_t ph = pixelSize(height * s);
    int32_t changed = 1;
    auto it = id != 0 ? ctx->surfaces.find(id) : ctx->surfaces.end();
    if (it != ctx->surfaces.end()) {
        // Compares pixels only: 100x50 at scale 2, then 200x100 at scale 1, reports no change
        // though the stored scale does change.
        changed = (it->second.width != pw || it->second.height != ph) ? 1 : 0;
    } else {
        id = ctx->takeId();
        if (id == 0) return 0;
        it = ctx->surfaces.emplace(id, SurfaceInfo{}).first;
    }
    it->second.width = pw;
    it->second.height = ph;
    it->second.scale = s;
    if (outWidth) *outWidth = pw;
    if (outHeight) *outHeight = ph;
    if (outChanged) *outChanged = changed;
    return id;
}

int32_t ac_surface_add(ac_context* ctx, int32_t width, int32_t height, float scale) {
    const int32_t id = ctx->takeId();
    if (id == 0) return 0;
    ctx->surfaces[id] = SurfaceInfo{clampSide(width), clampSide(height), scale > 0.0f ? scale : 1.0f};
    return id;
}

int32_t ac_surface_info(ac_context* ctx, int32_t id, int32_t* outWidth, int32_t* outHeight, float* outScale) {
    const auto it = ctx->surfaces.find(id);
    if (it == ctx->surfaces.end()) return 0;
    if (outWidth) *outWidth = it->second.width;
    if (outHeight) *outHeight = it->second.height;
    if (outScale) *outScale = it->second.scale;
    return 1;
}

int32_t ac_surface_remove(ac_context* ctx, int32_t id) { return ctx->surfaces.erase(id) > 0 ? 1 : 0; }

// Ids start again at 1, so ids kept from before the clear may later name other surfaces.
void ac_surface_clear(ac_context* ctx) {
    ctx->surfaces.clear();
    ctx->nextSurfaceId = 1;
}

void ac_free(void* p) { std::free(p); }

}  // extern "C"
