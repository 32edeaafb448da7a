#pragma once
// The UI runtime and tweens as the host and the script runtime see them. Main thread only.
#include <cstdint>

void transitionFrameBegin();
void tweenTick(int64_t nowMs);
void transitionTick();
void widgetsReconcile();
void tweenFrameEnd();
void tweenInit();

/// Stores the display size and emits the tree's resize event.
void onResize(float width, float height);
/// Touches on the 3D or 2D view behind the UI (the automation script's taps): events 28 and 29
/// with (pointer, x, y, the 3D entity under the point through the open scene's camera, or 0).
void emitTouchStart(int pointer, float x, float y);
void emitTouchClick(int pointer, float x, float y);

/// Owned-handle kinds (tree nodes, tweens) and the hold hooks of the host UI queue; called by the
/// runtime each time a script world is built.
void treeRegisterKind();
void tweenRegisterKind();
void holdInstall();

/// World reset steps, in the order the runtime calls them around the media reset.
void tweenReset();
void treeResetWorld();
void navResetWorld();
void hoverResetWorld();
void treeResetWorldEnd();
