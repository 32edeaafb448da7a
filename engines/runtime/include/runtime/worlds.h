#pragma once
// Application worlds: one running script application per global context. Exactly one world is
// current; `_vuvoziApp.run`, `restart` and `quit` swap it, and a replaced world is torn down at the
// start of the next tick. Main thread only.
#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>

/// Listener slots of the current world (protected values; null at start). The input script
/// objects set the input and keyboard slots, `_vuvoziApp.registerEvent` the app-event slot; a swap
/// takes them out for the new world and puts them back when the swap fails.
extern JSValueRef g_appEventCallback;
extern JSValueRef g_keyboardEventCallback;
extern JSValueRef g_inputEventCallback;

/// Stamps the boot world with a start-up text; the runtime's `run` calls it before evaluating.
void worldControlBootStamp(const char* code);

/// Sockets and native service sessions opened by the current world, closed at its teardown.
void worldTrackSocket(int32_t id);
void worldUntrackSocket(int32_t id);
void worldTrackService(int32_t id);
void worldUntrackService(int32_t id);

/// Whether an application world (not a start-up world) has started in this process: its code was
/// evaluated without an error.
bool applicationStarted();

/// Registers the collection-pass observer; called once by initJS.
void gcReportInit();
/// Whether the "[gc]" lines give durations and automatic passes (on by default); a fixed-step run
/// turns them off, so two runs of it print the same lines.
void gcReportTimings(bool on);

/// A full collection and the owned-handle drains after it, unlogged: the host's loop runs it
/// between frames in place of the engine's own schedule for full collections.
void collectBetweenFrames();

// Offered to platform hosts; the windowless host never calls them.
void setTrustedLaunchers(const char* const* list, size_t count);
void setBootProjectUuid(const char* id);
void setLaunchUrl(const char* url);
void restartWorld();
void quitToLauncher(const char* url);
void emitAppEvent(const char* name, const char* detail);
