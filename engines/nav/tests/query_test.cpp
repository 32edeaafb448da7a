// Queries against raw Detour making the same calls on the same Recast tiles.
#include <nav/cnav.h>

#include "nav_internal.h"
#include "oracle.h"
#include "scenes.h"

#include <gtest/gtest.h>

#include <recastnavigation/DetourCommon.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using navtest::kAreaMarked;
using navtest::kFlagMarked;

struct MeshFree {
    void operator()(cnavMesh* m) const { cnavMeshDestroy(m); }
};

/// One scene loaded twice: through cnav and straight into Detour.
struct Fixture {
    // The scene is declared before the oracle because members are built in declaration order and
    // the oracle reads the scene. The file buffer is gone when the constructor ends, while the
    // mesh lives on. A failed load leaves mesh null, so tests check it before relying on it.
    explicit Fixture(const navtest::Soup& soup) : scene(navtest::build(soup)), oracle(scene) {
        const std::vector<uint8_t> file = scene.lnav();
        mesh.reset(cnavMeshLoad(file.data(), file.size()));
    }
    navtest::NavScene scene;
    navtest::Oracle oracle;
    std::unique_ptr<cnavMesh, MeshFree> mesh;
};

// Built on the first call and then shared by the tests in this process. A test that changes the
// mesh, such as its area costs, needs a Fixture of its own.
Fixture& world() {
    static Fixture f(navtest::testWorld());
    return f;
}
Fixture& tiled() {
    static Fixture f(navtest::testWorldTiled());
    return f;
}

using navtest::rawFilter;

// Returns only the floats of the corners reported, three for each. A count of 0 or less becomes an
// empty vector, so failure shows up as a size.
std::vector<float> path(Fixture& fx, const float* s, const float* e, uint16_t include, uint16_t exclude,
                        int maxCorners, bool& partial) {
    std::vector<float> out(size_t(maxCorners) * 3);
    const int n = cnavFindPath(fx.mesh.get(), s, e, nullptr, include, exclude, out.data(), maxCorners, &partial);
    out.resize(size_t(std::max(n, 0)) * 3);
    return out;
}

void expectNear(const std::vector<float>& a, const std::vector<float>& b) {
    // A fatal assertion leaves only this helper, not the calling test. It has to come first,
    // because the loop indexes b by the length of a.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-4f) << "float " << i;
}

}  // namespace

// Runs the same cases on the single and the tiled world, comparing corners with the oracle and
// both partial flags with the expected value.
TEST(NavQuery, PathsMatchDetour) {
    struct Case {
        const char* what;
        float start[3];
        float end[3];
        uint16_t exclude;
        int maxCorners;
        bool partial;
    };
    const Case cases[] = {
        {"round the wall", {5, 0, 4}, {15, 0, 4}, 0, 32, false},
        {"same polygon", {20, 0, 15}, {20.5f, 0, 15.5f}, 0, 32, false},
        {"across the link", {3, 0, 17}, {3, 0, 28}, 0, 32, false},
        {"to the island", {5, 0, 16}, {31, 0, 25}, 0, 32, true},
        {"two corners of a turning path", {5, 0, 4}, {15, 0, 4}, 0, 2, false},
        {"marked square excluded", {1, 0, 5}, {9, 0, 5}, kFlagMarked, 32, false},
    };
    for (Fixture* fx : {&world(), &tiled()}) {
        ASSERT_TRUE(fx->mesh) << cnavLastError();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Starts as the opposite of the expected value, so the check fails if the call never
            // writes the flag.
            bool partial = !c.partial, rawPartial = false;
            const std::vector<float> got = path(*fx, c.start, c.end, 0xFFFF, c.exclude, c.maxCorners, partial);
            const std::vector<float> want =
                fx->oracle.path(c.start, c.end, rawFilter(0xFFFF, c.exclude), c.maxCorners, rawPartial);
            // Without this, two empty results would compare equal and the case would prove
            // nothing.
            ASSERT_FALSE(want.empty());
            expectNear(got, want);
            EXPECT_EQ(partial, c.partial);
            EXPECT_EQ(rawPartial, c.partial);
        }
    }
    bool partial = false;
    const float a[3] = {20, 0, 15}, b[3] = {20.5f, 0, 15.5f};
    // Start and end in one polygon give a straight line: 2 corners, 6 floats. The second check
    // gets 6 floats for another reason, since maxCorners 2 cuts a longer path short.
    EXPECT_EQ(path(world(), a, b, 0xFFFF, 0, 8, partial).size(), 6u);
    const float s[3] = {5, 0, 4}, e[3] = {15, 0, 4};
    EXPECT_EQ(path(world(), s, e, 0xFFFF, 0, 2, partial).size(), 6u);
}

