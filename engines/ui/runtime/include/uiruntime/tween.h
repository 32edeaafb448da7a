#pragma once
// The tween bridge: the host of the tween engine (zerevo). It keeps the table of tween targets (UI
// nodes, 3D entities, lights, cameras, 2D entities, 2D sprites, script values), forwards the
// engine's reads and writes to the UI core, the 3D layer and the 2D engine, hands script values
// and events to the script's tween callback, steps the engine once per frame and stops tweens of
// UI subtrees that are detached, deactivated or freed. Main thread only.
#include <cstdint>

/// Target kinds of the bridge's table.
enum class TweenTarget : int { UiNode = 0, Entity = 1, Light = 2, Camera = 3, Entity2d = 4, Sprite2d = 5, ScriptValue = 6 };

/// Installs the engine's host table and the UI core's node-free and layer-transition handlers
/// (once; every later call does nothing).
void tweenInstallHost();
/// The 1-based target index of (kind, id), registered when new; 0 for a kind that is not 1..6.
uint32_t tweenTargetIndex(TweenTarget kind, uint32_t id);
/// The target index of a live tree node, registered when new; 0 when the handle is not one.
uint32_t tweenKeyForNode(const void* node);
/// Cancels every tween track whose UI target is the node or lies below it.
void tweenSubtreeDeactivated(void* node);
/// Remembers a detached subtree: its tweens stop at the frame's end unless it is attached again.
void tweenSubtreeDetached(void* node);
/// Delivers queued script values, then drains up to `chunk` engine events at a time.
void tweenFlush(int chunk);
/// The rows of the target table: live targets plus the freed UI targets' rows waiting for reuse.
uint32_t tweenTargetRows();
