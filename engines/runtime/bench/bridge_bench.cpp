// The script bridge's hot paths: draining queued calls into scripts and a tick full of due timers.
#include <runtime/dispatch.h>
#include <runtime/jsb.h>
#include <runtime/timers.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void ensureRuntime() {
    if (!global_ctx) jsb::initRuntime();
}

JSValueRef evalFunction(const char* text) {
    ensureRuntime();
    return jsb::eval(global_ctx, text, std::char_traits<char>::length(text), "bench.js");
}

/// Queued calls with two integer arguments, posted then drained; items are tasks.
void BM_DrainQueuedCalls(benchmark::State& state) {
    JSValueRef slot = evalFunction("(function (a, b) { return a + b; })");
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) dispatchBorrowedCall(&slot, {NuValue(i), NuValue(batch - i)});
        executeJobs(global_ctx);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    jsb::unprotect(slot);
}
BENCHMARK(BM_DrainQueuedCalls)->Arg(1000)->Arg(10000);

/// One tick with every interval due; items are timers.
void BM_TickAllIntervalsDue(benchmark::State& state) {
    JSValueRef fn = evalFunction("(function () {})");
    TimerManager timers;
    global_timer_mgr = &timers;
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) timers.setInterval(fn, 16);
    int64_t now = 1000;
    timers.runTick(now);
    for (auto _ : state) {
        now += 16;
        timers.runTick(now);
    }
    state.SetItemsProcessed(state.iterations() * count);
    timers.clearAll();
    global_timer_mgr = nullptr;
    jsb::unprotect(fn);
}
BENCHMARK(BM_TickAllIntervalsDue)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
