// Meshes: not built yet; no entity carries a mesh payload.
#include "neighbours.h"

namespace c2d {

void meshDestroy(Mesh2D*) {}
bool meshBounds(Entity2D&, const Mat23&, float, float*) { return false; }
int32_t meshTexture(const Entity2D&) { return 0; }
void meshEmit(Entity2D&, const Mat23&, const View2D&, int32_t, int32_t) {}

}  // namespace c2d
