// Rows of the node tree: creation, structure and the string, integer and flag setters.
#include <uiruntime/node_types.h>
#include <uiruntime/tree.h>

#include <string_view>

#include "tree_rows.h"

namespace treerows {

// The first argument has to convert to a non-empty string, otherwise the row throws and no node is
// made.
JSValueRef create(const jsb::Args& a) {
    jsb::Str type(a.ctx, a[0]);
    if (!type.data || type.length == 0) return jsb::throwType("_vuvoziTree.create: a type is required");
    // An absent or undefined second argument falls back to the type's own default, so create(type,
    // undefined) acts like create(type). Null or 0 counts as given and is converted to a boolean.
    const bool measured = a.count > 1 && !JSValueIsUndefined(a.ctx, a[1]) ? jsb::toBool(a.ctx, a[1])
                                                                          : nodeTypeMeasured(type.c_str());
    return treeCreateResult(type.c_str(), measured);
}

JSValueRef destroy(const jsb::Args& a) {
    treeDestroy(treePtr(idArg(a, 0)));
    return nullptr;
}

JSValueRef insert(const jsb::Args& a) {
    TreeNode* parent = treeNode(idArg(a, 0));
    TreeNode* child = treeNode(idArg(a, 1));
    // With no index given, the fallback passed on is 0.
    treeInsertRecord(parent, child, int32Arg(a, 2, 0));
    return nullptr;
}

JSValueRef remove(const jsb::Args& a) {
    treeRemove(treePtr(idArg(a, 0)), treePtr(idArg(a, 1)));
    return nullptr;
}

JSValueRef parent(const jsb::Args& a) { return jsb::makeNumber(treeIdOf(treeParent(treePtr(idArg(a, 0))))); }

JSValueRef children(const jsb::Args& a) {
    const std::vector<void*> list = treeChildren(treePtr(idArg(a, 0)));
    std::vector<double> ids;
    ids.reserve(list.size());
    // The ids keep the order in which treeChildren lists the nodes.
    for (void* n : list) ids.push_back(treeIdOf(n));
    return jsb::numbers(ids.data(), ids.size());
}

JSValueRef setString(const jsb::Args& a) {
    TreeNode* t = treeNode(idArg(a, 0));
    jsb::Str key(a.ctx, a[1]);
    // A key that does not convert ends the row quietly, before the tree is touched.
    if (!key.data) return nullptr;
    // A missing value reaches the tree as a null pointer, which keeps it distinct from an empty
    // string.
    if (!present(a, 2)) {
        treeSetString(t, key.c_str(), nullptr);
        return nullptr;
    }
    jsb::Str value(a.ctx, a[2]);
    treeSetString(t, key.c_str(), value.c_str());
    return nullptr;
}

JSValueRef setInt(const jsb::Args& a) {
    TreeNode* t = treeNode(idArg(a, 0));
    jsb::Str key(a.ctx, a[1]);
    if (!key.data) return nullptr;
    treeSetInt(t, key.c_str(), int32Arg(a, 2, 0));
    return nullptr;
}

JSValueRef setFlags(const jsb::Args& a) {
    treeSetFlags(treeNode(idArg(a, 0)), uint32Arg(a, 1, 0));
    return nullptr;
}

}  // namespace treerows
