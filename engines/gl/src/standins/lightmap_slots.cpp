// Stand-in for the lightmap slot rectangles of bound renderables: a plain table that only the
// test seam fills.
#include <algorithm>
#include <array>
#include <unordered_map>

#include "../neighbours.h"

namespace gl {

namespace {
std::unordered_map<uint64_t, std::array<float, 4>>& slotRects() {
    static std::unordered_map<uint64_t, std::array<float, 4>> rects;  // key: entity x 8 + slot
    return rects;
}
}  // namespace

bool lightmapSlotsOf(uint32_t entity, float out[24]) {
    bool any = false;
    for (uint64_t k = 0; k < 6; ++k) {
        auto it = slotRects().find(uint64_t{entity} * 8 + k);
        if (it == slotRects().end()) {
            std::fill_n(out + 4 * k, 4, 0.0f);
            continue;
        }
        std::copy_n(it->second.begin(), 4, out + 4 * k);
        any = true;
    }
    return any;
}

void lightmapSetSlotRect(uint32_t entity, uint32_t slot, const float* rect) {
    if (slot >= 6) return;
    if (rect) {
        slotRects()[uint64_t{entity} * 8 + slot] = {rect[0], rect[1], rect[2], rect[3]};
    } else {
        slotRects().erase(uint64_t{entity} * 8 + slot);
    }
}

}  // namespace gl
