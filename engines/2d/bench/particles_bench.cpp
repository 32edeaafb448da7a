// 100 particle entities of 1,000 quads each stepped and emitted per frame, per emitted quad against
// a memcpy of the same vertex-stream bytes (goal: within 3x); and the animation step over 10,000
// playing sprites (goal: under 20 ns per sprite).
#include <benchmark/benchmark.h>

#include <c2d/c2d.h>
#include <particles/cpart.h>

#include <cstring>
#include <vector>

#include "bench_util.h"
#include "engine.h"
#include "neighbours.h"

namespace {

constexpr int kEmitters = 100;
constexpr int kQuads = 1000;

void BM_ParticleFrame(benchmark::State& state) {
    freshEngine();
    const int32_t scene = c2dCreateScene();
    // No emission by rate, a long life and one burst: 1,000 live quads per entity every frame.
    const float config[] = {CPART_TAG_RATE, 1, 0, CPART_TAG_LIFETIME, 2, 1e6f, 1e6f};
    std::vector<int32_t> emitters;
    for (int i = 0; i < kEmitters; ++i) {
        const int32_t e = c2dCreateEntity();
        c2dSetParticles(e, 0, 2, 2, kQuads);
        c2dParticlesConfig(e, config, 7);
        c2dParticlesSpawn(e, kQuads);
        c2dSetPosition(e, float(i % 10) * 100 - 500, float(i / 10) * 60 - 300);
        c2dAddEntityToScene(scene, e);
        emitters.push_back(e);
    }
    c2dOpenScene(scene);
    double now = 1000;
    c2dRender(now += 16);
    c2dRender(now += 16);
    for (auto _ : state) c2dRender(now += 16);
    int64_t quads = 0;
    for (int32_t e : emitters) quads += c2dParticlesAlive(e);
    state.SetItemsProcessed(state.iterations() * quads);

    // The floor: the vertex streams' bytes (four 64-byte corners a quad) copied once. Each figure is
    // the fastest of its calls, taken in turn with the others' (the ratios hold on a loaded machine).
    std::vector<uint8_t> stream(size_t(quads) * 4 * 64), copy(stream.size());
    const auto [floorNs, frameNs, emitNs] = minNsPerCallEach(
        30,
        [&] {
            std::memcpy(copy.data(), stream.data(), copy.size());
            benchmark::DoNotOptimize(copy.data());
        },
        [&] { c2dRender(now += 16); }, [&] { c2dReadDrawList(scene, nullptr, 0, nullptr, 0, nullptr); });
    state.counters["quads"] = double(quads);
    state.counters["ns_per_quad"] = frameNs / double(quads);
    state.counters["x_memcpy_floor"] = frameNs / floorNs;  // goal: within 3
    state.counters["emit_x_memcpy_floor"] = emitNs / floorNs;
    c2dShutdown();
}
BENCHMARK(BM_ParticleFrame)->Unit(benchmark::kMillisecond);

void BM_AdvanceAnimations(benchmark::State& state) {
    freshEngine();
    constexpr int kSprites = 10000;
    std::vector<float> frames(8 * 4, 0.5f);
    for (int i = 0; i < kSprites; ++i) {
        const int32_t e = c2dCreateEntity();
        c2dPlayAnimation(e, c2dDefineAnimation(e, frames.data(), 8, 12.0f + float(i % 7), true));
    }
    for (auto _ : state) {
        c2d::advanceAnimations(0.016f);
        c2d::flushAnimationEvents();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
    // The fastest step, as for the particle frame: a mean on a loaded machine counts the time the
    // thread waited for a core.
    const double ns = minNsPerCall(200, [] {
        c2d::advanceAnimations(0.016f);
        c2d::flushAnimationEvents();
    });
    state.counters["ns_per_sprite"] = ns / kSprites;  // goal: under 20
    c2dShutdown();
}
BENCHMARK(BM_AdvanceAnimations)->Unit(benchmark::kMicrosecond);

}  // namespace
