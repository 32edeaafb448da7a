// Light-grid sampling with walls and flood fill, loading a 128 x 32 x 128 grid against a memcpy
// of its file, and a lit 16,000-quad particle update against the unlit one.
#include <gl/cbaked.h>
#include <gl/cscene.h>

#include <core/log.h>

#include <particles/cpart.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "baked.h"
#include "module.h"
#include "lighting_calls.h"

namespace {

/// A grid file of nx x ny x nz cells of 1 m with random lux and wall positions. Level-like flags:
/// the bottom layer solid, a wall closing every eighth x and z column; noise: random flags.
std::vector<uint8_t> gridFile(uint32_t nx, uint32_t ny, uint32_t nz, bool noise = false) {
    const size_t cells = size_t(nx) * ny * nz;
    std::vector<uint8_t> b(44 + 44 * cells);
    std::memcpy(b.data(), "LGRD", 4);
    const uint32_t head[4] = {4, nx, ny, nz};
    const float geometry[6] = {0, 0, 0, 1, 1, 1};
    std::memcpy(&b[4], head, 16);
    std::memcpy(&b[20], geometry, 24);
    std::mt19937 rng(7);
    for (size_t i = 0; i < cells; ++i) {
        uint8_t* r = &b[44 + 44 * i];
        const size_t x = i % nx, y = (i / nx) % ny, z = i / (size_t(nx) * ny);
        const uint8_t level = static_cast<uint8_t>((y ? 1 : 0) | (x % 8 == 7 ? 0 : 0x02) | 0x04 | (z % 8 == 7 ? 0 : 0x08));
        r[0] = noise ? static_cast<uint8_t>((rng() % 10 ? 1 : 0) | (rng() % 4 ? 0x0E : 0x04)) : level;
        r[1] = static_cast<uint8_t>(rng());
        r[2] = static_cast<uint8_t>(rng());
        for (int k = 0; k < 18; ++k) {
            const uint16_t h = static_cast<uint16_t>(0x3C00 + rng() % 0x800);
            std::memcpy(r + 4 + 2 * k, &h, 2);
        }
        for (int k = 0; k < 3; ++k) r[40 + k] = static_cast<uint8_t>(rng());
    }
    return b;
}

struct Quiet {
    Quiet() { pkgSetLogSink([](int, const char*) {}); }
    ~Quiet() { pkgSetLogSink({}); }
};

void gridSamples(benchmark::State& state, bool noise) {
    Quiet quiet;
    const std::vector<uint8_t> file = gridFile(32, 8, 32, noise);
    lightVolumeLoad(file.data(), file.size());
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 33.0f), v(-1.0f, 9.0f);
    std::vector<float> points(3 * 4096);
    for (size_t i = 0; i < points.size(); i += 3) {
        points[i] = u(rng);
        points[i + 1] = v(rng);
        points[i + 2] = u(rng);
    }
    size_t i = 0;
    gl::GridSample s;
    for (auto _ : state) {
        const float* p = &points[3 * (i++ & 4095)];
        benchmark::DoNotOptimize(gl::lightGridSample(p[0], p[1], p[2], s));
        benchmark::DoNotOptimize(s.v[0]);
    }
    lightVolumeClear();
}

void BM_GridSample(benchmark::State& state) { gridSamples(state, false); }
/// Worst case: random flags defeat branch prediction.
void BM_GridSampleNoise(benchmark::State& state) { gridSamples(state, true); }
BENCHMARK(BM_GridSample);
BENCHMARK(BM_GridSampleNoise);

const std::vector<uint8_t>& bigGrid() {
    static const std::vector<uint8_t> file = gridFile(128, 32, 128);
    return file;
}

void BM_GridLoad128x32x128(benchmark::State& state) {
    Quiet quiet;
    const std::vector<uint8_t>& file = bigGrid();
    for (auto _ : state) {
        if (!lightVolumeLoad(file.data(), file.size())) state.SkipWithError("refused");
    }
    lightVolumeClear();
}
BENCHMARK(BM_GridLoad128x32x128)->Unit(benchmark::kMillisecond);

/// The floor: copying the same file once.
void BM_GridFileMemcpy(benchmark::State& state) {
    const std::vector<uint8_t>& file = bigGrid();
    std::vector<uint8_t> copy(file.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GridFileMemcpy)->Unit(benchmark::kMillisecond);

/// One update of 16,000 live quads of a lit system, with the grid's samplers (as the scene installs
/// them) or without any.
void quads(benchmark::State& state, CpartLightSampler sampler, CpartLightSamplerMany many) {
    Quiet quiet;
    gl::createEngineRecords();
    const uint32_t scene = createScene();
    gl::openScene(scene);
    const std::vector<uint8_t> file = gridFile(32, 8, 32);
    lightVolumeLoad(file.data(), file.size());
    gl::particleLightFrame();
    constexpr uint32_t kReg = CPART_REGISTRY_2D, kId = 3;
    cpartReset(kReg);
    cpartSetLightSampler(kReg, sampler);
    cpartSetLightSamplerMany(kReg, many);
    cpartCreate(kReg, kId, 16000);
    const float config[] = {CPART_TAG_RENDER_MODE, 1, CPART_MODE_QUADS, CPART_TAG_LIFETIME, 2, 1000, 1000, CPART_TAG_LIT, 1, 1,
                            CPART_TAG_SHAPE, 8, 2, 0, 0, 0, 12, 4, 12, 1, CPART_TAG_SEED, 1, 5};
    cpartSetConfig(kReg, kId, config, sizeof config / sizeof config[0]);
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 16, 4, 16, 1};
    const float camera[3] = {0, 10, 0};
    cpartSpawn(kReg, kId, 16000);
    cpartUpdate(kReg, kId, world, camera, 1.0f / 60.0f);
    if (cpartAlive(kReg, kId) != 16000) state.SkipWithError("not 16,000 particles");
    for (auto _ : state) {
        cpartUpdate(kReg, kId, world, camera, 1.0f / 60.0f);
        benchmark::DoNotOptimize(cpartVertexData(kReg, kId));
    }
    cpartSetLightSampler(kReg, nullptr);
    cpartSetLightSamplerMany(kReg, nullptr);
    cpartReset(kReg);
    lightVolumeClear();
    gl::teardownEngine();
}

void BM_Quads16kUnlit(benchmark::State& state) { quads(state, nullptr, nullptr); }
void BM_Quads16kLit(benchmark::State& state) { quads(state, gl::particleLightAt, gl::particleLightAtMany); }
/// The one-point sampler alone: the light sampled per particle.
void BM_Quads16kLitOnePoint(benchmark::State& state) { quads(state, gl::particleLightAt, nullptr); }
BENCHMARK(BM_Quads16kUnlit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Quads16kLit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Quads16kLitOnePoint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
