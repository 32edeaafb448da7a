// Building a UI from a script: N nodes made, inserted and styled twice each through `_vuvoziTree`
// (4N row calls) and the root laid out once at 1280x720, against the same calls of a native row
// that does nothing with the same arguments; the first build of a fresh process beside the builds
// after it; and the cost per node as the tree grows. The host's UI table does nothing, as the
// windowless host's.
#include <uiruntime/bind_tree.h>
#include <uiruntime/tree.h>
#include <uiruntime/ui.h>

#include <uicore/passes.h>
#include <uicore/ui.h>

#include <runtime/host_queue.h>
#include <runtime/owned.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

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
        "  return keep; }"
        // The same nodes in rows of 1,000 under the root column: a child's position stays within
        // the 16-bit positions insert takes at any size.
        "function buildRows(o, n) { var root = o.create('column'), keep = [root], row = null, at = 0;"
        "  for (var i = 0; i < n; ++i) {"
        "    if (i % 1000 == 0) { row = o.create('box'); keep.push(row); o.insert(root.id, row.id, i / 1000); }"
        "    var h = o.create('box'); keep.push(h);"
        "    o.insert(row.id, h.id, i % 1000); o.setStyle(h.id, 'width', 10); o.setStyle(h.id, 'height', '20px'); }"
        "  return keep; }");
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void buildOnce(const char* object, int nodes, const char* builder = "build") {
    HostEntry entry;
    rttest::evalString(std::string("var kept = ") + builder + "(" + object + ", " + std::to_string(nodes) + "); 0");
    const double root = std::stod(rttest::evalString("kept[0] ? kept[0].id : 0"));
    if (void* node = treePtr(root)) uicore::calculate(node, 1280, 720);
}

// Each build starts from the world the first one saw: the last tree destroyed, its handles collected
// and their records drained (as the collector and the host's frames do in a running app). Without
// it the records of every earlier build pile up and each one builds on fresh memory.
void dropBuild() {
    {
        HostEntry entry;
        rttest::evalString("if (kept[0]) T.destroy(kept[0].id); kept = null; 0");
    }
    rttest::collectGarbage();
    ownedDrain();
}

void runBuild(benchmark::State& state, const char* object, int nodes, const char* builder = "build") {
    ensureWorld();
    for (auto _ : state) {
        buildOnce(object, nodes, builder);
        state.PauseTiming();
        dropBuild();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * nodes);
}

void BM_TreeBuild5000(benchmark::State& state) { runBuild(state, "T", 5000); }
BENCHMARK(BM_TreeBuild5000)->Unit(benchmark::kMillisecond);

void BM_BareRows20000(benchmark::State& state) { runBuild(state, "B", 5000); }
BENCHMARK(BM_BareRows20000)->Unit(benchmark::kMillisecond);

/// N nodes built in rows of 1,000 (items: nodes), after one build of that size not counted: the
/// cost of a process's first touch of the memory is BM_FirstBuild5000's.
void BM_TreeBuild(benchmark::State& state) {
    ensureWorld();
    buildOnce("T", int(state.range(0)), "buildRows");
    dropBuild();
    runBuild(state, "T", int(state.range(0)), "buildRows");
}
BENCHMARK(BM_TreeBuild)->Arg(10000)->Arg(50000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

/// Run alone in a fresh process: the CPU time of the process's first build of 5,000 nodes
/// (`first_ms`) and the median of the builds after it (`repeat_ms`).
void BM_FirstBuild5000(benchmark::State& state) {
    ensureWorld();
    std::vector<double> repeats;
    double first = 0;
    for (auto _ : state) {
        for (int i = 0; i < 6; ++i) {
            const double start = cpuMs();
            buildOnce("T", 5000);
            const double spent = cpuMs() - start;
            if (i == 0) first = spent;
            else repeats.push_back(spent);
            dropBuild();
        }
    }
    std::sort(repeats.begin(), repeats.end());
    state.counters["first_ms"] = first;
    state.counters["repeat_ms"] = repeats[repeats.size() / 2];
}
BENCHMARK(BM_FirstBuild5000)->Iterations(1)->Unit(benchmark::kMillisecond);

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
