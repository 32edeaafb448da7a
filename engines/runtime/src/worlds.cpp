#include <runtime/worlds.h>

#include <runtime/device_cache.h>
#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/jsb.h>
#include <core/env.h>
#include <core/log.h>
#include <core/world_epoch.h>
#include <runtime/owned.h>
#include <runtime/runtime.h>
#include <vuvozi/host.gen.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bundle_header.h"
#include "value_trees.h"
#include "worlds_internal.h"

extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

JSValueRef g_appEventCallback = nullptr;
JSValueRef g_keyboardEventCallback = nullptr;
JSValueRef g_inputEventCallback = nullptr;

namespace worlds {
namespace {

/// A world that is not current: waiting for teardown, or the failed new world of a swap.
struct JsWorld {
    JSGlobalContextRef context = nullptr;
    WorldManagers managers;
    std::vector<int32_t> sockets;
    std::vector<int32_t> services;
    JSValueRef appEventCallback = nullptr;
    JSValueRef keyboardEventCallback = nullptr;
    JSValueRef inputEventCallback = nullptr;
    JSValueRef freedEmitter = nullptr;
    uint32_t ownedIds = 0;  ///< its owned-handle id map, taken aside
    bool boot = false;  ///< a start-up world: it ran the start-up script only
};

/// What a world's restart() or quit() asked for.
enum class Later { kNone, kRestart, kQuit };

struct AutoPass {
    jsb::GCPass pass;
    int32_t shortPasses;
};

struct State {
    std::vector<int32_t> openSockets;
    std::vector<int32_t> openServices;

    std::string currentWorldCode;
    std::string currentSourceName = "module.js";  // what the current world's code is compiled as
    std::string currentProjectUuid;
    bool currentWorldTrusted = false;
    bool currentIsBoot = true;
    std::string launchUrl;
    std::string bootCode;
    std::string bootProjectUuid;
    std::vector<std::string> trustedLaunchers;

    std::vector<std::unique_ptr<JsWorld>> pendingTeardown;
    bool restartPending = false;
    /// Numbers each world made by a swap; the current world's number.
    uint64_t lastWorld = 0;
    uint64_t currentWorld = 0;
    bool applicationStarted = false;
    /// A restart or quit a world asked for, made at the start of the next tick.
    struct {
        Later kind = Later::kNone;
        UrlMode mode = UrlMode::kKeep;
        std::string url;
        uint64_t world = 0;
    } later;
    bool openLauncherPending = false;
    std::string openLauncherUrl;
    int32_t openLauncherUrlMode = 1;

