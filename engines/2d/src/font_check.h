#pragma once
// Checks of TrueType bytes before stb_truetype reads them (stb_truetype does no range checking),
// and the lookups it would make through unchecked offsets (character map, kerning) done here
// through bounded reads with the same results.
#include <core/byte_reader.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace c2d {

/// Where the tables the engine and stb_truetype use lie (absolute offsets into the font bytes).
struct FontTables {
    uint32_t fontStart = 0;
    uint32_t numGlyphs = 0;
    uint32_t numHMetrics = 0;
    int32_t indexToLocFormat = 0;
    uint64_t loca = 0, locaLength = 0;
    uint64_t glyf = 0, glyfLength = 0;
    uint64_t cmap = 0, cmapLength = 0;
    uint64_t cmapSubtable = 0;  // offset into cmap of the subtable stb_truetype would choose
    uint64_t kern = 0, kernLength = 0;
    uint64_t gpos = 0, gposLength = 0;
};

/// Checks the table directory and every table stb_truetype's set-up and metric calls read
/// (head, hhea, maxp, hmtx, cmap records, loca against glyf). CFF outlines are refused. why
/// says what failed.
bool checkFont(const uint8_t* data, size_t size, FontTables& out, std::string& why);

/// Checks one glyph's outline (and, for a composite, its components) against its tables, so
/// stb_truetype can walk it: every count, flag run and coordinate within the glyph's bytes,
/// component indices within the font, no point-matched components, nesting at most 8 deep.
bool checkGlyph(const uint8_t* data, size_t size, const FontTables& t, uint32_t glyph);

/// The glyph index of a code point (0 when the map has none or points outside the font).
uint32_t glyphIndexOf(const uint8_t* data, size_t size, const FontTables& t, uint32_t codepoint);

/// The horizontal kerning of a glyph pair in font units: GPOS pair adjustments (x advance of the
/// first glyph) when the font has GPOS, else the first horizontal kern subtable; 0 when none.
int32_t kernAdvanceOf(const uint8_t* data, size_t size, const FontTables& t, uint32_t first, uint32_t second);

}  // namespace c2d
