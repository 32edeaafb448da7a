// The draw-list JSON printer on arbitrary float lists.
#include <canvas/ac.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The null entry and the quote, backslash, control and cut-off UTF-8 bytes exercise string
    // escaping.
    static const char* const strings[] = {"a", nullptr, "\"\\\n\x7f\xc3"};
    if (size < 1) return 0;
    std::vector<float> floats((size - 1) / sizeof(float));
    if (!floats.empty()) std::memcpy(floats.data(), data + 1, floats.size() * sizeof(float));
    // The first byte modulo 4 varies the string argument from 0 to 3: 6 gives 2.
    const ac_drawlist list{floats.data(), static_cast<int32_t>(floats.size()), 0, strings, data[0] % 4, 0};
    ac_free(ac_drawlist_json(&list));
    return 0;
}
