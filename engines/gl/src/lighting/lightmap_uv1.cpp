// The lightmap-uv1 file ("CBUV"): baked uv1 units keyed by a fingerprint of a glTF primitive's
// geometry (packed units replace an existing uv1, split units carry the bake's split vertices),
// and the look-ups picking makes of them.
#include <gl/cbaked.h>

#include <core/byte_reader.h>
#include <core/log.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "baked.h"
#include "glb_provider.h"
#include "module.h"
#include "glue_calls.h"
#include "lighting_calls.h"
#include "tangent_frames.h"

namespace gl {
namespace {

// Loads baked uv1 units from a binary file and matches them to glTF primitives by hashing their
// geometry. lightmapUv1Load and lightmapUv1Clear change the unit table, raise the generation and
// re-apply the assets that are both bound and ready. lightmapUv1Ensure marks an asset bound and
// lightmapUv1AssetReady marks it ready; they may come in either order, and the later one applies
// the units. Applying checks packed units against the primitive and builds new geometry from split
// ones. Packed and split look-ups read the unit table directly, while lightmapUv1Frames reads the
// built geometry.
constexpr uint64_t kPrime = 0x100000001b3ull;

// An empty source marks a packed unit, a filled one a split unit. A four-vertex quad split into
// separate triangles could have source {0, 1, 2, 0, 2, 3}, sourceCount 4, twelve uv floats and
// indices 0 to 5.
struct Unit {
    std::vector<float> uv;             // two per unit vertex
    std::vector<uint32_t> source;      // split: the primitive vertex each unit vertex copies
    // The vertex count the unit expects of its primitive; rebuild refuses the unit when the two
    // differ.
    uint32_t sourceCount = 0;
    std::vector<uint32_t> indices;     // split: three per triangle over the unit's vertices
};

// Geometry built for a primitive from its split unit (kept until teardown).
struct Rebuilt {
    // normals, tangents and colours stay empty when the primitive lacks them; uv0 is always sized
    // and holds zeros in that case.
    std::vector<float> positions, normals, tangents, uv0, colours, uv1;
    std::vector<int16_t> frames;  // tangent frames, four per vertex
    std::vector<uint32_t> indices;
};

struct AssetState {
    // Weak, so this cache does not keep a document alive, yet apply can tell when another document
    // has taken over the address used as the key.
    std::weak_ptr<const gltf::Document> document;
    // Starts at 0 while Uv1 starts at 1, so a fresh state counts as out of date and its first
    // apply goes ahead.
    uint32_t generation = 0;
    bool touched = false;  // the last application gave packed uv1 to a primitive
    std::map<std::pair<size_t, size_t>, Rebuilt> rebuilt;  // (mesh, primitive)
};

struct Uv1 {
    std::unordered_map<uint64_t, Unit> units;
    uint32_t generation = 1;
    std::unordered_map<const gltf::Document*, AssetState> assets;
    // These addresses serve as keys and are not dereferenced. waiting holds assets that were bound
    // before they were ready.
    std::unordered_set<const gltf::Document*> bound, ready, waiting;
};

Uv1& uv1() {
    static Uv1 s;
    return s;
}

// Aggregate whose creator must supply the starting h. Values are hashed by their bytes in memory,
// so the result depends on exact float bits: 0.0 and -0.0 give different ids.
struct Fnv {
    uint64_t h;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * kPrime;
    }
    void u32(uint32_t v) { bytes(&v, 4); }
    void f32(float v) { bytes(&v, 4); }
};

// Whether the material reads a texture through a coordinate set other than 0.
bool usesOtherSet(const gltf::Document& doc, uint32_t material) {
    if (material == gltf::kNone || material >= doc.materials.size()) return false;
    const GlbMaterialKey key = glbMaterialKey(doc, material);
    for (int8_t set : {key.baseColorUv, key.normalUv, key.metallicRoughnessUv, key.occlusionUv, key.emissiveUv}) {
        if (set > 0) return true;
    }
    return false;
}

// The primitive's unit; null without a file, mesh id 0 or no unit for its id.
const Unit* unitOf(const gltf::Document& doc, const gltf::Primitive& prim) {
    // Leaves before lightmapMeshId, which reads all the primitive's positions and indices on each
    // call because ids are not cached.
    if (uv1().units.empty()) return nullptr;
    const uint64_t id = lightmapMeshId(doc, prim);
    if (!id) return nullptr;
    const auto it = uv1().units.find(id);
    return it == uv1().units.end() ? nullptr : &it->second;
}

// Follows root, node, mesh and primitive, checking each step. doc is set on success alone, and
// both pointers lead into the document, so they last no longer than it does.
const gltf::Primitive* primitiveOf(uint32_t root, uint32_t node, uint32_t primitive, const gltf::Document** doc) {
    const auto it = module().glbInstances.find(root);
    if (it == module().glbInstances.end() || !it->second.document) return nullptr;
    const gltf::Document& d = *it->second.document;
    if (node >= d.nodes.size() || d.nodes[node].mesh == gltf::kNone || d.nodes[node].mesh >= d.meshes.size()) return nullptr;
    const gltf::Mesh& mesh = d.meshes[d.nodes[node].mesh];
    if (primitive >= mesh.primitives.size()) return nullptr;
    *doc = &d;
    return &mesh.primitives[primitive];
}

bool uv1Log() { return module().settings.lightmapUv1Log; }

// Returns a shared pointer so that the document stays alive while the caller works on it.
std::shared_ptr<const gltf::Document> assetOf(uint32_t root) {
    const auto it = module().glbInstances.find(root);
    return it == module().glbInstances.end() ? nullptr : it->second.document;
}

// Reads count floats of vertex i of an accessor into out (zeros past what it holds).
void readVertex(const gltf::Document& doc, uint32_t accessor, uint32_t i, float* out, int count) {
    std::fill_n(out, count, 0.0f);
    if (accessor >= doc.accessors.size()) return;
    float v[16] = {};
    const gltf::Accessor& a = doc.accessors[accessor];
    const int have = static_cast<int>(std::min<uint32_t>(gltf::componentCount(a.type), 16));
    if (!gltf::readFloats(a, i, std::span<float>(v, static_cast<size_t>(have)))) return;
    // Copies what both sides have room for: a three-component value read with count 4 leaves
    // out[3] at 0, which rebuild then replaces with 1 for tangents and colours.
    std::copy_n(v, std::min(have, count), out);
}

// Rebuilds one primitive from its split unit and gives the new geometry to every instance of
// the asset; false (a misfit) when the unit does not fit the primitive.
bool rebuild(const std::shared_ptr<const gltf::Document>& asset, AssetState& st, size_t meshIndex, size_t primIndex,
             const Unit& unit) {
    const gltf::Document& doc = *asset;
    const gltf::Primitive& prim = doc.meshes[meshIndex].primitives[primIndex];
    const uint32_t position = gltf::findAttribute(prim, "POSITION");
    if (prim.mode != 4 || position >= doc.accessors.size()) return false;
    const uint32_t count = doc.accessors[position].count;
    const size_t n = unit.source.size();
    // These tests and the two loops below come before any copying, since source indexes the
    // primitive's vertices and indices the unit's. A unit with 6 vertices needs exactly 12 uv
    // floats and at least one triangle.
    if (count != unit.sourceCount || unit.indices.size() < 3 || unit.uv.size() != 2 * n) return false;
    for (uint32_t s : unit.source) {
        if (s >= count) return false;
    }
    for (uint32_t i : unit.indices) {
        if (i >= n) return false;
    }
    const uint32_t normal = gltf::findAttribute(prim, "NORMAL"), tangent = gltf::findAttribute(prim, "TANGENT");
    const uint32_t uv0 = gltf::findAttribute(prim, "TEXCOORD_0"), colour = gltf::findAttribute(prim, "COLOR_0");
    // Filled locally and moved into the asset's state at the very end, so a failure on the way
    // leaves no half-built entry.
    Rebuilt r;
    r.positions.resize(3 * n);
    if (normal != gltf::kNone) r.normals.resize(3 * n);
    if (tangent != gltf::kNone) r.tangents.resize(4 * n);
    r.uv0.resize(2 * n);
    if (colour != gltf::kNone) r.colours.resize(4 * n);
    r.uv1 = unit.uv;
    r.indices = unit.indices;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t s = unit.source[k];
        readVertex(doc, position, s, &r.positions[3 * k], 3);
        if (normal != gltf::kNone) readVertex(doc, normal, s, &r.normals[3 * k], 3);
        if (tangent != gltf::kNone) {
            readVertex(doc, tangent, s, &r.tangents[4 * k], 4);
            // The fourth tangent component carries the bitangent's sign in glTF; left at 0 it
            // would give no bitangent direction.
            if (gltf::componentCount(doc.accessors[tangent].type) == 3) r.tangents[4 * k + 3] = 1.0f;
        }
        if (uv0 != gltf::kNone) readVertex(doc, uv0, s, &r.uv0[2 * k], 2);
        if (colour != gltf::kNone) {
            readVertex(doc, colour, s, &r.colours[4 * k], 4);
            // A colour without alpha counts as opaque; readVertex would leave alpha at 0.
            if (gltf::componentCount(doc.accessors[colour].type) == 3) r.colours[4 * k + 3] = 1.0f;
        }
    }
    // The input borrows pointers into r's vectors, so none of those may be resized before
    // buildTangentFrames returns.
    TangentInput in;
    in.vertexCount = n;
    in.positions = r.positions.data();
    in.normals = r.normals.empty() ? nullptr : r.normals.data();
    in.tangents = r.tangents.empty() ? nullptr : r.tangents.data();
    // Null tells the builder that there is no uv0, which the zero-filled array alone would not
    // show.
    in.uv0 = uv0 != gltf::kNone ? r.uv0.data() : nullptr;
    in.triangles = r.indices.data();
    in.triangleCount = r.indices.size() / 3;
    r.frames.resize(4 * n);
    if (!buildTangentFrames(in, r.frames.data())) return false;

