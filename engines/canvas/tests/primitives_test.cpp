/*
 * Pins down the numeric rules of matrices, gradient paints and recorded paths. Matrices come first
 * because the later tests lean on them: a gradient stores its geometry as a matrix, and a path can
 * be replayed through one. Paints are built, given stops and then normalized, which may reorder or
 * split the stops or turn the gradient into a plain colour. Paths are compared as their flat float
 * recording, a verb number followed by its coordinates.
 */
#include "primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace dadizaviz;

// Order is a to f: (a, b) is where the x axis goes, (c, d) the y axis and (e, f) the shift. want
// needs six entries, as it is indexed unchecked. The float comparison allows slight rounding and
// treats -0 and 0 as equal.
void expectMatrix(const Matrix& m, std::vector<float> want) {
    const float got[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(got[i], want[static_cast<size_t>(i)]) << "component " << i;
}

TEST(Matrix, ComposesAndInverts) {
    expectMatrix(Matrix::rotation(0), {1, 0, 0, 1, 0, 0});
    // The argument of mul applies first: (1, 0) is doubled to (2, 0), then shifted to (12, 0). The
    // opposite order would double the shift as well and give e = 20.
    const Matrix composed = Matrix{1, 0, 0, 1, 10, 0}.mul(Matrix{2, 0, 0, 2, 0, 0});
    expectMatrix(composed, {2, 0, 0, 2, 10, 0});
    float x = 0, y = 0;
    composed.map(1, 0, x, y);
    EXPECT_EQ(x, 12.0f);
    EXPECT_EQ(y, 0.0f);

    Matrix inverse;
    // x' = 2x + 10 gives x = 0.5x' - 5, and y' = 4y + 20 gives y = 0.25y' - 5.
    ASSERT_TRUE((Matrix{2, 0, 0, 4, 10, 20}).invert(inverse));
    expectMatrix(inverse, {0.5f, 0, 0, 0.25f, -5, -5});

    // A round trip through any well-conditioned matrix comes back to the point.
    const Matrix m = Matrix::rotation(0.7f).mul(Matrix{3, 0.5f, -1, 2, 4, -7});
    ASSERT_TRUE(m.invert(inverse));
    float px = 0, py = 0, bx = 0, by = 0;
    m.map(13, -2, px, py);
    inverse.map(px, py, bx, by);
    EXPECT_NEAR(bx, 13, 1e-4);
    EXPECT_NEAR(by, -2, 1e-4);
}

TEST(Matrix, RefusesSingular) {
    // In turn: a zero determinant, one of about 1e-13 that is nonzero but too small, a NaN, and
    // proportional columns where 2*2 - 4*1 = 0.
    const Matrix singular[] = {{0, 0, 0, 0, 5, 5}, {1e-7f, 0, 0, 1e-6f, 0, 0}, {NAN, 0, 0, 1, 0, 0}, {2, 4, 1, 2, 0, 0}};
    for (const Matrix& m : singular) {
        // The nines show that a refused inversion leaves the caller's matrix untouched.
        Matrix out{9, 9, 9, 9, 9, 9};
        EXPECT_FALSE(m.invert(out));
        expectMatrix(out, {9, 9, 9, 9, 9, 9});
    }
}

TEST(Paint, BuildersPlaceTheGradientSpace) {
    // The first column is the vector from start to end, (100, 0); the second is that vector turned
    // a quarter, (-0, 100).
    const PaintData lin = PaintData::linear(0, 0, 100, 0);
    EXPECT_EQ(lin.kind, 1);
    expectMatrix(lin.matrix, {100, 0, 0, 100, 0, 0});
    EXPECT_TRUE(std::signbit(lin.matrix.c));  // -0, which the draw list writes as +0

    const PaintData r1 = PaintData::radial(50, 50, 0, 50, 50, 40);
    expectMatrix(r1.matrix, {40, 0, 0, 40, 50, 50});
    EXPECT_EQ(r1.fx, 0.0f);
    EXPECT_EQ(r1.r0, 0.0f);

    // The larger circle becomes the unit circle even when given first: radius 10 at the origin
    // sets the matrix, and the other centre lands at 20 / 10 = 2.
    const PaintData swapped = PaintData::radial(0, 0, 10, 20, 0, 0);
    expectMatrix(swapped.matrix, {10, 0, 0, 10, 0, 0});
    EXPECT_EQ(swapped.fx, 2.0f);
    EXPECT_EQ(swapped.fy, 0.0f);
    EXPECT_EQ(swapped.r0, 0.0f);

    // With no usable radius the scale drops to 1e-6 rather than to 0 or NaN.
    const PaintData degenerate = PaintData::radial(0, 0, 0, 1, 1, NAN);
    EXPECT_FLOAT_EQ(degenerate.matrix.a, 1e-6f);
}

TEST(Paint, NormalizesStops) {
    const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1}, clear{0, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<Stop> in;
        int32_t kind;
        std::vector<Stop> want;
        Color color;
    };
    // A transparent stop takes the red, green and blue of its neighbours, so that blending towards
    // it does not darken. Between two different colours it becomes two stops at the same offset,
    // one for each side. Fewer than two stops leave kind 0 and an empty list.
    const Case cases[] = {
        {"clamped and sorted", {{2, blue}, {-1, red}, {0.5f, red}}, 1, {{0, red}, {0.5f, red}, {1, blue}}, {}},
        {"equal offsets keep their order", {{0.5f, blue}, {0.5f, red}}, 1, {{0.5f, blue}, {0.5f, red}}, {}},
        {"NaN offset is 0", {{1, blue}, {NAN, red}}, 1, {{0, red}, {1, blue}}, {}},
        {"transparent between two colours",
         {{0, red}, {0.5f, clear}, {1, blue}},
         1,
         {{0, red}, {0.5f, {1, 0, 0, 0}}, {0.5f, {0, 0, 1, 0}}, {1, blue}},
         {}},
        {"transparent between equal colours", {{0, red}, {0.5f, clear}, {1, red}}, 1,
         {{0, red}, {0.5f, {1, 0, 0, 0}}, {1, red}}, {}},
        {"transparent first", {{0, clear}, {1, red}}, 1, {{0, {1, 0, 0, 0}}, {1, red}}, {}},
        {"all transparent", {{0, clear}, {1, clear}}, 1, {{0, clear}, {1, clear}}, {}},
        {"one stop", {{0.3f, blue}}, 0, {}, blue},
        {"no stops", {}, 0, {}, clear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PaintData p = PaintData::linear(0, 0, 1, 0);
        p.stops = c.in;
        p.normalize();
        EXPECT_EQ(p.kind, c.kind);
        // Must stop here on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(p.stops.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(p.stops[i].offset, c.want[i].offset) << i;
            const Color& g = p.stops[i].color;
            const Color& w = c.want[i].color;
            EXPECT_TRUE(g.r == w.r && g.g == w.g && g.b == w.b && g.a == w.a) << i;
        }
        if (c.kind == 0) {
            EXPECT_EQ(p.color.b, c.color.b);
            EXPECT_EQ(p.color.a, c.color.a);
        }
    }
}

