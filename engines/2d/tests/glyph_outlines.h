#pragma once
// Glyph outlines of a TrueType font as rings of x, y pairs (font units), quadratic curves cut
// into 16 lines: real polygons with holes for the triangulation tests and benchmarks.
#include <cstdint>
#include <string>
#include <vector>

using Ring = std::vector<double>;

/// The contours of the glyph of each code point (a glyph without an outline gives none).
std::vector<std::vector<Ring>> glyphOutlines(const std::vector<uint8_t>& font, const std::u32string& codepoints);
/// Twice the signed area of a ring.
double ringArea2(const Ring& r);
