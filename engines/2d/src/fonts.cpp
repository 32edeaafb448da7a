// Fonts: checked TrueType bytes parsed by stb_truetype, measured at a 48-pixel em, glyphs placed
// on first use as signed-distance fields in a 2048 x 2048 atlas packed in shelves. The atlas keeps
// pixels only for the rows its shelves reached, so a font that draws a few words holds 1 MiB, not
// the whole 16 MiB, and worlds that each make a font leave no 16 MiB blocks for the C library's
// heap to keep.
#include "text.h"

#include <core/log.h>
#include <core/shared_blocks.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

#include "font_check.h"
#include "neighbours.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#define STBTT_assert(x) ((void)0)  // every read is checked before stb_truetype makes it
#include <stb/stb_truetype.h>

namespace c2d {
namespace {

constexpr int kPadding = 8;
constexpr unsigned char kOnEdge = 128;
constexpr float kDistanceScale = 16.0f;
// Pixels times outline segments of one distance field above which a glyph is not rasterised
// (the field costs one distance test per pixel and segment).
constexpr uint64_t kFieldBudget = 400'000'000;
// Rows the atlas's pixels grow by at least (one shelf of 48-pixel glyphs fits in the first step).
constexpr int32_t kAtlasRowStep = 128;

struct Font {
    core::SharedList<uint8_t> data;  // one copy for every font made from the same bytes
    const void* owner = nullptr;     // the script world that made it, if any
    FontTables tables;
    stbtt_fontinfo info{};
    float scale = 0;
    FontMetrics metrics;
    int32_t atlasTexture = 0;
    std::vector<uint8_t> atlasPixels;  // RGBA rows 0 .. atlasRows - 1 of the atlas
    int32_t atlasRows = 0;
    int32_t cursorX = 0, cursorY = 0, rowHeight = 0;
    bool atlasDirty = false;
    bool atlasFull = false;
    bool warnedOutline = false;
    std::unordered_map<uint32_t, Glyph> glyphs;
    std::unordered_map<uint64_t, float> kerning;
};

// Live fonts by handle; a destroyed font leaves nothing behind and its handle is not reused, so a
// handle a replaced world kept never names a newer font.
std::map<int32_t, std::unique_ptr<Font>> g_fonts;
int32_t g_lastFont = 0;
core::SharedList<uint8_t>::Blocks g_files;  // font files by their bytes
const void* (*g_currentWorld)() = nullptr;

/// The font whatever world made it (teardown's lookups).
Font* anyFontAt(int32_t handle) {
    const auto it = g_fonts.find(handle);
    return it == g_fonts.end() ? nullptr : it->second.get();
}

/// The font when the current world may use it: made by it or by no world.
Font* fontAt(int32_t handle) {
    Font* f = anyFontAt(handle);
    if (f && f->owner && g_currentWorld && f->owner != g_currentWorld()) return nullptr;
    return f;
}

/// Zeroed pixel rows until the atlas holds row `rows - 1`; grows at least by doubling.
void growAtlas(Font& f, int32_t rows) {
    if (rows <= f.atlasRows) return;
    const int32_t grown = std::min(kAtlasSize, std::max({rows, 2 * f.atlasRows, kAtlasRowStep}));
    f.atlasPixels.resize(size_t(kAtlasSize) * size_t(grown) * 4, 0);
    f.atlasRows = grown;
}

void markFull(Font& f, int32_t handle) {
    if (f.atlasFull) return;
    f.atlasFull = true;
    pkgPrintf("[vuvozi-2d] font %d: glyph atlas full (%dx%d) — further glyphs draw as nothing\n", handle, kAtlasSize,
              kAtlasSize);
}

/// Rasterises a glyph into the atlas; leaves it invalid when it has no outline, does not fit or
/// cannot be read.
void place(Font& f, int32_t handle, Glyph& g) {
    const uint8_t* data = f.data.data();
    if (!checkGlyph(data, f.data.size(), f.tables, uint32_t(g.index))) {
        if (!f.warnedOutline) {
            f.warnedOutline = true;
            pkgPrintf("[vuvozi-2d] font %d: glyph %d has a malformed outline — drawn as nothing\n", handle, g.index);
        }
        return;
    }
    if (stbtt_IsGlyphEmpty(&f.info, g.index)) return;
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBox(&f.info, g.index, f.scale, f.scale, &x0, &y0, &x1, &y1);
    if (x0 == x1 || y0 == y1) return;
    // The padded box, before any pixel is made: one wider or taller than the atlas never fits.
    const int64_t w = int64_t(x1) - x0 + 2 * kPadding, h = int64_t(y1) - y0 + 2 * kPadding;
    if (w <= 0 || h <= 0) return;
    if (w > kAtlasSize || h > kAtlasSize) {
        markFull(f, handle);
        return;
    }
    stbtt_vertex* verts = nullptr;
    const int segments = stbtt_GetGlyphShape(&f.info, g.index, &verts);
    stbtt_FreeShape(&f.info, verts);
    if (uint64_t(w) * uint64_t(h) * uint64_t(std::max(segments, 1)) > kFieldBudget) {
        pkgPrintf("[vuvozi-2d] font %d: glyph %d is too complex for a distance field — drawn as nothing\n", handle,
                  g.index);
        return;
    }
    if (f.cursorX + w > kAtlasSize) {
        f.cursorX = 0;
        f.cursorY += f.rowHeight + 1;
        f.rowHeight = 0;
    }
    if (f.cursorY + h > kAtlasSize) {
        markFull(f, handle);
        return;
    }
    int bw = 0, bh = 0, xoff = 0, yoff = 0;
    unsigned char* bitmap =
        stbtt_GetGlyphSDF(&f.info, f.scale, g.index, kPadding, kOnEdge, kDistanceScale, &bw, &bh, &xoff, &yoff);
    if (!bitmap) return;
    if (bw != w || bh != h) {  // never expected: the field is sized from the same box
        stbtt_FreeSDF(bitmap, nullptr);
        return;
    }
    growAtlas(f, f.cursorY + bh);
    if (f.atlasTexture == 0) f.atlasTexture = textureCreateDynamic(kAtlasSize, kAtlasSize);
    for (int r = 0; r < bh; ++r) {
        uint8_t* row = f.atlasPixels.data() + (size_t(f.cursorY + r) * kAtlasSize + size_t(f.cursorX)) * 4;
        for (int c = 0; c < bw; ++c) {
            const uint8_t d = bitmap[size_t(r) * size_t(bw) + size_t(c)];
            row[4 * c] = row[4 * c + 1] = row[4 * c + 2] = row[4 * c + 3] = d;
        }
    }
    stbtt_FreeSDF(bitmap, nullptr);
    const float s = 1.0f / kAtlasSize;
    g.uv = {float(f.cursorX) * s, float(f.cursorY) * s, float(f.cursorX + bw) * s, float(f.cursorY + bh) * s};
    g.rect = {float(xoff), float(-yoff), float(xoff + bw), float(-(yoff + bh))};
    g.valid = true;
    f.cursorX += bw + 1;
    f.rowHeight = std::max(f.rowHeight, bh);
    f.atlasDirty = true;
}

}  // namespace

bool fontValid(int32_t font) { return fontAt(font) != nullptr; }

bool fontMetrics(int32_t font, FontMetrics& out) {
    const Font* f = fontAt(font);
    if (!f) return false;
    out = f->metrics;
    return true;
}

const Glyph* glyphOf(int32_t font, uint32_t codepoint) {
    Font* f = fontAt(font);
    if (!f) return nullptr;
    auto it = f->glyphs.find(codepoint);
    if (it != f->glyphs.end()) return &it->second;
    Glyph g;
    g.index = int32_t(glyphIndexOf(f->data.data(), f->data.size(), f->tables, codepoint));
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&f->info, g.index, &advance, &bearing);
    // An advance is unsigned 16 bits; the reader hands it over sign-extended.
    g.advance = float(uint16_t(advance)) * f->scale;
    if (!f->atlasFull) place(*f, font, g);
    return &f->glyphs.emplace(codepoint, g).first->second;
}

