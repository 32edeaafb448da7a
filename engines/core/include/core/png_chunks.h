#pragma once
// PNG chunk framing, checked before a PNG goes to a decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace core {

/// False when bytes carry the PNG signature and a chunk before IEND declares more data than the
/// bytes hold, or an empty IDAT comes before the first one with data; true otherwise (bytes of other
/// formats included). stb_image grows its buffer to an IDAT chunk's declared length before reading
/// it, so a 78-byte file could make it allocate 4 GiB; and it copies a leading empty IDAT into a
/// buffer it has not made yet (no encoder writes one).
inline bool pngChunksFit(const uint8_t* bytes, size_t count) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!bytes || count < 8 || std::memcmp(bytes, kSignature, 8) != 0) return true;
    size_t at = 8;
    bool data = false;
    while (count - at >= 8) {  // length and type
        const uint8_t* c = bytes + at;
        const uint64_t length = uint64_t(c[0]) << 24 | uint64_t(c[1]) << 16 | uint64_t(c[2]) << 8 | c[3];
        if (length > count - at - 8) return false;
        if (std::memcmp(c + 4, "IEND", 4) == 0) return true;
        if (std::memcmp(c + 4, "IDAT", 4) == 0) {
            if (length == 0 && !data) return false;
            data = true;
        }
        if (length + 12 > count - at) return true;  // no room for its CRC: the decoder stops there
        at += 12 + static_cast<size_t>(length);
    }
    return true;
}

}  // namespace core
