// Triangulation and path rebuild costs: the earcut port on a 5,000-point circle with 10 holes, a
// 2,000-point outline and 500 glyph outlines (the npm package runs on the same polygons through
// bench/earcut_anchor.sh, which reads what --write-polygons writes); one rebuild of a 2,000-point
// outline with 10 holes, filled, stroked and antialiased (goal: under 1 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "earcut.h"
#include "fixture.h"
#include "glyph_outlines.h"
#include "paths.h"

namespace {

// Polygons are flat x, y lists with the outer ring first, and holes gives the point index at which
// each further ring starts. Three builders make them: a circle with holes, a wavy outline and
// glyph shapes. The earcut benchmarks pass them to run, which times triangulation alone, while
// BM_PathRebuild2000Holes10 feeds the wavy outline through the path calls and times the whole
// rebuild. With --write-polygons, main writes the same polygons as JSON instead of measuring, so
// another implementation can be timed on equal input.
struct Polygon {
    std::vector<double> coords;
    std::vector<uint32_t> holes;
};

Polygon circleWithHoles() {
    Polygon p;
    auto ring = [&](double cx, double cy, double r, int n, bool reverse) {
        // Any ring after the first is a hole, and halving the number count gives its first point:
        // 5000, then 5020, up to 5180.
        if (!p.coords.empty()) p.holes.push_back(uint32_t(p.coords.size() / 2));
        for (int k = 0; k < n; ++k) {
            const int i = reverse ? n - 1 - k : k;
            const double t = 2 * M_PI * i / n;
            // Rounded through float, the precision the path calls take, although earcut is given
            // doubles.
            p.coords.push_back(float(cx + r * std::cos(t)));
            p.coords.push_back(float(cy + r * std::sin(t)));
        }
    };
    ring(0, 0, 1000, 5000, false);
    // Holes are wound against the outer ring. Their centres are at least 130 apart with radius 40,
    // so they never touch.
    for (int h = 0; h < 10; ++h) ring(-600 + h * 130, (h % 3) * 200 - 200, 40, 20, true);
    return p;
}

/// A wavy closed outline of n points (not convex: every ear test sees reflex neighbours).
Polygon wavy(int n) {
    Polygon p;
    for (int i = 0; i < n; ++i) {
        // The radius stays between 880 and 1120, and as it never reaches 0 the outline cannot
        // cross itself.
        const double t = 2 * M_PI * i / n, r = 1000 + 120 * std::sin(37 * t);
        p.coords.push_back(float(r * std::cos(t)));
        p.coords.push_back(float(r * std::sin(t)));
    }
    return p;
}

std::vector<Polygon> glyphPolygons() {
    std::u32string cps;
    // Takes the 94 characters 0x21 to 0x7E, then jumps from 0x7F to 0xFF and runs on to 0x294 to
    // make 500.
    for (char32_t c = 0x21; cps.size() < 500; ++c) cps.push_back(c < 0x7F ? c : c + 0x80);
    std::vector<Polygon> out;
    for (auto& rings : glyphOutlines(readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), cps)) {
        if (rings.empty()) continue;
        // The ring with the largest absolute area goes first and becomes the outline; the others
        // are entered as holes whatever their winding.
        std::sort(rings.begin(), rings.end(),
                  [](const Ring& a, const Ring& b) { return std::fabs(ringArea2(a)) > std::fabs(ringArea2(b)); });
        Polygon p;
        for (const Ring& r : rings) {
            if (!p.coords.empty()) p.holes.push_back(uint32_t(p.coords.size() / 2));
            p.coords.insert(p.coords.end(), r.begin(), r.end());
        }
        out.push_back(std::move(p));
    }
    return out;
}

void run(benchmark::State& state, const std::vector<Polygon>& polygons) {
    std::vector<uint32_t> tri;
    for (auto _ : state) {
        for (const Polygon& p : polygons) {
            // Clearing keeps the capacity, so later passes seldom pay for growing the vector.
            tri.clear();
            c2d::earcut(p.coords, p.holes, tri);
            benchmark::DoNotOptimize(tri.data());
        }
    }
}

void BM_EarcutCircle5000Holes10(benchmark::State& state) { run(state, {circleWithHoles()}); }
void BM_EarcutOutline2000(benchmark::State& state) { run(state, {wavy(2000)}); }
void BM_EarcutGlyphs500(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count;
    // static keeps the font from being read again each time.
    static const std::vector<Polygon> glyphs = glyphPolygons();
    state.counters["glyphs"] = double(glyphs.size());
    run(state, glyphs);
}

void BM_PathRebuild2000Holes10(benchmark::State& state) {
    Engine2D engine(true);
    const int32_t e = c2dCreateEntity();
    const Polygon outline = wavy(2000);
    const std::vector<float> pts(outline.coords.begin(), outline.coords.end());
    c2dSetPath(e, pts.data(), int32_t(pts.size() / 2), true);
    for (int h = 0; h < 10; ++h) {
        std::vector<float> hole;
        for (int k = 0; k < 20; ++k) {
            // The negative angle winds the holes clockwise, against the outline.
            const double t = -2 * M_PI * k / 20;
            hole.push_back(float(-450 + h * 100 + 30 * std::cos(t)));
            hole.push_back(float(30 * std::sin(t)));
        }
        c2dPathAddHole(e, hole.data(), 20);
    }
    c2dSetPathFill(e, true, 1, 1, 1, 1);
    c2dSetPathStroke(e, 3, false, 1, 1, 1, 1, 1, 1);
    c2dSetPathAntialias(e, true);
    // The handle is the index into entities. The reference holds only while no entity is created,
    // as growth could move the table.
    c2d::Path2D& p = *c2d::engine().entities[size_t(e)].path;
    for (auto _ : state) {
        // Called directly because drawing rebuilds only after a change, and nothing changes
        // between iterations.
        c2d::pathRebuild(p);
        benchmark::DoNotOptimize(p.fillIndices.data());
    }
    state.counters["fill_triangles"] = double(p.fillIndices.size() / 3);
}

BENCHMARK(BM_EarcutCircle5000Holes10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EarcutOutline2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EarcutGlyphs500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathRebuild2000Holes10)->Unit(benchmark::kMicrosecond);

// Writes one file per polygon set, each an array of objects with coords and holes. The directory
// must exist, since ofstream does not create it.
void writePolygons(const std::string& dir) {
    auto write = [&](const char* name, const std::vector<Polygon>& polygons) {
        std::ofstream out(dir + "/" + name + ".json");
        // 17 significant digits bring a double back exactly, so a reader gets the same
        // coordinates.
        out.precision(17);
        out << "[";
        for (size_t i = 0; i < polygons.size(); ++i) {
            out << (i ? "," : "") << "{\"coords\":[";
            for (size_t k = 0; k < polygons[i].coords.size(); ++k) out << (k ? "," : "") << polygons[i].coords[k];
            out << "],\"holes\":[";
            for (size_t k = 0; k < polygons[i].holes.size(); ++k) out << (k ? "," : "") << polygons[i].holes[k];
            out << "]}";
        }
        out << "]\n";
    };
    write("circle5000holes10", {circleWithHoles()});
    write("outline2000", {wavy(2000)});
    write("glyphs500", glyphPolygons());
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before Initialize, so the library never sees this flag; any other argument count
    // falls through to the benchmarks.
    if (argc == 3 && std::strcmp(argv[1], "--write-polygons") == 0) {
        writePolygons(argv[2]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
