#pragma once
// The UI core's text measurer, supplied by the host.
#include <cstdint>

/// (kind, node, width, width mode, height, height mode) -> low 32 bits the width, high 32 bits the
/// height, each the bits of a float.
using UiMeasureFunc = uint64_t (*)(int kind, void* node, float width, uint8_t widthMode, float height,
                                   uint8_t heightMode);

void setMeasureFunc(UiMeasureFunc measure);
