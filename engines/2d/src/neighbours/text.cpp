// Fonts and text: not built yet; no entity carries a text payload.
#include "neighbours.h"

namespace c2d {

void textDestroy(Text2D*) {}
void textShutdown() {}
void textFlushAtlases() {}
void textBounds(Entity2D&, const Mat23&, float, float* box) { box[0] = box[1] = box[2] = box[3] = 0; }
int32_t textAtlasOf(const Entity2D&) { return 0; }
int32_t textPasses(const Entity2D&) { return 0; }
void textEmit(Entity2D&, const Mat23&, const View2D&, int32_t, int32_t) {}

}  // namespace c2d
