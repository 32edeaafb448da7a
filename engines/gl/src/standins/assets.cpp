// Stand-in for lightmaps and the model loader's material provider: no primitive has lightmap
// data and the provider has no materials.
#include "../neighbours.h"

namespace gl {

const float* lightmapUv1Packed(uint32_t, uint32_t, uint32_t, size_t* floatCount) {
    if (floatCount) *floatCount = 0;
    return nullptr;
}
bool lightmapUv1Split(uint32_t, uint32_t, uint32_t, LightmapSplit*) { return false; }
bool lightmapBoundRect(uint32_t, uint32_t, uint32_t*, float*) { return false; }

gfx::MaterialRecord* const* glbProviderMaterials(size_t* count) {
    if (count) *count = 0;
    return nullptr;
}

}  // namespace gl

namespace gl {

void lightmapUv1AssetReady(uint32_t root) { traceNeighbour("lightmapUv1AssetReady", root); }
void lightmapUv1Reset() {}
void lightmapBindOptions(uint32_t materialInstance) { traceNeighbour("lightmapBindOptions", materialInstance); }

}  // namespace gl
