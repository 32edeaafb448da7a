/*
 * Sets up the script environment of a world, evaluates the main script and steps everything once
 * per tick. One static Runtime keeps the hooks, the native callbacks and the current world's timer
 * and animation managers, with raw globals pointing at those managers. Hooks must be set before a
 * world is installed, because installation reads them to build the module objects and register the
 * owned kinds. Callbacks may be registered at any time: they are stored, and installed again in
 * each new world. A world swap moves the managers out and can move them back.
 */
#include <runtime/runtime.h>

#include <runtime/dispatch.h>
#include <runtime/host_objects.h>
#include <runtime/host_queue.h>
#include <runtime/jsb.h>
#include <core/log.h>
#include <runtime/owned.h>
#include <runtime/timers.h>
#include <runtime/values.h>
#include <runtime/worlds.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "boot_globals.h"
#include "console.h"
#include "value_trees.h"
#include "worlds_internal.h"

namespace {

struct PendingRejection {
    // Serves only as an identity to match a later "handled" report; it is never dereferenced here.
    void* promise;
    std::string text;
};

struct Runtime {
    RuntimeHooks hooks;
    // Script functions hold an index into this list, so entries may be appended but not removed or
    // reordered.
    std::vector<NuCallbackData> callbacks;
    std::vector<void (*)()> nextTickTasks;
    std::vector<PendingRejection> pendingRejections;
    // The current world's managers; a swapped-out world holds its own.
    std::unique_ptr<TimerManager> timers;
    std::unique_ptr<AnimationManager> animations;
    bool sceneOpened = false;
    bool stepEveryTick = false;
};

Runtime& rt() {
    static Runtime r;
    return r;
}

// Bounds the job loop of a tick, so jobs that keep queueing more jobs cannot hold it forever.
constexpr int kDrainPasses = 16;

// Called from a handle's finalizer, where script objects must not be touched, so the drain is
// posted as a task. The owned code asks only when its pending list was empty, which gives one task
// for a batch of handles.
void ownedScheduleDrain() {
    g_dispatch.post(JsTask{std::make_unique<NativeTaskSource>(NativeTask([] { ownedDrain(); })), {},
                           std::make_unique<DiscardResult>()});
}

void ownedLog(const char* text) { pkgLogf(2, "%s", text); }

void callHook(void (*fn)()) {
    if (fn) fn();
}

/// Sets global[name] to what the handler made (undefined when it failed) and drops the protection.
void setHandlerGlobal(JSValueRef global, const char* name, JSValueRef (*handler)()) {
    JSValueRef object = handler ? handler() : nullptr;
    jsb::set(global, name, jsb::norm(object));
    jsb::unprotect(object);
}

/// The module objects, in the order installContextGlobals sets them.
struct ModuleGlobal {
    const char* name;
    // A pointer to member lets the table be constant while the handler itself is read from the
    // hooks at installation.
    JSValueRef (*RuntimeHooks::*handler)();
};
// The first two entries are installed before the host globals and the rest after them, so moving
// an entry across that border changes when its handler may run.
constexpr ModuleGlobal kModuleGlobals[] = {
    {"_vuvozi", &RuntimeHooks::vuvoziGLHandler},      {"_vuvoziTree", &RuntimeHooks::vuvoziTreeHandler},
    {"_vuvoziCanvas", &RuntimeHooks::vuvoziCanvasHandler}, {"_vuvozi2d", &RuntimeHooks::vuvozi2dHandler},
    {"_vuvoziNet", &RuntimeHooks::vuvoziNetHandler},  {"_vuvoziNav", &RuntimeHooks::vuvoziNavHandler},
    {"_vuvoziAudio", &RuntimeHooks::vuvoziAudioHandler},
};

/// Sets the module object at index of kModuleGlobals: at once, or on first use when `define` (a
/// boot world's Object.defineProperty) is given. A missing handler leaves the global undefined at once.
void setModuleGlobal(JSValueRef global, size_t index, JSValueRef define) {
    const ModuleGlobal& g = kModuleGlobals[index];
    JSValueRef (*handler)() = rt().hooks.*g.handler;
    if (define && handler) boot_globals::defineOnFirstUse(define, g.name, handler);
    else setHandlerGlobal(global, g.name, handler);
}

// The magic number is the callback's index, given by installCallback. With deepArgs, one argument
// that cannot be read throws a type error that begins with the callback's path, and the native
// function is not called.
JSValueRef js_onCallback(const jsb::Args& args, int magic, JSValueRef) {
    // Copy what the call needs: a callback may register further callbacks and grow the list.
    const NuCallbackData& cb = rt().callbacks[static_cast<size_t>(magic)];
    NuCallbackFn fn = cb.fn;
    void* user = cb.user;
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
    NuValue result = fn(user, values.size(), values.data());
    return toJS(args.ctx, result);
}

// Walks the dotted path from the global object and creates what is undefined on the way. For
// "app.ui.show" the loop takes "app" (start 0, dot 3) and "ui" (start 4, dot 6), leaving "show"
// from 7 as the function's name. A path without a dot lands on the global object itself.
void installCallback(size_t index) {
    const std::string path = rt().callbacks[index].path;
    JSValueRef current = jsb::protect(jsb::globalObject());
    size_t start = 0;
    for (size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1) {
        std::string segment = path.substr(start, dot - start);
        JSValueRef next = jsb::get(current, segment.c_str());
        // A read that throws counts as undefined; the pending exception is taken and dropped so
        // that it does not surface in a later call.
        if (jsb::jsc::isMarker(next)) {
            jsb::unprotect(jsb::jsc::takePending());
            next = jsb::jsc::g_undefined;
        }
        if (JSValueIsUndefined(global_ctx, next)) {
            next = jsb::newObject();
            jsb::set(current, segment.c_str(), next);
        }
        // The parent's protection is dropped only once the child is held, so one object is
        // protected at each step.
        jsb::unprotect(current);
        current = next;
    }
    std::string last = path.substr(start);
    JSValueRef fn = jsb::namedFunction(last.c_str(), js_onCallback, static_cast<int>(index), nullptr);
    // A parent that exists but is no object, such as a number, is left as it is and the function
    // is not installed.
    if (JSValueIsObject(global_ctx, current)) jsb::set(current, last.c_str(), fn);
    jsb::unprotect(fn);
    jsb::unprotect(current);
}

}  // namespace

