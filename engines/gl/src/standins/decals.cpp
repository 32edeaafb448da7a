// Stand-in for decal sets: none exist.
#include "../neighbours.h"

namespace gl {

void destroyDecalSet(uint32_t entity) { traceNeighbour("destroyDecalSet", entity); }

void destroyAllDecalSets() { traceNeighbour("destroyAllDecalSets", 0); }

}  // namespace gl
