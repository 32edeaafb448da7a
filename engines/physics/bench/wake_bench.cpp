// Removing part of a level: a body's removal wakes only what lay on it, so its cost does not grow
// with the sleeping bodies elsewhere in the world.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "physics_fixture.h"

using phys_test::poseAt;
using phys_test::runSteps;

namespace {

// `tiles` static tiles in a square grid, 2.5 m apart, each with a 0.5 m box asleep on it; the
// tiles' body ids.
std::vector<uint32_t> tiledLevel(int tiles) {
    cphysShutdown();
    cphysConfigure(2 * tiles + 16, 0, -9.81f, 0);
    cphysInit();
    const uint32_t tile = cphysShapeBox(1, 0.1f, 1), box = cphysShapeBox(0.25f, 0.25f, 0.25f);
    const int side = int(std::ceil(std::sqrt(float(tiles))));
    std::vector<uint32_t> ids;
    for (int i = 0; i < tiles; ++i) {
        const float x = (i % side) * 2.5f, z = (i / side) * 2.5f;
        const auto floor = poseAt(x, -0.1f, z), above = poseAt(x, 0.25f, z);
        ids.push_back(cphysBodyCreate(uint32_t(2 * i + 1), tile, CPHYS_STATIC, 0, 0, 0, 1, floor.data()));
        cphysBodyCreate(uint32_t(2 * i + 2), box, CPHYS_DYNAMIC, 0, 0, 0, 1, above.data());
    }
    runSteps(60);  // every box asleep
    return ids;
}

// Removes 100 tiles (their boxes wake and fall) from worlds of 1,000 and 10,000 tiles.
void BM_RemoveTilesCphys(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<uint32_t> ids = tiledLevel(int(state.range(0)));
        state.ResumeTiming();
        for (int i = 0; i < 100; ++i) cphysBodyRemove(ids[size_t(i) * ids.size() / 100]);
    }
    state.SetItemsProcessed(state.iterations() * 100);
    cphysShutdown();
}
BENCHMARK(BM_RemoveTilesCphys)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
