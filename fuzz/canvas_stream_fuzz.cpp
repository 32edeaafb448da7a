// The canvas interpreter on arbitrary command streams, its list printed as JSON.
#include <canvas/ac.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ac_context* ctx = ac_context_create();
    static const char* const strings[] = {"red", "rgba(0,0,0,.5)", nullptr, "bold 12px serif", "\x01\xff", ""};
    if (size < 4) return 0;
    float density = 0;
    std::memcpy(&density, data, sizeof density);
    std::vector<float> stream((size - 4) / sizeof(float));
    if (!stream.empty()) std::memcpy(stream.data(), data + 4, stream.size() * sizeof(float));
    ac_drawlist list{};
    ac_interpret(ctx, stream.data(), static_cast<int32_t>(stream.size()), strings, 6, density, &list);
    ac_free(ac_drawlist_json(&list));
    return 0;
}
