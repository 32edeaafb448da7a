// Building a UI from a script: 5,000 nodes made, inserted and styled twice each through
// `_vuvoziTree` (20,000 row calls) and the root laid out once at 800x600, against the same 20,000
// calls of a native row that does nothing with the same arguments. The host's UI table does
// nothing, as the windowless host's.
#include <uiruntime/bind_tree.h>
#include <uiruntime/tree.h>
#include <uiruntime/ui.h>

#include <uicore/passes.h>
#include <uicore/ui.h>

#include <runtime/host_queue.h>
#include <runtime/owned.h>

#include <benchmark/benchmark.h>

#include <string>

#include "tree_world.h"

namespace {

JSValueRef nop(const jsb::Args&) { return nullptr; }

const jsb::Entry kBareRows[] = {
    {"create", 2, jsb::trampoline<nop>, nullptr},
    {"insert", 3, jsb::trampoline<nop>, nullptr},
    {"setStyle", 3, jsb::trampoline<nop>, nullptr},
};

void ensureWorld() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    uitest::installTree();
    uitest::quietHostUi();
    uitest::installRows("B", kBareRows);
    // The same script drives both objects: a bare create answers undefined, so ids fall back to i.
    rttest::evalString(
        "function build(o, n) { var root = o.create('column'), rootId = root ? root.id : 0, keep = [root];"
        "  for (var i = 0; i < n; ++i) { var h = o.create('box'); keep.push(h); var id = h ? h.id : i;"
        "    o.insert(rootId, id, i); o.setStyle(id, 'width', 10); o.setStyle(id, 'height', '20px'); }"
        "  return keep; }");
}

void runBuild(benchmark::State& state, const char* object) {
    ensureWorld();
    const std::string build = std::string("var kept = build(") + object + ", 5000); 0";
    for (auto _ : state) {
        {
            HostEntry entry;
            rttest::evalString(build);
            const double root = std::stod(rttest::evalString("kept[0] ? kept[0].id : 0"));
            if (void* node = treePtr(root)) uicore::calculate(node, 800, 600);
        }
        state.PauseTiming();
        {
            HostEntry entry;
            rttest::evalString("if (kept[0]) T.destroy(kept[0].id); kept = null; 0");
        }
        // Each repetition starts from the world the first one saw: the last tree's handles collected
        // and their records drained (as the collector and the host's frames do in a running app).
        // Without it the records of every earlier repetition pile up and each one builds on fresh
        // memory.
        rttest::collectGarbage();
        ownedDrain();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 20000);
}

void BM_TreeBuild5000(benchmark::State& state) { runBuild(state, "T"); }
BENCHMARK(BM_TreeBuild5000)->Unit(benchmark::kMillisecond);

void BM_BareRows20000(benchmark::State& state) { runBuild(state, "B"); }
BENCHMARK(BM_BareRows20000)->Unit(benchmark::kMillisecond);

/// The UI core's share: the same nodes, values and layout made by C calls alone (no script, no
/// tree records, no host queue).
void BM_CoreCalls5000(benchmark::State& state) {
    ensureWorld();
    for (auto _ : state) {
        const void* root = uicore::createNodeRoot(1);
        for (int i = 0; i < 5000; ++i) {
            const void* n = uicore::createNodeRoot(1);
            uicore::adoptNode(root, n, i);
            uicore::setFloatExt(256, n, "width", 10);
            uicore::setStringExt(256, n, "height", "20px");
        }
        uicore::calculate(root, 800, 600);
        state.PauseTiming();
        uicore::freeNode(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_CoreCalls5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