    std::vector<AutoPass> autoPasses;
    int32_t shortPasses = 0;
    jsb::GCPass explicitPass{};
    bool explicitReported = false;
    /// Off in a fixed-step run: its log then holds no wall-clock figure.
    bool timings = true;
};

State& state() {
    static State s;
    return s;
}

void untrack(std::vector<int32_t>& ids, int32_t id) { ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end()); }

/// A protected slot value, or null for null, undefined and unset.
void releaseSlot(JSValueRef& slot) {
    if (slot && global_ctx) JSValueUnprotect(global_ctx, slot);
    slot = nullptr;
}

void announce() {
    const State& s = state();
    cacheSetWorld(s.currentProjectUuid.c_str());
    const HostServices* h = host();
    if (h && h->app && h->app->worldChanged)
        h->app->worldChanged(s.currentProjectUuid.empty() ? nullptr : s.currentProjectUuid.c_str(),
                             s.currentWorldTrusted);
}

/// Moves the current world's pieces (but not its context) into a record.
std::unique_ptr<JsWorld> captureCurrent(bool boot) {
    auto w = std::make_unique<JsWorld>();
    w->boot = boot;
    State& s = state();
    w->context = global_ctx;
    w->managers = takeWorldManagers();
    w->sockets.swap(s.openSockets);
    w->services.swap(s.openServices);
    w->appEventCallback = std::exchange(g_appEventCallback, nullptr);
    w->keyboardEventCallback = std::exchange(g_keyboardEventCallback, nullptr);
    w->inputEventCallback = std::exchange(g_inputEventCallback, nullptr);
    w->freedEmitter = ownedTakeFreedEmitter();
    w->ownedIds = ownedTakeIdMap();
    return w;
}

/// Makes a captured world current again.
void restoreCurrent(JsWorld& w) {
    State& s = state();
    global_ctx = w.context;
    w.context = nullptr;
    restoreWorldManagers(std::move(w.managers));
    s.openSockets.swap(w.sockets);
    s.openServices.swap(w.services);
    g_appEventCallback = std::exchange(w.appEventCallback, nullptr);
    g_keyboardEventCallback = std::exchange(w.keyboardEventCallback, nullptr);
    g_inputEventCallback = std::exchange(w.inputEventCallback, nullptr);
    ownedRestoreFreedEmitter(jsb::norm(std::exchange(w.freedEmitter, nullptr)));
    ownedRestoreIdMap(std::exchange(w.ownedIds, 0));
}

void teardownWorld(JsWorld& w) {
    if (w.managers.timers) w.managers.timers->clearAll();
    w.managers.timers.reset();
    if (w.managers.animations) w.managers.animations->clearAll();
    w.managers.animations.reset();
    const HostServices* h = host();
    if (h && h->socket && h->socket->close)
        for (int32_t id : w.sockets) h->socket->close(id);
    if (h && h->service && h->service->close)
        for (int32_t id : w.services) h->service->close(id);
    if (runtimeHooks().fetchReleaseWorld && w.context) runtimeHooks().fetchReleaseWorld(w.context);
    if (runtimeHooks().canvasReleaseWorld && w.context) runtimeHooks().canvasReleaseWorld(w.context);
    if (runtimeHooks().glReleaseWorld && w.context) runtimeHooks().glReleaseWorld(w.context);
    if (runtimeHooks().scene2dReleaseWorld && w.context) runtimeHooks().scene2dReleaseWorld(w.context);
    releaseSlot(w.appEventCallback);
    releaseSlot(w.keyboardEventCallback);
    releaseSlot(w.inputEventCallback);
    releaseSlot(w.freedEmitter);
    ownedEndIdMap(std::exchange(w.ownedIds, 0));
    if (w.context) {
        jsb::trees::releaseWorld(w.context);
        jsb::releaseWorld(w.context);
        JSGlobalContextRelease(w.context);
    }
    w.context = nullptr;
}

std::string countText(uint64_t n) {
    char buf[32];
    if (n >= 1000000) snprintf(buf, sizeof buf, "%.2fM", static_cast<double>(n) / 1000000.0);
    else if (n < 1000) snprintf(buf, sizeof buf, "%zu", static_cast<size_t>(n));
    else snprintf(buf, sizeof buf, "%.1fk", static_cast<double>(n) / 1000.0);
    return buf;
}

std::string passText(const jsb::GCPass& p) {
    char buf[160];
    constexpr double kMB = 1048576.0;
    snprintf(buf, sizeof buf, "heap %.1f -> %.1f MB, objects %s -> %s, next at %.1f MB",
             static_cast<double>(p.heapBefore) / kMB, static_cast<double>(p.heapAfter) / kMB,
             countText(p.objectsBefore).c_str(), countText(p.objectsAfter).c_str(),
             static_cast<double>(p.nextCollectionAt) / kMB);
    return buf;
}

void logCensus() {
    static const bool enabled = core::envValue("VUVOZI_GC_CENSUS") != nullptr;
    if (!enabled) return;
    std::string census = jsb::heapCensus();
    if (!census.empty()) pkgLogf(1, "[gc] census: %s", census.c_str());
}

// With `cheap`, a collection that can free no owned resource (none is live) is left to the
// engine's own schedule: the synchronous one would only cost time. Only a full collection frees a
// released world: the engine's own schedule here runs young-generation passes, which never reach
// a world that lived long enough to be old.
int collectAndDrain(bool cheap = false) {
    const int before = ownedLiveTotal();
    if (cheap && before == 0) {
        JSGarbageCollect(global_ctx);
        return 0;
    }
    JSSynchronousGarbageCollectForDebugging(global_ctx);
    for (int i = 0; i < 16 && ownedDrain(); ++i) {
    }
    return before - ownedLiveTotal();
}

// `ended` counts owned resources freed before the collection (a teardown's handle records).
void collectLogged(const char* label, uint64_t headroom, bool cheap = false, int ended = 0) {
    State& s = state();
    s.explicitReported = false;
    auto t0 = std::chrono::steady_clock::now();
    int freed = ended + collectAndDrain(cheap);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (headroom > 0) {
        size_t next = jsb::gcHeadroom(static_cast<size_t>(headroom));
        if (next) s.explicitPass.nextCollectionAt = next;
    }
    if (!s.timings)
        pkgLogf(1, "[gc] %s: %d owned resources freed", label, freed);
    else if (s.explicitReported)
        pkgLogf(1, "[gc] %s: %.1f ms, %s, %d owned resources freed", label, ms, passText(s.explicitPass).c_str(), freed);
    else
        pkgLogf(1, "[gc] %s: %.1f ms, %d owned resources freed", label, ms, freed);
    logCensus();
}

void drainPendingTeardown() {
    std::vector<std::unique_ptr<JsWorld>> list;
    list.swap(state().pendingTeardown);
    // Start-up worlds hold the start-up script alone: theirs is left to a later collection, so
    // the first frame after start-up does not pay for a full one.
    bool onlyBoot = true;
    // The handle records of what the worlds made end with their id maps: they count as freed here.
    const int live = ownedLiveTotal();
    for (auto& w : list) {
        onlyBoot = onlyBoot && w->boot;
        teardownWorld(*w);
    }
    list.clear();
    collectLogged("world teardown", 0, onlyBoot, live - ownedLiveTotal());
    ownedTeardownEnded();
}

void printAutoPasses() {
    std::vector<AutoPass> list;
    list.swap(state().autoPasses);
    for (const AutoPass& a : list) {
        if (a.shortPasses > 0)
            pkgLogf(1, "[gc] auto: %.1f ms, %s (+%d under %g ms)", a.pass.durationMs, passText(a.pass).c_str(),
                    a.shortPasses, 2.0);
        else
            pkgLogf(1, "[gc] auto: %.1f ms, %s", a.pass.durationMs, passText(a.pass).c_str());
    }
    logCensus();
}

void onGCPass(const jsb::GCPass& pass) {
    State& s = state();
    if (!pass.automatic) {
        s.explicitPass = pass;
        s.explicitReported = true;
        return;
    }
    // Which automatic passes are reported depends on their duration: none in a fixed-step run.
    if (!s.timings) return;
    if (pass.durationMs < 2.0) {
        ++s.shortPasses;
        return;
    }
    s.autoPasses.push_back(AutoPass{pass, s.shortPasses});
    s.shortPasses = 0;
    scheduleNextTick(printAutoPasses);
}

/// Text of an exception for onError: its string form, and its stack when it has one.
std::string errorMessage(JSValueRef e) {
    std::string message = jsb::Str(global_ctx, e).str();
    if (message.empty()) message = "Error";
    JSValueRef stack = jsb::get(e, "stack");
    if (jsb::jsc::isMarker(stack)) {
        jsb::unprotect(jsb::jsc::takePending());
    } else {
        if (!JSValueIsUndefined(global_ctx, stack)) {
            message += '\n';
            message += jsb::Str(global_ctx, stack).str();
        }
        jsb::unprotect(stack);
    }
    return message;
}

// Calls onError with the text through callIn, as a refused run does: a throwing or non-function
// onError leaves its exception pending for the calling script.
void callWithText(JSValueRef fn, const std::string& text) {
    JSValueRef arg = jsb::makeString(text);
    JSValueRef r = jsb::callIn(global_ctx, fn, nullptr, 1, &arg);
    jsb::unprotect(arg);
    if (!jsb::jsc::isMarker(r)) jsb::unprotect(r);
}

void applyUrl(UrlMode mode, const std::string& url) {
    if (mode == UrlMode::kClear) state().launchUrl.clear();
    else if (mode == UrlMode::kSet) state().launchUrl = url;
}

/// The name an application's code is compiled under, so its errors and stack frames name its file:
/// the URL it is run with, or for the start-up world's run of the launch URL's file that URL (a
/// local path as given, the last path segment of a URL, which may carry credentials). The same
/// code run again (a restart) keeps its name; anything else is "module.js": the start-up world, a
/// bundle an application runs without a URL of its own.
std::string sourceName(bool boot, UrlMode mode, const std::string& url, const std::string& code) {
    const State& s = state();
    if (boot) return "module.js";
    if (mode == UrlMode::kKeep && code == s.currentWorldCode) return s.currentSourceName;
    const std::string& launch = mode == UrlMode::kSet ? url
                                : mode == UrlMode::kKeep && s.currentIsBoot ? s.launchUrl
                                                                            : std::string();
    if (launch.empty()) return "module.js";
    const size_t scheme = launch.find("://");
    if (scheme == std::string::npos) return launch;
    const std::string path = launch.substr(0, launch.find_first_of("?#", scheme + 3));
    const size_t slash = path.find_last_of('/');
    return slash > scheme + 2 && slash + 1 < path.size() ? path.substr(slash + 1) : "module.js";
}

/// A syntax error's text: its message and where it is ("file:line"); the stack, which is only the
/// caller's, is left out.
std::string syntaxErrorMessage(JSValueRef e, const std::string& source) {
    std::string message = jsb::Str(global_ctx, e).str();
    if (message.empty()) message = "SyntaxError";
    JSValueRef line = jsb::get(e, "line");
    if (jsb::jsc::isMarker(line)) {
        jsb::unprotect(jsb::jsc::takePending());
        return message;
    }
    if (JSValueIsNumber(global_ctx, line))
        message += " at " + source + ":" + std::to_string(static_cast<long long>(JSValueToNumber(global_ctx, line, nullptr)));
    jsb::unprotect(line);
    return message;
}

}  // namespace

