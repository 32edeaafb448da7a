// Font bytes through the checks and stb_truetype: a font that loads is measured and drawn from
// (glyph outlines, distance fields, kerning), then destroyed.
#include <c2d/c2d.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    c2dShutdown();  // empties the font table, so handles and memory do not pile up
    c2dInitHeadless();
    const int32_t font = c2dCreateFont(data, int32_t(size));
    if (font == 0) return 0;
    const int32_t e = c2dCreateEntity();
    c2dSetText(e, font, "AVAWay To g8& \xE2\x80\xA6 \xF0\x9F\x98\x80 \xEF\xBF\xBD\nfi", 24, false);
    c2dSetTextStyle(e, 1, 40, 1.2f, 0.05f, 2, false);
    float size2[2];
    c2dGetTextSize(e, size2);
    c2dDestroyEntity(e);
    c2dDestroyFont(font);
    return 0;
}
