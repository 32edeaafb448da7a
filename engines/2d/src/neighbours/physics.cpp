// 2D physics: not built yet; the frame's steps and the destroy order call these.
#include "neighbours.h"

namespace c2d {

void c2d_physicsStep(float) {}
void c2d_physicsSyncForRender() {}
void c2d_physicsSyncTransforms() {}
void c2d_flushPhysicsEvents() {}
void c2d_physicsShutdown() {}
void c2d_physicsRemoveBodiesForEntity(int32_t) {}

}  // namespace c2d