SwapResult swapWorld(const std::string& code, const std::string& projectId, bool trusted, UrlMode urlMode,
                     const std::string& url, JSValueRef onError, bool boot) {
    State& s = state();
    const RuntimeHooks& hooks = runtimeHooks();

    const std::string sourceUrl = sourceName(boot, urlMode, url, code);
    // A bundle that does not even compile is refused before anything is reset or replaced; so is
    // one the engine cannot hold as a string (it would run as an empty one).
    if (std::string refusal = jsb::stringRefusal(code); !refusal.empty()) {
        refusal = "the bundle is not run: " + refusal;
        if (onError && !JSValueIsUndefined(global_ctx, onError)) callWithText(onError, refusal);
        else pkgLogf(3, "world swap failed: %s", refusal.c_str());
        return SwapResult::kFailed;
    }
    {
        JSStringRef script = jsb::jsc::jsString(code);
        JSStringRef source = JSStringCreateWithUTF8CString(sourceUrl.c_str());
        JSValueRef exc = nullptr;
        bool ok = JSCheckScriptSyntax(global_ctx, script, source, 1, &exc);
        JSStringRelease(script);
        JSStringRelease(source);
        if (!ok) {
            JSValueProtect(global_ctx, exc ? exc : jsb::jsc::g_undefined);
            std::string message = exc ? syntaxErrorMessage(exc, sourceUrl) : errorMessage(jsb::jsc::g_undefined);
            jsb::unprotect(exc);
            if (onError && !JSValueIsUndefined(global_ctx, onError)) callWithText(onError, message);
            else pkgLogf(3, "world swap failed: %s", message.c_str());
            return SwapResult::kFailed;
        }
    }

    const std::string savedProject = s.currentProjectUuid;
    const bool savedTrusted = s.currentWorldTrusted;
    const std::string savedUrl = s.launchUrl;
    const bool savedBoot = s.currentIsBoot;

    s.currentProjectUuid = projectId;
    s.currentWorldTrusted = trusted;
    s.currentIsBoot = boot;
    applyUrl(urlMode, url);
    announce();

    // Loops handing events to the old world stop here.
    core::worldEpochAdvance();
    std::unique_ptr<JsWorld> old = captureCurrent(savedBoot);
    // onError belongs to the old world: keep it alive across the swap.
    jsb::Ref onErrorRef(onError ? onError : jsb::jsc::g_undefined);

    if (hooks.netShutdownWorld) hooks.netShutdownWorld();
    if (hooks.navShutdownWorld) hooks.navShutdownWorld();
    if (hooks.audioShutdownWorld) hooks.audioShutdownWorld();
    if (hooks.glbShutdownWorld) hooks.glbShutdownWorld();
    if (hooks.scene2dShutdownWorld) hooks.scene2dShutdownWorld();
    // The old world's timers went with it, so this reset leaves them running if it comes back.
    resetAll();
    if (hooks.beginThemeSwap) hooks.beginThemeSwap();

    global_ctx = JSGlobalContextCreateInGroup(global_rt, nullptr);
    if (boot) installBootGlobals(global_ctx);
    else installContextGlobals(global_ctx);
    if (old->managers.timers && global_timer_mgr) global_timer_mgr->setLastTick(old->managers.timers->lastTick());
    if (old->managers.animations && global_anim_mgr)
        global_anim_mgr->setLastTick(old->managers.animations->lastTick());

    // The bundle reads its own header lines while it starts, so its code is current from here.
    std::string savedCode = std::exchange(s.currentWorldCode, code);
    std::string savedSourceName = std::exchange(s.currentSourceName, sourceUrl);
    const uint64_t savedWorld = std::exchange(s.currentWorld, ++s.lastWorld);
    core::worldSetEnding(false);
    JSValueRef result = jsb::eval(global_ctx, code.data(), code.size(), sourceUrl.c_str());
    if (!jsb::jsc::isMarker(result)) {
        jsb::unprotect(result);
        if (hooks.endThemeSwap) hooks.endThemeSwap(false);
        s.applicationStarted = s.applicationStarted || !boot;
        s.pendingTeardown.push_back(std::move(old));
        scheduleNextTick(drainPendingTeardown);
        return SwapResult::kSwapped;
    }

    JSValueRef e = jsb::jsc::takePending();
    const std::string message = errorMessage(e);
    jsb::unprotect(e);

    std::unique_ptr<JsWorld> failed = captureCurrent(boot);
    restoreCurrent(*old);
    s.currentProjectUuid = savedProject;
    s.currentWorldTrusted = savedTrusted;
    s.launchUrl = savedUrl;
    s.currentIsBoot = savedBoot;
    s.currentWorldCode = std::move(savedCode);
    s.currentSourceName = std::move(savedSourceName);
    s.currentWorld = savedWorld;
    // The old world is current again, still ending when it had asked to be replaced.
    core::worldSetEnding(currentRestartPending());
    announce();
    if (hooks.endThemeSwap) hooks.endThemeSwap(true);
    if (hooks.applyTheme) hooks.applyTheme();
    if (hooks.mediaResetWorld) hooks.mediaResetWorld();
    teardownWorld(*failed);

    if (!JSValueIsUndefined(global_ctx, onErrorRef.get())) callWithText(onErrorRef.get(), message);
    else pkgLogf(3, "world swap failed: %s", message.c_str());
    return SwapResult::kFailed;
}