    // Every instance of the asset draws the new geometry at that primitive.
    size_t renderables = 0;
    gfx::Engine* e = module().engine.get();
    for (const auto& [root, inst] : module().glbInstances) {
        // Several instances can share one document, and the unit belongs to the document, so all
        // of them are updated. Without an engine the geometry is still built and kept.
        if (inst.document.get() != &doc || !e) continue;
        for (size_t node = 0; node < doc.nodes.size() && node < inst.nodeEntities.size(); ++node) {
            if (doc.nodes[node].mesh != meshIndex) continue;
            const auto it = e->renderables.find(inst.nodeEntities[node]);
            if (it == e->renderables.end() || it->second.primitives.size() <= primIndex) continue;
            it->second.primitives[primIndex].assetIndexCount = static_cast<uint32_t>(r.indices.size());
            ++renderables;
        }
    }
    if (uv1Log()) {
        pkgPrintf("[lightmap] uv1: asset %p mesh %zu primitive %zu rebuilt from its split unit: %zu -> %zu vertices, %zu "
                  "triangles, %zu renderable(s)\n",
                  static_cast<const void*>(&doc), meshIndex, primIndex, size_t{count}, n, r.indices.size() / 3, renderables);
    }
    // Must follow the log and the loop above, which still read r.indices.
    st.rebuilt[{meshIndex, primIndex}] = std::move(r);
    return true;
}

