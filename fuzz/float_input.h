#pragma once
// Fuzz bytes as floats (little-endian words; a tail shorter than a word is dropped).
#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<float> floatsOf(const uint8_t* data, size_t size) {
    std::vector<float> f(size / 4);
    if (!f.empty()) std::memcpy(f.data(), data, f.size() * 4);
    return f;
}
