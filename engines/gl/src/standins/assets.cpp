// Stand-in for model loading: no model instances exist yet.
#include "../neighbours.h"

namespace gl {

bool glbInstanceEntities(uint32_t, std::vector<uint32_t>&) { return false; }
uint32_t cloneGlb(uint32_t source) {
    traceNeighbour("cloneGlb", source);
    return 0;
}

void textureDestroyLoads() { traceNeighbour("textureDestroyLoads", 0); }
void destroyGlbResources() { traceNeighbour("destroyGlbResources", 0); }
void resetMaterialCaches() { traceNeighbour("resetMaterialCaches", 0); }

}  // namespace gl