// Gives an asset the loaded units (once per load, clear or reset).
void apply(const std::shared_ptr<const gltf::Document>& asset) {
    if (!asset) return;
    Uv1& s = uv1();
    AssetState& st = s.assets[asset.get()];
    if (st.document.lock() != asset) {  // a new asset at a freed one's address
        st = AssetState{};
        st.document = asset;
    }
    if (st.generation == s.generation) return;
    // Recorded before the work, so an asset whose units do not fit is not tried again until the
    // next load, clear or reset.
    st.generation = s.generation;
    // With no units there is still work if packed uv1 was given earlier: the pass then counts
    // those primitives as back on their own and clears touched.
    if (s.units.empty() && !st.touched) return;
    const gltf::Document& doc = *asset;
    size_t packed = 0, rebuiltCount = 0, back = 0, misfits = 0;
    std::set<std::pair<size_t, size_t>> visited;
    for (const gltf::Node& node : doc.nodes) {
        if (node.mesh == gltf::kNone || node.mesh >= doc.meshes.size() || node.skin != gltf::kNone) continue;
        const gltf::Mesh& mesh = doc.meshes[node.mesh];
        for (size_t p = 0; p < mesh.primitives.size(); ++p) {
            // Nodes may share a mesh; each mesh and primitive pair is handled and counted once.
            if (!visited.insert({node.mesh, p}).second) continue;
            const gltf::Primitive& prim = mesh.primitives[p];
            const Unit* unit = unitOf(doc, prim);
            const uint32_t texcoord = gltf::findAttribute(prim, "TEXCOORD_1");
            if (texcoord != gltf::kNone) {
                // The packed values are what picking and drawing read; the primitive's own stay in the asset.
                if (unit && unit->source.empty()) {
                    // The unit must hold two floats for each vertex of the accessor: a count of
                    // 100 needs 200. Otherwise it is a misfit and the primitive keeps its own uv1.
                    if (texcoord < doc.accessors.size() && unit->uv.size() == 2 * size_t{doc.accessors[texcoord].count}) {
                        ++packed;
                        continue;
                    }
                    ++misfits;
                }
                if (st.touched) ++back;
            } else if (unit && !unit->source.empty() && !st.rebuilt.count({node.mesh, p})) {
                if (rebuild(asset, st, node.mesh, p, *unit)) {
                    ++rebuiltCount;
                } else {
                    ++misfits;
                }
            }
        }
    }
    st.touched = packed > 0;
    if (misfits) {
        pkgPrintf("[lightmap] warning: the lightmap uv1 of %zu primitive(s) of an asset does not fit the model (another "
                  "vertex count) - rebake (they keep their own geometry)\n",
                  misfits);
    }
    if (uv1Log()) {
        pkgPrintf("[lightmap] uv1: asset %p - %zu primitive(s) take the packed uv1, %zu rebuilt from a split unit, %zu back on "
                  "their own\n",
                  static_cast<const void*>(&doc), packed, rebuiltCount, back);
    }
}

