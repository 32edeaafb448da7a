// Stand-ins for the UI side of tween targets until the UI core's tween lanes and the node tree
// exist: writes do nothing, reads find no value, so UI tracks are evaluated and write nowhere.
#include "tween_bridge.h"

namespace tweens::ui {

bool isTreeNode(const void*) { return false; }
const void* nodeOfId(double) { return nullptr; }
bool setText(const void*, const char*, const char*) { return false; }
void write(const void*, const char*, int, const char*, const float*, int, const char*) {}
int read(const void*, const char*, int kind, const char*, float*, int) { return kind == 12 ? -1 : 0; }
void commit(const void*, const char*, int, const char*, const float*, int, const char*) {}
void restore(const void*, const char*) {}
int parseColor(const void*, const char*, const char*, float*) { return 0; }
int decomposeTransform(const void*, const char*, float*) { return 0; }
int decomposeShadow(const void*, const char*, float*, int) { return -1; }
bool isAttached(const void*) { return false; }
const void* upOf(const void*) { return nullptr; }

}  // namespace tweens::ui
