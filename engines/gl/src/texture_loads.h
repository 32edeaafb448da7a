#pragma once
// Completion of pending texture loads, driven by glbTick and destroyEngine, and the decode at once.
#include <cstddef>
#include <cstdint>

/// Completes every finished load in start order; the number completed.
int pollTextureLoads();
/// Completes every pending load with -2 (engine teardown); waits for running decodes.
void abandonTextureLoads();
/// Decodes on the caller's thread (KTX2, PNG or JPEG): the texture id, -1 when it fails.
int32_t createTextureNow(const uint8_t* bytes, size_t count, uint32_t flags);
