#pragma once
// What model/ answers the other folders: the model teardown, clones and lightmap ordinals.
#include <cstdint>

namespace gl {

void destroyGlbResources();
/// A new instance of the model rooted at source; 0 when source is no model root.
uint32_t cloneGlb(uint32_t source);
/// The lightmap ordinal of a model node's primitive; 0xFFFFFFFF when it has none.
uint32_t lightmapPrimitiveOrdinal(uint32_t root, uint32_t node, uint32_t primitive);

}  // namespace gl
