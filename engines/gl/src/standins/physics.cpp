// Stand-in for the physics module: no bodies.
#include "../neighbours.h"

namespace gl {

void physicsRemoveBodiesOf(uint32_t entity) { traceNeighbour("physicsRemoveBodiesOf", entity); }

}  // namespace gl
