#pragma once
// Completion of pending texture loads, driven by glbTick and destroyEngine, and the decode at once.
#include <cstddef>
#include <cstdint>

#include <gl/texture_loads.h>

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

/// The images inside models: as createTextureAsync and createTextureNow with flags 0, and a PNG or
/// JPEG is made at the size the texture cap in force when the load starts leaves (capImageSize).
void createModelTextureAsync(const uint8_t* bytes, size_t count, TextureDone done, void* user);
int32_t createModelTextureNow(const uint8_t* bytes, size_t count);
/// An image's sides under a size cap: both halved together (a side below 3 becomes 1, any other
/// is halved, rounding down) until both fit or both are 1; cap 0 leaves them.
void capImageSize(uint32_t cap, uint32_t& width, uint32_t& height);
