#include "standins.h"

// No navigation stack or widget layer yet: nothing is displayed.
std::vector<DisplayedRoot> displayedRoots() { return {}; }
