// UI node targets: the node tree's records, and stand-ins for the UI core's tween lanes until they
// exist (writes do nothing, reads find no value, so style tracks are evaluated and write nowhere).
#include "tween_bridge.h"

#include <uiruntime/tree.h>

namespace tweens::ui {
namespace {

void* mutableNode(const void* node) { return const_cast<void*>(node); }

}  // namespace

bool isTreeNode(const void* node) { return node && treeNode(mutableNode(node)) != nullptr; }

const void* nodeOfId(double id) { return treePtr(id); }

bool setText(const void* node, const char* property, const char* text) {
    TreeNode* t = treeOwnerOf(mutableNode(node));
    if (!t) return false;
    treeSetString(t, property, text);
    return true;
}

bool isAttached(const void* node) {
    const TreeNode* t = treeNode(mutableNode(node));
    return t && treeIsAttached(t);
}

const void* upOf(const void* node) { return treeUpOf(mutableNode(node)); }

// The UI core's tween lanes.
void write(const void*, const char*, int, const char*, const float*, int, const char*) {}
int read(const void*, const char*, int kind, const char*, float*, int) { return kind == 12 ? -1 : 0; }
void commit(const void*, const char*, int, const char*, const float*, int, const char*) {}
void restore(const void*, const char*) {}
int parseColor(const void*, const char*, const char*, float*) { return 0; }
int decomposeTransform(const void*, const char*, float*) { return 0; }
int decomposeShadow(const void*, const char*, float*, int) { return -1; }

}  // namespace tweens::ui
