#pragma once
// Reader of compiled material packages as Debian's matc writes them: a run of chunks, each a u64
// tag (eight letters, first letter in the most significant byte, stored little-endian), a u32
// payload size and the payload. Reads the name, the typed parameters, samplers and subpass
// inputs, blending, refraction, shading, culling and depth settings, and which shader chunks
// are present. Every count and offset is checked against the bytes before it is used.
#include <cstddef>
#include <cstdint>
#include <string>

#include "material_records.h"

namespace gl {

constexpr uint64_t chunkTag(const char (&t)[9]) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(t[i]);
    return v;
}

/// Parses a package; false with the reason in why (the chunk or field that is wrong).
bool parseMaterialPackage(const uint8_t* bytes, size_t size, gfx::MaterialInfo& out, std::string& why);

/// True when a chunk of that tag lies in the run of well-formed chunks from byte 0.
bool packageHasChunk(const uint8_t* bytes, size_t size, uint64_t tag);

/// The package hash: FNV-1a steps over words from a fixed start, the byte count folded in at the end.
uint64_t packageHash(const uint8_t* bytes, size_t size);

}  // namespace gl
