#pragma once
// Completion of pending texture loads, driven by glbTick and destroyEngine.

/// Completes every finished load in start order; the number completed.
int pollTextureLoads();
/// Completes every pending load with -2 (engine teardown); waits for running decodes.
void abandonTextureLoads();
