// SVG documents: parsed, measured and drawn fitted, tinted and at their own size, the list printed.
#include <canvas/ac.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)ac_looks_like_svg(data, size);
    ac_svg* svg = ac_svg_parse(reinterpret_cast<const char*>(data), size);
    if (!svg) return 0;
    float w = 0, h = 0;
    ac_svg_size(svg, &w, &h);
    ac_context* ctx = ac_context_create();
    ac_drawlist out{};
    const float tint[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    ac_svg_draw(ctx, svg, 0, 0, 0, nullptr, &out);
    ac_svg_draw(ctx, svg, 64, 32, 1, tint, &out);
    ac_svg_draw(ctx, svg, 17, 91, 0, nullptr, &out);
    char* json = ac_drawlist_json(&out);
    ac_free(json);
    ac_context_destroy(ctx);
    ac_svg_free(svg);
    return 0;
}
