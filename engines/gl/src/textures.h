#pragma once
// Texture helpers shared by the texture operations and the asynchronous loads.
#include <cstddef>
#include <cstdint>

namespace gl {

/// True for a KTX2 identifier with at least the 80-byte header.
bool isKtx2(const uint8_t* bytes, size_t size);
/// Reads a KTX2 container into a texture record; its id, or -1 (with a line for a bad level).
int32_t readKtx2(const uint8_t* bytes, size_t size, uint32_t flags);
/// Forgets the channel counts of pixel textures (engine teardown).
void forgetTextureChannels();

}  // namespace gl
