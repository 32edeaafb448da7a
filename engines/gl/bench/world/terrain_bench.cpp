// Terrain builds and edits, instance transform writes against a plain copy of the same bytes, and
// the bare placements of a statics blob.
#include <gl/cinstanced.h>
#include <gl/cmaterial.h>
#include <gl/cscene.h>
#include <gl/cstatics.h>
#include <gl/cterrain.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "module.h"
#include "world_calls.h"

namespace {

// Declared first in a benchmark, it outlives the other locals, and its destructor tears the engine
// down on the early return as well.
struct Engine {
    uint32_t material = 0;
    bool ok = false;
    explicit Engine(benchmark::State& state) {
        gl::createEngineRecords();
        std::ifstream f(std::string(GL_MATERIALS_DIR) + "/params_opengl.filamat", std::ios::binary);
        const std::vector<uint8_t> package((std::istreambuf_iterator<char>(f)), {});
        const int32_t m = createMaterialInstanceFromBytes(package.data(), package.size());
        // A negative result wraps to a large id here, which is harmless only because callers
        // return on !ok before using material.
        material = uint32_t(m);
        // A refused material would time terrain refusals instead of builds.
        ok = m >= 0;
        // SkipWithError marks the run as failed but does not leave the calling function, hence the
        // ok check after each construction.
        if (!ok) state.SkipWithError("the test material did not load (build gl_test_materials)");
    }
    ~Engine() { gl::teardownEngine(); }
};

// Heights stay within 3 of zero and are stored row by row along z: with n = 1025, the sample at x
// = 3, z = 2 is element 2 * 1025 + 3 = 2053.
std::vector<float> hills(uint32_t n) {
    std::vector<float> h(size_t(n) * n);
    for (uint32_t z = 0; z < n; ++z)
        for (uint32_t x = 0; x < n; ++x) h[size_t(z) * n + x] = 3.0f * std::sin(x * 0.05f) * std::cos(z * 0.07f);
    return h;
}

// Goal: at most 75 ns per vertex (1e9 / items_per_second); each create replaces the last on the same entity.
void TerrainCreate1025(benchmark::State& state) {
    Engine e(state);
    if (!e.ok) return;
    const uint32_t n = 1025;
    const std::vector<float> h = hills(n);
    const uint32_t ground = createEntity();
    for (auto _ : state) {
        benchmark::DoNotOptimize(terrainCreate(ground, e.material, h.data(), uint32_t(h.size()), n, n, 1.0f, 64,
                                               nullptr, 0));
    }
    // One iteration counts 1025 * 1025 = 1,050,625 vertices, so the 75 ns goal comes to about 79
    // ms per create.
    state.SetItemsProcessed(int64_t(state.iterations()) * n * n);  // vertices
}
BENCHMARK(TerrainCreate1025)->Unit(benchmark::kMillisecond);

// The same build into memory not yet in use: the terrain is dropped (untimed) before each create.
void TerrainCreate1025Fresh(benchmark::State& state) {
    Engine e(state);
    if (!e.ok) return;
    const uint32_t n = 1025;
    const std::vector<float> h = hills(n);
    const uint32_t ground = createEntity();
    for (auto _ : state) {
        state.PauseTiming();
        // On the first iteration ground has no terrain yet; from then on this drops the one the
        // previous iteration built.
        gl::destroyTerrain(ground);
        state.ResumeTiming();
        benchmark::DoNotOptimize(terrainCreate(ground, e.material, h.data(), uint32_t(h.size()), n, n, 1.0f, 64,
                                               nullptr, 0));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n * n);  // vertices
}
BENCHMARK(TerrainCreate1025Fresh)->Unit(benchmark::kMillisecond);

// Goal: under 2 ms for a 16 x 16 edit of a 1025-sample terrain.
void TerrainUpdate16(benchmark::State& state) {
    Engine e(state);
    if (!e.ok) return;
    const uint32_t n = 1025;
    std::vector<float> h = hills(n);
    const uint32_t ground = createEntity();
    // The full build happens once, before timing; the loop then measures edits of this terrain.
    terrainCreate(ground, e.material, h.data(), uint32_t(h.size()), n, n, 1.0f, 64, nullptr, 0);
    uint32_t k = 0;
    for (auto _ : state) {
        // The changed sample (500, 500) lies inside the edited square, which spans 496 to 511 on
        // both axes. The height cycles through 1 to 6 and then 0, so successive updates never
        // carry the same value.
        h[size_t(500) * n + 500] = float(++k % 7);
        terrainUpdate(ground, h.data(), uint32_t(h.size()), nullptr, 0, 496, 496, 16, 16);
    }
}
BENCHMARK(TerrainUpdate16)->Unit(benchmark::kMicrosecond);

// Goal: within 4x of the copy below.
void InstanceTransforms10k(benchmark::State& state) {
    Engine e(state);
    if (!e.ok) return;
    const float quad[12] = {-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1}, up[12] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    const float uv[8] = {};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    const uint32_t grass = createEntity();
    constexpr uint32_t kCount = 10000;
    // The counts differ in unit: 4 is the number of corners in quad, while 12, 6 and 8 are the
    // element counts of up, idx and uv.
    createInstancedMesh(grass, e.material, quad, 4, up, 12, idx, 6, uv, 8, kCount);
    std::vector<float> m(size_t(kCount) * 16, 0.0f);
    for (uint32_t i = 0; i < kCount; ++i) {
        float* t = m.data() + 16 * i;
        // Ones on the diagonal make an identity matrix, with the translation in elements 12 to 14.
        // Instance 250 sits at x = 50, z = 2.
        t[0] = t[5] = t[10] = t[15] = 1.0f;
        t[12] = float(i % 100);
        t[14] = float(i / 100);
    }
    // One call passes 10,000 * 16 floats, or 640,000 bytes, the amount the copy benchmark moves.
    for (auto _ : state) setInstanceTransforms(grass, m.data(), kCount, 0);
}
BENCHMARK(InstanceTransforms10k)->Unit(benchmark::kMicrosecond);

void MemcpyOfTheSameBytes(benchmark::State& state) {
    std::vector<float> from(size_t(10000) * 16, 1.0f), to(from.size());
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size() * sizeof(float));
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy as a
        // dead store.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(MemcpyOfTheSameBytes)->Unit(benchmark::kMicrosecond);

// Goal: under 2 us per placement (1e6 / items_per_second).
void StaticsBegin10k(benchmark::State& state) {
    Engine e(state);
    if (!e.ok) return;
    constexpr uint32_t kCount = 10000;
    // The blob is 11 header words followed by 20 words per placement, 200,011 words here. Words
    // not written below stay zero.
    std::vector<uint32_t> w(11 + 20 * kCount, 0);
    memcpy(w.data(), "VPST", 4);
    w[1] = 2;
    // Must agree with the number of records the vector was sized for.
    w[7] = kCount;
    for (uint32_t i = 0; i < kCount; ++i) {
        uint32_t* p = w.data() + 11 + 20 * i;
        p[0] = 0xFFFFFFFFu;
        p[1] = 0xFFFFFFFFu;
        const float one = 1.0f, x = float(i);
        // memcpy keeps the float's bit pattern; assigning 1.0f to a uint32_t word would store the
        // integer 1 instead of 0x3F800000.
        memcpy(p + 2, &x, 4);
        memcpy(p + 8, &one, 4);  // rotation w
        for (int k = 9; k < 12; ++k) memcpy(p + k, &one, 4);
        p[12] = 3;
    }
    const uint32_t scene = createScene();
    for (auto _ : state) {
        // A new parent per iteration gives every call the same empty starting point, and creating
        // and destroying it stays off the clock.
        state.PauseTiming();
        const uint32_t fresh = createEntity();
        addEntityToScene(scene, fresh);
        state.ResumeTiming();
        // The size is passed in bytes, hence the 4 per word.
        benchmark::DoNotOptimize(staticsBegin(scene, &fresh, 1, reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4));
        state.PauseTiming();
        destroyEntity(fresh);  // the placements go with their parent
        state.ResumeTiming();
    }
    // At the goal of 2 us per placement, one iteration of 10,000 takes 20 ms.
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);  // placements
}
BENCHMARK(StaticsBegin10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
