// Stand-in for the light grid: particles are unlit (1, 1, 1) and nothing is tracked.
#include "../neighbours.h"

namespace gl {

void particleLightAt(const float*, float* rgb) { rgb[0] = rgb[1] = rgb[2] = 1.0f; }
void particleLightFrame() { traceNeighbour("particleLightFrame", 0); }
void particleLightTrack(uint32_t entity, bool) { traceNeighbour("particleLightTrack", entity); }

}  // namespace gl
