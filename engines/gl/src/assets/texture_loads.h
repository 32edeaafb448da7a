#pragma once
// Completion of pending texture loads, driven by glbTick and destroyEngine, and the decode at once.
#include <cstddef>
#include <cstdint>

/// Completes every finished load in start order; the number completed.
int pollTextureLoads();
/// Completes every pending load with -2 (engine teardown or a swap); decodes still running are
/// left to finish on their own threads, which free their pixels: nothing waits for them.
void abandonTextureLoads();
/// The decoded bytes allowed in flight at once (256 MiB); tests set a smaller one (0: the default).
void setTextureDecodeBudget(uint64_t bytes);
/// The most decoded bytes that were in flight at once since the last call (reset by reading).
uint64_t takeTextureDecodePeak();
/// Decodes on the caller's thread (KTX2, PNG or JPEG): the texture id, -1 when it fails.
int32_t createTextureNow(const uint8_t* bytes, size_t count, uint32_t flags);
