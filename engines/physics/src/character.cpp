// Character-controller hooks of the step and the pulls: stand-ins until the controllers exist.
#include "module.h"

namespace phys {

void stepCharacters(float) {}
void endCharacterFrame() {}
int pullCharacters(float) { return 0; }
void destroyAllCharacters() {}

}  // namespace phys
