#pragma once
// Per-clip metadata read from an animation's extras JSON (the "vorpane" object).
#include "clip_model.h"

#include <string_view>

namespace canim {

/// Fills marks from the raw JSON text of an animation's extras; leaves them as they are when
/// the text holds no usable metadata.
void readClipMeta(std::string_view extras, ClipMarks& marks);

}  // namespace canim
