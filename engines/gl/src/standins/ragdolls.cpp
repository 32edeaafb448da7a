// Stand-in for the ragdolls of the frame step: nothing to sync yet.
#include "../neighbours.h"

namespace gl {

void ragdollSyncForRender(float) { traceNeighbour("ragdollSyncForRender", 0); }

}  // namespace gl
