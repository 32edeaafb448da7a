// Rows of the emitter and hover.
#include <uiruntime/tree_events.h>

#include "tree_rows.h"

namespace treerows {

JSValueRef isHovered(const jsb::Args& a) {
    return hoverIsHovered(treePtr(idArg(a, 0))) ? jsb::jsc::g_true : jsb::jsc::g_false;
}

JSValueRef setEmitter(const jsb::Args& a) {
    treeSetEmitter(a[0]);
    return nullptr;
}

}  // namespace treerows