// Re-applies every bound asset whose resources have loaded.
void applyBoundAndReady() {
    Uv1& s = uv1();
    std::vector<std::shared_ptr<const gltf::Document>> assets;
    for (const auto& [root, inst] : module().glbInstances) {
        const gltf::Document* d = inst.document.get();
        // Assets are gathered first and each is applied once, however many instances share it; the
        // shared pointers keep the documents alive meanwhile.
        if (d && s.bound.count(d) && s.ready.count(d) &&
            std::find(assets.begin(), assets.end(), inst.document) == assets.end()) {
            assets.push_back(inst.document);
        }
    }
    for (const auto& asset : assets) apply(asset);
}

void reject(size_t size, uint32_t version) {
    // Units read before the bad record are dropped too, so a damaged file leaves no partial set
    // behind.
    uv1().units.clear();
    pkgPrintf("[lightmap] warning: not a lightmap-uv1 file of this version (%zu bytes, version %u) - rebake; the models keep "
              "their own uv1\n",
              size, version);
}

}  // namespace

// Not cached by address: a freed document's primitives may share addresses with a new one's.
uint64_t lightmapMeshId(const gltf::Document& doc, const gltf::Primitive& prim) {
    uint64_t id = 0;
    const uint32_t position = gltf::findAttribute(prim, "POSITION");
    const uint32_t texcoord = gltf::findAttribute(prim, "TEXCOORD_1");
    bool usable = prim.mode == 4 && position < doc.accessors.size() && doc.accessors[position].count > 0;
    if (usable && texcoord != gltf::kNone) {
        const gltf::Accessor* a = texcoord < doc.accessors.size() ? &doc.accessors[texcoord] : nullptr;
        // An existing uv1 may be replaced only if nothing else relies on it: the material must
        // read no texture through a set above 0, and the loop below rules out an accessor shared
        // with another attribute.
        usable = a && !usesOtherSet(doc, prim.material) && a->type == gltf::AccessorType::Vec2 && !a->isSparse &&
                 a->bufferView != gltf::kNone && a->count > 0 &&
                 (a->componentType == gltf::ComponentType::Float ||
                  (a->componentType == gltf::ComponentType::UnsignedShort && a->normalized));
        for (const gltf::Attribute& other : prim.attributes) {
            if (other.name != "TEXCOORD_1" && other.accessor == texcoord) usable = false;
        }
    }
    if (usable) {
        // Different starting values keep a primitive with its own uv1 apart from one with the same
        // positions and indices but no uv1.
        Fnv f{texcoord != gltf::kNone ? 0x14650fb0739d0383ull : 0x725100706c040950ull};
        const gltf::Accessor& pos = doc.accessors[position];
        f.u32(pos.count);
        float p[3];
        for (uint32_t i = 0; i < pos.count; ++i) {
            if (!gltf::readFloats(pos, i, p)) std::fill_n(p, 3, 0.0f);
            for (float v : p) f.f32(v);
        }
        const gltf::Accessor* indices = prim.indices < doc.accessors.size() ? &doc.accessors[prim.indices] : nullptr;
        // Without indices the sequence 0, 1, 2 and so on is hashed, so such a primitive gets the
        // same id as one that spells that order out in an index accessor.
        f.u32(indices ? indices->count : pos.count);
        for (uint32_t i = 0; i < (indices ? indices->count : pos.count); ++i) {
            uint32_t index = i;
            if (indices && !gltf::readIndex(*indices, i, index)) index = 0;
            f.u32(index);
        }
        if (texcoord != gltf::kNone) {
            const gltf::Accessor& a = doc.accessors[texcoord];
            f.u32(a.count);
            float uv[2];
            for (uint32_t i = 0; i < a.count; ++i) {
                if (!gltf::readFloats(a, i, uv)) std::fill_n(uv, 2, 0.0f);
                f.f32(uv[0]);
                f.f32(uv[1]);
            }
        }
        // 0 is reserved for a primitive that cannot take a unit, so a hash that happens to be 0
        // becomes 1.
        id = f.h ? f.h : 1;
    }
    return id;
}

