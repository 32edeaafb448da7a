#pragma once
// Fuzz bytes as floats (little-endian words; a tail shorter than a word is dropped).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

inline std::vector<float> floatsOf(const uint8_t* data, size_t size) {
    std::vector<float> f(size / 4);
    if (!f.empty()) std::memcpy(f.data(), data, f.size() * 4);
    return f;
}

/// Aborts (a finding) when any of the n floats is not finite.
inline void abortUnlessFinite(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) std::abort();
    }
}
