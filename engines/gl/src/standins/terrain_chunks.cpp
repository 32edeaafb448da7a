// Stand-in for terrains seen from lightmap binding: no entity has terrain chunks.
#include "../neighbours.h"

namespace gl {

std::vector<uint32_t> terrainChunksOf(uint32_t entity) {
    traceNeighbour("terrainChunksOf", entity);
    return {};
}

}  // namespace gl
