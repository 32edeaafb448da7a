// zerevoTick over many playing single-track tweens whose host write only counts: the engine's own
// cost per tween and frame (goal: under 100 ns per tween).
#include "../tests/program_builder.h"

#include <uitween/zerevo.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_TickPlaying(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    zerevoReset();
    uint64_t writes = 0;
    ZerevoHost host{};
    host.user = &writes;
    host.write = [](void* u, const ZerevoValue*) { ++*static_cast<uint64_t*>(u); };
    zerevoSetHost(&host);
    const char* strings[] = {"opacity"};
    for (uint32_t i = 0; i < count; ++i) {
        zerevo_test::TrackSpec t = zerevo_test::numberTrack(0, 1, 1e6f);
        t.target = static_cast<float>(i + 1);
        const std::vector<float> p = zerevo_test::program({.duration = 1e6f, .iterations = -1}, {t});
        zerevoPlay(zerevoCreate(p.data(), static_cast<uint32_t>(p.size()), strings, 1));
    }
    for (auto _ : state) zerevoTick(16, 16);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.counters["writes/tick"] = static_cast<double>(writes) / static_cast<double>(state.iterations() + 1);
    zerevoReset();
    zerevoSetHost(nullptr);
}
BENCHMARK(BM_TickPlaying)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
