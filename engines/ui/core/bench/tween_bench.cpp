// A colour tween's frame: one kind 2 cuiTweenWrite per node for 1,000 nodes, against setFloatExt of
// one number on the same nodes (the cheapest styled write).
#include <uicore/tween.h>
#include <uicore/ui.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace uicore;

// Builds the 1,000 children of one root on the first call and keeps them, so both benchmarks write
// to the same nodes and creation stays outside the timed loops.
const std::vector<const void*>& nodes() {
    static const std::vector<const void*> list = [] {
        std::vector<const void*> out;
        const void* root = createNodeRoot(0);
        for (int k = 0; k < 1000; ++k) out.push_back(createNode(root, 65535, 0));
        return out;
    }();
    return list;
}

void BM_TweenWriteColour(benchmark::State& state) {
    const auto& list = nodes();
    float t = 0;
    for (auto _ : state) {
        // Steps by 0.01 and restarts at 0 once it reaches 1, so each frame writes a value
        // different from the one before. At 0.25 the lanes are 0.25, 0.5, 0.75 and 1. Rounding can
        // carry t past 1 by up to about a step.
        t = t >= 1 ? 0 : t + 0.01f;
        const float lanes[4] = {t, 0.5f, 1 - t, 1};
        for (const void* n : list) cuiTweenWrite(n, "backgroundColor", 2, nullptr, lanes, 4, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_TweenWriteColour)->Unit(benchmark::kMicrosecond);

void BM_SetFloatExt(benchmark::State& state) {
    const auto& list = nodes();
    float t = 0;
    for (auto _ : state) {
        t = t >= 1 ? 0 : t + 0.01f;
        for (const void* n : list) setFloatExt(256, n, "opacity", t);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_SetFloatExt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
