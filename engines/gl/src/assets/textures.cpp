// Textures as records: empty and pixel textures, RGBA images, KTX2 containers read here (the
// header, the level index, zstd-supercompressed levels checked by decompressing them, the size
// cap dropping whole top levels, the lightmap level cap and the HDR page format; block-compressed
// payloads are not transcoded).
#include <gl/cmaterial.h>
#include <gl/texture_loads.h>

#include <core/byte_reader.h>
#include <core/log.h>

#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "materials.h"
#include "module.h"
#include "textures.h"

namespace gl {

namespace {

/// Channel counts of textures made from pixels, by id; emptied with the engine.
std::unordered_map<uint32_t, uint8_t>& channelTable() {
    // createTexturePixels fills it, updateTexturePixels reads it to size its input, and
    // updateTextureFromRGBA removes an entry when it rebuilds the record.
    static std::unordered_map<uint32_t, uint8_t> t;
    return t;
}

bool sideOk(uint32_t w, uint32_t h) { return w > 0 && h > 0 && w <= kMaxTextureSide && h <= kMaxTextureSide; }

constexpr uint8_t kKtx2Identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

// Copies through memcpy because the file's bytes may not be aligned for a direct read. The bytes
// are taken in host order, so the result is little-endian only on a little-endian host.
uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

const char* hdrPageFormatName(gfx::TextureFormat format) {
    if (format == gfx::TextureFormat::BC6H) return "BC6H";
    if (format == gfx::TextureFormat::ASTC4x4) return "ASTC HDR 4x4";
    return "RGBA16F (no compressed HDR format here: 8x the memory)";
}

HdrPageSetting hdrPageSettingKnob() {
    return hdrPageSettingFrom(module().settings.lightmapHdr.get());
}

/// Why zstd bytes do not decompress to exactly `expected` bytes, null when they do. The output
/// streams through a small buffer and is dropped: only its length is checked, so a tiny file that
/// declares a huge level costs no memory for it.
const char* zstdFault(const uint8_t* src, size_t length, uint64_t expected) {
    // The deleter frees the stream on every return below.
    std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get()))) return "no decoder";
    std::vector<uint8_t> buffer(size_t(1) << 17);
    ZSTD_inBuffer in{src, length, 0};
    uint64_t total = 0;
    int stalls = 0;  // calls in a row that neither took input nor gave output
    for (;;) {
        const size_t before = in.pos;
        ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
        const size_t left = ZSTD_decompressStream(stream.get(), &out, &in);
        if (ZSTD_isError(left)) return ZSTD_getErrorName(left);
        total += out.pos;
        // Stops at the first excess byte, so the work is bounded by the expected size and not by
        // what the data could expand to.
        if (total > expected) return "longer than the level";
        // Zero only says the current frame is complete. If input remains, another frame follows
        // and the loop goes on adding to the same total.
        if (left == 0 && in.pos == in.size) break;  // every frame decoded and flushed
        // One call without progress is tolerated and any progress resets the count; a second in a
        // row means the decoder waits for input that does not exist.
        stalls = in.pos == before && out.pos == 0 ? stalls + 1 : 0;
        if (stalls > 1) return "short";  // the input ends inside a frame
    }
    return total != expected ? "short" : nullptr;
}

}  // namespace

// Only the first character counts and it must be lower case; null or anything unknown is
// Automatic.
HdrPageSetting hdrPageSettingFrom(const char* value) {
    if (!value) return HdrPageSetting::Automatic;
    switch (value[0]) {
        case 'a': return HdrPageSetting::Astc;
        case 'b': return HdrPageSetting::Bc6h;
        case 'h': return HdrPageSetting::Half;
        default: return HdrPageSetting::Automatic;
    }
}

