// The tween bridge writing tree nodes: zerevoTick over 10,000 playing single-track tweens of
// 10,000 nodes' opacity (through the UI core's tween lanes), and one class flip with a timing
// started while they run. The host's UI table does nothing, as the windowless host's.
#include <uiruntime/tree.h>
#include <uiruntime/tween.h>
#include <uiruntime/ui.h>

#include <uicore/ui.h>
#include <uitween/zerevo.h>

#include <runtime/host_queue.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tree_world.h"

namespace {

constexpr int kNodes = 10000;

struct Scene {
    std::vector<const void*> nodes;
    const void* flip = nullptr;
};

// 10,000 boxes under one column, each with an endless opacity tween playing, and one more box
// whose "on" class flips its opacity over 160 ms.
const Scene& scene() {
    static const Scene s = [] {
        Scene out;
        uitest::installTree();
        uitest::quietHostUi();
        tweenInit();
        HostEntry entry;
        rttest::evalString(
            "var kept = [T.create('column')], ids = [];"
            "for (var i = 0; i < " + std::to_string(kNodes + 1) + "; ++i) {"
            "  var h = T.create('box'); kept.push(h); ids.push(h.id); T.insert(kept[0].id, h.id, i); }"
            "T.mergeStyle(ids[" + std::to_string(kNodes) + "], { opacity: 1, $on: { opacity: 0.5, duration: 160 } }); 0");
        const char* strings[] = {"opacity"};
        for (int i = 0; i <= kNodes; ++i) {
            const double id = std::stod(rttest::evalString("ids[" + std::to_string(i) + "]"));
            const void* node = treePtr(id);
            if (i == kNodes) {
                out.flip = node;
                break;
            }
            out.nodes.push_back(node);
            const std::vector<float> p = {
                1, 0, 1e6f, 0, -1, 0, 1, 1, 0, 0,
                0, static_cast<float>(tweenKeyForNode(node)), 0, 0, 1, 0, 1e6f, 0, 2, -1,
                0, 0, 0, 0, 0, 0, 1, 0,
                1, 0, 0, 0, 0, 0, 1, 1};
            zerevoPlay(zerevoCreate(p.data(), static_cast<uint32_t>(p.size()), strings, 1));
        }
        return out;
    }();
    return s;
}

void BM_TickTreeOpacity(benchmark::State& state) {
    const Scene& s = scene();
    if (zerevoCount() < kNodes) state.SkipWithError("tweens were not created");
    for (auto _ : state) zerevoTick(16, 16);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.nodes.size()));
}
BENCHMARK(BM_TickTreeOpacity)->Arg(kNodes)->Unit(benchmark::kMicrosecond);

// One flip per iteration, on and off in turn, each starting a tween that takes the property over
// from the last; the flips' tweens run out every 1,000 flips, outside the timing.
void BM_ClassFlipWhileRunning(benchmark::State& state) {
    const Scene& s = scene();
    uicore::setNodeClass(s.flip, "on", false);  // as a run before this one may have left it
    zerevoTick(200, 200);
    const int before = zerevoCount();
    uicore::setNodeClass(s.flip, "on", true);
    if (zerevoCount() != before + 1) state.SkipWithError("the flip started no tween");
    bool on = true;
    int flips = 0;
    for (auto _ : state) {
        on = !on;
        uicore::setNodeClass(s.flip, "on", on);
        if (++flips % 1000 == 0) {
            state.PauseTiming();
            zerevoTick(200, 200);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassFlipWhileRunning)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
