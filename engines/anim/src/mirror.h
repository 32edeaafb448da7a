#pragma once
// Left/right mirroring of a clip for its rig.
#include "clip_model.h"

namespace canim {

/// Writes into out the clip mirrored across the rig's plane of symmetry, baked into linear
/// tracks; true when out has at least one track.
bool mirrorClip(const Rig& rig, const Clip& src, Clip& out);

/// Partner index of every joint (itself when it has none), paired by name.
std::vector<int32_t> mirrorMap(const Rig& rig);

/// Slices a clip into a new registered set carrying rig; 0 when the range is empty.
uint32_t sliceClip(const Clip& src, const Rig& rig, float from, float to);

}  // namespace canim
