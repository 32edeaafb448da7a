// Vector paths: not built yet; no entity carries a path payload.
#include "neighbours.h"

namespace c2d {

void pathDestroy(Path2D*) {}
void pathBounds(Entity2D&, const Mat23&, float, float* box) { box[0] = box[1] = box[2] = box[3] = 0; }
int32_t pathPasses(const Entity2D&) { return 0; }
void pathEmit(Entity2D&, const Mat23&, const View2D&, int32_t, int32_t, int32_t) {}

}  // namespace c2d
