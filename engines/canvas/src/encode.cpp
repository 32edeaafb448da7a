#include "encode.h"

#include <canvas/ac.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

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

/// One growing malloc'd buffer the writer appends every chunk to; handed to the caller as it is.
class Collector {
public:
    Collector() = default;
    ~Collector() { std::free(mData); }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    static void collect(void* context, void* data, int size) {
        auto* self = static_cast<Collector*>(context);
        if (size <= 0 || self->mFailed) return;
        const size_t need = self->mSize + static_cast<size_t>(size);
        if (need > self->mCapacity) {
            const size_t capacity = std::max({need, self->mCapacity * 2, size_t{4096}});
            auto* grown = static_cast<uint8_t*>(std::realloc(self->mData, capacity));
            if (!grown) {
                self->mFailed = true;
                return;
            }
            self->mData = grown;
            self->mCapacity = capacity;
        }
        std::memcpy(self->mData + self->mSize, data, static_cast<size_t>(size));
        self->mSize = need;
    }

    /// The bytes written (null when none or when memory ran out); the caller owns them.
    uint8_t* release(size_t& size) {
        if (mFailed || mSize == 0) return nullptr;
        size = mSize;
        return std::exchange(mData, nullptr);
    }

private:
    uint8_t* mData = nullptr;
    size_t mSize = 0;
    size_t mCapacity = 0;
    bool mFailed = false;
};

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
        ok = stbi_write_jpg_to_func(Collector::collect, &out, width, height, 4, pixels, std::clamp(quality, 1, 100));
    } else {
        ok = stbi_write_png_to_func(Collector::collect, &out, width, height, 4, pixels, width * 4);
    }
    size_t size = 0;
    uint8_t* file = ok ? out.release(size) : nullptr;
    if (file && outSize) *outSize = size;
    return file;
}

}  // namespace dadizaviz

extern "C" uint8_t* ac_encode(const uint8_t* pixels, int32_t width, int32_t height, int32_t format, int32_t quality,
                              size_t* outSize) {
    return dadizaviz::encodeImage(pixels, width, height,
                                  format == AC_FORMAT_JPEG ? dadizaviz::ImageFormat::JPEG : dadizaviz::ImageFormat::PNG,
                                  quality, outSize);
}
