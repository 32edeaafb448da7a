// Stand-in for model loading and lightmaps: no model is ever loaded or cloned
// here, and no primitive has lightmap data.
#include "../neighbours.h"

namespace gl {

uint32_t cloneGlb(uint32_t source) {
    traceNeighbour("cloneGlb", source);
    return 0;
}
void destroyGlbResources() { traceNeighbour("destroyGlbResources", 0); }
uint32_t lightmapPrimitiveOrdinal(uint32_t, uint32_t, uint32_t) { return 0xFFFFFFFFu; }
const float* lightmapUv1Packed(uint32_t, uint32_t, uint32_t, size_t* floatCount) {
    if (floatCount) *floatCount = 0;
    return nullptr;
}
bool lightmapUv1Split(uint32_t, uint32_t, uint32_t, LightmapSplit*) { return false; }
bool lightmapBoundRect(uint32_t, uint32_t, uint32_t*, float*) { return false; }

}  // namespace gl
