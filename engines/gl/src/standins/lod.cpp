// Stand-in for scatter: nothing is kept.
#include "../neighbours.h"

namespace gl {

void destroyGlbScatter(uint32_t entity) { traceNeighbour("destroyGlbScatter", entity); }

void destroyAllGlbScatters() { traceNeighbour("destroyAllGlbScatters", 0); }

}  // namespace gl