const std::string& currentWorldCode() { return state().currentWorldCode; }
const std::string& launchUrl() { return state().launchUrl; }
std::string scriptLaunchUrl() {
    const State& s = state();
    if (!currentRestartPending()) return s.launchUrl;
    const UrlMode mode = s.later.kind == Later::kQuit ? UrlMode::kClear : s.later.mode;
    return mode == UrlMode::kSet ? s.later.url : mode == UrlMode::kClear ? std::string() : s.launchUrl;
}
bool currentIsBoot() { return state().currentIsBoot; }
bool currentWorldTrusted() { return state().currentWorldTrusted; }
const std::string& currentProjectUuid() { return state().currentProjectUuid; }
const std::string& bootCode() { return state().bootCode; }
const std::string& bootProjectUuid() { return state().bootProjectUuid; }
bool isTrustedLauncher(const std::string& id) {
    const auto& list = state().trustedLaunchers;
    return !id.empty() && std::find(list.begin(), list.end(), id) != list.end();
}
size_t pendingTeardownCount() { return state().pendingTeardown.size(); }
const std::vector<int32_t>& openSockets() { return state().openSockets; }
const std::vector<int32_t>& openServices() { return state().openServices; }

int collectAndDrainForStats() { return collectAndDrain(); }
void collectLoggedForScript(const char* label, uint64_t headroom) { collectLogged(label, headroom); }
std::string countTextForTest(uint64_t n) { return countText(n); }
std::string passTextForTest(const jsb::GCPass& p) { return passText(p); }

