#include <uiruntime/lookups.h>

void* pkgFindNode(const char*) { return nullptr; }
int pkgEmptyEditables(void**, int) { return 0; }
std::string pkgNodeName(void*) { return {}; }
const char* pkgDebugDump() { return "{\"roots\":[]}"; }