void runtimeSetHooks(const RuntimeHooks& hooks) { rt().hooks = hooks; }
const RuntimeHooks& runtimeHooks() { return rt().hooks; }

namespace {

void installGlobals(bool bootWorld) {
    // Hundreds of engine calls: one hold of the engine lock makes each of them cheap. No script
    // runs here that could queue a microtask, so none waits for the release.
    jsb::EngineLock lock(global_ctx);
    jsb::installRejectionHook(global_ctx);
    // A boot world changes no built-in, so its bulk conversions can take them when first needed.
    if (!bootWorld) jsb::trees::prepareWorld(global_ctx);
    const RuntimeHooks& h = rt().hooks;
    // Assigning destroys the manager held before, so a world that is to be kept must first be
    // moved out with takeWorldManagers.
    rt().timers = std::make_unique<TimerManager>();
    global_timer_mgr = rt().timers.get();

    // Runs for each world, but the handle class is made only the first time; it must exist before
    // a module creates a handle.
    ownedInit(OwnedHooks{ownedScheduleDrain, ownedLog});
    callHook(h.treeRegisterKind);
    callHook(h.holdInstall);
    callHook(h.fetchRegisterKind);
    callHook(h.mediaRegisterKind);
    callHook(h.tweenRegisterKind);
    callHook(h.canvasRegisterKind);
    callHook(h.glRegisterKinds);
    callHook(h.c2dRegisterKinds);

    JSValueRef global = jsb::protect(jsb::globalObject());
    // In a boot world the module objects, and the host objects its start-up script does not read, are
    // made on first use.
    JSValueRef define = bootWorld ? boot_globals::takeDefiner(global) : nullptr;
    setModuleGlobal(global, 0, define);
    setModuleGlobal(global, 1, define);
    hostInstallGlobals(global, define);
    rt().animations = std::make_unique<AnimationManager>();
    global_anim_mgr = rt().animations.get();
    for (size_t i = 2; i < std::size(kModuleGlobals); ++i) setModuleGlobal(global, i, define);
    setHandlerGlobal(global, "console", consoleHandler);
    jsb::install(global, global_func);
    jsb::unprotect(define);
    jsb::unprotect(global);

    // A new context has a fresh global object, so callbacks registered earlier are put on it
    // again.
    for (size_t i = 0; i < rt().callbacks.size(); ++i) installCallback(i);
}

}  // namespace

// The setup works on global_ctx and not on the argument, so global_ctx must already be the new
// world's context.
void installContextGlobals(JSContextRef) { installGlobals(false); }

void installBootGlobals(JSContextRef) { installGlobals(true); }

void initJS() {
    HostEntry entry;
    jsb::initRuntime();
    jsb::setOnUnhandledRejection(onPromiseRejection);
    gcReportInit();
    installBootGlobals(global_ctx);
    callHook(rt().hooks.tweenInit);
}

