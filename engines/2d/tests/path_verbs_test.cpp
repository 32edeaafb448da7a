// Verb streams: the one-subpath rule and its messages, first verbs, tolerance clamps, curve
// segment counts, arcs, tangent arcs and rounded rectangles.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"
#include "paths.h"

namespace {

enum : uint8_t { MOVE, LINE, QUAD, CUBIC, ARC, ARC_TO, ROUND_RECT, CLOSE };

struct Stream {
    std::vector<uint8_t> verbs;
    std::vector<float> coords;
};

std::vector<float> flatten(const Stream& s, bool closed = false, float tolerance = 0.25f) {
    const int32_t e = c2dCreateEntity();
    c2dSetPathVerbs(e, s.verbs.data(), int32_t(s.verbs.size()), s.coords.data(), int32_t(s.coords.size()), closed,
                    tolerance);
    std::vector<float> out(size_t(c2dGetPathPoints(e, nullptr, 0)) * 2);
    c2dGetPathPoints(e, out.data(), int32_t(out.size() / 2));
    return out;
}

}  // namespace

TEST(PathVerbs, OneSubpathAndItsMessages) {
    Engine2D engine;
    struct Case {
        const char* reason;  // empty: no message
        Stream stream;
        std::vector<float> points;
    };
    const Case cases[] = {
        {"a second MOVE (a second subpath)", {{MOVE, LINE, MOVE}, {0, 0, 10, 0, 5, 5}}, {0, 0, 10, 0}},
        {"", {{MOVE, MOVE, LINE}, {1, 1, 2, 2, 3, 3}}, {2, 2, 3, 3}},
        {"a verb past the end of the coordinates", {{MOVE, LINE, LINE}, {0, 0, 10, 0, 7}}, {0, 0, 10, 0}},
        {"a verb after the subpath closed (a second subpath)", {{MOVE, LINE, LINE, CLOSE, LINE}, {0, 0, 10, 0, 10, 10, 0, 5}},
         {0, 0, 10, 0, 10, 10}},
        {"a verb after the subpath closed (a second subpath)", {{ROUND_RECT, LINE}, {0, 0, 10, 4, 0, 0, 0, 0, 1, 1}},
         {0, 0, 10, 0, 10, 4, 0, 4}},
        {"a ROUND_RECT after other segments (a second subpath)", {{MOVE, LINE, ROUND_RECT}, {0, 0, 3, 0, 0, 0, 1, 1, 0, 0, 0, 0}},
         {0, 0, 3, 0}},
        {"an unknown verb", {{MOVE, 8, LINE}, {0, 0, 4, 4}}, {0, 0}},
        {"an ARC_TO radius that is not finite", {{MOVE, ARC_TO, LINE}, {0, 0, 10, 0, 10, 10, INFINITY, 5, 5}}, {0, 0}},
        {"", {{MOVE, ARC_TO, LINE}, {0, 0, INFINITY, 0, 10, 10, 5, 5, 5}}, {0, 0, 5, 5}},
        {"", {{LINE, LINE}, {4, 5, 6, 7}}, {4, 5, 6, 7}},
        {"", {{QUAD}, {1, 2, 1, 2}}, {1, 2}},
        {"", {{CUBIC}, {3, 3, 3, 3, 3, 3}}, {3, 3}},
        {"", {{ARC_TO, LINE}, {8, 9, 100, 100, 5, 8, 20}}, {8, 9, 8, 20}},
        {"", {{}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason[0] ? c.reason : "accepted");
        LogLines log;
        EXPECT_EQ(flatten(c.stream), c.points);
        if (c.reason[0]) {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_NE(log.lines[0].find(std::string(": ") + c.reason +
                                        " — it and the verbs after it are dropped (one subpath per path)\n"),
                      std::string::npos)
                << log.lines[0];
            EXPECT_EQ(log.lines[0].rfind("[vuvozi-2d] path ", 0), 0u);
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

TEST(PathVerbs, ToleranceAndCurveSegments) {
    for (auto [given, used] : {std::pair{0.0f, 0.25f}, {-3.0f, 0.25f}, {NAN, 0.25f}, {1000.0f, 100.0f},
                               {0.001f, 0.01f}, {2.0f, 2.0f}})
        EXPECT_EQ(c2d::verbTolerance(given), used) << given;
    Engine2D engine;
    // |p0 - 2 p1 + p2| = 100: sqrt(0.25 x 100 / 0.25) = 10 segments, so 11 points.
    const Stream quad{{MOVE, QUAD}, {0, 0, 50, 50, 100, 0}};
    EXPECT_EQ(flatten(quad).size() / 2, 11u);
    EXPECT_EQ(flatten(quad, false, 1).size() / 2, 6u);      // sqrt(25) = 5
    EXPECT_EQ(flatten(quad, false, 1e-6f), flatten(quad, false, 0.01f));
}

TEST(PathVerbs, ArcsAndRoundedRectangles) {
    Engine2D engine;
    // A 3 pi sweep is a full turn in four quarter pieces; at tolerance 100 each piece is one segment.
    const auto full = flatten({{ARC}, {0, 0, 10, 10, 0, 0, float(3 * M_PI)}}, false, 100);
    ASSERT_EQ(full.size(), 10u);
    const float quarter[] = {10, 0, 0, 10, -10, 0, 0, -10, 10, 0};
    for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(full[i], quarter[i], 1e-4) << i;
    EXPECT_EQ(flatten({{ARC}, {1, 2, 3, 3, 0, 0, 0}}), (std::vector<float>{4, 2}));  // sweep 0: the start only
    EXPECT_TRUE(flatten({{ARC}, {0, 0, -1, 1, 0, 0, 1}}).empty());                    // negative radius dropped
    EXPECT_TRUE(flatten({{ARC}, {0, 0, 1, 1, 0, INFINITY, 1}}).empty());              // non-finite angle dropped
    // The points of a circle lie on it whatever the tolerance.
    for (float tol : {0.01f, 0.25f, 5.0f}) {
        const auto ring = flatten({{ARC}, {0, 0, 50, 50, 0, 0, float(2 * M_PI)}}, true, tol);
        for (size_t i = 0; i < ring.size(); i += 2) EXPECT_NEAR(std::hypot(ring[i], ring[i + 1]), 50, 0.05);
    }
    // Tangent arc between two lines: ends on the second line, one radius from the corner's sides.
    const auto t = flatten({{MOVE, ARC_TO}, {0, 0, 10, 0, 10, 10, 2}});
    EXPECT_NEAR(t[2], 8, 1e-4);
    EXPECT_NEAR(t[t.size() - 2], 10, 1e-4);
    EXPECT_NEAR(t[t.size() - 1], 2, 1e-4);

    // Radii 5 on a 10 x 4 rectangle become 2; the outline starts at (left + R3, bottom).
    const auto rr = flatten({{ROUND_RECT}, {0, 0, 10, 4, 5, 5, 5, 5}});
    EXPECT_EQ(rr[0], 2);
    EXPECT_EQ(rr[1], 0);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (size_t i = 0; i < rr.size(); i += 2) {
        minX = std::min(minX, rr[i]);
        maxX = std::max(maxX, rr[i]);
        minY = std::min(minY, rr[i + 1]);
        maxY = std::max(maxY, rr[i + 1]);
    }
    EXPECT_EQ(std::vector<float>({minX, maxX, minY, maxY}), std::vector<float>({0, 10, 0, 4}));
    EXPECT_EQ(flatten({{ROUND_RECT}, {10, 4, -10, -4, 1, 2, 3, 1}}), flatten({{ROUND_RECT}, {0, 0, 10, 4, 1, 2, 3, 1}}));
}

TEST(PathVerbs, NonFinitePointsAreNeverStored) {
    Engine2D engine;
    const auto pts = flatten({{MOVE, LINE, QUAD, CUBIC, LINE}, {0, 0, NAN, 1, INFINITY, 2, 3, 3, 1, 1, NAN, 1, 2, 2, 5, 5}});
    for (float v : pts) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(pts.back(), 5);
    // Tangent arcs through points out of range or a radius that is no number: their sweeps are no
    // numbers, which the arc pieces never count with (the sanitizers' builds report a conversion).
    const std::vector<std::vector<float>> arcs = {
        {0, 0, INFINITY, 0, 10, 10, 5},
        {0, 0, 3e38f, -3e38f, -3e38f, 3e38f, 1e38f},
        {0, 0, 10, 0, 10, 10, NAN},
        {NAN, 0, 10, 0, 10, 10, 5},
    };
    for (const std::vector<float>& c : arcs) {
        for (float v : flatten({{MOVE, ARC_TO, LINE}, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], 5, 5}}))
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(PathVerbs, ClosingPointWithinHalfTheTolerance) {
    Engine2D engine;
    const Stream s{{MOVE, LINE, LINE, LINE, LINE}, {0, 0, 10, 0, 10, 10, 0, 10, 0.1f, 0.1f}};
    EXPECT_EQ(flatten(s, true).size() / 2, 4u);
    EXPECT_EQ(flatten(s, false).size() / 2, 5u);
    const int32_t e = c2dCreateEntity();
    const float pts[] = {0, 0, 10, 0, 10, 10, 0, 10, 0.1f, 0.1f};
    c2dSetPath(e, pts, 5, true);
    EXPECT_EQ(c2dGetPathPoints(e, nullptr, 0), 5);  // a point list drops only an exact repeat
}
