/*
 * Holds the tests' private stb_image build and the one function that decodes a file in memory into
 * an owned RGBA8 image.
 */
#include "decoded_image.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace canvastest {

Image decodeStb(const uint8_t* bytes, size_t size) {
    Image image;
    int channels = 0;
    // The final 4 asks for four channels whatever the file holds, which the size computed below
    // relies on.
    stbi_uc* pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &image.width, &image.height, &channels, 4);
    // Returns a new empty image because a failed decode may already have written a width and
    // height.
    if (!pixels) return {};
    image.rgba.assign(pixels, pixels + static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    stbi_image_free(pixels);
    return image;
}

}  // namespace canvastest
