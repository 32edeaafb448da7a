// The vector canvas's pixels of a surface, as the texture operations read them.
#include "assets_calls.h"
#include "module.h"

#include <canvas/canvas_script.h>

#include <cstdint>

namespace gl {

uint8_t* canvasGetPixels(uint32_t surface, uint32_t* width, uint32_t* height) {
    traceNeighbour("canvasGetPixels", surface);
    int32_t w = 0, h = 0;
    // Ids past INT32_MAX read as negative and name no surface.
    uint8_t* pixels = ::canvasGetPixels(static_cast<int32_t>(surface), &w, &h);
    if (width) *width = w > 0 ? static_cast<uint32_t>(w) : 0;
    if (height) *height = h > 0 ? static_cast<uint32_t>(h) : 0;
    return pixels;
}

}  // namespace gl