TEST(NavQuery, MarkedAreaTurnsThePath) {
    // A private copy, because the area cost set below stays on the mesh and would change the
    // results of tests that use world().
    Fixture fx(navtest::testWorld());
    const float s[3] = {1, 0, 5}, e[3] = {9, 0, 5};
    bool partial = false;
    const std::vector<float> straight = path(fx, s, e, 0xFFFF, 0, 32, partial);
    EXPECT_EQ(straight.size(), 6u);  // through the square
    const std::vector<float> excluded = path(fx, s, e, 0xFFFF, kFlagMarked, 32, partial);
    // More than 6 floats means at least one corner between start and end, so the path went round
    // the square.
    EXPECT_GT(excluded.size(), 6u);

    // The flags still allow the square here. At 100 times the ordinary cost the detour is cheaper,
    // and the oracle must be given the same cost to agree.
    cnavMeshSetAreaCost(fx.mesh.get(), kAreaMarked, 100);
    const std::vector<float> costly = path(fx, s, e, 0xFFFF, 0, 32, partial);
    EXPECT_GT(costly.size(), 6u);
    bool rawPartial = false;
    expectNear(costly, fx.oracle.path(s, e, rawFilter(0xFFFF, 0, 100), 32, rawPartial));
}

// Each failure must return 0, clear partial, leave the output alone and set the message for the
// end that failed. Excluding every flag is reported as a bad start, because the filter already
// applies when the start is snapped.
TEST(NavQuery, PathFailures) {
    const float on[3] = {5, 0, 4}, off[3] = {60, 0, 60}, high[3] = {5, 9, 4}, nan[3] = {NAN, 0, 4};
    // The huge box would reach the mesh even from z = 2e9, so this case shows that the coordinate
    // itself is refused and not merely out of reach.
    const float far[3] = {5, 0, 2e9f}, huge[3] = {1e30f, 1e30f, 1e30f};
    const float tiny[3] = {0.1f, 0.1f, 0.1f};
    struct Case {
        const char* what;
        const float* start;
        const float* end;
        const float* ext;
        uint16_t exclude;
        int maxCorners;
        const char* error;
    };
    const Case cases[] = {
        {"maxCorners 1", on, on, nullptr, 0, 1, "maxCorners must be at least 2"},
        {"start off the mesh", off, on, nullptr, 0, 8, "start is not near the navmesh"},
        {"start above the box", high, on, tiny, 0, 8, "start is not near the navmesh"},
        {"start not a number", nan, on, nullptr, 0, 8, "start is not near the navmesh"},
        {"every flag excluded", on, on, nullptr, 0xFFFF, 8, "start is not near the navmesh"},
        {"start beyond 1e9", far, on, huge, 0, 8, "start is not near the navmesh"},
        {"end off the mesh", on, off, nullptr, 0, 8, "target is not near the navmesh"},
        {"end not a number", on, nan, nullptr, 0, 8, "target is not near the navmesh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Room for 8 corners of 3 floats. The 7 in front is a marker that a failed call must not
        // overwrite, and partial starts true so that clearing it is visible.
        float out[24] = {7};
        bool partial = true;
        EXPECT_EQ(cnavFindPath(world().mesh.get(), c.start, c.end, c.ext, 0xFFFF, c.exclude, out, c.maxCorners,
                               &partial),
                  0);
        EXPECT_FALSE(partial);
        EXPECT_EQ(out[0], 7);
        EXPECT_STREQ(cnavLastError(), c.error);
    }
}

TEST(NavQuery, NearestAndRaycast) {
    cnavMesh* mesh = world().mesh.get();
    const float above[3] = {15, 1, 15}, off[3] = {60, 0, 60};
    float out[3] = {-1, -1, -1};
    ASSERT_TRUE(cnavNearest(mesh, above, nullptr, 0xFFFF, 0, out));
    EXPECT_NEAR(out[0], 15, 1e-4f);
    EXPECT_NEAR(out[1], 0, 0.3f);
    // Filled with -1 to show that a miss leaves the caller's output as it was.
    float kept[3] = {-1, -1, -1};
    EXPECT_FALSE(cnavNearest(mesh, off, nullptr, 0xFFFF, 0, kept));
    EXPECT_EQ(kept[0], -1);

    struct Case {
        const char* what;
        float start[3];
        float end[3];
        bool blocked;
    };
    const Case cases[] = {
        {"into the wall", {8, 0, 6}, {12, 0, 6}, true},
        {"along the floor", {15, 0, 15}, {20, 0, 15}, false},
        {"start off the mesh", {60, 0, 60}, {61, 0, 60}, true},
        {"end not a number", {15, 0, 15}, {NAN, 0, 15}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float hit[3], normal[3];
        EXPECT_EQ(cnavRaycast(mesh, c.start, c.end, 0xFFFF, 0, hit, normal), c.blocked);
        // A NaN end is checked against fixed values instead of the oracle: blocked, with the hit
        // at the start and no normal.
        if (!std::isfinite(c.end[0])) {
            EXPECT_EQ(hit[0], c.start[0]);
            EXPECT_EQ(normal[0], 0);
            continue;
        }
        float rawHit[3], rawNormal[3];
        EXPECT_EQ(world().oracle.raycast(c.start, c.end, rawFilter(0xFFFF, 0), rawHit, rawNormal), c.blocked);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(hit[i], rawHit[i], 1e-4f);
            EXPECT_NEAR(normal[i], rawNormal[i], 1e-4f);
        }
        // The start at x = 60 is also blocked, but with a zero normal, so the wall checks below
        // apply only to the ray that really meets the wall.
        if (!c.blocked || c.start[0] > 50) continue;
        EXPECT_NEAR(normal[0], -1, 0.05f);  // the wall faces the start
        EXPECT_LT(hit[0], 9.7f);
    }
}

TEST(NavQuery, RandomPointsMatchDetour) {
    const float centre[3] = {15, 0, 15};
    struct Case {
        uint32_t seed;
        const float* centre;
        float radius;
    };
    // Covers seeds 7 and 0, with and without a centre. The radius of 0.01 is so small that draws
    // will rarely fall inside it, which exercises the choice of the closest of 8.
    const Case cases[] = {{7, nullptr, 0}, {0, nullptr, 0}, {7, centre, 2}, {0, centre, 2}, {7, centre, 0.01f}};
    const dtQueryFilter filter = rawFilter(0xFFFF, 0);
    for (Fixture* fx : {&world(), &tiled()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.seed);
            SCOPED_TRACE(c.radius);
            float got[3];
            ASSERT_TRUE(cnavRandomPoint(fx->mesh.get(), c.centre, c.radius, c.seed, 0xFFFF, 0, got));
            float again[3];
            // Repeating the call must give the same point, so no generator state may carry over
            // from one call to the next.
            cnavRandomPoint(fx->mesh.get(), c.centre, c.radius, c.seed, 0xFFFF, 0, again);
            EXPECT_EQ(std::vector<float>(got, got + 3), std::vector<float>(again, again + 3));

            float want[3];
            ASSERT_TRUE(fx->oracle.randomPoint(c.seed, c.centre, c.radius, filter, want));
            // Exact equality, not a tolerance: both sides must use the same random sequence and
            // the same number of draws, or the points differ entirely.
            for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], want[i]);
        }
    }
    float a[3], b[3];
    // Seed 0 stands for 0x9E3779B9, so both calls must agree.
    cnavRandomPoint(world().mesh.get(), nullptr, 0, 0, 0xFFFF, 0, a);
    cnavRandomPoint(world().mesh.get(), nullptr, 0, 0x9E3779B9u, 0xFFFF, 0, b);
    EXPECT_EQ(std::vector<float>(a, a + 3), std::vector<float>(b, b + 3));

    const float off[3] = {60, 0, 60};
    float out[3];
    EXPECT_FALSE(cnavRandomPoint(world().mesh.get(), off, 1, 7, 0xFFFF, 0, out));
    EXPECT_STREQ(cnavLastError(), "center is not near the navmesh");
    // Here the filter rejects every polygon, which has a different message from a centre that is
    // off the mesh.
    EXPECT_FALSE(cnavRandomPoint(world().mesh.get(), nullptr, 0, 7, 0xFFFF, 0xFFFF, out));
    EXPECT_STREQ(cnavLastError(), "no random point");
}

