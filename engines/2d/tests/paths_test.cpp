// Path entities: cleaning and refusals, fills with holes, stroke meshes with joins and caps,
// fringes, pixel snapping, passes and what causes a rebuild; read back through c2dReadDrawList on
// a 100 x 100 view (view x = world x + 50, view y = 50 - world y).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixture.h"
#include "neighbours.h"
#include "paths.h"

namespace {

// A draw list is a flat float array with ten floats to a vertex record. The helpers below read
// floats 0 and 1 as the view position and float 7 as alpha, so a change of record layout has to be
// followed here and in those offsets.
constexpr int kRecord = 10;

// The engine member comes first because members are constructed before the constructor body runs,
// and the body already calls into the engine. The 100 x 100 viewport gives one pixel per world
// unit, which is why pixel widths and world widths are the same numbers in the tests.
struct PathView {
    Engine2D engine;
    int32_t scene;
    PathView() {
        c2dSetViewport(100, 100);
        scene = c2dCreateScene();
    }
    // Puts the entity into the scene as well, so a later readBack of the scene draws it. The point
    // count is half the float count: eight floats are four points.
    int32_t path(std::initializer_list<float> pts, bool closed) {
        const int32_t e = c2dCreateEntity();
        const std::vector<float> v(pts);
        c2dSetPath(e, v.data(), int32_t(v.size() / 2), closed);
        c2dAddEntityToScene(scene, e);
        return e;
    }
};

// Dereferences the path pointer without a check, so the entity must already have become a path
// through one of the path setters.
c2d::Path2D& payload(int32_t e) { return *c2d::engine().entities[size_t(e)].path; }

// Reads in two calls: the first, with no buffer, returns the count that sizes the vector, and the
// second fills it. The points are those left after cleaning, not the ones passed in.
std::vector<float> pointsOf(int32_t e) {
    std::vector<float> out(size_t(c2dGetPathPoints(e, nullptr, 0)) * 2);
    c2dGetPathPoints(e, out.data(), int32_t(out.size() / 2));
    return out;
}

/// World positions of the records of a draw list, one pair per index.
std::vector<std::pair<float, float>> worldOf(const DrawList& d) {
    // Undoes the view mapping, so a record at view (60, 40) comes back as world (10, 10).
    std::vector<std::pair<float, float>> out;
    for (size_t i = 0; i * kRecord < d.floats.size(); ++i)
        out.emplace_back(d.floats[i * kRecord] - 50, 50 - d.floats[i * kRecord + 1]);
    return out;
}

// Compares with a tolerance of 1e-4 on each axis, since the positions went through the view
// mapping and back in floats.
bool hasPoint(const std::vector<std::pair<float, float>>& w, float x, float y) {
    return std::any_of(w.begin(), w.end(),
                       [&](auto p) { return std::fabs(p.first - x) < 1e-4f && std::fabs(p.second - y) < 1e-4f; });
}

float alphaOf(const DrawList& d, size_t record) { return d.floats[record * kRecord + 7]; }

// Adds half the absolute cross product of every three records, so winding does not matter.
// Overlapping triangles are counted twice, which makes an overlap show up as too large an area and
// a gap as too small a one. The loop bound leaves out an incomplete last triangle.
double coveredArea(const DrawList& d, size_t firstRecord, size_t records) {
    const auto w = worldOf(d);
    double sum = 0;
    for (size_t i = firstRecord; i + 2 < firstRecord + records; i += 3) {
        const auto a = w[i], b = w[i + 1], c = w[i + 2];
        sum += std::fabs((b.first - a.first) * (c.second - a.second) - (c.first - a.first) * (b.second - a.second)) / 2;
    }
    return sum;
}

}  // namespace

