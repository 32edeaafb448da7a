// rasterize through the script object against ac_interpret of the same 100,000-op stream (the
// goal: within 1.2×). The script call adds the argument conversions, the surface bookkeeping and
// the copy of the list kept per surface.
#include <canvas/ac.h>
#include <canvas/canvas_script.h>

#include <runtime/jsb.h>

#include <benchmark/benchmark.h>

#include <string>

#include "bench_stream.h"
#include "world_fixture.h"

namespace {

using canvasbench::kOps;
using canvasbench::kStrings;
using canvasbench::stream;

/// The script function that rasterizes the stream into one surface, in a built world.
JSValueRef rasterizeFunction() {
    static JSValueRef fn = [] {
        rttest::ensureWorld();
        canvasRegisterKind();
        JSValueRef object = vuvoziCanvasHandler();
        jsb::set(jsb::globalObject(), "_vuvoziCanvas", object);
        jsb::unprotect(object);
        JSValueRef floats = jsb::typedArrayCopy("Float32Array", stream().data(), stream().size() * sizeof(float));
        jsb::set(jsb::globalObject(), "stream", floats);
        jsb::unprotect(floats);
        std::string strings = "var strings = [";
        for (const char* s : kStrings) strings += std::string("'") + s + "',";
        rttest::evalString(strings + "];");
        return rttest::eval(
            "var surface = _vuvoziCanvas.rasterize(0, 300, 200, 2, stream, stream.length, strings);"
            "(function () { return _vuvoziCanvas.rasterize(surface.id, 300, 200, 2, stream, stream.length, strings); })");
    }();
    return fn;
}

}  // namespace

static void BM_RasterizeScript(benchmark::State& state) {
    JSValueRef fn = rasterizeFunction();
    for (auto _ : state) jsb::unprotect(jsb::callIn(global_ctx, fn, nullptr, 0, nullptr));
    state.SetItemsProcessed(state.iterations() * kOps);
}
BENCHMARK(BM_RasterizeScript)->Unit(benchmark::kMillisecond);

static void BM_AcInterpret(benchmark::State& state) {
    ac_context* ctx = ac_context_create();
    ac_drawlist list{};
    const std::vector<float>& s = stream();
    for (auto _ : state)
        benchmark::DoNotOptimize(ac_interpret(ctx, s.data(), static_cast<int32_t>(s.size()), kStrings, 4, 2, &list));
    ac_context_destroy(ctx);
    state.SetItemsProcessed(state.iterations() * kOps);
}
BENCHMARK(BM_AcInterpret)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
