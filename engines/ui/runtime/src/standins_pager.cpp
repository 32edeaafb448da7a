#include "standins.h"

// No pager or virtual-list runtime yet: no node is a pager and nothing is torn down.
bool pagerExists(void*) { return false; }
void pagerSubtreeMoved(void*) {}
void pagerTeardown(void*) {}
std::vector<void*> pagerPages(void*) { return {}; }
void vlistTeardown(void*) {}
void vlistInstallHandlers() {}