// -1 means no cap. Text that is not a number parses as 0, which lightmapSunLevels turns into a
// single level.
int32_t lightmapMipsFrom(const char* value) {
    if (!value || !*value) return -1;
    const long v = std::strtol(value, nullptr, 10);
    // long can be wider than 32 bits, so the value is clamped before the cast rather than cut off.
    return static_cast<int32_t>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

int32_t lightmapMipsKnob() {
    return lightmapMipsFrom(module().settings.lightmapMips.get());
}

// A knob of 0 keeps one level, a positive one is an upper limit and a negative one changes
// nothing: 10 levels with knob 4 give 4, with -1 they stay 10. The result is at least 1.
uint32_t lightmapSunLevels(uint32_t levels, int32_t mipsKnob) {
    if (mipsKnob == 0) levels = 1;
    if (mipsKnob > 0) levels = std::min(levels, static_cast<uint32_t>(mipsKnob));
    return std::max(levels, 1u);
}

// Anything outside 1 to 16, including unset or unreadable text, gives 8.
int32_t lightmapAnisoFrom(const char* value) {
    const long v = value ? std::strtol(value, nullptr, 10) : 0;
    return v >= 1 && v <= 16 ? static_cast<int32_t>(v) : 8;
}

// Packs the sampler settings into one word. With mips off it is 1 | (1 << 1) = 3. With mips on,
// knob 8 and a texture anisotropy of 1 it is 1 | (5 << 1) | (3 << 10) = 3083.
uint32_t lightmapPageSampler(int32_t mipsKnob, int32_t anisoKnob, float textureAnisotropy) {
    const bool mipmapped = mipsKnob != 0;
    uint32_t word = 1u | ((mipmapped ? 5u : 1u) << 1);  // wraps 0: clamp to edge
    // A knob of 1 turns anisotropy off for the pages even when the general texture setting is
    // higher; above 1 the larger of the two wins.
    if (mipmapped && anisoKnob > 1) {
        const float a = std::max(static_cast<float>(anisoKnob), textureAnisotropy);
        // Stored as a power of two, rounded down: 12 becomes 3, which stands for 8. The limit of 7
        // keeps it within three bits.
        word |= std::min(7u, static_cast<uint32_t>(std::floor(std::log2(a)))) << 10;
    }
    return word;
}

// Automatic takes the default branch and so gives BC6H, the same as Bc6h.
gfx::TextureFormat hdrPageFormat(HdrPageSetting setting) {
    switch (setting) {
        case HdrPageSetting::Astc: return gfx::TextureFormat::ASTC4x4;
        case HdrPageSetting::Half: return gfx::TextureFormat::RGBA16F;
        default: return gfx::TextureFormat::BC6H;
    }
}

// Halves the longer side until it reaches 1, counting the levels: 1024x512 gives 11 and 5x3 gives
// 3.
uint32_t fullMipLevels(uint32_t width, uint32_t height) {
    uint32_t levels = 1;
    for (uint32_t side = std::max(width, height); side > 1; side >>= 1) ++levels;
    return levels;
}

// Does not check the size; callers do that first. The upload count starts at 1, standing for the
// content the texture is made with.
int32_t appendTexture(uint32_t width, uint32_t height, uint32_t levels, gfx::TextureFormat format) {
    gfx::Engine* e = module().engine.get();
    if (!e) return -1;
    gfx::TextureRecord r;
    r.width = width;
    r.height = height;
    r.levels = levels;
    r.format = static_cast<uint32_t>(format);
    r.uploads = 1;
    return static_cast<int32_t>(e->textures.add(r));
}

// The table outlives the engine, so without this an old channel count could be applied to a later
// texture that gets the same id.
void forgetTextureChannels() { channelTable().clear(); }

// The 80 bytes cover every header field read below and end where the level index starts.
bool isKtx2(const uint8_t* bytes, size_t size) {
    return bytes && size >= 80 && std::memcmp(bytes, kKtx2Identifier, 12) == 0;
}

int32_t readKtx2(const uint8_t* bytes, size_t size, uint32_t flags) {
    return readKtx2With(bytes, size, flags, lightmapMipsKnob(), hdrPageSettingKnob());
}

// Validates the header, then picks the levels to keep, then checks each kept level's data. The
// record is appended last, so a refused container leaves no texture behind.
int32_t readKtx2With(const uint8_t* bytes, size_t size, uint32_t flags, int32_t mipsKnob, HdrPageSetting hdrSetting) {
    if (!isKtx2(bytes, size)) return -1;
    const uint32_t vkFormat = le32(bytes + 12), width = le32(bytes + 20), height = le32(bytes + 24);
    const uint32_t depth = le32(bytes + 28), layers = le32(bytes + 32), faces = le32(bytes + 36);
    const uint32_t levelCount = le32(bytes + 40), scheme = le32(bytes + 44), dfdOffset = le32(bytes + 48);
    // The formats whose level sizes can be computed here, and so checked exactly.
    const bool raw = vkFormat == 37 || vkFormat == 43 || vkFormat == 143;
    // Layers and depth may be 0 or 1, both meaning a plain 2D image. Raw formats may be stored
    // plain (0) or with zstd (2); other formats may use any scheme up to 3.
    if (faces != 1 || layers > 1 || depth > 1 || width == 0 || height == 0 || (scheme != 0 && scheme != 2 && raw) ||
        scheme > 3) {
        pkgPrintf("[texture] ktx2: unsupported uncompressed layout (%ux%u, depth %u, layers %u, faces %u, "
                  "supercompression %u)\n",
                  width, height, depth, layers, faces, scheme);
        return -1;
    }
    if (!sideOk(width, height)) {
        pkgPrintf("[texture] ktx2: %ux%u is larger than %u on a side\n", width, height, kMaxTextureSide);
        return -1;
    }
    // A level count of 0 in the file is treated as one level.
    uint32_t levels = std::max(levelCount, 1u);
    // With sides limited to 16384 this allows at most 15 levels, which also keeps the shifts by
    // level below 32.
    if (levels > fullMipLevels(width, height)) {
        pkgPrintf("[texture] ktx2: %u levels for %ux%u\n", levels, width, height);
        return -1;
    }
    // isKtx2 has ensured at least 80 bytes, so size - 15 cannot wrap, and the byte tested lies
    // inside the file.
    const bool hdr = !raw && dfdOffset <= size - 15 && bytes[dfdOffset + 12] == 0xA7;
    // Light pages (raw and HDR) keep at most the lightmap level cap.
    if ((raw || hdr) && mipsKnob > 0) levels = std::min(levels, static_cast<uint32_t>(mipsKnob));
    // Each index entry takes 24 bytes, so 11 levels need 344 bytes. Only the levels left after the
    // lightmap cap have to be present.
    if (size < 80 + 24ull * levels) return -1;
    if (hdr) {
        if (!module().once.hdrPages) {  // the first HDR page of the process names the format
            module().once.hdrPages = true;
            pkgPrintf("[texture] HDR light pages as %s\n", hdrPageFormatName(hdrPageFormat(hdrSetting)));
        }
    }

    // The cap drops whole top levels: the first level whose sides fit.
    uint32_t skip = 0;
    const uint32_t cap = textureMaxSize();
    // Flag bit 2 exempts a texture from the size cap.
    if (!(flags & 2u) && cap != 0) {
        // Falls back to the last kept level when none fits. For 4096x2048 with 13 levels and a cap
        // of 1024, level 2 (1024x512) is the first to fit, so 11 levels remain.
        skip = levels - 1;
        for (uint32_t k = 0; k + 1 < levels; ++k) {
            if (std::max(width >> k, 1u) <= cap && std::max(height >> k, 1u) <= cap) {
                skip = k;
                break;
            }
        }
    }

    // Dropped top levels are not checked at all, so damage in them does not refuse the file.
    for (uint32_t i = skip; i < levels; ++i) {
        const uint8_t* entry = bytes + 80 + 24ull * i;
        const uint64_t offset = le64(entry), length = le64(entry + 8), uncompressed = le64(entry + 16);
        const uint64_t w = std::max(width >> i, 1u), h = std::max(height >> i, 1u);
        // With zstd the index's uncompressed size is the one to compare with the expected size;
        // otherwise the stored length is.
        const uint64_t stored = scheme == 2 ? uncompressed : length;
        // Written as a subtraction because offset + length could overflow with values taken from
        // the file.
        if (offset > size || length > size - offset) {
            pkgPrintf("[texture] ktx2: level %u runs past the end of the file: needs %llu bytes, %llu remain\n", i,
                      static_cast<unsigned long long>(length),
                      static_cast<unsigned long long>(size - std::min<uint64_t>(offset, size)));
            return -1;
        }
        if (!raw) continue;  // block-compressed payloads: placed, not transcoded
        // BC6H takes 16 bytes per 4x4 block, with partial blocks rounded up: 10x6 is 3 x 2 blocks,
        // 96 bytes. The other raw formats take 4 bytes a pixel, 240 here.
        const uint64_t expected = vkFormat == 143 ? 16 * ((w + 3) / 4) * ((h + 3) / 4) : 4 * w * h;
        if (stored != expected) {
            pkgPrintf("[texture] ktx2: level %u has %llu bytes, expected %zu\n", i, static_cast<unsigned long long>(stored),
                      static_cast<size_t>(expected));
            return -1;
        }
        // The declared size has already matched, but it is only a claim; decompressing proves that
        // the data really yields it.
        if (scheme == 2) {
            const char* fault = zstdFault(bytes + offset, size_t(length), expected);
            if (fault) {
                pkgPrintf("[texture] ktx2: zstd level %u: %s\n", i, fault);
                return -1;
            }
        }
    }
    gfx::TextureFormat format = gfx::TextureFormat::Compressed;
    if (vkFormat == 37) format = gfx::TextureFormat::RGBA8;
    if (vkFormat == 43) format = gfx::TextureFormat::SRGB8_A8;
    if (vkFormat == 143) format = gfx::TextureFormat::BC6H;
    // An HDR page takes the format the setting picks, whatever the file's own format field says.
    if (hdr) format = hdrPageFormat(hdrSetting);
    // The texture's size is that of the first level kept, not the size in the header.
    return appendTexture(std::max(width >> skip, 1u), std::max(height >> skip, 1u), levels - skip, format);
}

}  // namespace gl

