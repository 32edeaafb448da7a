#pragma once
// The 3D layer as the host sees it: headless mode, the engine's lifetime, the per-frame step and
// asset completions. Main thread only.
#include <cstdint>

/// Puts the renderer into headless mode (no-op backend); called once before any scene opens.
void setHeadlessBackend(int headless);

bool isEngineValid();
/// Tears down every 3D record, the scenes and the engine.
void destroyEngine();

/// The per-frame 3D step while a scene is open; nowMs is the application clock.
void updateFrame(int64_t nowMs);

/// Polls finished texture and model loads and posts their completions.
void glbTick();

/// Creates an off-screen swap chain of that size and the renderer; called when a 3D scene opens.
void createSwapChainHeadless(int width, int height);

/// Stores the viewport size and marks the 3D layer ready.
void pkgSetViewport(unsigned width, unsigned height);

/// On a world swap: releases the script callbacks of pending model loads and forgets them.
void glbShutdownWorld();