bool fontHasGlyph(int32_t font, uint32_t codepoint) {
    const Font* f = fontAt(font);
    return f && glyphIndexOf(f->data.data(), f->data.size(), f->tables, codepoint) != 0;
}

float kernOf(int32_t font, int32_t first, int32_t second) {
    Font* f = fontAt(font);
    if (!f) return 0;
    const uint64_t key = (uint64_t(uint32_t(first)) << 32) | uint32_t(second);
    auto it = f->kerning.find(key);
    if (it != f->kerning.end()) return it->second;
    const float k = float(kernAdvanceOf(f->data.data(), f->data.size(), f->tables, uint32_t(first), uint32_t(second))) *
                    f->scale;
    f->kerning.emplace(key, k);
    return k;
}

int32_t fontAtlasTexture(int32_t font) {
    const Font* f = fontAt(font);
    return f ? f->atlasTexture : 0;
}

AtlasState fontAtlasState(int32_t font) {
    const Font* f = fontAt(font);
    if (!f) return {};
    return AtlasState{f->cursorX, f->cursorY, f->rowHeight, f->atlasFull,
                      f->atlasPixels.empty() ? nullptr : f->atlasPixels.data(), f->atlasRows};
}

void textFlushAtlases() {
    for (auto& [handle, f] : g_fonts) {
        if (!f->atlasDirty || f->atlasTexture == 0) continue;
        textureUploadDynamic(f->atlasTexture, f->atlasPixels.data(), f->atlasRows, 2);
        f->atlasDirty = false;
    }
}

