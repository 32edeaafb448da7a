// Stand-in for scatter and statics: nothing is kept.
#include "../neighbours.h"

namespace gl {

void destroyGlbScatter(uint32_t entity) { traceNeighbour("destroyGlbScatter", entity); }
void staticsForget(uint32_t entity) { traceNeighbour("staticsForget", entity); }

void staticsRelease() { traceNeighbour("staticsRelease", 0); }
void destroyAllGlbScatters() { traceNeighbour("destroyAllGlbScatters", 0); }

}  // namespace gl
