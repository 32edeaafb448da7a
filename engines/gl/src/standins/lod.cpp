// Stand-in for scatter, terrain and statics: nothing is kept.
#include "../neighbours.h"

namespace gl {

void destroyGlbScatter(uint32_t entity) { traceNeighbour("destroyGlbScatter", entity); }
void destroyTerrain(uint32_t entity) { traceNeighbour("destroyTerrain", entity); }
void staticsForget(uint32_t entity) { traceNeighbour("staticsForget", entity); }

void staticsRelease() { traceNeighbour("staticsRelease", 0); }
void destroyAllGlbScatters() { traceNeighbour("destroyAllGlbScatters", 0); }
void destroyAllTerrains() { traceNeighbour("destroyAllTerrains", 0); }
bool terrainsUseMaterial(uint32_t) { return false; }

}  // namespace gl
