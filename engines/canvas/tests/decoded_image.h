#pragma once
// Test helper: image files decoded back to RGBA8 through stb_image.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace canvastest {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

/// The file's pixels as RGBA8; an empty image when stb_image cannot read it.
Image decodeStb(const uint8_t* bytes, size_t size);

}  // namespace canvastest
