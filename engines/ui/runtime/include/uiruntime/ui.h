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
/// Touches from the automation script on a 3D or 2D view.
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