TEST(Paths, CleaningCountsAndPointReads) {
    PathView v;
    // The last point repeats the first. A closed path drops it, because the closing edge is
    // implied, and keeps 3 points; the open path below keeps all 4, since there the return to the
    // start is a real segment.
    const int32_t closed = v.path({0, 0, 10, 0, 10, 10, 0, 0}, true);
    const int32_t open = v.path({0, 0, 10, 0, 10, 10, 0, 0}, false);
    EXPECT_EQ(c2dGetPathPoints(closed, nullptr, 0), 3);
    EXPECT_EQ(c2dGetPathPoints(open, nullptr, 0), 4);
    // Seven points go in and five stay. The float nearest to 2.0000001 is 2 itself, because floats
    // just above 2 are about 2.4e-7 apart, so the fourth point is an exact repeat of the third.
    const int32_t repeats = v.path({1, 1, 1, 1, 2, 2, 2, 2.0000001f, 3, 3, 4, 4, 5, 5}, false);
    EXPECT_EQ(pointsOf(repeats), (std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
    float two[4] = {-1, -1, -1, -1};
    // The return value is the full count of 5 even though the buffer has room for two points; only
    // those two are written.
    EXPECT_EQ(c2dGetPathPoints(repeats, two, 2), 5);
    EXPECT_EQ(std::vector<float>(two, two + 4), (std::vector<float>{1, 1, 2, 2}));
    EXPECT_EQ(c2dGetPathPoints(c2dCreateEntity(), two, 2), 0);  // no payload
    EXPECT_EQ(c2dGetPathPoints(9999, nullptr, 0), 0);
}

TEST(Paths, RefusedPointListsChangeNothing) {
    PathView v;
    const int32_t e = v.path({0, 0, 10, 0, 10, 10}, true);
    const float nan = std::nanf(""), inf = INFINITY;
    // One NaN, one positive and one negative infinity, in different coordinates, so the check has
    // to look past the first point and at both axes.
    const float bad[][6] = {{0, 0, nan, 0, 1, 1}, {0, 0, 1, inf, 1, 1}, {-inf, 0, 1, 1, 2, 2}};
    LogLines log;
    for (const auto& pts : bad) {
        c2dSetPath(e, pts, 3, false);
        c2dPathAddHole(e, pts, 3);
    }
    // A negative count and a null pointer complete the refusals: three bad lists through two calls
    // give 6 log lines, and these two make 8.
    c2dSetPath(e, bad[0], -1, false);
    c2dPathAddHole(e, nullptr, 3);
    EXPECT_EQ(pointsOf(e), (std::vector<float>{0, 0, 10, 0, 10, 10}));
    EXPECT_TRUE(payload(e).holes.empty());
    EXPECT_EQ(log.lines.size(), 8u);
    // A sprite keeps its kind when the call is refused; an accepted one turns it into a path.
    const int32_t s = c2dCreateEntity();
    c2dSetSprite(s, c2dWhiteTexture());
    c2dSetPath(s, bad[0], 3, false);
    EXPECT_EQ(c2d::engine().entities[size_t(s)].kind, c2d::kKindSprite);
    // The same array is accepted with a count of 1, because its first point (0, 0) is finite and
    // the NaN behind it is not part of the list.
    c2dSetPath(s, bad[0], 1, false);
    EXPECT_EQ(c2d::engine().entities[size_t(s)].kind, c2d::kKindPath);
}

TEST(Paths, FilledSquareWithHoleCoversTheRingBetween) {
    PathView v;
    const int32_t e = v.path({-20, -20, 20, -20, 20, 20, -20, 20}, true);
    const float hole[] = {-5, -5, -5, 5, 5, 5, 5, -5};
    c2dPathAddHole(e, hole, 4);
    // Without the fringe, the triangle count and the area below belong to the fill alone.
    c2dSetPathAntialias(e, false);
    c2dSetPathFill(e, true, 1, 0, 0, 1);
    const DrawList d = readBack(v.scene);
    // Four outer and four hole points give 4 + 4 + 2 - 2 = 8 triangles, the extra 2 coming from
    // the bridge that joins a hole to its outer ring.
    EXPECT_EQ(d.triangles, 8);
    EXPECT_NEAR(coveredArea(d, 0, d.floats.size() / kRecord), 1600 - 100, 1e-3);
    // Corners on the hole's edge are allowed, hence the strict comparison. A triangle spanning the
    // hole with its corners outside would pass this line but fail the area check.
    for (auto [x, y] : worldOf(d)) EXPECT_FALSE(std::fabs(x) < 5 && std::fabs(y) < 5);
}

TEST(Paths, AFillThatRunsOutOfWorkWarnsOnceAndTheOthersDraw) {
    PathView v;
    LogLines log;
    std::vector<float> wound;  // a circle traced four times over
    // Neighbouring points on a lap lie about 2 pi * 1000 / 1024 = 6.1 units apart, so rounding to
    // whole numbers makes no two of them equal and cleaning keeps all 4096, the number the log
    // line has to name.
    for (int k = 0; k < 4 * 1024; ++k) {
        const double t = 2 * M_PI * (k % 1024) / 1024;
        wound.push_back(std::round(float(1000 * std::cos(t))));
        wound.push_back(std::round(float(1000 * std::sin(t))));
    }
    const int32_t bad = c2dCreateEntity();
    c2dSetPath(bad, wound.data(), int32_t(wound.size() / 2), true);
    c2dAddEntityToScene(v.scene, bad);
    c2dSetPathAntialias(bad, false);
    c2dSetPathFill(bad, true, 1, 0, 0, 1);
    const int32_t square = v.path({-20, -20, 20, -20, 20, 20, -20, 20}, true);
    c2dSetPathAntialias(square, false);
    c2dSetPathFill(square, true, 0, 1, 0, 1);
    // The scene is read twice so that a warning repeated on a second draw would be counted.
    readBack(v.scene);
    readBack(v.scene);
    EXPECT_EQ(log.count("path fill of 4096 points: triangulation stopped at its work budget"), 1u);
    // The square after the costly path still gets its two triangles, and the costly path keeps the
    // triangles found before the budget ran out.
    EXPECT_EQ(payload(square).fillIndices.size(), 6u);
    EXPECT_FALSE(payload(bad).fillIndices.empty());
}

TEST(Paths, FillFringeLiesOutsideForEitherWinding) {
    // The hole runs counter-clockwise in both rounds, so it is tried with the same winding as the
    // square and with the opposite one.
    for (bool clockwise : {false, true}) {
        SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
        PathView v;
        const int32_t e = clockwise ? v.path({-10, -10, -10, 10, 10, 10, 10, -10}, true)
                                    : v.path({-10, -10, 10, -10, 10, 10, -10, 10}, true);
        const float hole[] = {-2, -2, 2, -2, 2, 2, -2, 2};
        c2dSetPathFill(e, true, 1, 1, 1, 1);
        readBack(v.scene);
        // Four solid corners plus eight fringe vertices; the fringe adds two triangles for each of
        // the four edges to the fill's two.
        EXPECT_EQ(payload(e).fillVerts.size(), 4u + 8u);
        EXPECT_EQ(payload(e).fillIndices.size() / 3, 2u + 8u);
        c2dPathAddHole(e, hole, 4);
        const DrawList d = readBack(v.scene);
        // Transparent fringe corners sit one pixel (times the miter) outside the square and
        // inside the hole; solid vertices stay on the rings.
        const auto w = worldOf(d);
        for (size_t i = 0; i < w.size(); ++i) {
            // The larger of |x| and |y| is the same at all four corners of a centred square, so
            // one number tells which ring a vertex lies on: 10 and 2 are the solid rings, 11 and 1
            // their transparent edges.
            const float m = std::max(std::fabs(w[i].first), std::fabs(w[i].second));
            if (alphaOf(d, i) == 0) EXPECT_TRUE(std::fabs(m - 11) < 1e-4 || std::fabs(m - 1) < 1e-4) << m;
            else EXPECT_TRUE(std::fabs(m - 10) < 1e-4 || std::fabs(m - 2) < 1e-4) << m;
        }
    }
}

TEST(Paths, StraightStrokeMeshAndSquareCaps) {
    PathView v;
    const int32_t e = v.path({0, 0, 10, 0}, false);
    // The arguments after the width are a flag for widths in pixels, the join (0 miter, 1 round, 2
    // held), the cap (0 butt, 1 round, 2 square) and the colour.
    c2dSetPathStroke(e, 2, false, 0, 0, 1, 1, 1, 1);
    // An antialiased segment is a solid strip with a ramp on either side: three quads, six
    // triangles and four vertices per point. With antialiasing off one quad remains, with two
    // vertices per point.
    EXPECT_EQ(readBack(v.scene).triangles, 6);
    EXPECT_EQ(payload(e).strokeVerts.size(), 8u);
    c2dSetPathAntialias(e, false);
    EXPECT_EQ(readBack(v.scene).triangles, 2);
    EXPECT_EQ(payload(e).strokeVerts.size(), 4u);
    // A square cap lengthens the line by half the width at both ends, so a width of 2 carries the
    // segment from 0..10 to -1..11.
    c2dSetPathStroke(e, 2, false, 0, 2, 1, 1, 1, 1);
    const auto w = worldOf(readBack(v.scene));
    for (auto [x, y] : {std::pair{-1.0f, 1.0f}, {-1.0f, -1.0f}, {11.0f, 1.0f}, {11.0f, -1.0f}})
        EXPECT_TRUE(hasPoint(w, x, y)) << x << ", " << y;
}

TEST(Paths, JoinOffsets) {
    struct Case {
        const char* what;
        std::vector<float> pts;
        int32_t join;
        float corner;  // offset length at the middle point
    };
    // The third point lies 10 units from the corner at 170 degrees, so the path nearly doubles
    // back. An unlimited miter would be 1 / cos(85 degrees), about 11.5, where the right angle
    // needs 1 / cos(45 degrees) = 1.414; the limit cuts the first to 4.
    const float far = 10 * std::cos(170 * float(M_PI) / 180), up = 10 * std::sin(170 * float(M_PI) / 180);
    const Case cases[] = {
        {"right angle, miter", {0, 0, 10, 0, 10, 10}, 0, std::sqrt(2.0f)},
        {"170 degree turn, miter limited", {0, 0, 10, 0, 10 + far, up}, 0, 4},
        {"right angle, held join", {0, 0, 10, 0, 10, 10}, 2, 1},
        {"straight", {0, 0, 5, 0, 10, 0}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PathView v;
        const int32_t e = c2dCreateEntity();
        c2dSetPath(e, c.pts.data(), 3, false);
        c2dSetPathStroke(e, 2, false, c.join, 0, 1, 1, 1, 1);
        // With antialiasing off a point has two vertices, so the middle point starts at index 2.
        // The calculation below depends on that.
        c2dSetPathAntialias(e, false);
        // Builds the mesh directly, so the entity needs neither a scene nor a draw.
        c2d::pathRebuild(payload(e));
        const c2d::PathVert& m = payload(e).strokeVerts[2];  // the middle point's left vertex
        EXPECT_NEAR(std::hypot(m.nx, m.ny), c.corner, 1e-3);
    }
}

TEST(Paths, RoundJoinsAndCapsAddSixPieceFans) {
    PathView v;
    const int32_t e = v.path({0, 0, 10, 0, 10, 10}, false);  // turns left
    c2dSetPathAntialias(e, false);
    c2dSetPathStroke(e, 2, false, 1, 0, 1, 1, 1, 1);
    c2d::Path2D& p = payload(e);
    c2d::pathRebuild(p);
    // Two segments of two triangles and one fan of six for the corner.
    EXPECT_EQ(p.strokeIndices.size() / 3, 2u * 2 + 6);
    // The fan sits on the right (outer) side of the corner at (10, 0).
    for (size_t i = 4; i < 4 + 8; ++i) EXPECT_GE(p.strokeVerts[i].nx * 1 + p.strokeVerts[i].ny * -1, -1e-4);
    // A point in the middle of a straight line leaves no wedge to fill, so a round join adds no
    // fan there.
    const int32_t straight = v.path({0, 0, 5, 0, 10, 0}, false);
    c2dSetPathAntialias(straight, false);
    c2dSetPathStroke(straight, 2, false, 1, 0, 1, 1, 1, 1);
    c2d::pathRebuild(payload(straight));
    EXPECT_EQ(payload(straight).strokeIndices.size() / 3, 4u);
    c2dSetPathStroke(straight, 2, false, 0, 1, 1, 1, 1, 1);
    c2d::pathRebuild(payload(straight));
    // The two ends get a fan of six each, and the middle point still gets none.
    EXPECT_EQ(payload(straight).strokeIndices.size() / 3, 4u + 2 * 6);
    // A closed ring has no caps and one more connection; a closed two-point outline is open.
    const int32_t ring = v.path({0, 0, 10, 0, 10, 10}, true);
    c2dSetPathAntialias(ring, false);
    c2dSetPathStroke(ring, 2, false, 0, 1, 1, 1, 1, 1);
    c2d::pathRebuild(payload(ring));
    // Three edges of two triangles. The round cap is set but adds nothing because the ring has no
    // ends.
    EXPECT_EQ(payload(ring).strokeIndices.size() / 3, 6u);
    const int32_t two = v.path({0, 0, 10, 0}, true);
    c2dSetPathAntialias(two, false);
    c2dSetPathStroke(two, 2, false, 0, 1, 1, 1, 1, 1);
    c2d::pathRebuild(payload(two));
    EXPECT_EQ(payload(two).strokeIndices.size() / 3, 2u + 2 * 6);
}

TEST(Paths, PassesAndTheOutlinePass) {
    PathView v;
    const int32_t e = v.path({-10, -10, 10, -10, 10, 10, -10, 10}, true);
    c2dSetPathAntialias(e, false);
    // No entity is created while this reference is held, so it does not depend on the entity array
    // staying in place as it grows.
    const c2d::Entity2D& ent = c2d::engine().entities[size_t(e)];
    c2dSetPathFill(e, true, 1, 1, 1, 1);
    // The set bits match the number of passes: 2 is one, 6 is two, 7 is three. A fill alone and a
    // stroke alone both give 2, so the value by itself does not tell which of them is drawn.
    EXPECT_EQ(c2d::pathPasses(ent), 2);
    c2dSetPathOutline(e, 3, 0, 0, 0, 1);
    EXPECT_EQ(readBack(v.scene).triangles, 2);  // an outline width without a stroke draws nothing
    c2dSetPathStroke(e, 2, false, 0, 0, 1, 1, 1, 1);
    EXPECT_EQ(c2d::pathPasses(ent), 7);
    // The fill has 2 triangles and the closed stroke 4 edges of 2. The outline draws the stroke's
    // mesh once more, hence the second 8.
    EXPECT_EQ(readBack(v.scene).triangles, 2 + 8 + 8);  // outline, fill, stroke
    c2dSetPathOutline(e, 0, 0, 0, 0, 1);
    EXPECT_EQ(c2d::pathPasses(ent), 6);
    c2dSetPathFill(e, false, 1, 1, 1, 1);
    EXPECT_EQ(c2d::pathPasses(ent), 2);
}

TEST(Paths, WidthColourAndOutlineChangesDoNotRebuild) {
    PathView v;
    const int32_t e = v.path({0, 0, 10, 0, 10, 10}, false);
    c2dSetPathStroke(e, 2, false, 0, 0, 1, 1, 1, 1);
    c2dSetPathFill(e, true, 1, 1, 1, 1);
    readBack(v.scene);
    // The count is copied after the first draw, so the initial build is not part of what follows.
    const uint32_t built = payload(e).rebuilds;
    c2dSetPathStroke(e, 5, false, 0, 0, 1, 0, 0, 1);
    c2dSetPathFill(e, true, 0, 1, 0, 0.5f);
    c2dSetPathOutline(e, 2, 0, 0, 1, 1);
    const DrawList d = readBack(v.scene);
    EXPECT_EQ(payload(e).rebuilds, built);
    // The new widths show at the butt end (0, 0): the stroke's solid edge at 2.5 less the half
    // pixel of the ramp, the outline's fringe at 2.5 + 2 plus the half pixel.
    const auto w = worldOf(d);
    EXPECT_TRUE(hasPoint(w, 0, -2.0f));
    EXPECT_TRUE(hasPoint(w, 0, -5.0f));
    // The changes pile up, and each call differs from the state before it in one mesh input: the
    // pixel flag, the join, the fill switch, antialiasing. Every one must cost exactly one rebuild
    // at the next draw, so after change 2 the count is built + 3.
    for (auto change : {0, 1, 2, 3}) {
        if (change == 0) c2dSetPathStroke(e, 5, true, 0, 0, 1, 0, 0, 1);
        if (change == 1) c2dSetPathStroke(e, 5, true, 1, 0, 1, 0, 0, 1);
        if (change == 2) c2dSetPathFill(e, false, 1, 1, 1, 1);
        if (change == 3) c2dSetPathAntialias(e, false);
        readBack(v.scene);
        EXPECT_EQ(payload(e).rebuilds, built + uint32_t(change) + 1);
    }
}

TEST(Paths, ThinStrokesFadeInsteadOfVanishing) {
    PathView v;
    const int32_t e = v.path({0, 0, 10, 0}, false);
    c2dSetPathStroke(e, 0.25f, false, 0, 0, 1, 1, 1, 1);
    const DrawList d = readBack(v.scene);
    // Starts below any valid alpha, so an empty draw list fails the check instead of passing as
    // transparent.
    float top = -1;
    for (size_t i = 0; i < d.floats.size() / kRecord; ++i) top = std::max(top, alphaOf(d, i));
    // A stroke of a quarter pixel is drawn one pixel wide with its alpha scaled by 0.25.
    EXPECT_NEAR(top, 0.25f, 1e-6);
    const auto w = worldOf(d);
    float reach = 0;
    for (auto p : w) reach = std::max(reach, std::fabs(p.second));
    EXPECT_NEAR(reach, 1.0f, 1e-5);  // half a pixel drawn, plus the half-pixel ramp
}

TEST(Paths, PixelWidthStrokesSnapAxisAlignedEdges) {
    // A horizontal edge at world y 0.3: its centre line lands on a pixel centre for a 1-pixel
    // stroke and on a pixel boundary for a 2-pixel one; a diagonal edge is left alone.
    for (auto [width, fraction] : {std::pair{1.0f, 0.5f}, {2.0f, 0.0f}}) {
        SCOPED_TRACE(width);
        PathView v;
        const int32_t e = v.path({0.3f, 0.3f, 20.3f, 0.3f}, false);
        c2dSetPathAntialias(e, false);
        c2dSetPathStroke(e, width, true, 0, 0, 1, 1, 1, 1);
        // Left alone, the 1-pixel stroke would cover view y 49.2 to 50.2, since world y 0.3 is
        // view y 49.7.
        const DrawList d = readBack(v.scene);
        float lo = 1e9f, hi = -1e9f;
        for (size_t i = 0; i < d.floats.size() / kRecord; ++i) {
            lo = std::min(lo, d.floats[i * kRecord + 1]);
            hi = std::max(hi, d.floats[i * kRecord + 1]);
        }
        // Subtracting the expected fraction leaves a whole number when the centre line is where it
        // should be: a centre of 49.5 gives 49 for the 1-pixel stroke.
        const float centre = (lo + hi) / 2 - fraction;
        EXPECT_NEAR(centre, std::round(centre), 1e-4);
        EXPECT_NEAR(lo, std::round(lo), 1e-4);  // both edges on pixel boundaries
    }
    PathView v;
    const int32_t diag = v.path({0.3f, 0.3f, 10.3f, 7.3f}, false);
    c2dSetPathStroke(diag, 1, true, 0, 0, 1, 1, 1, 1);
    readBack(v.scene);
    for (const auto& vert : payload(diag).strokeVerts) EXPECT_EQ(vert.snap, 0);
}

TEST(Paths, EmptyPathsDrawNothingAndAnyKindBecomesAPath) {
    PathView v;
    const int32_t e = c2dCreateEntity();
    c2dSetSprite(e, c2dWhiteTexture());
    c2dSetSpriteSize(e, 4, 4);
    c2dAddEntityToScene(v.scene, e);
    // Setting a fill is enough to turn the sprite into a path, here one without points; the fill
    // and stroke then have nothing to cover.
    c2dSetPathFill(e, true, 1, 1, 1, 1);
    c2dSetPathStroke(e, 3, false, 0, 0, 1, 1, 1, 1);
    EXPECT_EQ(c2d::engine().entities[size_t(e)].kind, c2d::kKindPath);
    EXPECT_EQ(readBack(v.scene).triangles, 0);
    float box[4];
    // Called for the bounds it leaves in the payload. Without points these must be four zeros, not
    // the inverted limits a minimum and maximum search starts from.
    c2d::pathBounds(c2d::engine().entities[size_t(e)], c2d::Mat23{}, 1, box);
    EXPECT_EQ(payload(e).bounds, (std::array<float, 4>{0, 0, 0, 0}));
}
