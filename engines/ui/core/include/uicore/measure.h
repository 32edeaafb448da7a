#pragma once
// The UI core's text measurer, supplied by the host.
#include <cstdint>

/// (screen, node, width, width mode, height, height mode) -> high 32 bits the width, low 32 bits
/// the height, each the bits of a float. `screen` is the node's screen, 0 for a layout node that
/// is no UI node. Modes: 0 undefined (the value is NaN), 1 exactly, 2 at most.
using UiMeasureFunc = uint64_t (*)(int screen, const void* node, float width, unsigned char widthMode,
                                   float height, unsigned char heightMode);

void setMeasureFunc(UiMeasureFunc measure);
