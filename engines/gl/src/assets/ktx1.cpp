// KTX1 container reader: every size and offset is checked before it is used.
#include "ktx1.h"

#include <core/byte_reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ktx1 {
namespace {

// Turns the bytes of a KTX1 container into an Image and can then parse 27 lighting floats out of
// one of its text entries. The reader moves front to back with one cursor, through header,
// key/value block and levels, and each stage relies on the limits checked before it. It fills a
// local image that reaches the caller only after the last level has passed. Face positions are
// offsets into the caller's bytes, so those bytes must stay available for as long as the offsets
// are used.
constexpr uint8_t kIdentifier[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kEndian = 0x04030201u;

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

std::string num(uint64_t v) { return std::to_string(v); }

// Counts the halvings of the largest side down to 1, plus the base level: 256 x 64 gives 9. A
// stored height or depth of 0 does not matter, as only the maximum counts.
uint32_t maxLevels(uint32_t w, uint32_t h, uint32_t d) {
    uint32_t m = w > h ? w : h;
    if (d > m) m = d;
    uint32_t n = 1;
    while (m > 1) {
        m >>= 1;
        ++n;
    }
    return n;
}

// The outer mask turns a pad of 4 into 0: 5 bytes need 3 more, 8 need none.
uint32_t padTo4(uint64_t v) { return static_cast<uint32_t>((4 - (v & 3)) & 3); }

}  // namespace

// With duplicate keys the first entry wins. The pointer leads into keyValues, so it is valid only
// while the image and that list stay unchanged.
const std::string* Image::find(std::string_view key) const {
    for (const KeyValue& kv : keyValues)
        if (kv.key == key) return &kv.value;
    return nullptr;
}

bool read(const uint8_t* data, size_t size, Image& out, std::string& error) {
    out = Image{};
    core::ByteReader r(data, size);
    uint8_t ident[12];
    uint32_t h[13];
    if (!r.readArray(ident, 12) || !r.readArray(h, 13)) return fail(error, "truncated header (" + num(size) + " bytes)");
    if (std::memcmp(ident, kIdentifier, 12) != 0) return fail(error, "not a KTX1 file (bad identifier)");
    Image img;
    // A marker that matches only after swapping means the other byte order. All 13 words are
    // turned here; the length words read later must each be turned too, which is what img.swapped
    // is for.
    if (h[0] != kEndian) {
        if (swap32(h[0]) != kEndian) return fail(error, "bad endianness marker");
        img.swapped = true;
        for (uint32_t& v : h) v = swap32(v);
    }
    img.glType = h[1];
    img.glTypeSize = h[2];
    img.glFormat = h[3];
    img.glInternalFormat = h[4];
    img.glBaseInternalFormat = h[5];
    img.width = h[6];
    img.height = h[7];
    img.depth = h[8];
    img.arrayElements = h[9];
    img.faces = h[10];
    // A stored count of 0 is read as one level, so levels is never empty on success.
    const uint32_t levelCount = h[11] == 0 ? 1 : h[11];
    const uint32_t kvBytes = h[12];

    if (img.width == 0) return fail(error, "zero width");
    if (img.width > kMaxDimension || img.height > kMaxDimension || img.depth > kMaxDimension)
        return fail(error, "size " + num(img.width) + " x " + num(img.height) + " x " + num(img.depth) +
                               " exceeds " + num(kMaxDimension));
    if (img.height == 0 && img.depth != 0) return fail(error, "depth without height");
    if (img.arrayElements > kMaxDimension) return fail(error, num(img.arrayElements) + " array elements");
    if (img.faces != 1 && img.faces != 6) return fail(error, num(img.faces) + " faces (1 or 6 expected)");
    if (img.faces == 6 && (img.width != img.height || img.depth != 0))
        return fail(error, "cubemap faces are not square 2D images");
    if (img.glTypeSize != 1 && img.glTypeSize != 2 && img.glTypeSize != 4 && img.glTypeSize != 8)
        return fail(error, "type size " + num(img.glTypeSize));
    // Sides of at most 16384 allow at most 15 levels, which keeps the shifts by l below within 32
    // bits.
    const uint32_t limit = maxLevels(img.width, img.height, img.depth);
    if (levelCount > limit)
        return fail(error, num(levelCount) + " levels for a " + num(img.width) + " x " + num(img.height) +
                               " image (at most " + num(limit) + ")");

    // Key/value pairs, each padded to 4 bytes.
    if ((kvBytes & 3) != 0 || kvBytes > r.remaining())
        return fail(error, "key/value data of " + num(kvBytes) + " bytes does not fit the file");
    // The pairs get a reader of their own, so a wrong pair length cannot run on into the level
    // data.
    core::ByteReader kv = r.sub(r.offset(), kvBytes);
    r.skip(kvBytes);
    while (kv.remaining() > 0) {
        uint32_t pairBytes = 0;
        if (!kv.u32(pairBytes)) return fail(error, "truncated key/value entry");
        if (img.swapped) pairBytes = swap32(pairBytes);
        std::string_view pair;
        if (!kv.string(pair, pairBytes) || !kv.skip(padTo4(pairBytes)))
            return fail(error, "key/value entry of " + num(pairBytes) + " bytes runs past its data");
        // The first NUL ends the key, and later ones stay in the value. A pair of length 0 has no
        // NUL and is refused here.
        const size_t nul = pair.find('\0');
        if (nul == std::string_view::npos || nul == 0) return fail(error, "key/value entry without a key");
        img.keyValues.push_back({std::string(pair.substr(0, nul)), std::string(pair.substr(nul + 1))});
    }

    // Levels: imageSize, then elements x faces images. A plain cubemap stores one face's size and
    // pads every face; every other kind stores the whole level's size.
    const bool plainCube = img.faces == 6 && img.arrayElements == 0;
    const uint64_t elements = img.arrayElements == 0 ? 1 : img.arrayElements;
    const uint64_t images = elements * img.faces;
    for (uint32_t l = 0; l < levelCount; ++l) {
        Level level;
        // Halved sides stop at 1: a width of 5 gives 5, 2, 1.
        level.width = img.width >> l ? img.width >> l : 1;
        level.height = img.height == 0 ? 1 : (img.height >> l ? img.height >> l : 1);
        level.depth = img.depth == 0 ? 1 : (img.depth >> l ? img.depth >> l : 1);
        uint32_t imageSize = 0;
        if (!r.u32(imageSize)) return fail(error, "level " + num(l) + " is missing (file ends)");
        if (img.swapped) imageSize = swap32(imageSize);
        level.imageSize = imageSize;
        if (imageSize == 0) return fail(error, "level " + num(l) + " has no data");
        uint64_t stride = 0;
        // For a face of 10 bytes the stride is 12 and the level takes 72 bytes, while faceBytes
        // stays 10.
        if (plainCube) {
            level.faceBytes = imageSize;
            stride = uint64_t(imageSize) + padTo4(imageSize);
        } else {
            // The stored size must split evenly: 1200 bytes over 2 elements of 6 faces give 100
            // each.
            if (imageSize % images != 0)
                return fail(error, "level " + num(l) + " size " + num(imageSize) + " is not a multiple of " +
                                       num(images) + " images");
            level.faceBytes = imageSize / images;
            stride = level.faceBytes;
        }
        uint64_t total = imageSize;
        // An overflow becomes the largest value, which the next check refuses.
        if (plainCube && !core::checkedMul(stride, images, total)) total = UINT64_MAX;
        if (total > r.remaining())
            return fail(error, "level " + num(l) + " needs " + num(total) + " bytes, " + num(r.remaining()) +
                                   " remain");
        level.faceOffsets.reserve(images);
        // Offsets count from the level's first byte, so this must run before the cursor skips the
        // level.
        for (uint64_t i = 0; i < images; ++i) level.faceOffsets.push_back(r.offset() + i * stride);
        r.skip(total);
        // A plain cubemap's stride already holds its padding. The minimum accepts a file that ends
        // without padding after its last level.
        if (!plainCube) r.skip(std::min<uint64_t>(padTo4(imageSize), r.remaining()));
        img.levels.push_back(std::move(level));
    }
    out = std::move(img);
    return true;
}

bool sphericalHarmonics(const Image& image, std::array<float, 27>& sh) {
    const std::string* value = image.find("sh");
    if (!value) return false;
    std::array<float, 27> v{};
    const char* p = value->data();
    const char* end = p + value->size();
    size_t n = 0;
    // NUL counts as white space so that a text value's own terminator does not fail as a number.
    auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\0'; };
    while (true) {
        while (p < end && isSpace(*p)) ++p;
        if (p == end) break;
        // A 28th number is refused before it could be written past the array.
        if (n == v.size()) return false;
        // std::from_chars takes no leading plus, so it is stepped over: "+0.5" reads as 0.5.
        const char* start = p + (*p == '+' ? 1 : 0);
        float f = 0.0f;
        const auto res = std::from_chars(start, end, f);
        // std::from_chars accepts "inf" and "nan", hence the finite check. A number must end at
        // white space or the end of the text, so "1.5,2" fails at the comma.
        if (res.ec != std::errc() || !std::isfinite(f) || (res.ptr < end && !isSpace(*res.ptr))) return false;
        v[n++] = f;
        p = res.ptr;
    }
    if (n != v.size()) return false;
    sh = v;
    return true;
}

}  // namespace ktx1
