#pragma once
// PNG and JPEG bytes that stb's writer makes of w x h RGBA pixels, for tests that need real
// encoded images.
#include <cstdint>
#include <vector>

namespace gltest {

std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgba, int w, int h);
std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& rgba, int w, int h, int quality);

}  // namespace gltest
