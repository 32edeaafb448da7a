#pragma once
// Enter and exit transitions. A definition is a tween program whose tracks name a target slot and a
// property, with the property names and one role per slot; a run plays a definition on an
// entering node, a leaving node or both, on behalf of one channel key (the navigation stack, a
// pager, a widget or layer). A key has at most one run: a new run first settles the old one.
//
// Timing: transitionFrameBegin opens tick N; a run created during tick N (or between N and N + 1)
// shows its start values at once, is played by tick N + 1's transitionTick and ends, at the
// earliest, at tick N + 2, when its tween no longer exists. Ending a run hands the animated
// properties back to the styles (the restore hook) and then calls its completion, which may start
// new runs. Nodes are UI-core handles; keys are opaque. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jsb {
struct Args;
}

/// Hooks from the tween bridge; either may be null.
struct TransitionHooks {
    /// The tween target key of a live tree node; 0 when the node cannot be a target.
    uint32_t (*keyOf)(const void* node) = nullptr;
    /// Drops the animated override of one property so the styled value shows again.
    void (*restore)(const void* node, const char* property) = nullptr;
};

/// The most names or roles a definition takes.
inline constexpr size_t kTransitionMaxNames = 65536;

/// Replaces the hooks (the bridge calls it each time it initialises).
void transitionInit(const TransitionHooks& hooks);
/// Validates and stores a definition; its id (from 1, per world), or 0 when refused (no id used).
/// Only the lowest bit of enterOnTop counts.
int transitionDefine(const float* program, size_t count, const std::vector<std::string>& properties,
                     const std::vector<int>& roles, int enterOnTop);
/// Whether the entering node is stacked above the leaving one; true for an id naming no definition.
bool transitionEnterOnTop(int id);
/// Settles the key's run, then starts a run of definition id. With no definition (0, -1, unknown),
/// neither node, or no track bound, nothing is listed and done runs before this returns.
void transitionRun(const void* key, const void* enter, const void* exit, int id, std::function<void()> done);
/// Cancels and ends the run of the key; nothing when there is none.
void transitionSettle(const void* key);
/// Cancels and ends every run, including runs that completions start meanwhile.
void transitionSettleAll();
/// Whether a listed run has the node as its leaving node (false for null).
bool transitionHolds(const void* node);
/// Forgets a freed node in every run; the runs go on.
void transitionNodeFreed(const void* node);
/// Drops runs (no cancel, restore or completion) and definitions; ids start at 1 again.
void transitionResetWorld();
/// Listed runs, waiting ones included.
int transitionCount();
/// A transition id argument of a script row: ToInt32 of argument index when it is given and
/// neither undefined nor null, else fallback.
int transitionArg(const jsb::Args& args, int index, int fallback);
