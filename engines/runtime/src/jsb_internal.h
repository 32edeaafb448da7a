#pragma once
// Helpers shared by the bridge's own files.
#include <runtime/jsb.h>

namespace jsb {

// The value as an object, or null when it is not one.
inline JSObjectRef asObject(JSValueRef v) {
    v = norm(v);
    if (!JSValueIsObject(global_ctx, v)) return nullptr;
    return JSValueToObject(global_ctx, v, nullptr);
}

/// Lets go of the getter definer when it belongs to ctx (a world being released).
void releaseGetterDefiner(JSGlobalContextRef ctx);

}  // namespace jsb
