/*
 * Holds one process-wide measuring callback, null until set, replaced by later calls.
 */
#include <uicore/measure.h>

namespace {
UiMeasureFunc g_measure = nullptr;
}

void setMeasureFunc(UiMeasureFunc measure) { g_measure = measure; }
