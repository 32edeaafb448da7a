#include "encode.h"

#include <canvas/ac.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

// Static: other modules' tests compile their own copy of the writer.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#elif defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#elif defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace dadizaviz {
namespace {

/// The writer grows its compressed output by doubling an int capacity, and its fixed-code deflate
/// takes up to 9 bits a byte: keeping the filtered rows below this keeps the
/// output under 2^30 bytes.
constexpr uint64_t kMaxPngFilteredBytes = 950'000'000;
/// A JPEG header holds each side in 16 bits.
constexpr int32_t kMaxJpegSide = 65535;

/// One growing buffer the writer appends every chunk to.
struct Collector {
    std::vector<uint8_t> bytes;
};

void collect(void* context, void* data, int size) {
    if (size <= 0) return;
    auto* out = static_cast<Collector*>(context);
    const auto* chunk = static_cast<const uint8_t*>(data);
    out->bytes.insert(out->bytes.end(), chunk, chunk + size);
}

}  // namespace

uint8_t* encodeImage(const uint8_t* pixels, int32_t width, int32_t height, ImageFormat format, int32_t quality,
                     size_t* outSize) {
    if (outSize) *outSize = 0;
    if (!pixels || width < 1 || height < 1) return nullptr;
    // The writer computes strides and buffer sizes in int.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u > static_cast<uint64_t>(INT_MAX))
        return nullptr;
    if (format == ImageFormat::JPEG && (width > kMaxJpegSide || height > kMaxJpegSide)) return nullptr;
    if (format != ImageFormat::JPEG &&
        (static_cast<uint64_t>(width) * 4u + 1u) * static_cast<uint64_t>(height) > kMaxPngFilteredBytes)
        return nullptr;
    Collector out;
    int ok = 0;
    if (format == ImageFormat::JPEG) {
        ok = stbi_write_jpg_to_func(collect, &out, width, height, 4, pixels, std::clamp(quality, 1, 100));
    } else {
        ok = stbi_write_png_to_func(collect, &out, width, height, 4, pixels, width * 4);
    }
    if (!ok || out.bytes.empty()) return nullptr;
    auto* buffer = static_cast<uint8_t*>(std::malloc(out.bytes.size()));
    if (!buffer) return nullptr;
    std::memcpy(buffer, out.bytes.data(), out.bytes.size());
    if (outSize) *outSize = out.bytes.size();
    return buffer;
}

}  // namespace dadizaviz

extern "C" uint8_t* ac_encode(const uint8_t* pixels, int32_t width, int32_t height, int32_t format, int32_t quality,
                              size_t* outSize) {
    return dadizaviz::encodeImage(pixels, width, height,
                                  format == AC_FORMAT_JPEG ? dadizaviz::ImageFormat::JPEG : dadizaviz::ImageFormat::PNG,
                                  quality, outSize);
}
