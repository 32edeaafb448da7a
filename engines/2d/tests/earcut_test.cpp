// The earcut port against the published package's indices (tests/data/earcut_golden.txt, made by
// tests/oracles/make_earcut_golden.mjs) and against the area its triangles must cover.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "earcut.h"

namespace {

/// JavaScript's Math.round: the nearest integer, halves upwards.
double jsRound(double x) {
    // Adding the whole part back by hand sends halves upwards on both sides of zero: -2.5 has
    // floor -3 and a remainder of 0.5, so the result is -2. std::round would give -3 and move the
    // point.
    const double r = std::floor(x);
    return x - r >= 0.5 ? r + 1 : r;
}

using Ring = std::vector<double>;
struct Polygon {
    std::vector<Ring> rings;
};

Ring circle(double cx, double cy, double r, int n, bool reverse) {
    Ring ring;
    for (int k = 0; k < n; ++k) {
        // Reversing visits the same n points from last to first, which flips the winding without
        // changing the shape.
        const int i = reverse ? n - 1 - k : k;
        const double t = 2 * M_PI * i / n;
        ring.push_back(cx + jsRound(r * std::cos(t)));
        ring.push_back(cy + jsRound(r * std::sin(t)));
    }
    return ring;
}

/// The same polygons as tests/oracles/earcut_polygons.mjs, built the same way.
std::map<std::string, Polygon> polygons() {
    std::map<std::string, Polygon> out;
    Ring star;
    for (int i = 0; i < 20; ++i) {
        // Even steps lie on radius 1000 and odd ones on 400, 18 degrees apart, so 20 points make
        // ten tips.
        const double r = i % 2 == 0 ? 1000 : 400, t = M_PI * i / 10;
        star.push_back(jsRound(r * std::cos(t)));
        star.push_back(jsRound(r * std::sin(t)));
    }
    // The corners go up the left side first, which winds a square the opposite way to the star
    // around it.
    auto sq = [](double x, double y, double s) { return Ring{x, y, x, y + s, x + s, y + s, x + s, y}; };
    out["star3holes"] = {{star, sq(-150, -50, 100), sq(50, -50, 100), sq(-50, 120, 80)}};
    Ring comb{0, 0, 400, 0};
    // Teeth run from right to left, four points each: i = 19 gives (400,100), (390,100), (390,20),
    // (380,20).
    for (int i = 19; i >= 0; --i) comb.insert(comb.end(), {i * 20.0 + 20, 100, i * 20.0 + 10, 100, i * 20.0 + 10, 20, i * 20.0, 20});
    // The last point, (0,20), is replaced by (0,100), so the leftmost tooth closes with a slanted
    // edge from (10,20).
    comb.resize(comb.size() - 2);
    comb.insert(comb.end(), {0, 100});
    out["comb"] = {{comb}};
    Ring inner, outer;
    for (int i = 0; i < 200; ++i) {
        // The radius grows by 30 per radian, about 188 per turn, while the band is 60 wide, so
        // neighbouring turns stay apart over the three turns or so.
        const double t = i * 0.1, r = 100 + 30 * t;
        inner.insert(inner.end(), {jsRound(r * std::cos(t)), jsRound(r * std::sin(t))});
        outer.insert(outer.end(), {jsRound((r + 60) * std::cos(t)), jsRound((r + 60) * std::sin(t))});
    }
    Ring spiral = outer;
    // The outer side runs forwards and the inner one backwards, which joins both into a single
    // closed outline.
    for (int i = 199; i >= 0; --i) spiral.insert(spiral.end(), {inner[2 * size_t(i)], inner[2 * size_t(i) + 1]});
    out["spiral"] = {{spiral}};
    Polygon big{{circle(0, 0, 100000, 5000, false)}};
    // Centres are 13000 apart in x against a diameter of 8000, so the holes never meet, and the
    // farthest still lies well inside the big circle.
    for (int h = 0; h < 10; ++h) big.rings.push_back(circle(-60000 + h * 13000, (h % 3) * 20000 - 20000, 4000, 20, true));
    out["circle5000"] = big;
    // A 100 x 50 rectangle with a point every 10 units. The later loops start at 10, 90 and 40 so
    // that no corner is entered twice.
    Ring col;
    for (int x = 0; x <= 100; x += 10) col.insert(col.end(), {double(x), 0});
    for (int y = 10; y <= 50; y += 10) col.insert(col.end(), {100, double(y)});
    for (int x = 90; x >= 0; x -= 10) col.insert(col.end(), {double(x), 50});
    for (int y = 40; y >= 10; y -= 10) col.insert(col.end(), {0, double(y)});
    out["collinear"] = {{col, {20, 20, 20, 30, 30, 30, 40, 30, 40, 20, 30, 20}}};
    // The first hole touches the outer ring's left edge at (0,50); the other two share the point
    // (70,50).
    out["touching"] = {{{0, 0, 100, 0, 100, 100, 0, 100}, {0, 50, 20, 60, 20, 40}, {50, 50, 60, 70, 70, 50},
                        {70, 50, 80, 70, 90, 50}}};
    out["selfintersect"] = {{{0, 0, 100, 100, 100, 0, 0, 100, 50, 120, 60, 40, 40, 40, 50, 120}}};
    return out;
}

void flatten(const Polygon& p, std::vector<double>& coords, std::vector<uint32_t>& holes) {
    for (size_t r = 0; r < p.rings.size(); ++r) {
        // A hole is named by the index of its first point, not of its first number, hence the
        // division by 2. The star's 20 points and three squares give 20, 24 and 28.
        if (r > 0) holes.push_back(uint32_t(coords.size() / 2));
        coords.insert(coords.end(), p.rings[r].begin(), p.rings[r].end());
    }
}

// A 64-bit FNV-1a hash over the four bytes of each index. The bytes are taken low first by
// shifting, so the result does not depend on the machine's byte order.
std::string fnv(const std::vector<uint32_t>& indices) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t i : indices)
        for (int b = 0; b < 4; ++b) {
            h ^= (i >> (8 * b)) & 0xff;
            h *= 0x100000001b3ull;
        }
    std::ostringstream s;
    s << std::hex << h;
    return s.str();
}