TEST(NavQuery, DebugTriangles) {
    for (Fixture* fx : {&world(), &tiled()}) {
        int want = 0;
        for (const std::vector<uint8_t>& tile : fx->scene.tiles) {
            dtMeshHeader h;
            // Copied out rather than cast, so the byte buffer needs no particular alignment.
            std::memcpy(&h, tile.data(), sizeof h);
            want += 3 * (h.detailTriCount);
        }
        // A null buffer with capacity 0 only asks for the count, which is in vertices: 3 per
        // detail triangle, each 3 floats.
        const int count = cnavDebugTriangles(fx->mesh.get(), nullptr, 0);
        EXPECT_EQ(count, want);
        // One spare vertex of -7 at the end reveals a write past the capacity.
        std::vector<float> all(size_t(count) * 3 + 3, -7.0f);
        EXPECT_EQ(cnavDebugTriangles(fx->mesh.get(), all.data(), count), count);
        EXPECT_EQ(all[size_t(count) * 3], -7.0f);
        for (int i = 0; i < count * 3; i += 3) EXPECT_NEAR(all[size_t(i) + 1], 0, 0.5f);  // every floor is at 0
        std::vector<float> some(9, -7.0f);
        // Capacity 2 lets 6 floats through, although the buffer holds 9. The return value is still
        // the full count, so a caller can tell that the output was cut.
        EXPECT_EQ(cnavDebugTriangles(fx->mesh.get(), some.data(), 2), count);
        EXPECT_EQ(std::vector<float>(some.begin(), some.begin() + 6), std::vector<float>(all.begin(), all.begin() + 6));
        EXPECT_EQ(some[6], -7.0f);
    }
}

