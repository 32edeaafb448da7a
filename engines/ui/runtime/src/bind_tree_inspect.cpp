// Rows of UI inspection.
#include <uiruntime/lookups.h>
#include <uiruntime/tree.h>

#include <cstring>

#include "tree_rows.h"

namespace treerows {

// Returns the UI dump and paint reports to script as strings, measured with strlen and therefore
// expected to be non-null and zero-terminated.
JSValueRef debugDump(const jsb::Args&) {
    const char* json = pkgDebugDump();
    return jsb::makeString(json, std::strlen(json));
}

JSValueRef debugPaint(const jsb::Args& a) {
    const char* json = pkgDebugPaint(treePtr(idArg(a, 0)));
    return jsb::makeString(json, std::strlen(json));
}

}  // namespace treerows
