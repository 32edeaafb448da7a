#pragma once
// Asynchronous texture creation from encoded bytes (KTX2, PNG or JPEG). Main thread only.
#include <cstddef>
#include <cstdint>

/// Called exactly once on the main thread: the new texture id, or -1 (as unsigned) when decoding
/// failed, from the frame's poll of finished loads (glbTick); -2 when the engine is destroyed while
/// the load is pending. The user pointer comes back unchanged.
using TextureDone = void (*)(unsigned result, void* user);

/// Starts a load and returns at once; the bytes are read or copied before it returns. The flags
/// pass to the loader unchanged.
void createTextureAsync(const uint8_t* bytes, size_t count, uint32_t flags, TextureDone done, void* user);

/// The size of the texture's first level; 0 for an id that names no live texture.
int getTextureWidth(int textureId);
int getTextureHeight(int textureId);
