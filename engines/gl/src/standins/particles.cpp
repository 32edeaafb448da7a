// Stand-in for particle systems: none exist.
#include "../neighbours.h"

namespace gl {

void destroyParticleSystem(uint32_t entity) { traceNeighbour("destroyParticleSystem", entity); }
bool particleIsEmpty(uint32_t) { return false; }

void destroyAllParticleSystems() { traceNeighbour("destroyAllParticleSystems", 0); }

}  // namespace gl
