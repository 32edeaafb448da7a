/*
 * Encodes RGBA pixels in memory by handing stb's writer a callback that collects its output in a
 * byte vector.
 */
#include "encoded_image.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace gltest {
namespace {

// The writer may deliver an image in several pieces, so each one goes at the end of the vector
// passed as context.
void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

}  // namespace

std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out;
    // Rows are tightly packed, w * 4 bytes each, so rgba must hold w * h * 4 bytes.
    stbi_write_png_to_func(append, &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& rgba, int w, int h, int quality) {
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(append, &out, w, h, 4, rgba.data(), quality);
    return out;
}

}  // namespace gltest
