// Rows of styles, classes and themes.
#include <uicore/ui.h>
#include <uiruntime/tree.h>
#include <uiruntime/tree_styles.h>

#include "tree_rows.h"

namespace treerows {

JSValueRef setStyle(const jsb::Args& a) {
    void* node = treePtr(idArg(a, 0));
    jsb::Str key(a.ctx, a[1]);
    // Both a missing node and a key without text make this a silent no-op.
    if (!key.data || !node) return nullptr;
    treeSetStyle(node, key.c_str(), a[2]);
    return nullptr;
}

JSValueRef mergeStyle(const jsb::Args& a) {
    if (void* node = treePtr(idArg(a, 0))) treeMergeStyle(node, a[1]);
    return nullptr;
}

JSValueRef setClass(const jsb::Args& a) {
    void* node = treePtr(idArg(a, 0));
    jsb::Str name(a.ctx, a[1]);
    if (!name.data || !node) return nullptr;
    // Leaving out the third argument passes false, the same as giving false explicitly.
    uicore::setNodeClass(node, name.c_str(), a.count > 2 && jsb::toBool(a.ctx, a[2]));
    return nullptr;
}

JSValueRef setTheme(const jsb::Args& a) {
    if (!JSValueIsObject(a.ctx, a[0])) return jsb::throwType("_vuvoziTree.setTheme: not an object");
    // A null node selects the global theme. The values are written first, because applyTheme works
    // on what has been stored.
    writeTheme(a[0], nullptr);
    uicore::applyTheme();
    return nullptr;
}

JSValueRef setNodeTheme(const jsb::Args& a) {
    void* node = treePtr(idArg(a, 0));
    // The node is checked before the theme, so an id that names no node returns quietly even when
    // the theme is not an object.
    if (!node) return nullptr;
    if (!JSValueIsObject(a.ctx, a[1])) return jsb::throwType("_vuvoziTree.setNodeTheme: not an object");
    writeTheme(a[1], node);
    uicore::applyNodeTheme(node);
    return nullptr;
}

}  // namespace treerows
