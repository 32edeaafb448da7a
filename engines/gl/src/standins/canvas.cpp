// Stand-in for the vector canvas: this host has no canvas surfaces, so no pixels come back.
#include "../neighbours.h"

namespace gl {

uint8_t* canvasGetPixels(uint32_t surface, uint32_t* width, uint32_t* height) {
    traceNeighbour("canvasGetPixels", surface);
    if (width) *width = 0;
    if (height) *height = 0;
    return nullptr;
}

}  // namespace gl
