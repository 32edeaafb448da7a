// Stand-in for the SVG reader until it exists: nothing is SVG and nothing parses.
#include <canvas/ac.h>

#include "context.h"

extern "C" {

int32_t ac_looks_like_svg(const char*, size_t) { return 0; }

ac_svg* ac_svg_parse(const char*, size_t) { return nullptr; }

void ac_svg_size(const ac_svg*, float* outWidth, float* outHeight) {
    if (outWidth) *outWidth = 0.0f;
    if (outHeight) *outHeight = 0.0f;
}

void ac_svg_free(ac_svg*) {}

void ac_svg_draw(ac_context* ctx, const ac_svg*, float, float, int32_t, const float*, ac_drawlist* out) {
    if (!ctx) return;
    ctx->list.clear();
    ctx->expose(out);
}

}  // extern "C"
