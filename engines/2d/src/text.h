#pragma once
// Fonts (stb_truetype over checked bytes, glyphs as signed-distance fields in one 2048 x 2048
// atlas per font) and text payloads laid out in the fonts' 48-pixel reference units.
#include "engine.h"

#include <string>

namespace c2d {

constexpr int32_t kAtlasSize = 2048;
constexpr float kReferenceEm = 48.0f;
/// Characters of one text laid out; the rest is left out with one line per layout (a glyph quad
/// costs 40 bytes, so a text's layout stays within about 50 MB).
constexpr size_t kMaxTextCodePoints = size_t{1} << 20;

struct Glyph {
    bool valid = false;                     // has pixels in the atlas
    std::array<float, 4> uv{0, 0, 0, 0};    // u0, v0, u1, v1
    std::array<float, 4> rect{0, 0, 0, 0};  // x0, y0, x1, y1 from the pen and baseline, y up
    float advance = 0;
    int32_t index = 0;
};

struct FontMetrics {
    float ascent = 0, descent = 0, lineGap = 0;  // reference units; descent negative
};

/// Whether the handle names a live, valid font.
bool fontValid(int32_t font);
bool fontMetrics(int32_t font, FontMetrics& out);
/// The glyph of a code point, rasterised and placed on first use; null for a bad font.
const Glyph* glyphOf(int32_t font, uint32_t codepoint);
/// Whether the font maps the code point to a glyph of its own (not the missing glyph).
bool fontHasGlyph(int32_t font, uint32_t codepoint);
/// The kerning between two glyph indices in reference units.
float kernOf(int32_t font, int32_t first, int32_t second);
/// The font's atlas texture; 0 before its first glyph or for a bad font.
int32_t fontAtlasTexture(int32_t font);
/// Atlas state for tests: the shelf cursor and row height, and whether it is full.
struct AtlasState {
    int32_t cursorX = 0, cursorY = 0, rowHeight = 0;
    bool full = false;
    const uint8_t* pixels = nullptr;
    int32_t pixelRows = 0;  ///< rows of the atlas its pixels hold, from the top
};
AtlasState fontAtlasState(int32_t font);

/// Ties a font to the script world that made it; fontsReleaseOwner destroys every font of one.
void fontSetOwner(int32_t font, const void* owner);
void fontsReleaseOwner(const void* owner);
/// Names the current script world: a font another world made is no font to any call but the
/// teardown's, so a new world never draws with the fonts of the world it replaced.
void fontsSetWorldSource(const void* (*currentWorld)());
/// Live fonts, and the distinct font files they hold (fonts made from equal bytes share one).
struct FontCounts {
    size_t fonts = 0, files = 0;
};
FontCounts fontCounts();

struct TextQuad {
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;
    float penX, baseline;
};

struct Text2D {
    int32_t font = 0;
    std::string text;
    float size = 16;
    bool pixelSize = false;
    int32_t align = 0;
    float maxWidth = 0;
    float lineHeight = 0;
    float letterSpacing = 0;
    int32_t maxLines = 0;
    bool noEllipsis = false;
    std::array<float, 4> color{1, 1, 1, 1};
    float outlineWidth = 0;
    std::array<float, 4> outlineColor{0, 0, 0, 1};
    bool dirty = true;
    std::vector<TextQuad> quads;
    float width = 0, height = 0;
    int32_t lines = 0;
    uint64_t measuredAdvances = 0;  ///< by the last layout: its work, for tests
};

/// Lays the text out when dirty.
void textLayout(Text2D& t);
/// Code points of UTF-8 text: invalid or cut-off lead bytes become U+FFFD, one byte each.
void decodeUtf8(const std::string& text, std::vector<uint32_t>& out);

}  // namespace c2d