namespace {

void restartAtOnce(UrlMode mode, const std::string& url) {
    State& s = state();
    if (s.currentWorldCode.empty()) return;
    const std::string code = s.currentWorldCode;
    swapWorld(code, s.currentProjectUuid, s.currentWorldTrusted, mode, url, nullptr, s.currentIsBoot);
}

void runLater() {
    State& s = state();
    const Later kind = std::exchange(s.later.kind, Later::kNone);
    // Dropped when the asking world has been replaced since (a run, or a failed start).
    if (kind == Later::kNone || s.later.world != s.currentWorld) return;
    if (kind == Later::kRestart) {
        const std::string url = std::move(s.later.url);
        restartAtOnce(s.later.mode, url);
    } else if (!s.currentIsBoot && !s.bootCode.empty()) {
        const std::string code = s.bootCode;
        swapWorld(code, s.bootProjectUuid, true, UrlMode::kClear, std::string(), nullptr, true);
    }
}

// A world asked to be replaced. Made at the start of the next tick, not inside the call: there no
// script runs and the engine's promise jobs have all run, so none of the old world's runs after the
// swap, and a world that asks again from its own start (its top-level code, a promise job, the
// freed emitter) starts at most one world per frame. Until then the world gets no timer and no
// queued event (world_epoch.h).
void askLater(Later kind, UrlMode mode, const std::string& url) {
    State& s = state();
    if (currentRestartPending()) return;  // the world's first request wins
    s.later.kind = kind;
    s.later.mode = mode;
    s.later.url = url;
    s.later.world = s.currentWorld;
    core::worldSetEnding(true);
    scheduleNextTick(runLater);
}

}  // namespace

