// The canvas CSS font reader on arbitrary terminated text, directly and through the C interface:
// whatever it reads, the font has a family, a finite size above 0 and a weight in 1..1000.
#include <canvas/ac.h>

#include "css_font.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const dadizaviz::FontData font = dadizaviz::parseCssFont(text.c_str());
    if (font.family.empty() || !std::isfinite(font.size) || !(font.size > 0.0f) || font.weight < 1 ||
        font.weight > 1000)
        std::abort();
    ac_font out{};
    ac_font_parse(text.c_str(), &out);
    if (out.family[sizeof out.family - 1] != '\0' || out.size != font.size || out.weight != font.weight) std::abort();
    return 0;
}
