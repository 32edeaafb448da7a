// The earcut port on real outlines: DejaVu Sans glyphs flattened from their quadratic contours,
// one outer ring and its holes each; the triangles cover exactly the outer area minus the holes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "earcut.h"
#include "fixture.h"
#include "glyph_outlines.h"

TEST(GlyphFill, TrianglesCoverOutlinesMinusHoles) {
    const auto glyphs = glyphOutlines(readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), U"B8&gO");
    ASSERT_EQ(glyphs.size(), 5u);
    for (size_t gi = 0; gi < glyphs.size(); ++gi) {
        SCOPED_TRACE(gi);
        std::vector<Ring> rings = glyphs[gi];
        ASSERT_GE(rings.size(), 2u);
        // The outer ring is the largest; the others are its holes.
        std::sort(rings.begin(), rings.end(),
                  [](const Ring& a, const Ring& b) { return std::fabs(ringArea2(a)) > std::fabs(ringArea2(b)); });
        std::vector<double> coords;
        std::vector<uint32_t> holes, tri;
        double expected = 0;
        for (size_t r = 0; r < rings.size(); ++r) {
            if (r > 0) holes.push_back(uint32_t(coords.size() / 2));
            coords.insert(coords.end(), rings[r].begin(), rings[r].end());
            expected += (r == 0 ? 0.5 : -0.5) * std::fabs(ringArea2(rings[r]));
        }
        c2d::earcut(coords, holes, tri);
        double covered = 0;
        for (size_t i = 0; i < tri.size(); i += 3) {
            const double* a = &coords[2 * tri[i]];
            const double* b = &coords[2 * tri[i + 1]];
            const double* p = &coords[2 * tri[i + 2]];
            covered += std::fabs((b[0] - a[0]) * (p[1] - a[1]) - (p[0] - a[0]) * (b[1] - a[1])) / 2;
        }
        EXPECT_NEAR(covered / expected, 1.0, 1e-5);
    }
}
