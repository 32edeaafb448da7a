#include <uiruntime/lookups.h>

#include <uicore/paint.h>
#include <uiruntime/tree.h>

void* pkgFindNode(const char*) { return nullptr; }
int pkgEmptyEditables(void**, int) { return 0; }
std::string pkgNodeName(void*) { return {}; }
const char* pkgDebugDump() { return "{\"roots\":[]}"; }

const char* pkgDebugPaint(void* node) { return uicore::cuiPaintJson(treeNode(node) ? node : nullptr); }