std::string checksum(const std::vector<double>& coords) {
    long long s = 0;
    // The weight runs from 1 to 7 by position, so order counts: {2, 3} sums to 8 but {3, 2} to 7.
    for (size_t i = 0; i < coords.size(); ++i) s += (long long)coords[i] * (long long)(i % 7 + 1);
    return std::to_string(s);
}

/// A 1000-radius circle of m integer points traced laps times over: no ear survives the first
/// lap's neighbours and every split candidate crosses the other laps, so unbounded it costs ~n^3.
std::vector<double> woundCircle(int m, int laps) {
    std::vector<double> coords;
    for (int k = 0; k < m * laps; ++k) {
        // Taking k modulo m repeats the very same angles, so later laps land exactly on the first
        // lap's points.
        const double t = 2 * M_PI * (k % m) / m;
        coords.push_back(std::round(1000 * std::cos(t)));
        coords.push_back(std::round(1000 * std::sin(t)));
    }
    return coords;
}

double ringArea(const double* c, size_t n) {
    double a = 0;
    // Shoelace sum in which j trails i and starts at the last point, so the closing edge is
    // counted. The caller gets the same area for either winding.
    for (size_t i = 0, j = n - 1; i < n; j = i++) a += c[2 * j] * c[2 * i + 1] - c[2 * i] * c[2 * j + 1];
    return std::fabs(a) / 2;
}

}  // namespace

