/*
 * Checks the path builders for arcs, ellipses, arcTo and rectangles by reading back the flat float
 * data they append. Curves are compared with control points computed independently in double
 * precision, while straight outlines are compared float by float. In that data a verb number comes
 * first and its coordinates follow: 0 moves, 1 draws a line, 3 a cubic and 4 closes.
 */
#include "arcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace dadizaviz;

constexpr double kPi = 3.14159265358979323846;

struct Segment {
    int verb;
    std::vector<float> pts;
};

// Splits the flat data into verbs with their coordinates. kVerbCoords gives the number of floats
// after each verb, so the walk stays in step only if that table matches what the builders write.
std::vector<Segment> segments(const Path& p) {
    std::vector<Segment> out;
    for (size_t i = 0; i < p.data.size();) {
        const int verb = static_cast<int>(p.data[i]);
        const int n = kVerbCoords[verb];
        out.push_back({verb, std::vector<float>(p.data.begin() + static_cast<long>(i) + 1,
                                                p.data.begin() + static_cast<long>(i) + 1 + n)});
        i += 1 + static_cast<size_t>(n);
    }
    return out;
}

int cubics(const Path& p) {
    int n = 0;
    for (const Segment& s : segments(p)) n += s.verb == 3;
    return n;
}

/// The control points of the arc of a circle (cx, cy, r) from a0 over sweep split in n equal
/// parts, computed in double precision from the arc's own definition.
std::vector<double> expectedCubics(double cx, double cy, double r, double a0, double sweep, int n) {
    std::vector<double> out;
    const double step = sweep / n;
    // The standard handle length for a cubic that approximates a circular arc, relative to the
    // radius. For a quarter turn it is 4/3 * tan(π/8), about 0.5523. A negative step makes k
    // negative too, so the same formulas serve counterclockwise arcs.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < n; ++i) {
        const double s = a0 + step * i, e = s + step;
        for (double v : {cx + r * (std::cos(s) - k * std::sin(s)), cy + r * (std::sin(s) + k * std::cos(s)),
                         cx + r * (std::cos(e) + k * std::sin(e)), cy + r * (std::sin(e) - k * std::cos(e)),
                         cx + r * std::cos(e), cy + r * std::sin(e)})
            out.push_back(v);
    }
    return out;
}

