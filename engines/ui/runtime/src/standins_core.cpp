#include "standins.h"

// The core's measured leaves, layout marks and paint records are not built yet: no node measures
// its content, so nothing is marked, and every paint record reads as none.
namespace corecalls {
void setNodeMeasure(const void*, unsigned char) {}
unsigned char nodeHasMeasure(const void*) { return 0; }
bool nodeHasFixedSize(const void*) { return false; }
void markNodeDirty(const void*) {}
const char* cuiPaintJson(const void*) { return "null"; }
bool vlistExists(const void*) { return false; }
}  // namespace corecalls
