// Stand-in for lightmaps: no primitive has lightmap data.
#include "../neighbours.h"

namespace gl {

const float* lightmapUv1Packed(uint32_t, uint32_t, uint32_t, size_t* floatCount) {
    if (floatCount) *floatCount = 0;
    return nullptr;
}
bool lightmapUv1Split(uint32_t, uint32_t, uint32_t, LightmapSplit*) { return false; }

}  // namespace gl

namespace gl {

void lightmapUv1AssetReady(uint32_t root) { traceNeighbour("lightmapUv1AssetReady", root); }
void lightmapUv1Reset() {}
void lightmapUv1Ensure(uint32_t root) { traceNeighbour("lightmapUv1Ensure", root); }

}  // namespace gl
