// Lightmap ordinals of model primitives and the level-of-detail name rules they follow.
#include "glb_ordinals.h"

#include <cstdint>
#include <unordered_map>

#include "module.h"
#include "model_calls.h"

namespace gl {

namespace {

// Numbers the primitives of unskinned mesh nodes, node by node, and gives level-of-detail twins
// the numbers of their base node. tableOf builds the numbering on first request and caches it per
// document; primitiveOrdinal reads it from node to ordinal, primitivesOfOrdinal from ordinal back
// to one instance's entities. The name rules decide which nodes own numbers, so changing them
// renumbers primitives. With node 0 "tree" (2 primitives), its twin node 1 "tree_LOD1" and node 2
// "rock", tree and twin hold 0 and 1, and rock starts at 2.
constexpr uint32_t kNoOrdinal = 0xFFFFFFFFu;
constexpr const char* kMarker = "_LOD";

struct OrdinalTable {
    // Holds kNoOrdinal for nodes without a usable mesh, for skinned ones and for twins, whose
    // number is found through the base node.
    std::vector<uint32_t> firstOrdinal;                              // per node
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> holders;  // per ordinal: (node, primitive)
};

/// Tables by document; each keeps its document alive so an address is never reused under it.
struct CachedTable {
    std::shared_ptr<const gltf::Document> doc;
    OrdinalTable table;
};

std::unordered_map<const gltf::Document*, CachedTable>& tables() {
    static std::unordered_map<const gltf::Document*, CachedTable> t;
    return t;
}

bool walkNode(const gltf::Document& doc, const gltf::Node& n) {
    return n.mesh != gltf::kNone && n.mesh < doc.meshes.size() && n.skin == gltf::kNone;
}

const OrdinalTable& tableOf(const std::shared_ptr<const gltf::Document>& doc) {
    static const OrdinalTable kEmpty;
    if (!doc) return kEmpty;
    auto it = tables().find(doc.get());
    if (it != tables().end()) return it->second.table;
    // References into an unordered_map survive later insertions, so the returned table stays valid
    // until resetOrdinalTables clears the map.
    CachedTable& c = tables()[doc.get()];
    c.doc = doc;
    OrdinalTable& t = c.table;
    t.firstOrdinal.assign(doc->nodes.size(), kNoOrdinal);
    std::vector<uint8_t> twin(doc->nodes.size(), 0);
    for (uint32_t n = 0; n < doc->nodes.size(); ++n) {
        const gltf::Node& node = doc->nodes[n];
        if (!walkNode(*doc, node)) continue;
        // Twins are only flagged in this pass, because a base may come later in node order and
        // have no number yet.
        if ((twin[n] = lodTwin(*doc, n))) continue;
        t.firstOrdinal[n] = uint32_t(t.holders.size());
        const size_t count = doc->meshes[node.mesh].primitives.size();
        for (uint32_t j = 0; j < count; ++j) t.holders.push_back({{n, j}});
    }
    for (uint32_t n = 0; n < doc->nodes.size(); ++n) {
        if (!twin[n]) continue;
        const uint32_t first = t.firstOrdinal[lodBaseNode(*doc, n)];
        // The base can itself be a twin, as with "a_LOD1_LOD2" over "a_LOD1"; it owns no numbers,
        // so this node gets none either.
        if (first == kNoOrdinal) continue;
        const size_t count = doc->meshes[doc->nodes[n].mesh].primitives.size();
        for (uint32_t j = 0; j < count && first + j < t.holders.size(); ++j) t.holders[first + j].push_back({n, j});
    }
    return t;
}

}  // namespace

uint32_t lodLevelOfName(const std::string& name) {
    const size_t at = name.rfind(kMarker);
    if (at == std::string::npos) return 0;
    const size_t from = at + 4;
    if (from == name.size()) return 0;
    // Every character after the marker counts, leading zeros included; a number past 32 bits
    // names no level, so such a node is an ordinary one.
    uint64_t level = 0;
    for (size_t i = from; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return 0;
        level = level * 10 + uint64_t(c - '0');
        // Testing after each digit keeps level below 2^32 before the next multiplication, so the
        // 64-bit value cannot wrap however long the name is.
        if (level > UINT32_MAX) return 0;
    }
    return uint32_t(level);
}

uint32_t lodBaseNode(const gltf::Document& doc, uint32_t node) {
    if (node >= doc.nodes.size()) return gltf::kNone;
    const gltf::Node& n = doc.nodes[node];
    const size_t at = n.name.rfind(kMarker);
    if (n.name.empty() || at == std::string::npos) return gltf::kNone;
    const std::string base = n.name.substr(0, at);
    uint32_t any = gltf::kNone;
    for (uint32_t i = 0; i < doc.nodes.size(); ++i) {
        const gltf::Node& c = doc.nodes[i];
        if (i == node || c.name != base || !walkNode(doc, c)) continue;
        // A sibling ends the search at once; a match under another parent is only remembered, and
        // the first such one wins if no sibling follows.
        if (c.parent == n.parent) return i;
        if (any == gltf::kNone) any = i;
    }
    return any;
}

bool lodTwin(const gltf::Document& doc, uint32_t node) {
    if (node >= doc.nodes.size()) return false;
    const gltf::Node& n = doc.nodes[node];
    // Level 0 counts as no level, so "tree_LOD0" is an ordinary node with numbers of its own.
    if (n.name.empty() || !walkNode(doc, n) || lodLevelOfName(n.name) < 1) return false;
    const uint32_t base = lodBaseNode(doc, node);
    return base != gltf::kNone && doc.nodes[base].mesh == n.mesh;
}

uint32_t primitiveOrdinal(const std::shared_ptr<const gltf::Document>& doc, uint32_t node, uint32_t primitive) {
    if (!doc || node >= doc->nodes.size()) return kNoOrdinal;
    const gltf::Node& n = doc->nodes[node];
    // Skin is not tested here: a skinned node has no number in the table and fails lodTwin, so it
    // ends as kNoOrdinal.
    if (n.mesh == gltf::kNone || n.mesh >= doc->meshes.size() || primitive >= doc->meshes[n.mesh].primitives.size())
        return kNoOrdinal;
    const OrdinalTable& t = tableOf(doc);
    if (node >= t.firstOrdinal.size()) return kNoOrdinal;
    if (t.firstOrdinal[node] != kNoOrdinal) return t.firstOrdinal[node] + primitive;
    if (!lodTwin(*doc, node)) return kNoOrdinal;
    const uint32_t first = t.firstOrdinal[lodBaseNode(*doc, node)];
    return first == kNoOrdinal ? kNoOrdinal : first + primitive;
}

void primitivesOfOrdinal(uint32_t root, uint32_t ordinal, std::vector<std::pair<uint32_t, uint32_t>>& out) {
    out.clear();
    auto it = module().glbInstances.find(root);
    if (it == module().glbInstances.end()) return;
    const gfx::GlbInstance& inst = it->second;
    const OrdinalTable& t = tableOf(inst.document);
    if (ordinal >= t.holders.size()) return;
    for (const auto& [node, primitive] : t.holders[ordinal]) {
        // Nodes without an entity in this instance are left out, so the result can be shorter than
        // the holder list.
        if (node < inst.nodeEntities.size() && inst.nodeEntities[node]) out.push_back({inst.nodeEntities[node], primitive});
    }
}

void resetOrdinalTables() { tables().clear(); }

uint32_t lightmapPrimitiveOrdinal(uint32_t root, uint32_t node, uint32_t primitive) {
    auto it = module().glbInstances.find(root);
    return it == module().glbInstances.end() ? kNoOrdinal : primitiveOrdinal(it->second.document, node, primitive);
}

}  // namespace gl