void textShutdown() {
    g_fonts.clear();
    g_lastFont = 0;
    g_files.clear();
}

void fontSetOwner(int32_t font, const void* owner) {
    if (Font* f = fontAt(font)) f->owner = owner;
}

void fontsSetWorldSource(const void* (*currentWorld)()) { g_currentWorld = currentWorld; }

namespace {

void destroyFont(int32_t handle) {
    const auto it = g_fonts.find(handle);
    if (it == g_fonts.end()) return;
    if (it->second->atlasTexture != 0) c2dDestroyTexture(it->second->atlasTexture);
    g_fonts.erase(it);
}

}  // namespace

void fontsReleaseOwner(const void* owner) {
    if (!owner) return;
    std::vector<int32_t> owned;
    for (const auto& [handle, f] : g_fonts)
        if (f->owner == owner) owned.push_back(handle);
    for (int32_t handle : owned) destroyFont(handle);
}

FontCounts fontCounts() {
    FontCounts c;
    c.fonts = g_fonts.size();
    c.files = g_files.live();
    return c;
}

}  // namespace c2d

using namespace c2d;

extern "C" {

int32_t c2dCreateFont(const uint8_t* bytes, int32_t length) {
    if (!bytes || length <= 0) return 0;
    if (g_lastFont == INT32_MAX) {
        static bool warned = false;
        if (!warned) pkgPrintf("[vuvozi-2d] createFont: every font handle has been used\n");
        warned = true;
        return 0;
    }
    auto f = std::make_unique<Font>();
    f->data = core::SharedList<uint8_t>(g_files, std::vector<uint8_t>(bytes, bytes + length));
    std::string why;
    if (!checkFont(f->data.data(), f->data.size(), f->tables, why)) {
        pkgPrintf("[vuvozi-2d] font refused: %s\n", why.c_str());
        return 0;
    }
    const int offset = stbtt_GetFontOffsetForIndex(f->data.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&f->info, f->data.data(), offset)) {
        pkgPrintf("[vuvozi-2d] font refused: not readable\n");
        return 0;
    }
    f->scale = stbtt_ScaleForMappingEmToPixels(&f->info, kReferenceEm);
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&f->info, &ascent, &descent, &lineGap);
    f->metrics = FontMetrics{float(ascent) * f->scale, float(descent) * f->scale, float(lineGap) * f->scale};
    g_fonts.emplace_hint(g_fonts.end(), ++g_lastFont, std::move(f));
    return g_lastFont;
}

void c2dDestroyFont(int32_t font) {
    if (fontAt(font)) destroyFont(font);
}

}  // extern "C"
