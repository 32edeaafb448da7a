// The canvas interpreter on arbitrary command streams and string tables, its list printed as JSON.
// Input: a density float, a count byte N, then N strings each led by a length byte, then the
// stream's floats. The table holds a few fixed texts after the input's own, so streams of random
// floats still reach colours and fonts.
#include <canvas/ac.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ac_context* ctx = ac_context_create();
    static const char* const fixed[] = {"red", "rgba(0,0,0,.5)", nullptr, "bold 12px serif", "\x01\xff", ""};
    if (size < 5) return 0;
    float density = 0;
    std::memcpy(&density, data, sizeof density);
    size_t at = 4;
    const size_t count = data[at++];
    std::vector<std::string> texts;
    for (size_t k = 0; k < count && at < size; ++k) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        ++at;
        texts.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    std::vector<const char*> strings;
    for (const std::string& t : texts) strings.push_back(t.c_str());
    strings.insert(strings.end(), std::begin(fixed), std::end(fixed));
    std::vector<float> stream((size - at) / sizeof(float));
    if (!stream.empty()) std::memcpy(stream.data(), data + at, stream.size() * sizeof(float));
    ac_drawlist list{};
    ac_interpret(ctx, stream.data(), static_cast<int32_t>(stream.size()), strings.data(),
                 static_cast<int32_t>(strings.size()), density, &list);
    ac_free(ac_drawlist_json(&list));
    return 0;
}
