// Particle entities: not built yet; no entity carries a particles payload.
#include "neighbours.h"

namespace c2d {

void particlesStep(float) {}
void particlesDestroy(int32_t, Particles2D*) {}
void particlesShutdown() {}
int32_t particlesTexture(const Entity2D&) { return 0; }
void particlesEmit(Entity2D&, const Mat23&, int32_t, int32_t) {}

}  // namespace c2d
