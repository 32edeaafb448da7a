/*
 * Turns font contours into closed rings of points, one list of rings per code point, and measures
 * their signed area.
 */
#include "glyph_outlines.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

std::vector<std::vector<Ring>> glyphOutlines(const std::vector<uint8_t>& font, const std::u32string& codepoints) {
    std::vector<std::vector<Ring>> out;
    stbtt_fontinfo info;
    if (font.empty() || !stbtt_InitFont(&info, font.data(), 0)) return out;
    for (char32_t cp : codepoints) {
        stbtt_vertex* v = nullptr;
        const int n = stbtt_GetGlyphShape(&info, stbtt_FindGlyphIndex(&info, int(cp)), &v);
        std::vector<Ring> rings;
        double x = 0, y = 0;
        for (int i = 0; i < n; ++i) {
            if (v[i].type == STBTT_vmove) rings.emplace_back();
            // Points are kept only once a move has opened a ring.
            if (rings.empty()) continue;
            if (v[i].type == STBTT_vcurve) {
                // Only the 15 inner points are added here; the end point is pushed below for lines
                // and curves alike, and the start is already in the ring.
                for (int k = 1; k < 16; ++k) {
                    const double t = k / 16.0, u = 1 - t;
                    rings.back().push_back(u * u * x + 2 * u * t * v[i].cx + t * t * v[i].x);
                    rings.back().push_back(u * u * y + 2 * u * t * v[i].cy + t * t * v[i].y);
                }
            }
            x = v[i].x;
            y = v[i].y;
            rings.back().push_back(x);
            rings.back().push_back(y);
        }
        stbtt_FreeShape(&info, v);
        for (Ring& r : rings) {  // contours close on their first point
            const size_t m = r.size();
            // A repeated first point would leave an edge of zero length.
            if (m >= 4 && r[m - 2] == r[0] && r[m - 1] == r[1]) r.resize(m - 2);
        }
        out.push_back(std::move(rings));
    }
    return out;
}

double ringArea2(const Ring& r) {
    double a = 0;
    const size_t n = r.size() / 2;
    // The sign tells the winding: a unit square gives 2 or -2.
    for (size_t i = 0, j = n - 1; i < n; j = i++) a += r[2 * j] * r[2 * i + 1] - r[2 * i] * r[2 * j + 1];
    return a;
}