// Null for a split unit as well as for no unit, with floatCount set to 0. The pointer leads into
// the unit table and is invalid after the next load, clear or reset.
const float* lightmapUv1Packed(uint32_t root, uint32_t node, uint32_t primitive, size_t* floatCount) {
    if (floatCount) *floatCount = 0;
    const gltf::Document* doc = nullptr;
    const gltf::Primitive* prim = primitiveOf(root, node, primitive, &doc);
    const Unit* unit = prim ? unitOf(*doc, *prim) : nullptr;
    if (!unit || !unit->source.empty()) return nullptr;
    if (floatCount) *floatCount = unit->uv.size();
    return unit->uv.data();
}

// The counterpart for split units: out is left untouched on false, and its pointers have the same
// lifetime as those of lightmapUv1Packed.
bool lightmapUv1Split(uint32_t root, uint32_t node, uint32_t primitive, LightmapSplit* out) {
    const gltf::Document* doc = nullptr;
    const gltf::Primitive* prim = primitiveOf(root, node, primitive, &doc);
    const Unit* unit = prim ? unitOf(*doc, *prim) : nullptr;
    if (!unit || unit->source.empty() || !out) return false;
    out->vertexCount = static_cast<uint32_t>(unit->source.size());
    out->indexCount = static_cast<uint32_t>(unit->indices.size());
    out->indices = unit->indices.data();
    out->sourceVertex = unit->source.data();
    out->uv1 = unit->uv.data();
    return true;
}

void lightmapUv1Reset() {
    Uv1& s = uv1();
    // The counter is carried over the wipe and raised, so generation numbers do not start again.
    // Bound and ready marks are lost, so assets have to report both again.
    const uint32_t generation = s.generation + 1;
    s = Uv1{};
    s.generation = generation;
}

void lightmapUv1Ensure(uint32_t root) {
    const std::shared_ptr<const gltf::Document> asset = assetOf(root);
    if (!asset) return;
    Uv1& s = uv1();
    s.bound.insert(asset.get());
    if (s.ready.count(asset.get())) {
        apply(asset);
    } else {
        s.waiting.insert(asset.get());
    }
}

void lightmapUv1AssetReady(uint32_t root) {
    const std::shared_ptr<const gltf::Document> asset = assetOf(root);
    if (!asset) return;
    Uv1& s = uv1();
    s.ready.insert(asset.get());
    // The erase stands first so that the waiting mark is removed even when loaded units would be
    // reason enough to apply.
    if (s.waiting.erase(asset.get()) || !s.units.empty()) apply(asset);
}

size_t lightmapUv1RebuiltCount() {
    size_t n = 0;
    for (const auto& [asset, st] : uv1().assets) n += st.rebuilt.size();
    return n;
}

// The address is used purely as a key. The frames stay valid until the asset's state is dropped;
// vertexCount is not written when null is returned.
const int16_t* lightmapUv1Frames(const gltf::Document* asset, size_t mesh, size_t primitive, size_t* vertexCount) {
    const auto it = uv1().assets.find(asset);
    if (it == uv1().assets.end()) return nullptr;
    const auto r = it->second.rebuilt.find({mesh, primitive});
    if (r == it->second.rebuilt.end()) return nullptr;
    if (vertexCount) *vertexCount = r->second.frames.size() / 4;
    return r->second.frames.data();
}

