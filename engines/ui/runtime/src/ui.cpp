/*
 * Keeps the display size last given to onResize and hands it out as stored or scaled by the core's
 * density.
 */
#include <uiruntime/ui.h>

#include <uicore/ui.h>
#include <uiruntime/tree.h>

#include "transitions.h"

namespace {
float g_display[2] = {0, 0};
}

void widgetsReconcile() {}
void onResize(float width, float height) {
    g_display[0] = width;
    g_display[1] = height;
}
// Until the navigation stack exists its world reset is the transitions': completions first.
void navResetWorld() {
    transitionSettleAll();
    transitionResetWorld();
}

void displaySize(float& width, float& height) {
    width = g_display[0];
    height = g_display[1];
}

bool viewportPx(float* width, float* height) {
    // Until a resize both sides are 0; the negated tests also refuse NaN, leaving the outputs
    // unwritten.
    if (!(g_display[0] > 0) || !(g_display[1] > 0)) return false;
    const float density = uicore::getDensity();
    *width = g_display[0] * density;
    *height = g_display[1] * density;
    return true;
}
