// Script -> native call cost through a jsb trampoline against a bare engine callback, and value
// tree conversion against the engine's own JSON.
#include <runtime/jsb.h>
#include <runtime/values.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

JSValueRef noopBody(const jsb::Args&) { return nullptr; }

JSValueRef bareNoop(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    return JSValueMakeUndefined(ctx);
}

void ensureRuntime() {
    if (global_ctx) return;
    jsb::initRuntime();
    static const jsb::Entry rows[] = {{"viaTrampoline", 0, jsb::trampoline<noopBody>, nullptr}};
    JSValueRef o = jsb::newObject();
    jsb::install(o, rows);
    jsb::set(jsb::globalObject(), "t", o);
    jsb::unprotect(o);
    JSStringRef name = JSStringCreateWithUTF8CString("bare");
    JSObjectRef bare = JSObjectMakeFunctionWithCallback(global_ctx, name, bareNoop);
    JSObjectSetProperty(global_ctx, JSContextGetGlobalObject(global_ctx), name, bare, 0, nullptr);
    JSStringRelease(name);
}

void runLoop(benchmark::State& state, const char* call) {
    ensureRuntime();
    std::string text = std::string("(function(){for(var i=0;i<10000000;i++)") + call + ";})()";
    for (auto _ : state) {
        JSValueRef r = jsb::eval(global_ctx, text.c_str(), text.size(), "bench.js");
        jsb::unprotect(r);
    }
    state.SetItemsProcessed(state.iterations() * 10000000);
}

void BM_CallTrampoline(benchmark::State& state) { runLoop(state, "t.viaTrampoline()"); }
void BM_CallBareCallback(benchmark::State& state) { runLoop(state, "bare()"); }
BENCHMARK(BM_CallTrampoline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CallBareCallback)->Unit(benchmark::kMillisecond)->Iterations(3);

const char* kTreeScript =
    "(function(){var a=[];for(var i=0;i<10000;i++)a.push({id:i,name:'item'+i,pos:[i,i*0.5,-i],on:i%2==0});"
    "return a;})()";

void BM_ReadTree(benchmark::State& state) {
    ensureRuntime();
    JSValueRef tree = jsb::eval(global_ctx, kTreeScript, strlen(kTreeScript), "bench.js");
    for (auto _ : state) {
        NuValue out;
        std::string error;
        benchmark::DoNotOptimize(readValue(tree, out, error));
    }
    jsb::unprotect(tree);
}

// The same read from inside a native call, as bindings do it (the engine's lock is already held).
JSValueRef readBody(const jsb::Args& a) {
    NuValue out;
    std::string error;
    benchmark::DoNotOptimize(readValue(a[0], out, error));
    return nullptr;
}

void BM_ReadTreeInBinding(benchmark::State& state) {
    ensureRuntime();
    static const jsb::Entry rows[] = {{"read", 1, jsb::trampoline<readBody>, nullptr}};
    jsb::install(jsb::globalObject(), rows);
    JSValueRef tree = jsb::eval(global_ctx, kTreeScript, strlen(kTreeScript), "bench.js");
    jsb::set(jsb::globalObject(), "tree", tree);
    const char* call = "read(tree)";
    for (auto _ : state) {
        JSValueRef r = jsb::eval(global_ctx, call, strlen(call), "bench.js");
        jsb::unprotect(r);
    }
    jsb::unprotect(tree);
}

void BM_JsonStringifyTree(benchmark::State& state) {
    ensureRuntime();
    JSValueRef tree = jsb::eval(global_ctx, kTreeScript, strlen(kTreeScript), "bench.js");
    for (auto _ : state) {
        JSStringRef s = JSValueCreateJSONString(global_ctx, tree, 0, nullptr);
        benchmark::DoNotOptimize(s);
        JSStringRelease(s);
    }
    jsb::unprotect(tree);
}

void BM_MakeTree(benchmark::State& state) {
    ensureRuntime();
    JSValueRef tree = jsb::eval(global_ctx, kTreeScript, strlen(kTreeScript), "bench.js");
    NuValue value;
    std::string error;
    readValue(tree, value, error);
    jsb::unprotect(tree);
    for (auto _ : state) {
        JSValueRef v = toJS(global_ctx, value);
        jsb::unprotect(v);
    }
}

void BM_JsonParseTree(benchmark::State& state) {
    ensureRuntime();
    JSValueRef tree = jsb::eval(global_ctx, kTreeScript, strlen(kTreeScript), "bench.js");
    JSStringRef text = JSValueCreateJSONString(global_ctx, tree, 0, nullptr);
    jsb::unprotect(tree);
    for (auto _ : state) {
        JSValueRef v = JSValueMakeFromJSONString(global_ctx, text);
        benchmark::DoNotOptimize(v);
    }
    JSStringRelease(text);
}

BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTreeInBinding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonStringifyTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
