// Stand-in for lightmaps: no primitive has lightmap data.
#include "../neighbours.h"

namespace gl {


}  // namespace gl

namespace gl {

void lightmapUv1AssetReady(uint32_t root) { traceNeighbour("lightmapUv1AssetReady", root); }
void lightmapUv1Ensure(uint32_t root) { traceNeighbour("lightmapUv1Ensure", root); }

}  // namespace gl
