// Stand-in for meshes built from raw arrays: no vertex buffers are kept yet.
#include "../neighbours.h"

namespace gl {

void destroyMeshBuffers(uint32_t entity) { traceNeighbour("destroyMeshBuffers", entity); }

void destroyAllMeshBuffers() { traceNeighbour("destroyAllMeshBuffers", 0); }

}  // namespace gl
