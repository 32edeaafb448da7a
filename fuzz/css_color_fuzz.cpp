// The CSS colour reader, on arbitrary terminated text.
#include <canvas/css_color.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    dadizaviz::Color color;
    (void)dadizaviz::parseCssColor(text.c_str(), color);
    return 0;
}
