#pragma once
// Completion of pending texture loads, driven by glbTick and destroyEngine.

/// Completes every finished load.
void pollTextureLoads();
/// Completes every pending load with -2.
void abandonTextureLoads();
