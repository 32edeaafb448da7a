// A frame of 10,000 sprites over 8 textures in a 1280 x 720 view (time step, draw-list build,
// upload to the recording GPU layer), against a memcpy of the 10,000 entity records in the same
// run (goal: within 10x); and a 4096 x 4096 tilemap against a 256 x 256 one through the same view
// (goal: time ratio under 1.2).
#include <benchmark/benchmark.h>

#include <c2d/c2d.h>

#include <cstring>
#include <vector>

#include "bench_util.h"
#include "engine.h"
#include "gpu.h"

namespace {

constexpr int kSprites = 10000;
constexpr int kTextures = 8;

void BM_RenderSprites(benchmark::State& state) {
    freshEngine();
    std::vector<uint8_t> px(16 * 16 * 4, 255);
    int32_t textures[kTextures];
    for (int32_t& t : textures) t = c2dCreateTextureFromRGBA(px.data(), 16, 16);
    const int32_t scene = c2dCreateScene();
    for (int i = 0; i < kSprites; ++i) {
        const int32_t e = c2dCreateEntity();
        c2dSetSprite(e, textures[i % kTextures]);
        c2dSetPosition(e, float(i % 100) * 12 - 600, float(i / 100) * 7 - 350);
        c2dAddEntityToScene(scene, e);
    }
    c2dOpenScene(scene);
    double now = 1000;
    for (auto _ : state) c2dRender(now += 16);
    state.SetItemsProcessed(state.iterations() * kSprites);

    const std::vector<c2d::Entity2D>& records = c2d::engine().entities;
    std::vector<uint8_t> copy(records.size() * sizeof(c2d::Entity2D));
    const double floorNs = nsPerCall(200, [&] {
        std::memcpy(copy.data(), static_cast<const void*>(records.data()), copy.size());
        benchmark::DoNotOptimize(copy.data());
    });
    const double frameNs = nsPerCall(50, [&] { c2dRender(now += 16); });
    state.counters["ns_per_sprite"] = frameNs / kSprites;
    state.counters["x_memcpy_floor"] = frameNs / floorNs;  // goal: within 10
    c2dShutdown();
}
BENCHMARK(BM_RenderSprites)->Unit(benchmark::kMicrosecond);

int32_t tilemapScene(int32_t side, int32_t texture) {
    std::vector<int32_t> cells(size_t(side) * size_t(side));
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = int32_t(i % 16);
    const int32_t scene = c2dCreateScene();
    const int32_t map = c2dCreateTilemap(texture, side, side, 16, 16, 4, 4, cells.data());
    c2dAddEntityToScene(scene, map);
    c2dCameraSetPosition(scene, 128 * 16, 128 * 16);  // both maps fill the view around this point
    return scene;
}

void BM_TilemapSizes(benchmark::State& state) {
    freshEngine();
    std::vector<uint8_t> px(64 * 64 * 4, 255);
    const int32_t texture = c2dCreateTextureFromRGBA(px.data(), 64, 64);
    const int32_t small = tilemapScene(256, texture), large = tilemapScene(4096, texture);
    double now = 1000;
    for (auto _ : state) {
        c2dOpenScene(large);
        c2dRender(now += 16);
    }
    const double smallNs = nsPerCall(200, [&] {
        c2dOpenScene(small);
        c2dRender(now += 16);
    });
    const double largeNs = nsPerCall(200, [&] {
        c2dOpenScene(large);
        c2dRender(now += 16);
    });
    state.counters["ratio_4096_to_256"] = largeNs / smallNs;  // goal: under 1.2
    c2dShutdown();
}
BENCHMARK(BM_TilemapSizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
