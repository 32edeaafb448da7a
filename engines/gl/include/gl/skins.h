#pragma once
/*
 * Skins of loaded models as scripts and model switches reach them. Every joint write marks its
 * model's skin; once a frame the frame step refreshes each marked skin's bone matrices and, while
 * enabled, boxes each skinned renderable around its joints so that culling follows the pose.
 * Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Whether the model's skinned boxes follow its joints each frame (on: refreshed this frame).
/// Nothing for an entity that roots no skinned model.
void setSkinCullBounds(uint32_t root, bool enable);
/// Skinned boxes are always kept: true.
bool skinnedCullingSupported(void);

#ifdef __cplusplus
}
#endif