void askRestart(UrlMode mode, const std::string& url) {
    if (!state().currentWorldCode.empty()) askLater(Later::kRestart, mode, url);
}

bool askQuit() {
    const State& s = state();
    if (s.currentIsBoot || s.bootCode.empty()) return false;
    askLater(Later::kQuit, UrlMode::kClear, std::string());
    return true;
}

bool currentRestartPending() {
    const State& s = state();
    return s.later.kind != Later::kNone && s.later.world == s.currentWorld;
}

}  // namespace worlds

using worlds::state;

void worldControlBootStamp(const char* code) {
    auto& s = state();
    s.bootCode = code ? code : "";
    s.currentWorldCode = s.bootCode;
    s.currentProjectUuid = s.bootProjectUuid;
    s.currentWorldTrusted = true;
    s.currentIsBoot = true;
    worlds::announce();
}

void worldTrackSocket(int32_t id) { state().openSockets.push_back(id); }
void worldUntrackSocket(int32_t id) { worlds::untrack(state().openSockets, id); }
void worldTrackService(int32_t id) { state().openServices.push_back(id); }
void worldUntrackService(int32_t id) { worlds::untrack(state().openServices, id); }

bool applicationStarted() { return state().applicationStarted; }

void gcReportInit() { jsb::setOnGCPass(worlds::onGCPass); }
void gcReportTimings(bool on) { worlds::state().timings = on; }

void collectBetweenFrames() { worlds::collectAndDrain(); }

void setTrustedLaunchers(const char* const* list, size_t count) {
    auto& launchers = state().trustedLaunchers;
    launchers.clear();
    for (size_t i = 0; list && i < count; ++i)
        if (list[i]) launchers.emplace_back(list[i]);
}

void setBootProjectUuid(const char* id) { state().bootProjectUuid = id ? id : ""; }
void setLaunchUrl(const char* url) { state().launchUrl = url ? url : ""; }

void restartWorld() {
    state().restartPending = true;
    scheduleNextTick([] {
        auto& s = state();
        if (!s.restartPending) return;
        s.restartPending = false;
        worlds::restartAtOnce(worlds::UrlMode::kKeep, std::string());
    });
}

void quitToLauncher(const char* url) {
    auto& s = state();
    s.openLauncherUrlMode = url ? 2 : 1;
    s.openLauncherUrl = url ? url : "";
    s.openLauncherPending = true;
    scheduleNextTick([] {
        auto& s = state();
        if (!s.openLauncherPending) return;
        s.openLauncherPending = false;
        if (s.bootCode.empty()) return;
        const std::string code = s.bootCode;
        worlds::swapWorld(code, s.bootProjectUuid, true, static_cast<worlds::UrlMode>(s.openLauncherUrlMode),
                          s.openLauncherUrl, nullptr, true);
    });
}

void emitAppEvent(const char* name, const char* detail) {
    if (!name) return;
    NuValue::Array args;
    args.emplace_back(name);
    if (detail) args.emplace_back(detail);
    dispatchBorrowedCall(&g_appEventCallback, std::move(args));
}
