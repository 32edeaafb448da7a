// Virtual lists and the UI dump: a script handing 1,000,000 keys to vlistSetKeys against a bare
// native row converting the same strings; 10,000 scroll positions over 1,000,000 rows of 40 px in
// an 800 px view, reported as a platform host would, with the runtime's handlers and a script that
// recycles its row nodes (and, for comparison, the model alone); and the JSON dump of 10,000
// displayed nodes (and, for comparison, the core's paint records of the same nodes alone).
#include <uiruntime/tree.h>
#include <uiruntime/ui.h>
#include <uiruntime/vlists.h>

#include <uicore/lists.h>
#include <uicore/passes.h>
#include <uicore/paint.h>
#include <uicore/ui.h>

#include <runtime/host_queue.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lookups_walk.h"
#include "tree_world.h"

namespace {

/// The conversion vlistSetKeys makes, into nothing.
JSValueRef bareKeys(const jsb::Args& a) {
    std::vector<std::string> keys;
    std::vector<const char*> pointers;
    readKeys(a.ctx, a[1], "bare", keys, pointers);
    benchmark::DoNotOptimize(pointers.data());
    return nullptr;
}

const jsb::Entry kBareRows[] = {{"vlistSetKeys", 3, jsb::trampoline<bareKeys>, nullptr}};

void ensureWorld() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    uitest::installTree();
    uitest::quietHostUi();
    HostUI& ui = rttest::fakeHost().ui;
    ui.removeNode = [](void*, void*) {};
    ui.vlistScroll = [](void*, float, bool) {};
    uitest::installRows("B", kBareRows);
    rttest::evalString(
        "var keys = []; for (var i = 0; i < 1000000; ++i) keys.push('row-' + i);"
        "var list = T.create('vlist'); T.vlistInit(list.id);"
        // Rows are built once per key slot and recycled: an unmounted node is mounted again.
        "var spare = [], nodes = {};"
        "T.setEmitter(function (id, kind, out, inn) { if (kind !== 23) return;"
        "  out.forEach(function (k) { spare.push(nodes[k]); delete nodes[k]; });"
        "  inn.forEach(function (k) { var n = spare.pop(); if (!n) { n = T.create('box');"
        "    T.setStyle(n.id, 'height', 40); } nodes[k] = n; T.vlistMount(id, k, n.id); }); });"
        // Once each before timing: the keys' texts are flattened and the model holds them.
        "B.vlistSetKeys(list.id, keys); T.vlistSetKeys(list.id, keys); 0");
}

void BM_SetKeysMillion(benchmark::State& state) {
    ensureWorld();
    for (auto _ : state) {
        HostEntry entry;
        rttest::evalString("T.vlistSetKeys(list.id, keys); 0");
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SetKeysMillion)->Unit(benchmark::kMillisecond);

void BM_BareKeysMillion(benchmark::State& state) {
    ensureWorld();
    for (auto _ : state) {
        HostEntry entry;
        rttest::evalString("B.vlistSetKeys(list.id, keys); 0");
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_BareKeysMillion)->Unit(benchmark::kMillisecond);

/// A list of 1,000,000 rows of 40 px laid out 800 px tall; the positions step down the list by
/// 97 px, a fast fling reported at 60 Hz (about 5,800 px/s): 2.4 rows leave and 2.4 rows are
/// mounted per position, and every row of the view changes within nine positions.
void BM_Scroll10000(benchmark::State& state) {
    ensureWorld();
    void* list = nullptr;
    {
        HostEntry entry;
        const double id = std::stod(rttest::evalString(
            "var big = T.create('vlist'); T.vlistInit(big.id); T.setStyle(big.id, 'width', 400);"
            "T.setStyle(big.id, 'height', 800); big.id"));
        list = treePtr(id);
        std::vector<std::string> keys;
        std::vector<const char*> pointers;
        keys.reserve(1000000);
        for (int i = 0; i < 1000000; ++i) keys.push_back("k" + std::to_string(i));
        for (const std::string& k : keys) pointers.push_back(k.c_str());
        const std::vector<float> heights(keys.size(), 40.0f);
        uicore::vlistSetKeys(list, pointers.data(), heights.data(), static_cast<int>(pointers.size()));
        uicore::calculate(list, 400, 800);
        uicore::vlistUpdateLayout(list);
    }
    // Arg 1: the model alone, with no handler to tell.
    if (state.range(0) == 1) uicore::setVListHandlers(nullptr, nullptr, nullptr);
    float y = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            HostEntry entry;
            uicore::vlistOnScroll(list, y);
            y += 97;
            if (y > 39000000) y = 0;
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    vlistInstallHandlers();
    {
        HostEntry entry;
        treeDestroy(list);
    }
}
BENCHMARK(BM_Scroll10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// A screen of 100 rows of 99 boxes (10,000 nodes) laid out at 800x600.
void BM_Dump10000(benchmark::State& state) {
    ensureWorld();
    void* screen = nullptr;
    {
        HostEntry entry;
        const double id = std::stod(rttest::evalString(
            "var screen = T.create('screen'), held = [screen];"
            "for (var r = 0; r < 100; ++r) { var row = T.create('row'); held.push(row); T.insert(screen.id, row.id, r);"
            "  for (var c = 0; c < 99; ++c) { var b = T.create('box'); held.push(b); T.insert(row.id, b.id, c);"
            "    T.setString(b.id, 'name', 'box ' + r + '.' + c); T.setStyle(b.id, 'width', 8); } }"
            "screen.id"));
        screen = treePtr(id);
        uicore::calculate(screen, 800, 600);
    }
    size_t bytes = 0;
    if (state.range(0) == 0) {
        // The dump's buffer keeps its capacity from call to call: one call before timing grows it.
        lookups::debugDumpOf({{"screen", screen}});
        for (auto _ : state) bytes = std::char_traits<char>::length(lookups::debugDumpOf({{"screen", screen}}));
    } else {
        // The core's paint records alone, for the same nodes in the same order.
        std::vector<void*> nodes;
        uicore::forEachNode(
            screen, [](const void* n, void* out) { static_cast<std::vector<void*>*>(out)->push_back(const_cast<void*>(n)); },
            &nodes);
        for (auto _ : state) {
            bytes = 0;
            for (void* n : nodes) bytes += std::char_traits<char>::length(uicore::cuiPaintJson(n));
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    {
        HostEntry entry;
        treeDestroy(screen);
    }
}
BENCHMARK(BM_Dump10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