TEST(NavQuery, SearchBoxesStayWithinTheTileGrid) {
    // Detour visits every tile cell a search box covers: with micrometre tiles the default box
    // would cover 4e6 x 4e6 cells. The box is cut to 256 tiles each side, so these return at once.
    dtNavMeshParams params = world().scene.params;
    // Only the grid size changes; the tiles are those of the ordinary world. The default box is 4
    // units wide, and 4 / 1e-6 gives the 4e6 cells above.
    params.tileWidth = params.tileHeight = 1e-6f;
    const std::vector<uint8_t> file = navtest::writeLnav("tiny", params, world().scene.tiles);
    std::unique_ptr<cnavMesh, MeshFree> mesh(cnavMeshLoad(file.data(), file.size()));
    ASSERT_TRUE(mesh) << cnavLastError();
    const float p[3] = {15, 0, 15}, huge[3] = {1e9f, 1, 1e9f};
    float out[3 * 8];
    EXPECT_FALSE(cnavNearest(mesh.get(), p, nullptr, 0xFFFF, 0, out));
    // The limit must not harm ordinary meshes: a box of 1e9 on normal tiles still finds the floor.
    EXPECT_TRUE(cnavNearest(world().mesh.get(), p, huge, 0xFFFF, 0, out));  // a wide box on sane tiles
    EXPECT_EQ(cnavFindPath(mesh.get(), p, p, huge, 0xFFFF, 0, out, 8, nullptr), 0);
    // Detour sizes a crowd's placement box from its largest agent radius, so 1e6 makes another
    // enormous box, this time reached through adding an agent.
    cnavCrowd* crowd = cnavCrowdCreate(mesh.get(), 2, 1e6f);
    ASSERT_NE(crowd, nullptr);
    EXPECT_EQ(cnavCrowdAdd(crowd, p, nullptr), -1);
    // Destroyed by hand while the mesh it was created from is still alive; the mesh goes at the
    // end of the scope.
    cnavCrowdDestroy(crowd);
}
