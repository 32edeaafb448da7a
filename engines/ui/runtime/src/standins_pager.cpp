/*
 * Answers the pager calls with fixed neutral values: queries report no pager, no page and zero
 * counts, and the notifications do nothing. Tree code such as treeChildren and releaseOne
 * therefore takes its path for ordinary nodes.
 */
#include "standins.h"

// No pager runtime yet: no node is a pager and nothing is torn down.
bool pagerExists(void*) { return false; }
void pagerSubtreeMoved(void*) {}
void pagerTeardown(void*) {}
std::vector<void*> pagerPages(void*) { return {}; }
int pagerSelectedIndex(void*) { return 0; }
int pagerTabCount(void*) { return 0; }
int pagerStackLen(void*, int) { return 0; }
void* pagerPageNode(void*, int, int) { return nullptr; }
bool pagerPageLeaving(const void*, const void*) { return false; }
bool pagerAnyPageLeaving() { return false; }
void pagerScreenActive(const void*, bool) {}
bool pagerPageShown(const void*, const void*) { return false; }
const void* pagerBackTargetPager() { return nullptr; }
bool pagerPopForBack() { return false; }
void pagerLayoutAllPages() {}
void pagerCollectAllPages() {}
