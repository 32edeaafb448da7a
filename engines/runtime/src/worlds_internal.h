#pragma once
// The world swap and the current world's descriptors, shared by the `_vuvoziApp` bindings and the
// world-control entry points. Main thread only.
#include <runtime/jsb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace worlds {

/// What a swap does with the launch URL.
enum class UrlMode : int32_t { kKeep = 0, kClear = 1, kSet = 2 };

enum class SwapResult { kSwapped, kFailed };

/// Evaluates code in a new world that replaces the current one. On success the old world is torn
/// down at the next tick; on failure the old world is current again, the new one is gone and the
/// message goes to onError (a function, or undefined/null: logged).
SwapResult swapWorld(const std::string& code, const std::string& projectId, bool trusted, UrlMode urlMode,
                     const std::string& url, JSValueRef onError, bool boot);

/// restart() and quit() of the application object: the current world is replaced at the start of
/// the next tick, and gets no timer or queued event until then. A world's first request wins: the
/// bindings ignore every later run, restart and quit of a world with one pending. A request of a
/// world replaced meanwhile is dropped.
void askRestart(UrlMode mode, const std::string& url);
/// False when there is no world to return to (the boot world, or no boot code).
bool askQuit();
/// The current world asked to be replaced: its timers run no more, as they would not after a
/// replacement made at once.
bool currentRestartPending();

const std::string& currentWorldCode();
const std::string& launchUrl();
/// The launch URL as the script sees it: the one a pending restart or quit of the current world
/// gives the next world, as if that world had already been made.
std::string scriptLaunchUrl();
bool currentIsBoot();
bool currentWorldTrusted();
const std::string& currentProjectUuid();
const std::string& bootCode();
const std::string& bootProjectUuid();
bool isTrustedLauncher(const std::string& id);
size_t pendingTeardownCount();
const std::vector<int32_t>& openSockets();
const std::vector<int32_t>& openServices();

/// Runs a full collection and the owned-handle drains; how many owned resources went.
int collectAndDrainForStats();
/// The logged collection of `gc` (headroom in bytes, 0 for none).
void collectLoggedForScript(const char* label, uint64_t headroom);

std::string countTextForTest(uint64_t n);
std::string passTextForTest(const jsb::GCPass& p);

}  // namespace worlds
