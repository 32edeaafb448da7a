// The hand-written methods of `_vuvoziApp`: running, restarting and leaving application worlds,
// app events, the freed emitter, owned-handle statistics, collection and the bundle's header.
#include <runtime/host.h>
#include <runtime/host_objects.h>
#include <runtime/jsb.h>
#include <core/log.h>
#include <runtime/owned.h>
#include <runtime/worlds.h>
#include <vuvozi/host.gen.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "bundle_header.h"
#include "worlds_internal.h"

namespace {

using worlds::UrlMode;

// A function kept from a replaced world can still be called until that world is torn down at the
// next tick. Its global context is then no longer global_ctx, so the comparison fails and the
// caller can turn the call down.
bool fromCurrentWorld(const jsb::Args& args) { return JSContextGetGlobalContext(args.ctx) == global_ctx; }

/// run, restart and quit act for the current world only, and only for its first of them: one that
/// asked to be replaced at the next frame is as good as replaced already.
bool takesWorldCall(const jsb::Args& args) { return fromCurrentWorld(args) && !worlds::currentRestartPending(); }

JSValueRef nullOr(const std::string& text) { return text.empty() ? jsb::jsc::g_null : jsb::makeString(text); }

/// The URL argument: missing or undefined keeps the launch URL, a string sets it, anything else
/// clears it. refused holds the error line (logged) of a URL holding NUL.
UrlMode readUrlArg(const jsb::Args& args, size_t i, std::string& url, const char* call, std::string& refused) {
    // So restart() keeps the launch URL, restart(null) clears it, and restart("") sets an empty
    // one, since an empty string is still a string.
    if (i >= args.count || JSValueIsUndefined(args.ctx, args[i])) return UrlMode::kKeep;
    if (JSValueIsString(args.ctx, args[i])) {
        const jsb::Str text(args.ctx, args[i]);
        refused = jsb::refuseName(text, call, "URL", false);
        url = text.str();
        return UrlMode::kSet;
    }
    return UrlMode::kClear;
}

// Hands the reason for a refused run to the script's onError, called in the current world's
// context. The argument's protection is dropped after the call, and so is the result's unless it
// is the marker of a throw.
void rejectRun(JSValueRef onError, const std::string& text) {
    JSValueRef arg = jsb::makeString(text);
    JSValueRef r = jsb::callIn(global_ctx, onError, nullptr, 1, &arg);
    jsb::unprotect(arg);
    // A throwing or non-function onError leaves its exception pending for the calling script.
    if (!jsb::jsc::isMarker(r)) jsb::unprotect(r);
}

// The size is judged first, then the copied source, then the names. Each refusal goes to onError
// through rejectRun, and swapWorld is reached only when none was made, so a refused run leaves the
// current world in place. A call that takesWorldCall turns down ends without telling onError.
JSValueRef app_run(const jsb::Args& args) {
    if (!takesWorldCall(args)) return jsb::jsc::g_undefined;
    JSValueRef onError = args[1];
    int32_t id = -1;
    (void)jsb::toId(args.ctx, args[0], "_vuvoziApp.run", id);  // a refused id names no buffer
    const HostServices* h = host();
    // Refused as the launch refuses such a file: before a byte is copied.
    const int64_t size = h && h->fetch && h->fetch->bufferSize ? h->fetch->bufferSize(static_cast<int32_t>(id)) : -1;
    if (size > static_cast<int64_t>(jsb::kMaxStringBytes)) {
        const std::string refusal = "the bundle is " + std::to_string(size) +
                                    " bytes, more than the script engine takes as one source (" +
                                    std::to_string(jsb::kMaxStringBytes) + ")";
        pkgLogf(3, "run refused: %s", refusal.c_str());
        rejectRun(onError, refusal);
        // An exception thrown by onError is still pending here; returning exceptionValue passes it
        // on to the script that called run. The later refusals end the same way.
        return jsb::jsc::hasPending() ? jsb::jsc::exceptionValue() : jsb::jsc::g_undefined;
    }
    size_t length = 0;
    uint8_t* bytes = (h && h->fetch && h->fetch->buffer) ? h->fetch->buffer(static_cast<int32_t>(id), true, &length)
                                                         : nullptr;
    if (!bytes) {
        rejectRun(onError, "run: source buffer is gone");
        return jsb::jsc::hasPending() ? jsb::jsc::exceptionValue() : jsb::jsc::g_undefined;
    }
    std::string code(reinterpret_cast<const char*>(bytes), length);
    free(bytes);

    const std::string refusal = worlds::sdkRefusal(code);
    if (!refusal.empty()) {
        pkgLogf(3, "run refused: %s", refusal.c_str());
        // This line is only logged; onError gets the refusal alone.
        if (const std::string fix = worlds::sdkFix(code); !fix.empty()) pkgLogf(3, "run refused: %s", fix.c_str());
        rejectRun(onError, refusal);
        return jsb::jsc::hasPending() ? jsb::jsc::exceptionValue() : jsb::jsc::g_undefined;
    }

    std::string projectId, refused;
    if (JSValueIsString(args.ctx, args[2])) {
        const jsb::Str text(args.ctx, args[2]);
        refused = jsb::refuseName(text, "_vuvoziApp.run", "project id", true);
        projectId = text.str();
    }
    bool trusted = false;
    // Only a world for which currentWorldTrusted holds can name the project it starts. For another
    // world the id is emptied and trusted stays false, whatever was passed.
    if (worlds::currentWorldTrusted()) trusted = worlds::isTrustedLauncher(projectId);
    else projectId.clear();

    std::string url;
    // After a refused project id the URL is not read, so onError gets one reason, the first. kKeep
    // is only a filler there, as the call returns before mode is used.
    UrlMode mode = refused.empty() ? readUrlArg(args, 3, url, "_vuvoziApp.run", refused) : UrlMode::kKeep;
    if (!refused.empty()) {
        rejectRun(onError, refused);
        return jsb::jsc::hasPending() ? jsb::jsc::exceptionValue() : jsb::jsc::g_undefined;
    }
    worlds::swapWorld(code, projectId, trusted, mode, url, onError, false);
    return jsb::jsc::hasPending() ? jsb::jsc::exceptionValue() : jsb::jsc::g_undefined;
}

JSValueRef app_restart(const jsb::Args& args) {
    if (!takesWorldCall(args)) return jsb::jsc::g_undefined;
    std::string url, refused;
    UrlMode mode = readUrlArg(args, 0, url, "_vuvoziApp.restart", refused);
    // There is no onError to call here, so a refused URL asks for no restart: the world goes on
    // running and the script gets undefined.
    if (refused.empty()) worlds::askRestart(mode, url);
    return jsb::jsc::g_undefined;
}

JSValueRef app_quit(const jsb::Args& args) {
    if (!takesWorldCall(args)) return jsb::jsc::g_undefined;
    // The host is told to quit the application only when askQuit returns false; without a quitApp
    // slot the call then has no effect.
    if (!worlds::askQuit()) {
        const HostServices* h = host();
        if (h && h->app && h->app->quitApp) h->app->quitApp();
    }
    return jsb::jsc::g_undefined;
}

JSValueRef app_launchUrl(const jsb::Args&) { return nullOr(worlds::scriptLaunchUrl()); }

JSValueRef app_registerEvent(const jsb::Args& args) {
    JSValueRef fn = args[0];
    if (g_appEventCallback && JSValueIsStrictEqual(args.ctx, g_appEventCallback, fn)) return jsb::jsc::g_undefined;
    JSValueRef old = g_appEventCallback;
    // The new function is protected and put in the slot before the old one is released, so the
    // slot holds a protected value at each step.
    g_appEventCallback = jsb::protect(fn);
    jsb::unprotect(old);
    return jsb::jsc::g_undefined;
}

JSValueRef app_setFreedEmitter(const jsb::Args& args) {
    if (!fromCurrentWorld(args)) return jsb::jsc::g_undefined;
    ownedSetFreedEmitter(args[0]);
    return jsb::jsc::g_undefined;
}

JSValueRef app_ownedStats(const jsb::Args&) {
    worlds::collectAndDrainForStats();
    return jsb::makeString(ownedStatsJson());
}

JSValueRef app_gc(const jsb::Args& args) {
    uint64_t headroom = 0;
    if (args.count > 0 && !JSValueIsUndefined(args.ctx, args[0])) {
        double mb = jsb::toNumber(args.ctx, args[0]);
        if (mb > 0) {
            double bytes = mb * 1048576.0;
            // The unit is 1048576 bytes, so gc(1.5) asks for 1572864. Results of 2^63 and above
            // are held at 2^63, because converting a double outside the range of uint64_t is
            // undefined. NaN, zero and negative numbers never get here and leave headroom at 0.
            headroom = bytes >= 9223372036854775808.0 ? (uint64_t{1} << 63) : static_cast<uint64_t>(bytes);
        }
    }
    worlds::collectLoggedForScript("app.gc", headroom);
    return jsb::jsc::g_undefined;
}

JSValueRef app_runtimeVersion(const jsb::Args&) { return jsb::makeString(worlds::kRuntimeSdkVersion); }

JSValueRef app_bundleUpdatedAt(const jsb::Args&) {
    return nullOr(worlds::headerLine(worlds::currentWorldCode(), "last-updated"));
}

JSValueRef app_bundleCommit(const jsb::Args&) { return nullOr(worlds::headerLine(worlds::currentWorldCode(), "commit")); }

// Indexes read without a look at args.count stay below the argument count given here: run reads 0
// to 2 directly and leaves 3 to the check in readUrlArg.
constexpr jsb::Entry app_custom[] = {
    {"run", 4, jsb::trampoline<app_run>, nullptr},
    {"restart", 1, jsb::trampoline<app_restart>, nullptr},
    {"quit", 0, jsb::trampoline<app_quit>, nullptr},
    {"launchUrl", 0, jsb::trampoline<app_launchUrl>, nullptr},
    {"registerEvent", 1, jsb::trampoline<app_registerEvent>, nullptr},
    {"setFreedEmitter", 1, jsb::trampoline<app_setFreedEmitter>, nullptr},
    {"ownedStats", 0, jsb::trampoline<app_ownedStats>, nullptr},
    {"gc", 1, jsb::trampoline<app_gc>, nullptr},
    {"runtimeVersion", 0, jsb::trampoline<app_runtimeVersion>, nullptr},
    {"bundleUpdatedAt", 0, jsb::trampoline<app_bundleUpdatedAt>, nullptr},
    {"bundleCommit", 0, jsb::trampoline<app_bundleCommit>, nullptr},
};

}  // namespace

void host_app_custom(JSValueRef object) { jsb::install(object, app_custom); }
