#pragma once
// Internal side of model loading.
#include <cstdint>

namespace gl {

/// The texture decoded for a model's image; 0xFFFFFFFF while pending, failed or outside the file.
uint32_t glbImageTexture(uint32_t root, uint32_t image);
/// Forgets the asset of a destroyed model root (the asset itself lives until teardown).
void forgetGlbAsset(uint32_t root);
/// Test seam: the number of load slots (0: loads at once) in place of VUVOZI_GLB_LOADS; -1 restores it.
void setGlbLoadSlots(int32_t slots);
/// Test seam: clones share material instances (1) or get their own (0) in place of
/// VUVOZI_GLB_SHARE_MATERIALS; -1 restores it.
void setGlbShareMaterials(int32_t share);

}  // namespace gl
