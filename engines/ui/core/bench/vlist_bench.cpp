// Virtual lists over 1,000,000 rows of 40 px: scroll reports (an 800 px viewport, callbacks that
// do nothing) against two bisections of the same offsets per position, and prepending 100 keys
// against moving the offsets by memmove. The key index is the risk of the second: positions are
// renumbered in place, no key is hashed again.
#include <uicore/engine.h>
#include <uicore/lists.h>
#include <uicore/ui.h>
#include <uicore/vlist.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace uicore;

constexpr int kRows = 1000000;
// Rows of 40 in a viewport of 800 put 20 full rows on screen, or 21 partly visible ones when the
// offset falls inside a row.
constexpr float kRow = 40, kViewport = 800;

void sync_nothing(int, const void*, const char**, int, const char**, int) {}
void adjust_nothing(int, const void*, float) {}
void edge_nothing(int, const void*, bool) {}

// Makes a fresh list on each call, which the caller releases with freeNode. Keys and heights go in
// before the size is set and the layout update runs.
const void* big_list() {
    const void* list = createNodeRoot(0);
    setVListHandlers(sync_nothing, adjust_nothing, edge_nothing);
    vlistInit(list, false, 0, 100, 100);
    // Sized up front so the strings never move: p holds their c_str() pointers, which a
    // reallocation could leave dangling.
    std::vector<std::string> keys(kRows);
    std::vector<const char*> p(kRows);
    for (int k = 0; k < kRows; ++k) {
        keys[k] = "k" + std::to_string(k);
        p[k] = keys[k].c_str();
    }
    const std::vector<float> heights(kRows, kRow);
    vlistSetKeys(list, p.data(), heights.data(), kRows);
    Ctx c = engine::ctx();
    NodeData* n = c.nodes.get(handle::from_ptr(list));
    // The size is written into the record by hand, since no layout pass runs here to produce it.
    n->laid_size[0] = 300;
    n->laid_size[1] = kViewport;
    vlistUpdateLayout(list);
    return list;
}

std::vector<float> positions() {
    std::mt19937 rng(7);
    // The upper bound of 39,999,200 keeps y + kViewport within the content. The fixed seed gives
    // both scroll benchmarks the same positions.
    std::uniform_real_distribution<float> d(0, kRows * kRow - kViewport);
    std::vector<float> out(10000);
    for (float& y : out) y = d(rng);
    return out;
}

void BM_ScrollReports(benchmark::State& state) {
    const void* list = big_list();
    const std::vector<float> ys = positions();
    for (auto _ : state)
        for (float y : ys) vlistOnScroll(list, y);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ys.size()));
    freeNode(list);
}
BENCHMARK(BM_ScrollReports)->Unit(benchmark::kMillisecond);

void BM_TwoBisections(benchmark::State& state) {
    std::vector<float> offsets(kRows + 1);
    // The sums stay exact in float: up to 40,000,000 the spacing of floats is at most 4, and each
    // offset is a multiple of 40.
    for (int k = 0; k < kRows; ++k) offsets[k + 1] = offsets[k] + kRow;
    const std::vector<float> ys = positions();
    for (auto _ : state)
        for (float y : ys) {
            // Searches the row ends for the first visible row, then the row starts for the one
            // past the last. For y = 100 the first end above it is 120, row 2; the first start
            // above 900 is 920, row 23, so rows 2 to 22 show.
            benchmark::DoNotOptimize(std::upper_bound(offsets.begin() + 1, offsets.end(), y));
            benchmark::DoNotOptimize(std::upper_bound(offsets.begin(), offsets.end() - 1, y + kViewport));
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ys.size()));
}
BENCHMARK(BM_TwoBisections)->Unit(benchmark::kMillisecond);

void BM_Prepend100(benchmark::State& state) {
    const void* list = big_list();
    uint64_t round = 0;
    std::vector<std::string> keys(100);
    std::vector<const char*> p(100);
    const std::vector<float> heights(100, kRow);
    for (auto _ : state) {
        ++round;
        for (int k = 0; k < 100; ++k) {
            // The round number keeps each key new to the list, as in "p3_0". Building these texts
            // is part of the timed work, and the list grows by 100 rows per iteration.
            keys[k] = "p" + std::to_string(round) + "_" + std::to_string(k);
            p[k] = keys[k].c_str();
        }
        vlistInsertKeys(list, 0, p.data(), heights.data(), 100);
    }
    freeNode(list);
}
BENCHMARK(BM_Prepend100)->Unit(benchmark::kMicrosecond);

void BM_MemmoveOffsets(benchmark::State& state) {
    // The 100 spare entries take the shifted tail. Source and destination overlap, which memmove
    // allows and memcpy does not.
    std::vector<float> offsets(kRows + 1 + 100);
    for (auto _ : state) {
        std::memmove(offsets.data() + 100, offsets.data(), (kRows + 1) * sizeof(float));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemmoveOffsets)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
