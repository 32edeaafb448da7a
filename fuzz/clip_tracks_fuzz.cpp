// Clip-from-tracks arrays: the bytes are track names up to the first zero byte, then floats.
#include <anim/canim.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (!zero) return 0;
    const std::string names(reinterpret_cast<const char*>(data), size_t(zero - data));
    const size_t rest = size - size_t(zero + 1 - data);
    std::vector<float> f(rest / 4);
    if (!f.empty()) std::memcpy(f.data(), zero + 1, f.size() * 4);
    const uint32_t set = canimClipsFromTracks(names.c_str(), f.data(), uint32_t(f.size()));
    if (set) canimClipsDestroy(set);
    return 0;
}
