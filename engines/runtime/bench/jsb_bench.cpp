// Script -> native call cost through a jsb trampoline against a bare engine callback, and value
// tree conversion against the engine's own JSON.
#include <runtime/jsb.h>
#include <runtime/values.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// Times script-to-native calls and value conversions, with Google Benchmark running the BM_
// functions. Each of them passes through ensureRuntime, which makes the shared context on first
// use. The call benchmarks evaluate a script that holds its own loop, so one benchmark iteration
// covers a whole loop of calls. The tree benchmarks convert one prepared array per iteration,
// mostly straight from C++. They all share global_ctx and its global object, so functions and
// values put there by one benchmark are still there for the next. Values obtained from jsb::eval
// are handed back with jsb::unprotect.
JSValueRef noopBody(const jsb::Args&) { return nullptr; }

JSValueRef bareNoop(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    return JSValueMakeUndefined(ctx);
}

// The test on global_ctx makes the setup run once per process. The names t and bare are installed
// only on that first pass, so a context made elsewhere beforehand would lack them and the call
// benchmarks would not find their functions.
void ensureRuntime() {
    if (global_ctx) return;
    jsb::initRuntime();
    static const jsb::Entry rows[] = {{"viaTrampoline", 0, jsb::trampoline<noopBody>, nullptr}};
    JSValueRef o = jsb::newObject();
    jsb::install(o, rows);
    jsb::set(jsb::globalObject(), "t", o);
    // The global property t keeps the object reachable from here on, so the local protection can
    // go.
    jsb::unprotect(o);
    JSStringRef name = JSStringCreateWithUTF8CString("bare");
    JSObjectRef bare = JSObjectMakeFunctionWithCallback(global_ctx, name, bareNoop);
    JSObjectSetProperty(global_ctx, JSContextGetGlobalObject(global_ctx), name, bare, 0, nullptr);
    JSStringRelease(name);
}

// The script text is evaluated again in each iteration, so the time includes one parse and the
// script's own loop overhead. Both call benchmarks carry that cost, which makes their difference
// more telling than either figure alone.
void runLoop(benchmark::State& state, const char* call) {
    ensureRuntime();
    std::string text = std::string("(function(){for(var i=0;i<10000000;i++)") + call + ";})()";
    for (auto _ : state) {
        JSValueRef r = jsb::eval(global_ctx, text.c_str(), text.size(), "bench.js");
        jsb::unprotect(r);
    }
    // The factor has to equal the loop bound written in the script text, or the reported rate is
    // wrong.
    state.SetItemsProcessed(state.iterations() * 10000000);
}

// This call also looks up viaTrampoline on t, a property read that the plain global bare() does
// not make.
void BM_CallTrampoline(benchmark::State& state) { runLoop(state, "t.viaTrampoline()"); }
void BM_CallBareCallback(benchmark::State& state) { runLoop(state, "bare()"); }
// Three iterations are fixed here, which is 30 million calls in each run.
BENCHMARK(BM_CallTrampoline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CallBareCallback)->Unit(benchmark::kMillisecond)->Iterations(3);

// Builds 10000 small objects mixing number, string, array and boolean members; i = 3 gives {id:3,
// name:'item3', pos:[3,1.5,-3], on:false}.
const char* kTreeScript =
    "(function(){var a=[];for(var i=0;i<10000;i++)a.push({id:i,name:'item'+i,pos:[i,i*0.5,-i],on:i%2==0});"
    "return a;})()";