using namespace gl;

int32_t createEmptyTexture(uint32_t width, uint32_t height, uint8_t selector) {
    if (!sideOk(width, height)) return -1;
    static constexpr gfx::TextureFormat kFormats[] = {gfx::TextureFormat::RGBA8, gfx::TextureFormat::R8,
                                                      gfx::TextureFormat::RG8, gfx::TextureFormat::RGB8};
    return appendTexture(width, height, 1, selector < 4 ? kFormats[selector] : gfx::TextureFormat::RGBA8);
}

int32_t createTexturePixels(uint32_t width, uint32_t height, uint8_t channels, const uint8_t* pixels, uint32_t count,
                            bool srgb) {
    if (channels < 1 || channels > 4 || !pixels || !sideOk(width, height)) return -1;
    uint64_t need = 0;
    // Only a lower bound: extra bytes are accepted, and missing ones refuse the texture.
    if (!core::checkedMul(uint64_t{width} * height, channels, need) || count < need) return -1;
    static constexpr gfx::TextureFormat kPlain[] = {gfx::TextureFormat::R8, gfx::TextureFormat::RG8,
                                                   gfx::TextureFormat::RGB8, gfx::TextureFormat::RGBA8};
    gfx::TextureFormat format = kPlain[channels - 1];
    // sRGB applies to three and four channels only; one and two channel textures keep their plain
    // format even when it is asked for.
    if (srgb && channels == 3) format = gfx::TextureFormat::SRGB8;
    if (srgb && channels == 4) format = gfx::TextureFormat::SRGB8_A8;
    const int32_t id = appendTexture(width, height, fullMipLevels(width, height), format);
    if (id >= 0) channelTable()[static_cast<uint32_t>(id)] = channels;
    return id;
}

