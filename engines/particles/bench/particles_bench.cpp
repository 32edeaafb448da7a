// The particle update's hot paths, each beside the baseline its goal is measured against:
// a full quad update (sort and noise) against a memset of the same stream bytes, the radix
// order against std::stable_sort of (distance, index) pairs, and the four-lane displacement
// noise against stb_perlin_noise3.
#include <particles/cpart.h>
#include <particles/part_vertex.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "noise4.h"
#include "system.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#define STB_PERLIN_IMPLEMENTATION
#include <stb/stb_perlin.h>
#pragma GCC diagnostic pop

namespace {

// Measures particle work and its baselines in pairs that can be compared item by item. The quad
// update, the memset and both sorts handle this same number of quads, and the two noise loops
// share one set of points. Inputs come from generators with fixed seeds, so both sides of a pair
// see identical data on each run. Setup stays outside the timed loops, and DoNotOptimize keeps the
// results alive so the work is not removed.
constexpr uint32_t kQuads = 16000;

void BM_QuadUpdate(benchmark::State& state) {
    const uint32_t reg = CPART_REGISTRY_3D, id = 1;
    // The library may call this function several times, and cpartCreate refuses an id that is
    // taken, so the registry is emptied first.
    cpartReset(reg);
    cpartCreate(reg, id, kQuads);
    // Each record is a tag, a value count and the values. The colour curve has 18 values: eight
    // base floats, a key count of 1, and one key of nine floats at time 0.5. Rate 0 and lifetimes
    // of 1e6 seconds keep the population fixed, since it takes about 60 million updates of 1/60 s
    // to reach that age.
    const float config[] = {CPART_TAG_RENDER_MODE, 1, CPART_MODE_QUADS,
                            CPART_TAG_RATE, 1, 0,
                            CPART_TAG_LIFETIME, 2, 1e6f, 1e6f,
                            CPART_TAG_SHAPE, 6, 3, 0, 0, 0, 20, 1,
                            CPART_TAG_VELOCITY, 6, 0, 0, 0, 0, 0.5f, 2,
                            CPART_TAG_NOISE, 3, 0.5f, 0.2f, 0.3f,
                            CPART_TAG_COLOR_CURVE, 18, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.5f, 1};
    cpartSetConfig(reg, id, config, sizeof config / sizeof config[0]);
    cpartSpawn(reg, id, kQuads);
    const float camera[3] = {0, 5, 60};
    // This untimed update turns the requested burst into live particles, so the loop measures a
    // full system and not the spawning.
    cpartUpdate(reg, id, nullptr, camera, 1.0f / 60.0f);
    for (auto _ : state) {
        cpartUpdate(reg, id, nullptr, camera, 1.0f / 60.0f);
        benchmark::DoNotOptimize(cpartVertexData(reg, id));
    }
    // The live count has to be read before the reset, because an absent id returns 0.
    state.SetItemsProcessed(int64_t(state.iterations()) * cpartAlive(reg, id));
    cpartReset(reg);
}
BENCHMARK(BM_QuadUpdate)->Unit(benchmark::kMicrosecond);

void BM_MemsetQuadStream(benchmark::State& state) {
    // Four 64-byte vertices for each of 16000 quads make 4,096,000 bytes per pass.
    std::vector<part::QuadVertex> stream(size_t(kQuads) * 4);
    int value = 0;
    for (auto _ : state) {
        std::memset(stream.data(), ++value & 0xFF, stream.size() * sizeof(part::QuadVertex));
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQuads);
}
BENCHMARK(BM_MemsetQuadStream)->Unit(benchmark::kMicrosecond);

std::vector<float> randomDistances(uint32_t n) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(0.0f, 4000.0f);
    std::vector<float> out(n);
    for (float& v : out) v = d(rng);
    return out;
}

void BM_RadixOrder(benchmark::State& state) {
    const auto n = uint32_t(state.range(0));
    const std::vector<float> dist = randomDistances(n);
    std::vector<uint16_t> keys(n);
    std::vector<uint32_t> order(n), scratch(n);
    for (auto _ : state) {
        // Quantise and order, as the quad stream does.
        float lo = *std::min_element(dist.begin(), dist.end());
        float hi = *std::max_element(dist.begin(), dist.end());
        // Equal distances would divide by zero, so they get scale 0 and share one key.
        float scale = hi > lo ? 65535.0f / (hi - lo) : 0.0f;
        for (uint32_t i = 0; i < n; ++i) {
            // Inverting the bits gives farther particles smaller keys. With lo 0 and hi 4000,
            // distance 1000 scales to 16383 and becomes key 49152, while 3000 becomes 16384.
            keys[i] = uint16_t(~uint32_t((dist[i] - lo) * scale));
            order[i] = i;
        }
        part::radixOrder(keys.data(), order.data(), scratch.data(), n);
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_RadixOrder)->Arg(kQuads);

void BM_StableSortPairs(benchmark::State& state) {
    const auto n = uint32_t(state.range(0));
    const std::vector<float> dist = randomDistances(n);
    std::vector<std::pair<float, uint32_t>> pairs(n);
    for (auto _ : state) {
        // Negated distances put the farthest first, and the index settles ties. The pairs are
        // refilled on each pass, or later passes would sort data already in order.
        for (uint32_t i = 0; i < n; ++i) pairs[i] = {-dist[i], i};
        std::stable_sort(pairs.begin(), pairs.end());
        benchmark::DoNotOptimize(pairs.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_StableSortPairs)->Arg(kQuads);

// Must stay a multiple of 4: the four-lane loop reads four points per step and would otherwise run
// past the end of the z block.
constexpr int kNoisePoints = 4096;

std::vector<float> noiseCoordinates() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-50.0f, 50.0f);
    // All x values come first, then all y, then all z, so four neighbouring points load from
    // consecutive floats of each block.
    std::vector<float> out(size_t(kNoisePoints) * 3);
    for (float& v : out) v = d(rng);
    return out;
}

void BM_Noise3FourLanes(benchmark::State& state) {
    const std::vector<float> c = noiseCoordinates();
    for (auto _ : state) {
        cpart::f4 sum = {0, 0, 0, 0};
        for (int i = 0; i < kNoisePoints; i += 4) {
            const float* x = &c[size_t(i)];
            const float* y = &c[size_t(i) + kNoisePoints];
            const float* z = &c[size_t(i) + 2 * kNoisePoints];
            sum += cpart::noise3(cpart::f4{x[0], x[1], x[2], x[3]}, cpart::f4{y[0], y[1], y[2], y[3]},
                                 cpart::f4{z[0], z[1], z[2], z[3]}, 1234);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kNoisePoints);
}
BENCHMARK(BM_Noise3FourLanes);

void BM_StbPerlinNoise3(benchmark::State& state) {
    const std::vector<float> c = noiseCoordinates();
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < kNoisePoints; ++i) {
            // The three trailing zeros turn off wrapping on each axis.
            sum += stb_perlin_noise3(c[size_t(i)], c[size_t(i) + kNoisePoints], c[size_t(i) + 2 * kNoisePoints], 0, 0, 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kNoisePoints);
}
BENCHMARK(BM_StbPerlinNoise3);

}  // namespace

BENCHMARK_MAIN();
