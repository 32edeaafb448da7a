// Heaps of boxes, balls and 12-corner prisms dropped in a bin, end to end through the host's world
// and through stock Bullet configured alike (the proving ground's two worlds), in the same run: the
// cost of a step from the drop until the heap has mostly settled.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "proving.h"

namespace {

// Stock Bullet as the speed goals measure it: 10 iterations in a random order, islands batched.
const proving::Stock kStockAsGoalsSay{10, true, false};

using proving::Motion;
using proving::ShapeDef;

enum Kind { kBoxes = 0, kBalls = 1, kPrisms = 2 };

ShapeDef bodyShape(int kind) {
    ShapeDef d;
    if (kind == kBalls) {
        d.kind = ShapeDef::Sphere;
        d.radius = 0.5f;
    } else if (kind == kPrisms) {
        d.kind = ShapeDef::Hull;
        for (int i = 0; i < 12; ++i) {
            const float a = 6.2831853f * (float(i) + 0.5f) / 12.0f;
            for (float y : {-0.5f, 0.5f}) d.points.insert(d.points.end(), {0.5f * std::cos(a), y, 0.5f * std::sin(a)});
        }
    }
    return d;
}

/// A bin just wide enough for `side` x `side` bodies 1.1 m apart, and `count` bodies above it in
/// layers, each turned a little.
void fillBin(proving::Sim& sim, int kind, int count) {
    const int side = count <= 1000 ? 10 : 25;
    const float half = 0.55f * float(side) + 0.5f;
    ShapeDef floor;
    floor.half = btVector3(half + 1, 1, half + 1);
    ShapeDef wallX;
    wallX.half = btVector3(half + 1, 8, 0.5f);
    ShapeDef wallZ;
    wallZ.half = btVector3(0.5f, 8, half + 1);
    const btQuaternion none = btQuaternion::getIdentity();
    sim.body(sim.shape(floor), Motion::Static, 0, btVector3(0, -1, 0), none, 0.6f);
    const int x = sim.shape(wallX), z = sim.shape(wallZ);
    for (const float s : {-1.0f, 1.0f}) {
        sim.body(x, Motion::Static, 0, btVector3(0, 8, s * (half + 0.5f)), none, 0.6f);
        sim.body(z, Motion::Static, 0, btVector3(s * (half + 0.5f), 8, 0), none, 0.6f);
    }
    const int shape = sim.shape(bodyShape(kind));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> turn(-0.3f, 0.3f);
    for (int i = 0; i < count; ++i) {
        const int layer = i / (side * side), at = i % (side * side);
        const btVector3 p(1.1f * float(at % side) - 0.55f * float(side - 1), 1.0f + 1.2f * float(layer), 1.1f * float(at / side) - 0.55f * float(side - 1));
        sim.body(shape, Motion::Dynamic, 1000, p, btQuaternion(turn(rng), turn(rng), turn(rng)), 0.6f);
    }
}

int stepsFor(int count) { return count <= 1000 ? 300 : 120; }

// Steps of a heap's first 2.5 s: it lands and settles, and stock Bullet's sleep (2 s under its
// thresholds, at 3.5 s for 1,000 boxes) has not begun, so both sides step every body.
constexpr int kAwakeSteps = 150;

void run(benchmark::State& state, bool host, int only = 0) {
    const int kind = int(state.range(0)), count = int(state.range(1)), steps = only > 0 ? only : stepsFor(count);
    for (auto _ : state) {
        state.PauseTiming();
        auto sim = host ? proving::hostSim(0, count + 100) : proving::bulletSim(0, kStockAsGoalsSay);
        fillBin(*sim, kind, count);
        state.ResumeTiming();
        for (int i = 0; i < steps; ++i) sim->step();
        state.PauseTiming();
        sim.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * steps);
}

void BM_BinHost(benchmark::State& state) { run(state, true); }
void BM_BinBullet(benchmark::State& state) { run(state, false); }

void shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "bodies"});
    for (int kind : {kBoxes, kBalls, kPrisms}) {
        for (int count : {1000, 5000}) b->Args({kind, count});
    }
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK(BM_BinHost)->Apply(shapes);
BENCHMARK(BM_BinBullet)->Apply(shapes);

void BM_BinHostAwake(benchmark::State& state) { run(state, true, kAwakeSteps); }
void BM_BinBulletAwake(benchmark::State& state) { run(state, false, kAwakeSteps); }
void awake(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "bodies"});
    for (int kind : {kBoxes, kBalls, kPrisms}) b->Args({kind, 1000});
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK(BM_BinHostAwake)->Apply(awake);
BENCHMARK(BM_BinBulletAwake)->Apply(awake);

}  // namespace

BENCHMARK_MAIN();
