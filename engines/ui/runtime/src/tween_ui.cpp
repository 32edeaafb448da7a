// UI node targets: style values through the UI core's tween lanes, text values through the node
// tree's records.
#include "tween_bridge.h"

#include <uicore/tween.h>
#include <uiruntime/tree.h>

namespace tweens::ui {
namespace {

// The tree's lookups take a non-const pointer while the bridge passes const ones, so the cast is
// kept in this one place.
void* mutableNode(const void* node) { return const_cast<void*>(node); }

}  // namespace

// Null is answered before the tree is asked, so a null node is simply not a tree node.
bool isTreeNode(const void* node) { return node && treeNode(mutableNode(node)) != nullptr; }

const void* nodeOfId(double id) { return treePtr(id); }

bool setText(const void* node, const char* property, const char* text) {
    // Looks the record up with treeOwnerOf, not with treeNode as isTreeNode does. True means that
    // a record was found and given the string; the property name is not checked here.
    TreeNode* t = treeOwnerOf(mutableNode(node));
    if (!t) return false;
    treeSetString(t, property, text);
    return true;
}

bool isAttached(const void* node) {
    const TreeNode* t = treeNode(mutableNode(node));
    // A node without a tree record counts as not attached.
    return t && treeIsAttached(t);
}

const void* upOf(const void* node) { return treeUpOf(mutableNode(node)); }

void write(const void* node, const char* property, int kind, const char* unit, const float* lanes, int count,
           const char* text) {
    uicore::cuiTweenWrite(node, property, kind, unit, lanes, count, text);
}

int read(const void* node, const char* property, int kind, const char* unit, float* out, int count) {
    return uicore::cuiTweenRead(node, property, kind, unit, out, count);
}

void commit(const void* node, const char* property, int kind, const char* unit, const float* lanes, int count,
            const char* text) {
    uicore::cuiTweenCommit(node, property, kind, unit, lanes, count, text);
}

void restore(const void* node, const char* property) { uicore::cuiTweenRestore(node, property); }

int parseColor(const void* node, const char* property, const char* text, float* rgba) {
    // The core's answer is folded to 1 or 0, as in decomposeTransform; decomposeShadow passes its
    // result on unchanged.
    return uicore::cuiTweenParseColor(node, property, text, rgba) ? 1 : 0;
}

int decomposeTransform(const void* node, const char* text, float* out5) {
    return uicore::cuiTweenDecomposeTransform(node, text, out5) ? 1 : 0;
}

int decomposeShadow(const void* node, const char* text, float* out, int capacity) {
    return uicore::cuiTweenDecomposeShadow(node, text, out, capacity);
}

}  // namespace tweens::ui
