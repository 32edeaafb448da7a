#pragma once
// The script runtime: the context, the global objects, native callbacks under dotted paths,
// evaluation and the per-frame tick. Main thread only, except pkgLogf (runtime/log.h).
//
// Start-up calls runtimeSetHooks, then initJS; the frame loop calls runTickCore once per frame.
#include <JavaScriptCore/JavaScript.h>
#include <runtime/nu_value.h>
#include <runtime/timers.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

/// A native callback registered under a dotted script path.
using NuCallbackFn = NuValue (*)(void* user, size_t argc, const NuValue* args);

struct NuCallbackData {
    NuCallbackFn fn;
    void* user;
    std::string path;
    int32_t argc;  // recorded only
    bool deepArgs = false;  // arguments read with readValue instead of fromJS
};

/// The functions of other modules the runtime calls at fixed points. The host fills them before
/// initJS, which keeps the runtime free of dependencies on those modules; an empty slot is skipped
/// (an empty handler leaves its global undefined).
struct RuntimeHooks {
    // Per-tick steps, in the order runTickCore calls them.
    void (*transitionFrameBegin)() = nullptr;
    void (*tweenTick)(int64_t nowMs) = nullptr;
    void (*transitionTick)() = nullptr;
    void (*audioTick)() = nullptr;
    void (*glbTick)() = nullptr;
    void (*widgetsReconcile)() = nullptr;
    void (*tweenFrameEnd)() = nullptr;
    // Called by initJS after the globals are installed.
    void (*tweenInit)() = nullptr;

    // Owned-handle kinds and hooks, registered by installContextGlobals in this order.
    void (*treeRegisterKind)() = nullptr;
    void (*holdInstall)() = nullptr;
    void (*fetchRegisterKind)() = nullptr;
    void (*mediaRegisterKind)() = nullptr;
    void (*tweenRegisterKind)() = nullptr;
    void (*canvasRegisterKind)() = nullptr;
    void (*glRegisterKinds)() = nullptr;
    void (*c2dRegisterKinds)() = nullptr;

    // Script objects: each returns a new protected object, or null/undefined on failure.
    JSValueRef (*vuvoziGLHandler)() = nullptr;
    JSValueRef (*vuvoziTreeHandler)() = nullptr;
    JSValueRef (*vuvoziCanvasHandler)() = nullptr;
    JSValueRef (*vuvozi2dHandler)() = nullptr;
    JSValueRef (*vuvoziNetHandler)() = nullptr;
    JSValueRef (*vuvoziNavHandler)() = nullptr;
    JSValueRef (*vuvoziAudioHandler)() = nullptr;

    // World reset steps, in the order resetAll calls them.
    void (*tweenReset)() = nullptr;
    void (*treeResetWorld)() = nullptr;
    void (*navResetWorld)() = nullptr;
    void (*hoverResetWorld)() = nullptr;
    void (*mediaResetWorld)() = nullptr;
    void (*treeResetWorldEnd)() = nullptr;

    // Per-world shutdowns of a world swap, in the order the swap calls them, and the theme swap
    // around it.
    void (*netShutdownWorld)() = nullptr;
    void (*navShutdownWorld)() = nullptr;
    void (*audioShutdownWorld)() = nullptr;
    void (*glbShutdownWorld)() = nullptr;
    void (*scene2dShutdownWorld)() = nullptr;
    void (*beginThemeSwap)() = nullptr;
    void (*endThemeSwap)(bool restore) = nullptr;
    void (*applyTheme)() = nullptr;
    /// Ends the fetches of a torn-down world's context and drops their answers.
    void (*fetchReleaseWorld)(JSContextRef ctx) = nullptr;
    /// Frees the canvas surfaces of a torn-down world's context.
    void (*canvasReleaseWorld)(JSContextRef ctx) = nullptr;
    /// Destroys the 3D engine when a torn-down world's context made it.
    void (*glReleaseWorld)(JSContextRef ctx) = nullptr;
    /// Destroys the 2D fonts of a torn-down world's context.
    void (*scene2dReleaseWorld)(JSContextRef ctx) = nullptr;
};

void runtimeSetHooks(const RuntimeHooks& hooks);
const RuntimeHooks& runtimeHooks();

/// Creates the context and installs the globals and the registered callbacks.
void initJS();

/// Builds the script world in the current global context (start-up and each world swap).
void installContextGlobals(JSContextRef ctx);

/// As installContextGlobals, for a boot world, which runs only the system's start-up script: each
/// module object (`_vuvozi`, `_vuvoziAudio`, ...) whose handler is set is made on the global's
/// first read, or replaced by its first write. Either turns the global into the same data property
/// installContextGlobals makes, at the same place among the global's keys.
void installBootGlobals(JSContextRef ctx);

/// Clears the per-world script state on a world swap.
void resetAll();

/// The current world's timer and animation managers. A world swap moves them out with the old
/// world (the globals become null) and back when the swap is rolled back.
struct WorldManagers {
    std::unique_ptr<TimerManager> timers;
    std::unique_ptr<AnimationManager> animations;
};
WorldManagers takeWorldManagers();
void restoreWorldManagers(WorldManagers managers);

/// Evaluates a script text as "main.js"; a throw is logged as "[ERROR] run <text>".
void run(const char* text);

/// Appends a callback and installs it at once (a repeated path replaces the script function).
void registerCallback(const char* path, NuCallbackFn fn, int32_t argc, void* user);

/// As registerCallback, but each argument is read deeply (readValue): arrays and objects arrive
/// whole, functions as null, so the callback has nothing to free. An argument that cannot be read
/// throws a TypeError "<path>: <reason>" and fn is not called.
void registerValueCallback(const char* path, NuCallbackFn fn, int32_t argc, void* user);

/// Runs fn at the start of the next tick; a function already scheduled is not added again.
void scheduleNextTick(void (*fn)());

/// The runtime's unhandled-rejection tracker (reported once per tick).
void onPromiseRejection(void* promise, const char* text, bool handled);

/// The per-frame tick; nowMs is the application clock.
void runTickCore(int64_t nowMs);

bool pkgSceneOpen();
void pkgSetSceneOpen(bool open);
void pkgSetStepEveryTick(bool flag);
