// The scene core's hot paths: a generated row against a bare native function, moving a large
// tree and reading its leaves, hiding a large subtree.
#include <gl/cscene.h>
#include <gl/script.h>

#include <runtime/jsb.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "module.h"

namespace {

volatile double g_sink;

/// What a row must do at least: convert an id and three numbers.
JSValueRef bareFour(const jsb::Args& args) {
    g_sink = jsb::toUint32(args.ctx, args[0]) + static_cast<float>(jsb::toNumber(args.ctx, args[1])) +
             static_cast<float>(jsb::toNumber(args.ctx, args[2])) + static_cast<float>(jsb::toNumber(args.ctx, args[3]));
    return jsb::jsc::g_undefined;
}

void ensureWorld() {
    if (global_ctx) return;
    jsb::initRuntime();
    JSValueRef object = vuvoziGLHandler();
    jsb::set(jsb::globalObject(), "_vuvozi", object);
    jsb::unprotect(object);
    const jsb::Entry bare[] = {{"bare", 4, jsb::trampoline<bareFour>, nullptr}};
    jsb::install(jsb::globalObject(), bare);
    gl::createEngineRecords();
}

JSValueRef compile(const char* text) {
    return jsb::eval(global_ctx, text, std::char_traits<char>::length(text), "bench.js");
}

void runLoop(benchmark::State& state, const char* text) {
    ensureWorld();
    JSValueRef fn = compile(text);
    JSValueRef arg = JSValueMakeNumber(global_ctx, createEntity());
    constexpr int kCalls = 1000000;
    for (auto _ : state) jsb::unprotect(jsb::callIn(global_ctx, fn, jsb::jsc::g_undefined, 1, &arg));
    state.SetItemsProcessed(state.iterations() * kCalls);
    jsb::unprotect(fn);
}

/// 1,000,000 `_vuvozi.setPosition` calls from a script; items are calls.
void BM_SetPositionRow(benchmark::State& state) {
    runLoop(state, "(function (id) { const v = _vuvozi; for (let i = 0; i < 1000000; i++) v.setPosition(id, i, 1, 2); })");
}
BENCHMARK(BM_SetPositionRow)->Unit(benchmark::kMillisecond);

/// The same loop against a bare native function converting four numbers.
void BM_BareNativeFour(benchmark::State& state) {
    runLoop(state, "(function (id) { const f = bare; for (let i = 0; i < 1000000; i++) f(id, i, 1, 2); })");
}
BENCHMARK(BM_BareNativeFour)->Unit(benchmark::kMillisecond);

/// Moves the root of a tree (a root with `range` leaves under 100 branches) and reads every
/// leaf's world position; items are entities.
void BM_MoveRootReadLeaves(benchmark::State& state) {
    ensureWorld();
    const int count = static_cast<int>(state.range(0));
    const uint32_t root = createEntity();
    std::vector<uint32_t> leaves;
    std::vector<uint32_t> branches;
    for (int i = 0; i < 100; ++i) {
        branches.push_back(createEntity());
        setParent(branches.back(), root, false);
    }
    for (int i = 0; i < count - 101; ++i) {
        leaves.push_back(createEntity());
        setPosition(leaves.back(), float(i), 0, 0);
        setParent(leaves.back(), branches[i % 100], false);
    }
    float x = 0, out[3];
    for (auto _ : state) {
        setPosition(root, x += 1.0f, 0, 0);
        for (uint32_t leaf : leaves) getWorldPosition(leaf, out);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(state.iterations() * count);
    destroyEntity(root);
}
BENCHMARK(BM_MoveRootReadLeaves)->Arg(10000);

/// Hides and shows a root with `range` descendants; items are entities per hide.
void BM_HideRoot(benchmark::State& state) {
    ensureWorld();
    const int count = static_cast<int>(state.range(0));
    const uint32_t s = createScene();
    const uint32_t root = createEntity();
    std::vector<uint32_t> parents{root};
    for (int i = 0; i < count; ++i) {
        const uint32_t e = createEntity();
        setParent(e, parents[static_cast<size_t>(i) / 8], false);
        parents.push_back(e);
    }
    addEntityToScene(s, root);
    bool hidden = false;
    for (auto _ : state) setVisible(root, hidden = !hidden);
    state.SetItemsProcessed(state.iterations() * count);
    destroyEntity(root);
}
BENCHMARK(BM_HideRoot)->Arg(50000);

}  // namespace

BENCHMARK_MAIN();
