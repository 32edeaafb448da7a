// Stand-in for foliage: no material instance is a plant yet, so nothing is set up or kept.
#include "../neighbours.h"

namespace gl {

size_t foliageInstanceCount() { return 0; }
bool foliageIsInstance(uint32_t) { return false; }
void foliageSetUpInstance(uint32_t materialInstance) { traceNeighbour("foliageSetUpInstance", materialInstance); }
void foliageProfileFromExtras(uint32_t materialInstance, const float*, size_t count) {
    traceNeighbour("foliageProfileFromExtras", materialInstance, static_cast<float>(count));
}
void foliageBindAsset(uint32_t root) { traceNeighbour("foliageBindAsset", root); }
void foliageCopyInstance(uint32_t, uint32_t) {}
float foliageAssetFadeEnd(const void*) { return 0.0f; }
void foliageReset() {}

}  // namespace gl
