// The SVG functions of the ac_ interface.
#include <canvas/ac.h>

#include "context.h"
#include "svg.h"

#include <core/guarded.h>

#include <memory>

struct ac_svg {
    std::unique_ptr<dadizaviz::Svg> svg;
};

extern "C" {

int32_t ac_looks_like_svg(const void* bytes, size_t length) { return dadizaviz::looksLikeSvg(bytes, length) ? 1 : 0; }

// Gives the caller an owned handle to release with ac_svg_free, or null when parseSvg turns the
// bytes down.
ac_svg* ac_svg_parse(const char* text, size_t length) {
    return core::guarded("[canvas]", "ac_svg_parse", static_cast<ac_svg*>(nullptr), [&]() -> ac_svg* {
        std::unique_ptr<dadizaviz::Svg> svg = dadizaviz::parseSvg(text, length);
        if (!svg) return nullptr;
        return new ac_svg{std::move(svg)};
    });
}

// A null handle reports 0 by 0, and either output pointer may be null.
void ac_svg_size(const ac_svg* svg, float* outWidth, float* outHeight) {
    float w = 0.0f, h = 0.0f;
    if (svg && svg->svg) dadizaviz::svgSize(*svg->svg, w, h);
    if (outWidth) *outWidth = w;
    if (outHeight) *outHeight = h;
}

void ac_svg_free(ac_svg* svg) { delete svg; }

// Clears the context's own list, draws into it and then exposes it through out, so a null svg
// yields an empty list rather than the previous drawing. With no context it returns before
// touching out.
void ac_svg_draw(ac_context* ctx, const ac_svg* svg, float width, float height, int32_t useColor, const float* rgba,
                 ac_drawlist* out) {
    if (!ctx) return;
    ctx->list.clear();
    core::guarded("[canvas]", "ac_svg_draw", 0, [&] {
        if (svg && svg->svg) {
            dadizaviz::Color tint;
            // Tinting needs both the flag and the four floats; a flag with a null array draws the
            // document's own paints.
            const bool tinted = useColor != 0 && rgba;
            if (tinted) tint = dadizaviz::Color{rgba[0], rgba[1], rgba[2], rgba[3]};
            dadizaviz::drawSvg(ctx->list, *svg->svg, width, height, tinted ? &tint : nullptr);
        }
        return 0;
    });
    ctx->expose(out);
}

}  // extern "C"
