// Reading a 65^3 .cube table against a bare strtof loop over the same text; counting what a
// view would draw.
#include <gl/clights.h>
#include <gl/cmesh.h>
#include <gl/cscene.h>
#include <gl/cstats.h>

#include <core/log.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "module.h"

namespace {

// Measures reading a colour table from text, counting visible renderables, and setting
// per-renderable lighting values. The table text is built once and shared by the engine's reader
// and a bare number-parsing loop, which gives the cost to compare against. Benchmarks that call
// the engine create its records first and tear it down last, so none inherits another's scene.
// Setup stays outside the timed loops.
const std::string& cubeText() {
    static const std::string text = [] {
        constexpr int n = 65;
        std::string t = "TITLE \"bench\"\nLUT_3D_SIZE 65\n";
        // A line is 27 characters, three numbers of 8 plus two spaces and a newline, so 28 per
        // entry also covers the header without regrowing.
        t.reserve(size_t(n) * n * n * 28);
        char line[64];
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r) {
                    // Red varies fastest, as the .cube layout requires, and dividing by 64 makes
                    // the last of the 65 steps exactly 1.
                    snprintf(line, sizeof line, "%.6f %.6f %.6f\n", r / 64.0, g / 64.0, b / 64.0);
                    t += line;
                }
        return t;
    }();
    return text;
}

void BM_CubeTable(benchmark::State& state) {
    gl::createEngineRecords();
    const uint32_t scene = createScene();
    const std::string& text = cubeText();
    for (auto _ : state) {
        setColorLut(scene, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        benchmark::DoNotOptimize(gl::findScene(scene)->colorLutSize);
    }
    // Expects 65 x 65 x 65 x 3 = 823,875 values; a rejected table would otherwise report the time
    // of a failed read as a result.
    if (gl::findScene(scene)->colorLut.size() != size_t(65) * 65 * 65 * 3) state.SkipWithError("table refused");
    gl::teardownEngine();
}
BENCHMARK(BM_CubeTable)->Unit(benchmark::kMillisecond);

/// The floor: every number of the same text through strtof.
void BM_BareStrtof(benchmark::State& state) {
    const std::string& text = cubeText();
    // Starts after the size line, because strtof would stop at the header's first word.
    const char* start = text.c_str() + text.find("\n", text.find("LUT_3D_SIZE")) + 1;
    for (auto _ : state) {
        const char* p = start;
        char* end = nullptr;
        double sum = 0;
        // strtof skips spaces and newlines itself and leaves end equal to p when it finds no
        // number, which ends the loop at the string's terminator.
        for (float v = strtof(p, &end); end != p; v = strtof(p, &end)) {
            sum += v;
            p = end;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BareStrtof)->Unit(benchmark::kMillisecond);

/// Counting what a view would draw: 10,000 renderables spread in front of the camera.
void BM_CountVisible(benchmark::State& state) {
    gl::createEngineRecords();
    gl::setViewport(800, 600);
    const uint32_t scene = createScene();
    const uint32_t cam = createEntity();
    addEntityToScene(scene, cam);
    attachCameraToScene(scene, cam);
    gl::openScene(scene);
    const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uv[] = {0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    constexpr int kCount = 10000;
    pkgSetLogSink([](int, const char*) {});  // meshes without a material warn once each
    for (int i = 0; i < kCount; ++i) {
        const uint32_t e = createEntity();
        createMesh(e, 0xFFFFFFFFu, positions, normals, indices, uv, 3, 3, 0);
        // Integer division spreads the triangles over 100 columns, 10 rows and 10 depths: i = 1234
        // lands at (-16, 2, -11).
        setPosition(e, float(i % 100) - 50.0f, float(i / 100 % 10), -10.0f - float(i / 1000));
        addEntityToScene(scene, e);
    }
    pkgSetLogSink({});
    VuvoziFrameStats st;
    for (auto _ : state) {
        getFrameStats(&st);
        benchmark::DoNotOptimize(st.visibleRenderables);
    }
    // The rate flag multiplies the count by the iterations and divides by the time; the invert
    // flag turns that into seconds per renderable, which the console prints with an n suffix for
    // nanoseconds.
    state.counters["ns_per_renderable"] =
        benchmark::Counter(double(kCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    gl::teardownEngine();
}
BENCHMARK(BM_CountVisible)->Unit(benchmark::kMicrosecond);

/// Setting an ambient cube and a reserved slot on each of 1,000 renderables.
void BM_AmbientCubesAndSlots(benchmark::State& state) {
    gl::createEngineRecords();
    const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uv[] = {0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    std::vector<uint32_t> entities;
    pkgSetLogSink([](int, const char*) {});
    for (int i = 0; i < 1000; ++i) {
        entities.push_back(createEntity());
        createMesh(entities.back(), 0xFFFFFFFFu, positions, normals, indices, uv, 3, 3, 0);
    }
    pkgSetLogSink({});
    float faces[24] = {};
    for (auto _ : state) {
        for (uint32_t e : entities) {
            // The values differ from one renderable to the next but repeat on every pass.
            faces[0] = float(e);
            setAmbientCube(e, faces, 1.0f, 2.0f);
            setReservedSlot(e, 3, 1.0f, 2.0f, 3.0f, float(e));
        }
    }
    // 1,000 renderables with two setter calls each make 2,000 sets per iteration.
    state.counters["ns_per_set"] = benchmark::Counter(2000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
    gl::teardownEngine();
}
BENCHMARK(BM_AmbientCubesAndSlots)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
