// Stand-in for the physics parts of the frame step and of the casts: no fixed steps, pose or
// ragdoll syncs, ray hits or contact events yet.
#include "../neighbours.h"

namespace gl {

void physicsStep(float dt) { traceNeighbour("physicsStep", 0, dt); }
void physicsSyncForRender() { traceNeighbour("physicsSyncForRender", 0); }
void ragdollSyncForRender(float) { traceNeighbour("ragdollSyncForRender", 0); }
uint32_t physicsRaycast(const float*, const float*, float, RayHit*) {
    traceNeighbour("physicsRaycast", 0);
    return 0;
}
void setPhysicsEventFunc(void (*)(uint32_t, uint32_t, int32_t)) {}

}  // namespace gl
