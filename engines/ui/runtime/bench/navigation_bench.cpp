// Navigation and widgets from a script world: a push and its pop between two screens of 2,000
// nodes each with a two-track cross-fade of 64 ms, run frame by frame (16 ms) until each run ends,
// and widgetsReconcile over 1,000 mounted widgets in 50 hosts (25 under the app layer, 25 under the
// presented screen) when nothing changed. The host's UI table does nothing, as the windowless
// host's.
#include <uiruntime/tree.h>
#include <uiruntime/ui.h>

#include <runtime/host_queue.h>

#include <benchmark/benchmark.h>

#include <string>

#include "transitions.h"
#include "tree_world.h"

namespace {

void quietHost() {
    uitest::quietHostUi();
    HostUI& ui = rttest::fakeHost().ui;
    ui.removeNode = [](void*, void*) {};
    ui.openView = [](uint8_t, void*, int32_t, const char*, const char*, bool) {};
    ui.dropView = [](uint8_t, void*, int32_t) {};
    ui.closeView = [] {};
    ui.layerOpen = [](void*, bool) {};
    ui.layerClose = [](void*) {};
    ui.setFlags = [](void*, uint32_t) {};
}

void ensureWorld() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    uitest::installTree();
    quietHost();
    tweenInit();
    onResize(800, 600);
    HostEntry entry;
    rttest::evalString(
        "var kept = [];"
        "function mk(type, parent) { var h = T.create(type); kept.push(h);"
        "  if (parent) T.insert(parent, h.id, 1e9); return h.id; }"
        // A screen of n nodes: rows of ten boxes.
        "function screenOf(n) { var s = mk('screen'), row = 0;"
        "  for (var i = 1; i < n; ++i) { if ((i - 1) % 11 === 0) { row = mk('row', s); continue; }"
        "    T.setStyle(mk('box', row), 'width', 10); } return s; }"
        "function prog(tracks) { var p = [1, 0, 64, 0, 1, 0, 1, tracks.length, 0, 0];"
        "  tracks.forEach(function (t) { p.push(0, t[0], 0, 0, 1, 0, 64, 0, 2, -1,"
        "    0, 0, 0, 0, 0, 0, 1, t[1], 1, 0, 0, 0, 0, 0, 1, t[2]); }); return new Float32Array(p); }"
        "var fade = T.defineTransition(prog([[0, 0, 1], [1, 1, 0]]), ['opacity'], [0, 1], 1);"
        "var home = screenOf(2000), page = screenOf(2000);"
        "T.routerOpen(0, home); 0");
}

/// Widgets: 25 hosts under the app layer (the layer and 24 screens in it), 25 under home; made
/// after the push and pop benchmark, whose frames then reconcile no widget.
void ensureWidgets() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    HostEntry entry;
    rttest::evalString(
        "var app = mk('layer'); T.setLayer(255, 0, app);"
        "function hosts(root) { var out = [root]; for (var i = 1; i < 25; ++i) out.push(mk('screen', root));"
        "  return out; }"
        "hosts(app).concat(hosts(home)).forEach(function (h) { for (var i = 0; i < 20; ++i) T.insert(h, mk('widget')); });"
        "0");
}

int64_t g_now = 0;

/// One frame as the runtime's tick runs it.
void frame() {
    HostEntry entry;
    transitionFrameBegin();
    g_now += 16;
    tweenTick(g_now);
    transitionTick();
    rttest::drainAll();
    widgetsReconcile();
    tweenFrameEnd();
}

void settle() {
    for (int i = 0; i < 64 && transitionCount() > 0; ++i) frame();
}

void BM_PushPopPair(benchmark::State& state) {
    ensureWorld();
    for (auto _ : state) {
        {
            HostEntry entry;
            rttest::evalString("T.routerPush(0, page, '', '', fade, fade); 0");
        }
        settle();
        {
            HostEntry entry;
            rttest::evalString("T.routerPop(-1); 0");
        }
        settle();
        frame();
    }
}
BENCHMARK(BM_PushPopPair)->Unit(benchmark::kMicrosecond);

void BM_ReconcileUnchanged(benchmark::State& state) {
    ensureWorld();
    ensureWidgets();
    frame();
    for (auto _ : state) {
        HostEntry entry;
        widgetsReconcile();
    }
    state.counters["widgets"] = 1000;
}
BENCHMARK(BM_ReconcileUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