// Checks a rectangle against the texture and its input size, then counts the upload. A call that
// does not fit is ignored without a message.
void updateTexturePixels(uint32_t texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                         const uint8_t* pixels, uint32_t count) {
    gfx::Engine* e = module().engine.get();
    gfx::TextureRecord* t = e ? e->textures.get(texture) : nullptr;
    if (!t || !pixels || width == 0 || height == 0 || t->renderTarget) return;
    // The sums are made in 64 bits; in 32 bits a large x could wrap and look as if it fits.
    if (uint64_t{x} + width > t->width || uint64_t{y} + height > t->height) return;
    auto it = channelTable().find(texture);
    // Textures made any other way have no entry and are taken as four channels.
    const uint64_t channels = it == channelTable().end() ? 4 : it->second;
    if (count < uint64_t{width} * height * channels) return;
    ++t->uploads;
}

int32_t createTextureFromRGBA(const uint8_t* pixels, uint32_t width, uint32_t height) {
    if (!pixels || !sideOk(width, height)) return -1;
    return appendTexture(width, height, fullMipLevels(width, height), gfx::TextureFormat::SRGB8_A8);
}

// With an unchanged size only the upload count grows, and the format stays as it was.
void updateTextureFromRGBA(uint32_t texture, const uint8_t* pixels, uint32_t width, uint32_t height) {
    gfx::Engine* e = module().engine.get();
    gfx::TextureRecord* t = e ? e->textures.get(texture) : nullptr;
    if (!t || !pixels || !sideOk(width, height) || t->renderTarget) return;
    if (t->width != width || t->height != height) {
        // A new size rebuilds the record in place: the id and every binding of it stay valid.
        gfx::TextureRecord r;
        r.width = width;
        r.height = height;
        r.levels = fullMipLevels(width, height);
        r.format = static_cast<uint32_t>(gfx::TextureFormat::SRGB8_A8);
        // The count carries over, so it keeps rising across the rebuild instead of starting again.
        r.uploads = t->uploads;
        *t = r;
        // The rebuilt texture has four channels. An old entry, such as 1, would let
        // updateTexturePixels accept too few bytes.
        channelTable().erase(texture);
    }
    ++t->uploads;
}

int32_t createTextureFromKtx2Flags(const uint8_t* bytes, size_t size, uint32_t flags) {
    return readKtx2(bytes, size, flags);
}

// 0 stands for no texture: a negative id such as a failed load's -1, an id with no record, or no
// engine.
uint32_t getTextureLevels(int32_t texture) {
    gfx::Engine* e = module().engine.get();
    const gfx::TextureRecord* t = e && texture >= 0 ? e->textures.get(static_cast<uint32_t>(texture)) : nullptr;
    return t ? t->levels : 0;
}

// For a capped KTX2 texture this is the reduced width. External textures may report 0 although
// they exist.
int getTextureWidth(int texture) {
    gfx::Engine* e = module().engine.get();
    const gfx::TextureRecord* t = e && texture >= 0 ? e->textures.get(static_cast<uint32_t>(texture)) : nullptr;
    return t ? static_cast<int>(t->width) : 0;
}

int getTextureHeight(int texture) {
    gfx::Engine* e = module().engine.get();
    const gfx::TextureRecord* t = e && texture >= 0 ? e->textures.get(static_cast<uint32_t>(texture)) : nullptr;
    return t ? static_cast<int>(t->height) : 0;
}