TEST(Paint, NormalizeRebuildsLinearSecondColumn) {
    PaintData p = PaintData::linear(0, 0, 1, 0);
    // The sevens are placeholders that normalize must replace with (-b, a) = (-4, 3), worked out
    // from the first column.
    p.matrix = Matrix{3, 4, 7, 7, 0, 0};
    p.stops = {{0, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}};
    p.normalize();
    EXPECT_EQ(p.matrix.c, -4.0f);
    EXPECT_EQ(p.matrix.d, 3.0f);
}

TEST(Path, RecordsVerbs) {
    struct Case {
        const char* what;
        void (*build)(Path&);
        std::vector<float> want;
    };
    // Verbs are 0 move, 1 line, 2 quad, 3 cubic and 4 close, followed by 2, 2, 4, 6 and 0
    // coordinates. A curve with no current point first moves to its first control point.
    const Case cases[] = {
        {"line without a point moves", [](Path& p) { p.lineTo(3, 4); }, {0, 3, 4}},
        {"quad without a point", [](Path& p) { p.quadTo(1, 2, 3, 4); }, {0, 1, 2, 2, 1, 2, 3, 4}},
        {"cubic without a point", [](Path& p) { p.cubicTo(1, 2, 3, 4, 5, 6); }, {0, 1, 2, 3, 1, 2, 3, 4, 5, 6}},
        {"close on empty", [](Path& p) { p.close(); }, {}},
        {"close twice", [](Path& p) { p.moveTo(0, 0); p.lineTo(10, 4); p.close(); p.close(); },
         {0, 0, 0, 1, 10, 4, 4}},
        {"consecutive moves", [](Path& p) { p.moveTo(1, 1); p.moveTo(2, 2); }, {0, 1, 1, 0, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Path p;
        c.build(p);
        EXPECT_EQ(p.data, c.want);
    }
    Path p;
    p.moveTo(1, 1);
    p.lineTo(5, 1);
    p.close();
    p.lineTo(5, 5);
    EXPECT_EQ(p.current[0], 5.0f);
    EXPECT_EQ(p.start[0], 1.0f);  // the line after the close starts at the subpath's start
}

TEST(Path, AppendReplaysAndStopsAtUnknownVerbs) {
    Path src;
    src.moveTo(1, 2);
    src.lineTo(3, 4);
    src.cubicTo(1, 1, 2, 2, 3, 3);
    src.close();
    Path copy;
    copy.append(src);
    EXPECT_EQ(copy.data, src.data);

    Path moved;
    const Matrix shift{1, 0, 0, 1, 10, 20};
    moved.append(src, &shift);
    EXPECT_EQ(moved.data[1], 11.0f);
    EXPECT_EQ(moved.data[2], 22.0f);

    Path bad;
    // Verb 7 has no known length, so the valid line after it cannot be located and is dropped too.
    bad.data = {0, 1, 1, 7, 5, 5, 1, 2, 2};
    Path out;
    out.append(bad);
    EXPECT_EQ(out.data, (std::vector<float>{0, 1, 1}));

    Path cut;  // a Cubic short of its coordinates
    cut.data = {0, 1, 1, 3, 5, 5};
    Path out2;
    out2.append(cut);
    EXPECT_EQ(out2.data, (std::vector<float>{0, 1, 1}));
}

}  // namespace