// A script that throws is logged and goes no further: the caller gets no sign of the failure.
void run(const char* text) {
    HostEntry entry;
    worldControlBootStamp(text);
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

// Before a context exists the callback is only stored, and installGlobals puts it in place later.
// Registering a path twice keeps both entries, and the later one takes over the property.
void registerCallback(const char* path, NuCallbackFn fn, int32_t argc, void* user) {
    rt().callbacks.push_back(NuCallbackData{fn, user, path ? path : "", argc});
    if (global_ctx) installCallback(rt().callbacks.size() - 1);
}

void registerValueCallback(const char* path, NuCallbackFn fn, int32_t argc, void* user) {
    rt().callbacks.push_back(NuCallbackData{fn, user, path ? path : "", argc, true});
    if (global_ctx) installCallback(rt().callbacks.size() - 1);
}

void scheduleNextTick(void (*fn)()) {
    auto& tasks = rt().nextTickTasks;
    // A function already waiting is not added again, so it runs once in the next tick, at the
    // place of its first request.
    if (std::find(tasks.begin(), tasks.end(), fn) == tasks.end()) tasks.push_back(fn);
}

void onPromiseRejection(void* promise, const char* text, bool handled) {
    auto& list = rt().pendingRejections;
    if (!handled) {
        list.push_back(PendingRejection{promise, text ? text : ""});
        return;
    }
    auto it = std::find_if(list.begin(), list.end(), [&](const PendingRejection& r) { return r.promise == promise; });
    // A rejection handled before the tick reports it is dropped silently; one already logged is no
    // longer in the list.
    if (it != list.end()) list.erase(it);
}

void runTickCore(int64_t nowMs) {
    const RuntimeHooks& h = rt().hooks;
    HostEntry entry;
    hostQueueCheckEmpty("runTickCore");
    callHook(h.transitionFrameBegin);
    if (!rt().nextTickTasks.empty()) {
        // Swapped out, so a task scheduled while these run waits for the next tick.
        std::vector<void (*)()> tasks;
        tasks.swap(rt().nextTickTasks);
        for (auto fn : tasks) fn();
    }
    // Timers are skipped while a restart of this world is pending; animations and the later steps
    // still run.
    if (global_timer_mgr && !worlds::currentRestartPending()) global_timer_mgr->runTick(nowMs);
    if (global_anim_mgr) global_anim_mgr->runTick(nowMs);
    if (h.tweenTick) h.tweenTick(nowMs);
    callHook(h.transitionTick);
    callHook(h.audioTick);
    for (int pass = 0; pass < kDrainPasses; ++pass) {
        callHook(h.glbTick);
        if (!executeJobs(global_ctx)) break;
    }
    // Reported after the job passes, so a handler attached by this tick's jobs still counts.
    if (!rt().pendingRejections.empty()) {
        std::vector<PendingRejection> list;
        list.swap(rt().pendingRejections);
        for (const PendingRejection& r : list) pkgLogf(3, "Unhandled promise rejection: %s", r.text.c_str());
    }
    callHook(h.widgetsReconcile);
    callHook(h.tweenFrameEnd);
}

// The order forms nested pairs: the host queue's reset opens and closes the whole, and the tree's
// two calls enclose those of navigation, hover and media. The managers are emptied but stay in
// place for further use.
void resetAll() {
    const RuntimeHooks& h = rt().hooks;
    hostQueueResetWorld();
    if (global_timer_mgr) global_timer_mgr->clearAll();
    if (global_anim_mgr) global_anim_mgr->clearAll();
    callHook(h.tweenReset);
    callHook(h.treeResetWorld);
    callHook(h.navResetWorld);
    callHook(h.hoverResetWorld);
    callHook(h.mediaResetWorld);
    callHook(h.treeResetWorldEnd);
    hostQueueResetWorldEnd();
}

WorldManagers takeWorldManagers() {
    WorldManagers m{std::move(rt().timers), std::move(rt().animations)};
    // The raw globals would otherwise still point at managers the caller now owns; while they are
    // null, ticks and resets pass over them.
    global_timer_mgr = nullptr;
    global_anim_mgr = nullptr;
    return m;
}

// Destroys the managers in place, if there are any, and points the raw globals at the restored
// ones.
void restoreWorldManagers(WorldManagers managers) {
    rt().timers = std::move(managers.timers);
    rt().animations = std::move(managers.animations);
    global_timer_mgr = rt().timers.get();
    global_anim_mgr = rt().animations.get();
}

bool pkgSceneOpen() { return rt().sceneOpened; }
void pkgSetSceneOpen(bool open) { rt().sceneOpened = open; }
void pkgSetStepEveryTick(bool flag) { rt().stepEveryTick = flag; }
