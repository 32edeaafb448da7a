// Sprite-frame animations: not built yet; the frame calls these.
#include "neighbours.h"

namespace c2d {

void advanceAnimations(float) {}
void flushAnimationEvents() {}

}  // namespace c2d
