#pragma once
// Lightmap ordinals of model primitives: one number per primitive of every unskinned mesh node, in
// node order; level-of-detail twins (a node named after another plus "_LOD" and a level, drawing
// the same mesh) carry their base node's numbers. Main thread only.
#include <gltf/gltf.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace gl {

/// The decimal number formed by every character after the last "_LOD" of a name (leading zeros
/// included); 0 without the marker, with no character or a non-digit after it, or past 2^32 - 1.
uint32_t lodLevelOfName(const std::string& name);
/// The base node of a level-of-detail node (same parent first, else the first in node order);
/// kNone when it has none.
uint32_t lodBaseNode(const gltf::Document& doc, uint32_t node);
/// Whether the node is a level-of-detail twin of a base node drawing the same mesh.
bool lodTwin(const gltf::Document& doc, uint32_t node);
/// The ordinal of a node's primitive; 0xFFFFFFFF when it has none.
uint32_t primitiveOrdinal(const std::shared_ptr<const gltf::Document>& doc, uint32_t node, uint32_t primitive);
/// The (entity, primitive) pairs of a model instance that carry the ordinal.
void primitivesOfOrdinal(uint32_t root, uint32_t ordinal, std::vector<std::pair<uint32_t, uint32_t>>& out);
/// Forgets the cached ordinal tables (world teardown).
void resetOrdinalTables();

}  // namespace gl
