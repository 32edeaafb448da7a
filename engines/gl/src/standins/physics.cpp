// Stand-in for the physics module: no bodies.
#include "../neighbours.h"

namespace gl {

void physicsRemoveBodiesOf(uint32_t entity) { traceNeighbour("physicsRemoveBodiesOf", entity); }

void physicsInit() { traceNeighbour("physicsInit", 0); }
void physicsShutdown() { traceNeighbour("physicsShutdown", 0); }

}  // namespace gl
