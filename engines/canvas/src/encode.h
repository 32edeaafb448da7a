#pragma once
// PNG and JPEG files from RGBA8 pixels, through stb_image_write.
#include <cstddef>
#include <cstdint>

namespace dadizaviz {

enum class ImageFormat : int32_t { PNG = 0, JPEG = 1 };

/// The encoded file in a malloc'd buffer (freed with free/ac_free) and its length in *outSize;
/// null and size 0 for null pixels, a side below 1, pixels past 2^31 − 1 bytes (stb sizes its
/// work in int) or a failed write. JPEG quality is clamped to 1..100.
uint8_t* encodeImage(const uint8_t* pixels, int32_t width, int32_t height, ImageFormat format, int32_t quality,
                     size_t* outSize);

}  // namespace dadizaviz