// Compares the cubics alone, six coordinates for each of the n parts; a leading move or line is
// left for the caller to check.
void expectArc(const Path& p, double cx, double cy, double r, double a0, double sweep, int n, double tol) {
    const std::vector<double> want = expectedCubics(cx, cy, r, a0, sweep, n);
    std::vector<double> got;
    for (const Segment& s : segments(p))
        if (s.verb == 3) got.insert(got.end(), s.pts.begin(), s.pts.end());
    // Sizes must match before the loop indexes got by want's length.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

// A sweep is cut into equal parts of at most a quarter turn, so going 0.0001 past π/2 needs two.
// Clockwise from 0 to -π/2 goes the long way round, 3π/2 in three parts, and anything beyond a
// full turn counts as one turn.
TEST(Arcs, SegmentCountsAndDirections) {
    struct Case {
        const char* what;
        float start, end;
        bool ccw;
        int segments;
        double sweep;
    };
    const float q = static_cast<float>(kPi / 2);
    const Case cases[] = {
        {"full turn", 0, static_cast<float>(2 * kPi), false, 4, 2 * kPi},
        {"4π is one turn", 0, static_cast<float>(4 * kPi), false, 4, 2 * kPi},
        {"2π + 1 is one turn", 0, static_cast<float>(2 * kPi + 1), false, 4, 2 * kPi},
        {"quarter", 0, q, false, 1, kPi / 2},
        {"quarter and a bit", 0, q + 0.0001f, false, 2, kPi / 2 + 0.0001},
        {"clockwise to -π/2", 0, -q, false, 3, 1.5 * kPi},
        {"ccw to π/2", 0, q, true, 3, -1.5 * kPi},
        {"ccw full", 0, static_cast<float>(-5 * kPi), true, 4, -2 * kPi},
        {"equal angles", 1, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Path p;
        // The false flag means there is no current point, so the path must open with a move to the
        // arc's first point.
        appendArc(p, false, 0, 0, 0, 0, 10, c.start, c.end, c.ccw);
        ASSERT_GE(p.data.size(), 3u);
        EXPECT_EQ(p.data[0], 0.0f);
        EXPECT_NEAR(p.data[1], 10 * std::cos(c.start), 1e-5);
        EXPECT_EQ(cubics(p), c.segments);
        if (c.segments > 0) expectArc(p, 0, 0, 10, c.start, c.sweep, c.segments, 1e-4 * 10);
    }
}

TEST(Arcs, UnitCircleWithinTolerance) {
    // The acceptance bound: points within 1e-5 of the formulas on the unit circle.
    Path p;
    // The sweep of 2.5 - 0.3 = 2.2 is more than π/2 (about 1.57), hence two cubics.
    appendArc(p, false, 0, 0, 0, 0, 1, 0.3f, 2.5f, false);
    expectArc(p, 0, 0, 1, 0.3, 2.2, 2, 1e-5);
    const std::vector<Segment> s = segments(p);
    EXPECT_NEAR(s.back().pts[4], std::cos(2.5), 1e-5);
    EXPECT_NEAR(s.back().pts[5], std::sin(2.5), 1e-5);
}

TEST(Arcs, CurrentPointAndDegenerateInput) {
    Path joined;
    // The arc starts at (10, 0), which is the current point given here. The second path starts
    // from (0, 0) instead and needs a connecting line.
    appendArc(joined, true, 10, 0, 0, 0, 10, 0, 1, false);
    EXPECT_EQ(segments(joined).front().verb, 3);  // current point is the first point: no Line
    Path lined;
    appendArc(lined, true, 0, 0, 0, 0, 10, 0, 1, false);
    EXPECT_EQ(segments(lined).front().verb, 1);

    // A negative or NaN radius must append nothing at all.
    const float bad[][3] = {{-1, 0, 1}, {NAN, 0, 1}};
    for (const auto& b : bad) {
        Path p;
        appendArc(p, false, 0, 0, 0, 0, b[0], b[1], b[2], false);
        EXPECT_TRUE(p.empty());
    }
    // A sweep that is not finite: only the move to the first point (when that is finite).
    for (float angle : {NAN, INFINITY, -INFINITY}) {
        Path p;
        appendArc(p, false, 0, 0, 0, 0, 10, 0, angle, false);
        EXPECT_EQ(p.data, (std::vector<float>{0, 10, 0})) << angle;
        Path q;
        // With the bad angle as the start, the first point may not be finite either, so just the
        // absence of curves is checked.
        appendArc(q, false, 0, 0, 0, 0, 10, angle, 1, true);
        EXPECT_EQ(cubics(q), 0) << angle;
    }
    Path e;
    // At angle 0 the point lies 20 along the first axis; the rotation by π/2 turns that to (0,
    // 20), and the centre (5, 5) makes it (5, 25).
    appendEllipse(e, false, 0, 0, 5, 5, 20, 10, static_cast<float>(kPi / 2), 0, 1, false);
    EXPECT_NEAR(e.data[1], 5, 1e-5);
    EXPECT_NEAR(e.data[2], 25, 1e-5);
}

TEST(Arcs, ArcTo) {
    Path none;
    // With no current point there is no corner to round, so the result is a move to the first
    // control point.
    appendArcTo(none, false, 0, 0, 10, 0, 10, 10, 5);
    EXPECT_EQ(none.data, (std::vector<float>{0, 10, 0}));

    // Three cases without a corner to round: radius 0, three points on one line, and a current
    // point equal to the first control point. Each reduces to a single line.
    const float lineCases[][7] = {{0, 0, 10, 0, 10, 10, 0}, {0, 0, 10, 0, 20, 0, 5}, {10, 0, 10, 0, 10, 10, 5}};
    for (const auto& c : lineCases) {
        Path p;
        appendArcTo(p, true, c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
        EXPECT_EQ(segments(p).size(), 1u);
        EXPECT_EQ(segments(p)[0].verb, 1);
    }
    Path negative;
    appendArcTo(negative, true, 0, 0, 10, 0, 10, 10, -1);
    EXPECT_TRUE(negative.empty());

    Path p;
    // The corner at (10, 0) is a right angle, so the radius 5 touches its sides at (5, 0) and (10,
    // 5): a line to the first, then one cubic to the second.
    appendArcTo(p, true, 0, 0, 10, 0, 10, 10, 5);
    const std::vector<Segment> s = segments(p);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].verb, 1);
    EXPECT_NEAR(s[0].pts[0], 5, 1e-5);
    EXPECT_NEAR(s[0].pts[1], 0, 1e-5);
    // One quarter turn round the centre (5, 5) from straight up (-π/2) to 0.
    expectArc(p, 5, 5, 5, -kPi / 2, kPi / 2, 1, 1e-5 * 5);
}

TEST(Arcs, Rectangles) {
    Path r;
    appendRect(r, 0, 0, 10, 5);
    EXPECT_EQ(r.data, (std::vector<float>{0, 0, 0, 1, 10, 0, 1, 10, 5, 1, 0, 5, 4}));

    Path plain;
    // A negative width is normalised: x 10 with width -20 spans -10 to 10 and is drawn from its
    // left edge. Radius 0 leaves plain corners.
    appendRoundRect(plain, 10, 10, -20, 30, 0);
    EXPECT_EQ(plain.data, (std::vector<float>{0, -10, 10, 1, 10, 10, 1, 10, 40, 1, -10, 40, 4}));

    Path round;
    // The radius 80 is cut to half the shorter side, 25, so the outline starts at (25, 0) and the
    // first corner ends at y 25, where the next one begins at once.
    appendRoundRect(round, 0, 0, 100, 50, 80);
    const std::vector<Segment> s = segments(round);
    std::vector<int> verbs;
    for (const Segment& seg : s) verbs.push_back(seg.verb);
    // Straight top and bottom edges, none on the sides (50 is not above 2 × 25).
    EXPECT_EQ(verbs, (std::vector<int>{0, 1, 3, 3, 1, 3, 3, 4}));
    EXPECT_EQ(s[0].pts, (std::vector<float>{25, 0}));
    EXPECT_NEAR(s[2].pts[5], 25, 1e-5);
}

}  // namespace
