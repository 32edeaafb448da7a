#pragma once
// ktx1: reader of KTX1 containers (header, key/value data, levels and faces). Every count, size
// and offset is checked against the bytes before use; pixels are not copied or converted, the
// image records the offsets of each level's faces inside the caller's bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ktx1 {

/// The largest width, height or depth accepted (the usual GPU limit).
constexpr uint32_t kMaxDimension = 16384;

struct KeyValue {
    std::string key;
    std::string value;  // raw bytes after the key's NUL (a text value keeps its own NUL)
};

/// One mip level: its size and where each array element's faces start in the bytes read.
struct Level {
    uint32_t width = 0, height = 0, depth = 0;  // height and depth at least 1
    uint32_t imageSize = 0;                     // as stored (one face of a plain cubemap)
    std::vector<size_t> faceOffsets;            // elements x faces, element-major
    size_t faceBytes = 0;                       // bytes of one face (element) at that level
};

struct Image {
    bool swapped = false;  // the file's byte order differs from this machine's
    uint32_t glType = 0, glTypeSize = 0, glFormat = 0, glInternalFormat = 0, glBaseInternalFormat = 0;
    uint32_t width = 0, height = 0, depth = 0;  // as stored (0 height: 1D, 0 depth: not 3D)
    uint32_t arrayElements = 0;                 // as stored (0: not an array)
    uint32_t faces = 1;                         // 1 or 6
    std::vector<KeyValue> keyValues;
    std::vector<Level> levels;  // at least one

    bool isCubemap() const { return faces == 6; }
    bool isCompressed() const { return glType == 0; }
    /// The value of the key (without a trailing NUL), or null.
    const std::string* find(std::string_view key) const;
};

/// Reads a KTX1 container; false with a one-line reason in error (no prefix) when the bytes are
/// not a well-formed KTX1 file. On failure out is left empty.
bool read(const uint8_t* data, size_t size, Image& out, std::string& error);

/// The nine RGB spherical-harmonics coefficients (bands 0..2, 27 floats in order L00, L1-1, L10,
/// L11, L2-2, L2-1, L20, L21, L22) of the "sh" entry, as written by cubemap generators: 27 decimal
/// numbers separated by white space. False (sh untouched) without a "sh" entry or when it does not
/// hold exactly 27 finite numbers.
bool sphericalHarmonics(const Image& image, std::array<float, 27>& sh);

}  // namespace ktx1
