#include "standins.h"

// No virtual-list models in the core yet: no node is a list.
namespace corecalls {
bool vlistExists(const void*) { return false; }
}  // namespace corecalls