size_t lightmapUv1Units() { return uv1().units.size(); }

}  // namespace gl

using namespace gl;

bool lightmapUv1Load(const uint8_t* bytes, size_t size) {
    Uv1& s = uv1();
    s.units.clear();
    // Raised before parsing, so that even a rejected file gets assets past the generation check in
    // apply and back to their own uv1.
    ++s.generation;
    core::ByteReader r(bytes, size);
    uint32_t magic = 0, version = 0, count = 0;
    if (!bytes || !r.u32(magic) || !r.u32(version) || magic != 0x56554243u) {
        reject(size, 0);
        applyBoundAndReady();
        return false;
    }
    if ((version != 2 && version != 3) || !r.u32(count)) {
        reject(size, version);
        applyBoundAndReady();
        return false;
    }
    size_t skipped = 0, split = 0, vertices = 0;
    for (uint32_t u = 0; u < count; ++u) {
        uint64_t id = 0;
        uint32_t kind = 0, n = 0, sourceCount = 0, m = 0;
        // A record is an id, a kind in version 3 alone, a vertex count n and n pairs of floats;
        // split kinds add a source count, n sources, an index count m and m indices. In version 3,
        // kind 1 with n = 6 and m = 6 takes 8 + 4 + 4 + 48 + 4 + 24 + 4 + 24 = 120 bytes.
        if (!r.u64(id) || (version == 3 && !r.u32(kind)) || !r.u32(n) || !r.has(n, 8)) {
            reject(size, version);
            applyBoundAndReady();
            return false;
        }
        const bool splitKind = version == 3 && (kind == 1 || kind == 2);
        // Every count is checked against the bytes left before anything is stored.
        const size_t uvAt = r.offset();
        // Widened before multiplying, as a 32-bit product would wrap for a large n.
        r.skip(size_t{n} * 8);
        size_t sourceAt = 0, indexAt = 0;
        if (splitKind) {
            if (!r.u32(sourceCount) || !r.has(n, 4)) {
                reject(size, version);
                applyBoundAndReady();
                return false;
            }
            sourceAt = r.offset();
            r.skip(size_t{n} * 4);
            if (!r.u32(m) || !r.has(m, 4)) {
                reject(size, version);
                applyBoundAndReady();
                return false;
            }
            indexAt = r.offset();
            r.skip(size_t{m} * 4);
        }
        // Kind 2 is laid out like kind 1, so its arrays must be stepped over before it is dropped,
        // or the next record would be read from the wrong place.
        if (kind == 2 && version == 3) {
            ++skipped;
            continue;
        }
        // An empty array has no storage to copy into: copy only what has a length.
        auto copyInto = [bytes](auto& to, size_t at, size_t count) {
            to.resize(count);
            if (count) std::memcpy(to.data(), bytes + at, count * sizeof(to[0]));
        };
        // A repeated id reuses the same entry and the later record wins; hence source and indices
        // are cleared first, or a packed record could inherit split data.
        Unit& unit = s.units[id];
        copyInto(unit.uv, uvAt, size_t{n} * 2);
        unit.source.clear();
        unit.indices.clear();
        unit.sourceCount = 0;
        if (splitKind) {
            copyInto(unit.source, sourceAt, n);
            copyInto(unit.indices, indexAt, m);
            unit.sourceCount = sourceCount;
        }
    }
    for (const auto& [id, unit] : s.units) {
        vertices += unit.uv.size() / 2;
        split += !unit.source.empty();
    }
    char splitText[96] = "", skipText[96] = "";
    if (split) snprintf(splitText, sizeof splitText, ", %zu unwrapped by the bake (split geometry)", split);
    if (skipped) snprintf(skipText, sizeof skipText, ", %zu unpacked unwrap(s) skipped (the bake's cache)", skipped);
    pkgPrintf("[lightmap] packed uv1: %zu mesh(es), %zu vertices%s%s\n", size_t{count} - skipped, vertices, splitText, skipText);
    applyBoundAndReady();
    return true;
}

void lightmapUv1Clear(void) {
    uv1().units.clear();
    // Without the raise, apply would take the assets as up to date and skip them. Geometry already
    // rebuilt from split units is not removed here.
    ++uv1().generation;
    applyBoundAndReady();
}