void BM_ReadTree(benchmark::State& state) {
    ensureRuntime();
    JSValueRef tree = jsb::eval(global_ctx, kTreeScript, strlen(kTreeScript), "bench.js");
    for (auto _ : state) {
        // Declared inside the loop so that each read starts from an empty value; building and
        // destroying the result is therefore part of the time.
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
    // The script reaches the tree by this global name. The property outlives the benchmark, so the
    // tree stays reachable even after the unprotect at the end.
    jsb::set(jsb::globalObject(), "tree", tree);
    const char* call = "read(tree)";
    for (auto _ : state) {
        // Each iteration parses and runs a one-call script, a small fixed cost beside reading
        // 10000 objects.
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
    // The native value is prepared once, outside the timed loop, which then covers only toJS and
    // the release of its result.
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
        // The C API returns this value unprotected, so there is nothing to unprotect; the results
        // are left to the garbage collector, whose work may fall inside the timing.
        JSValueRef v = JSValueMakeFromJSONString(global_ctx, text);
        benchmark::DoNotOptimize(v);
    }
    JSStringRelease(text);
}

// One property read in a binding against a bare engine callback doing the same through the C API
// (each call of which takes the engine lock itself); items are calls.
JSValueRef readXBody(const jsb::Args& a) { return jsb::get(a[0], "x"); }

JSValueRef bareReadX(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    // argv[0] may be read only once argc shows that it exists, so the count is tested first.
    if (argc < 1 || !JSValueIsObject(ctx, argv[0])) return JSValueMakeUndefined(ctx);
    JSObjectRef o = JSValueToObject(ctx, argv[0], nullptr);
    // The name string is created and released on every call, and that is part of the cost being
    // compared.
    JSStringRef name = JSStringCreateWithUTF8CString("x");
    JSValueRef v = JSObjectGetProperty(ctx, o, name, nullptr);
    JSStringRelease(name);
    return v;
}

// Used both for the loop bound in the script text and for the item count, which keeps the two in
// step.
constexpr int kCalls = 1000000;

void runCalls(benchmark::State& state, const char* call) {
    ensureRuntime();
    // The benchmark library may enter this function several times while it settles on an iteration
    // count, and two benchmarks share it; the flag keeps the installation to the first entry.
    static bool installed = false;
    if (!installed) {
        installed = true;
        static const jsb::Entry rows[] = {{"readX", 1, jsb::trampoline<readXBody>, nullptr}};
        jsb::install(jsb::globalObject(), rows);
        JSStringRef name = JSStringCreateWithUTF8CString("bareReadX");
        JSObjectRef bare = JSObjectMakeFunctionWithCallback(global_ctx, name, bareReadX);
        JSObjectSetProperty(global_ctx, JSContextGetGlobalObject(global_ctx), name, bare, 0, nullptr);
        JSStringRelease(name);
    }
    // The object is made once per evaluation, ahead of the loop, so its creation is spread over a
    // million calls.
    std::string text = std::string("(function(){var o={x:1,id:7,name:'item',pos:[1,2,3],on:true};for(var i=0;i<") +
                       std::to_string(kCalls) + ";i++)" + call + ";})()";
    for (auto _ : state) {
        JSValueRef r = jsb::eval(global_ctx, text.c_str(), text.size(), "bench.js");
        jsb::unprotect(r);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_BindingReadsOneProperty(benchmark::State& state) { runCalls(state, "readX(o)"); }
void BM_BareReadsOneProperty(benchmark::State& state) { runCalls(state, "bareReadX(o)"); }
BENCHMARK(BM_BindingReadsOneProperty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReadsOneProperty)->Unit(benchmark::kMillisecond);

// A small object read by a binding against JSON.stringify of it, both called from script.
JSValueRef readObjectBody(const jsb::Args& a) {
    NuValue out;
    std::string error;
    benchmark::DoNotOptimize(readValue(a[0], out, error));
    return nullptr;
}

// The same binding turning the object into JSON text through the engine instead.
JSValueRef stringifyObjectBody(const jsb::Args& a) {
    JSStringRef s = JSValueCreateJSONString(a.ctx, a[0], 0, nullptr);
    benchmark::DoNotOptimize(s);
    // JSValueCreateJSONString gives null when serialization throws, hence the test before the
    // release.
    if (s) JSStringRelease(s);
    return nullptr;
}

// Runs a tenth of kCalls, 100000 calls per evaluation, and scales the item count to match.
void runObjectCalls(benchmark::State& state, const char* call) {
    ensureRuntime();
    static const jsb::Entry rows[] = {{"readObject", 1, jsb::trampoline<readObjectBody>, nullptr},
                                      {"stringifyObject", 1, jsb::trampoline<stringifyObjectBody>, nullptr}};
    jsb::install(jsb::globalObject(), rows);
    std::string text = std::string("(function(){var o={id:7,name:'item',pos:[1,2,3],on:true};for(var i=0;i<") +
                       std::to_string(kCalls / 10) + ";i++)" + call + ";})()";
    for (auto _ : state) {
        JSValueRef r = jsb::eval(global_ctx, text.c_str(), text.size(), "bench.js");
        jsb::unprotect(r);
    }
    state.SetItemsProcessed(state.iterations() * kCalls / 10);
}

void BM_ReadSmallObjectInBinding(benchmark::State& state) { runObjectCalls(state, "readObject(o)"); }
void BM_StringifySmallObjectInBinding(benchmark::State& state) { runObjectCalls(state, "stringifyObject(o)"); }
// Calls the engine's built-in directly from script, so neither installed binding takes part.
void BM_JsonStringifySmallObject(benchmark::State& state) { runObjectCalls(state, "JSON.stringify(o)"); }
BENCHMARK(BM_ReadSmallObjectInBinding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringifySmallObjectInBinding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonStringifySmallObject)->Unit(benchmark::kMillisecond);

// The tree benchmarks set no item count; their times are per whole tree of 10000 objects.
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTreeInBinding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonStringifyTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
