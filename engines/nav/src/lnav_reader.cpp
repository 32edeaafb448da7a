// The LNAV container: header, Detour's mesh parameters and the tile records.
#include "nav_internal.h"

#include <core/byte_reader.h>

#include <algorithm>

namespace cnav {
namespace {

constexpr uint32_t kLnavMagic = 0x56414E4C;  // "LNAV"
constexpr uint32_t kLnavVersion = 1;

/// Skips the pad to the next multiple of 4 from the start, only as far as bytes remain.
void skipPad(core::ByteReader& in) {
    const size_t pad = (4 - (in.offset() & 3)) & 3;
    in.skip(std::min(pad, in.remaining()));
}

}  // namespace

bool readLnav(const void* bytes, size_t length, std::string& header, dtNavMeshParams& params,
              std::vector<TileBlob>& tiles) {
    core::ByteReader in(bytes, length);
    uint32_t magic = 0;
    if (!in.u32(magic) || magic != kLnavMagic) {
        setError("not an LNAV file");
        return false;
    }
    uint32_t version = 0;
    if (!in.u32(version) || version != kLnavVersion) {
        setError("LNAV version %u, expected %u", version, kLnavVersion);
        return false;
    }
    uint32_t headerLength = 0;
    std::string_view text;
    if (!in.u32(headerLength) || !in.string(text, headerLength)) {
        setError("LNAV header truncated");
        return false;
    }
    header.assign(text);
    skipPad(in);
    if (!in.read(params)) {
        setError("LNAV params truncated");
        return false;
    }
    static_assert(sizeof(dtNavMeshParams) == 28);
    tiles.clear();
    uint32_t count = 0;
    if (!in.u32(count)) {
        setError("LNAV tiles truncated");
        return false;
    }
    // Each record takes at least 8 bytes: a count past that is refused by the reads below, and
    // never reserves more than the bytes can hold.
    tiles.reserve(std::min<size_t>(count, in.remaining() / 8));
    for (uint32_t i = 0; i < count; ++i) {
        TileBlob tile;
        uint32_t size = 0;
        std::span<const std::byte> data;
        if (!in.u32(tile.tag) || !in.u32(size) || (data = in.take(size), !in.ok())) {
            setError("LNAV tiles truncated");
            tiles.clear();
            return false;
        }
        const auto* first = reinterpret_cast<const uint8_t*>(data.data());
        tile.data.assign(first, first + data.size());
        tiles.push_back(std::move(tile));
        skipPad(in);
    }
    return true;
}

}  // namespace cnav