TEST(Earcut, IndicesMatchThePublishedPackage) {
    std::ifstream in(std::string(VZ_2D_TEST_DATA) + "/earcut_golden.txt");
    ASSERT_TRUE(in.good());
    const auto all = polygons();
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string name, sum, hash;
        size_t points = 0, count = 0;
        // A line holds the name, point count, coordinate checksum, index count and hash; the full
        // index list may follow.
        s >> name >> points >> sum >> count >> hash;
        SCOPED_TRACE(name);
        ASSERT_TRUE(all.count(name));
        std::vector<double> coords;
        std::vector<uint32_t> holes, tri;
        flatten(all.at(name), coords, holes);
        // The input is compared first and stops the test on a mismatch, so a wrong index below
        // cannot come from a different polygon.
        ASSERT_EQ(coords.size() / 2, points);
        ASSERT_EQ(checksum(coords), sum) << "the polygon differs from the generator's";
        EXPECT_TRUE(c2d::earcut(coords, holes, tri)) << "an ordinary polygon used up its work budget";
        EXPECT_EQ(tri.size(), count);
        EXPECT_EQ(fnv(tri), hash);
        std::vector<uint32_t> expected;
        for (uint32_t v; s >> v;) expected.push_back(v);
        if (!expected.empty()) {
            EXPECT_EQ(tri, expected);
        }
        ++cases;
    }
    // The number of polygons built above; an empty or shortened golden file would otherwise pass.
    EXPECT_EQ(cases, 7);
}

TEST(Earcut, TrianglesCoverTheOuterAreaMinusTheHoles) {
    // The self-intersecting polygon is left out because its shoelace sum is not the area it
    // covers.
    for (const char* name : {"star3holes", "comb", "spiral", "circle5000", "collinear", "touching"}) {
        SCOPED_TRACE(name);
        const Polygon p = polygons().at(name);
        std::vector<double> coords;
        std::vector<uint32_t> holes, tri;
        flatten(p, coords, holes);
        c2d::earcut(coords, holes, tri);
        double expected = ringArea(p.rings[0].data(), p.rings[0].size() / 2);
        for (size_t r = 1; r < p.rings.size(); ++r) expected -= ringArea(p.rings[r].data(), p.rings[r].size() / 2);
        double covered = 0;
        for (size_t i = 0; i < tri.size(); i += 3) {
            const double* a = &coords[2 * tri[i]];
            const double* b = &coords[2 * tri[i + 1]];
            const double* c = &coords[2 * tri[i + 2]];
            // Absolute areas are added, so an overlap makes the sum too large and a gap makes it
            // too small; neither winding can cancel the other.
            covered += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
        }
        EXPECT_NEAR(covered, expected, expected * 1e-9);
    }
}

// Three kinds of nothing to fill: no points, fewer than three, and four on one line.
TEST(Earcut, DegenerateInputGivesNoTriangles) {
    std::vector<uint32_t> tri;
    c2d::earcut({}, {}, tri);
    c2d::earcut({0, 0, 1, 1}, {}, tri);
    c2d::earcut({0, 0, 1, 1, 2, 2, 3, 3}, {}, tri);  // collinear
    EXPECT_TRUE(tri.empty());
}

TEST(Earcut, WorkOnAWoundOutlineStaysWithinItsBudget) {
    // 4,096 and 16,384 points: unbounded, the smaller one alone takes about 2e9 steps.
    for (int m : {1024, 4096}) {
        SCOPED_TRACE(m);
        const std::vector<double> coords = woundCircle(m, 4);
        const size_t n = coords.size() / 2;
        std::vector<uint32_t> tri;
        uint64_t steps = 0;
        // False reports that the budget ran out, where the golden polygons must return true.
        EXPECT_FALSE(c2d::earcut(coords, {}, tri, &steps));
        // The budget is checked at least once per ring walk, so it is passed by at most a few walks.
        EXPECT_GT(steps, c2d::earcutBudget(n));
        EXPECT_LE(steps, c2d::earcutBudget(n) + 4 * n);
        // Stopping early must still leave whole triangles whose indices lie within the input.
        EXPECT_EQ(tri.size() % 3, 0u);
        for (uint32_t i : tri) ASSERT_LT(i, n);
    }
}
