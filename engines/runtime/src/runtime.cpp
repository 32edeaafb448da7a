#include <runtime/runtime.h>

#include <runtime/jsb.h>
#include <runtime/log.h>
#include <runtime/values.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"

namespace {

RuntimeHooks g_hooks;
std::vector<NuCallbackData> g_callbacks;
std::vector<void (*)()> g_nextTickTasks;
bool g_sceneOpened = false;
bool g_stepEveryTick = false;

void installCallback(size_t index);

void installContextGlobals() {
    JSValueRef global = jsb::protect(jsb::globalObject());
    JSValueRef console = consoleHandler();
    jsb::set(global, "console", console);
    jsb::unprotect(console);
    jsb::unprotect(global);
    for (size_t i = 0; i < g_callbacks.size(); ++i) installCallback(i);
}

// The body of every registered callback's script function: arguments as passed (whatever the
// declared count), converted shallowly; the result converted back.
JSValueRef callbackBody(const jsb::Args& args, int magic, JSValueRef) {
    const NuCallbackData& cb = g_callbacks[static_cast<size_t>(magic)];
    std::vector<NuValue> values;
    values.reserve(args.count);
    for (size_t i = 0; i < args.count; ++i) {
        if (!cb.deepArgs) {
            values.push_back(fromJS(args.ctx, args[i]));
            continue;
        }
        std::string error;
        if (!readValue(args[i], values.emplace_back(), error))
            return jsb::throwType((cb.path + ": " + error).c_str());
    }
    NuValue result = cb.fn(cb.user, values.size(), values.data());
    return toJS(args.ctx, result);
}

void installCallback(size_t index) {
    const std::string& path = g_callbacks[index].path;
    JSValueRef current = jsb::protect(jsb::globalObject());
    size_t start = 0;
    for (;;) {
        size_t dot = path.find('.', start);
        if (dot == std::string::npos) break;
        std::string segment = path.substr(start, dot - start);
        JSValueRef next = jsb::get(current, segment.c_str());
        if (jsb::jsc::isMarker(next)) {
            jsb::unprotect(jsb::jsc::takePending());
            next = jsb::jsc::g_undefined;
        }
        if (JSValueIsUndefined(global_ctx, next)) {
            next = jsb::newObject();
            jsb::set(current, segment.c_str(), next);
        }
        jsb::unprotect(current);
        current = next;
        start = dot + 1;
    }
    std::string last = path.substr(start);
    JSValueRef fn = jsb::namedFunction(last.c_str(), callbackBody, static_cast<int>(index), nullptr);
    if (JSValueIsObject(global_ctx, current)) jsb::set(current, last.c_str(), fn);
    jsb::unprotect(fn);
    jsb::unprotect(current);
}

}  // namespace

void runtimeSetHooks(const RuntimeHooks& hooks) { g_hooks = hooks; }
const RuntimeHooks& runtimeHooks() { return g_hooks; }

void initJS() {
    jsb::initRuntime();
    installContextGlobals();
    if (g_hooks.tweenInit) g_hooks.tweenInit();
}

void run(const char* text) {
    JSValueRef r = jsb::eval(global_ctx, text, text ? strlen(text) : 0, "main.js");
    if (jsb::jsc::isMarker(r)) {
        JSValueRef e = jsb::jsc::takePending();
        std::string msg = jsb::jsc::valueToLogString(global_ctx, e);
        pkgLogf(3, "%s %s", "run", msg.c_str());
        jsb::unprotect(e);
        return;
    }
    jsb::unprotect(r);
}

void registerCallback(const char* path, NuCallbackFn fn, int32_t argc, void* user) {
    g_callbacks.push_back(NuCallbackData{fn, user, path ? path : "", argc});
    if (global_ctx) installCallback(g_callbacks.size() - 1);
}

void registerValueCallback(const char* path, NuCallbackFn fn, int32_t argc, void* user) {
    g_callbacks.push_back(NuCallbackData{fn, user, path ? path : "", argc, true});
    if (global_ctx) installCallback(g_callbacks.size() - 1);
}

void scheduleNextTick(void (*fn)()) {
    if (std::find(g_nextTickTasks.begin(), g_nextTickTasks.end(), fn) == g_nextTickTasks.end())
        g_nextTickTasks.push_back(fn);
}

void runTickCore(int64_t nowMs) {
    if (g_hooks.transitionFrameBegin) g_hooks.transitionFrameBegin();
    if (!g_nextTickTasks.empty()) {
        std::vector<void (*)()> tasks;
        tasks.swap(g_nextTickTasks);
        for (auto fn : tasks) fn();
    }
    if (g_hooks.tweenTick) g_hooks.tweenTick(nowMs);
    if (g_hooks.transitionTick) g_hooks.transitionTick();
    if (g_hooks.audioTick) g_hooks.audioTick();
    for (int pass = 0; pass < 16; ++pass) {
        if (g_hooks.glbTick) g_hooks.glbTick();
        break;  // the call queue drain arrives with the dispatch queue
    }
    if (g_hooks.widgetsReconcile) g_hooks.widgetsReconcile();
    if (g_hooks.tweenFrameEnd) g_hooks.tweenFrameEnd();
}

bool pkgSceneOpen() { return g_sceneOpened; }
void pkgSetSceneOpen(bool open) { g_sceneOpened = open; }
void pkgSetStepEveryTick(bool flag) { g_stepEveryTick = flag; }
