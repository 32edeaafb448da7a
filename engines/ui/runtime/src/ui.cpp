#include <uiruntime/ui.h>

namespace {
float g_display[2] = {0, 0};
}

void transitionFrameBegin() {}
void tweenTick(int64_t) {}
void transitionTick() {}
void widgetsReconcile() {}
void tweenFrameEnd() {}
void tweenInit() {}
void onResize(float width, float height) {
    g_display[0] = width;
    g_display[1] = height;
}
void emitTouchStart(int, float, float) {}
void emitTouchClick(int, float, float) {}
void treeRegisterKind() {}
void tweenRegisterKind() {}
void holdInstall() {}
void tweenReset() {}
void navResetWorld() {}
void hoverResetWorld() {}
