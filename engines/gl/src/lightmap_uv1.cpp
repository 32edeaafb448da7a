// The lightmap-uv1 file ("CBUV"): baked uv1 units keyed by a fingerprint of a glTF primitive's
// geometry (packed units replace an existing uv1, split units carry the bake's split vertices),
// and the look-ups picking makes of them.
#include <gl/cbaked.h>

#include <core/byte_reader.h>
#include <core/log.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "baked.h"
#include "glb_provider.h"
#include "module.h"
#include "neighbours.h"

namespace gl {
namespace {

// The 64-bit FNV prime. Ids in existing files were made with it, so another value would leave
// their units unmatched.
constexpr uint64_t kPrime = 0x100000001b3ull;

// An empty `source` is what marks a packed unit; lightmapUv1Packed and lightmapUv1Split both
// decide by it. In a split unit `uv` and `source` run in parallel, one pair and one index per unit
// vertex.
struct Unit {
    std::vector<float> uv;             // two per unit vertex
    std::vector<uint32_t> source;      // split: the primitive vertex each unit vertex copies
    uint32_t sourceCount = 0;
    std::vector<uint32_t> indices;     // split: three per triangle over the unit's vertices
};

// `generation` goes up whenever the units are dropped or reloaded, so a holder of older look-ups
// can tell that they are stale.
struct Uv1 {
    std::unordered_map<uint64_t, Unit> units;
    uint32_t generation = 1;
};

Uv1& uv1() {
    static Uv1 s;
    return s;
}

// FNV-1a: xor the byte in, then multiply. Numbers are fed as they lie in memory, so the result
// depends on the exact float bits, and 0.0 and -0.0 give different ids.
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
    // Checked first because lightmapMeshId reads all of the primitive's positions and indices on
    // each call.
    if (uv1().units.empty()) return nullptr;
    const uint64_t id = lightmapMeshId(doc, prim);
    if (!id) return nullptr;
    const auto it = uv1().units.find(id);
    return it == uv1().units.end() ? nullptr : &it->second;
}

const gltf::Primitive* primitiveOf(uint32_t root, uint32_t node, uint32_t primitive, const gltf::Document** doc) {
    const auto it = module().glbInstances.find(root);
    // Every index on the way from root to primitive is range-checked, and `doc` is written only on
    // success.
    if (it == module().glbInstances.end() || !it->second.document) return nullptr;
    const gltf::Document& d = *it->second.document;
    if (node >= d.nodes.size() || d.nodes[node].mesh == gltf::kNone || d.nodes[node].mesh >= d.meshes.size()) return nullptr;
    const gltf::Mesh& mesh = d.meshes[d.nodes[node].mesh];
    if (primitive >= mesh.primitives.size()) return nullptr;
    *doc = &d;
    return &mesh.primitives[primitive];
}

void reject(size_t size, uint32_t version) {
    // Drops units already read from the same file too, so a file that breaks off half way leaves
    // nothing loaded.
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
    // Mode 4 is a glTF triangle list; other topologies get id 0, which means no unit.
    bool usable = prim.mode == 4 && position < doc.accessors.size() && doc.accessors[position].count > 0;
    if (usable && texcoord != gltf::kNone) {
        const gltf::Accessor* a = texcoord < doc.accessors.size() ? &doc.accessors[texcoord] : nullptr;
        // An existing uv1 disqualifies the primitive when the material samples a second coordinate
        // set, since replacing those coordinates would change how its textures look. The accessor
        // must also be plain, non-sparse data in float or normalised 16-bit form.
        usable = a && !usesOtherSet(doc, prim.material) && a->type == gltf::AccessorType::Vec2 && !a->isSparse &&
                 a->bufferView != gltf::kNone && a->count > 0 &&
                 (a->componentType == gltf::ComponentType::Float ||
                  (a->componentType == gltf::ComponentType::UnsignedShort && a->normalized));
        for (const gltf::Attribute& other : prim.attributes) {
            // If another attribute reads the same accessor, overwriting it would change that
            // attribute as well.
            if (other.name != "TEXCOORD_1" && other.accessor == texcoord) usable = false;
        }
    }
    if (usable) {
        // Separate seeds keep a primitive with a uv1 and one without it from sharing an id through
        // equal geometry.
        Fnv f{texcoord != gltf::kNone ? 0x14650fb0739d0383ull : 0x725100706c040950ull};
        const gltf::Accessor& pos = doc.accessors[position];
        f.u32(pos.count);
        float p[3];
        for (uint32_t i = 0; i < pos.count; ++i) {
            // An unreadable element is hashed as zeros, which keeps the length of the hashed
            // stream fixed by the counts.
            if (!gltf::readFloats(pos, i, p)) std::fill_n(p, 3, 0.0f);
            for (float v : p) f.f32(v);
        }
        const gltf::Accessor* indices = prim.indices < doc.accessors.size() ? &doc.accessors[prim.indices] : nullptr;
        // Without indices the sequence 0, 1, 2... is hashed instead, so a non-indexed primitive
        // and one with that trivial index list agree in this part.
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
        // Zero is reserved for "no id", so a hash that happens to be 0 is moved to 1.
        id = f.h ? f.h : 1;
    }
    return id;
}

// The result points into the loaded unit and holds until the next load, reset or clear. Null with
// a count of 0 also covers a split unit, for which lightmapUv1Split is the call to use.
const float* lightmapUv1Packed(uint32_t root, uint32_t node, uint32_t primitive, size_t* floatCount) {
    if (floatCount) *floatCount = 0;
    const gltf::Document* doc = nullptr;
    const gltf::Primitive* prim = primitiveOf(root, node, primitive, &doc);
    const Unit* unit = prim ? unitOf(*doc, *prim) : nullptr;
    if (!unit || !unit->source.empty()) return nullptr;
    if (floatCount) *floatCount = unit->uv.size();
    return unit->uv.data();
}

bool lightmapUv1Split(uint32_t root, uint32_t node, uint32_t primitive, LightmapSplit* out) {
    const gltf::Document* doc = nullptr;
    const gltf::Primitive* prim = primitiveOf(root, node, primitive, &doc);
    const Unit* unit = prim ? unitOf(*doc, *prim) : nullptr;
    if (!unit || unit->source.empty() || !out) return false;
    // The arrays stay owned by the unit; `out` borrows them until the units are next cleared.
    out->vertexCount = static_cast<uint32_t>(unit->source.size());
    out->indexCount = static_cast<uint32_t>(unit->indices.size());
    out->indices = unit->indices.data();
    out->sourceVertex = unit->source.data();
    out->uv1 = unit->uv.data();
    return true;
}

void lightmapUv1Reset() {
    Uv1& s = uv1();
    s.units.clear();
    ++s.generation;
}

size_t lightmapUv1Units() { return uv1().units.size(); }

}  // namespace gl

using namespace gl;

bool lightmapUv1Load(const uint8_t* bytes, size_t size) {
    Uv1& s = uv1();
    // The old units go before the new bytes are looked at, so a failed load ends with none rather
    // than with the previous file's.
    s.units.clear();
    ++s.generation;
    core::ByteReader r(bytes, size);
    uint32_t magic = 0, version = 0, count = 0;
    if (!bytes || !r.u32(magic) || !r.u32(version) || magic != 0x56554243u) {
        reject(size, 0);
        return false;
    }
    if ((version != 2 && version != 3) || !r.u32(count)) {
        reject(size, version);
        return false;
    }
    size_t skipped = 0, split = 0, vertices = 0;
    for (uint32_t u = 0; u < count; ++u) {
        uint64_t id = 0;
        uint32_t kind = 0, n = 0, sourceCount = 0, m = 0;
        // Version 2 records have no kind field, so kind stays 0 and they are read as packed. A
        // version 3 packed record of 3 vertices takes 8 + 4 + 4 + 24 = 40 bytes.
        if (!r.u64(id) || (version == 3 && !r.u32(kind)) || !r.u32(n) || !r.has(n, 8)) {
            reject(size, version);
            return false;
        }
        const bool splitKind = version == 3 && (kind == 1 || kind == 2);
        // Every count is checked against the bytes left before anything is stored.
        const size_t uvAt = r.offset();
        r.skip(size_t{n} * 8);
        size_t sourceAt = 0, indexAt = 0;
        if (splitKind) {
            // A split record goes on with its source count, n source indices, the index count m
            // and m indices. With n = 4 and m = 6 it takes 16 + 32 + 4 + 16 + 4 + 24 = 96 bytes.
            if (!r.u32(sourceCount) || !r.has(n, 4)) {
                reject(size, version);
                return false;
            }
            sourceAt = r.offset();
            r.skip(size_t{n} * 4);
            if (!r.u32(m) || !r.has(m, 4)) {
                reject(size, version);
                return false;
            }
            indexAt = r.offset();
            r.skip(size_t{m} * 4);
        }
        // Skipped only after its arrays have been stepped over, so the reader already stands at
        // the next record.
        if (kind == 2 && version == 3) {
            ++skipped;
            continue;
        }
        Unit& unit = s.units[id];
        unit.uv.resize(size_t{n} * 2);
        std::memcpy(unit.uv.data(), bytes + uvAt, size_t{n} * 8);
        // A repeated id finds the earlier unit here; its split arrays must go, or a packed record
        // would still look split.
        unit.source.clear();
        unit.indices.clear();
        unit.sourceCount = 0;
        if (splitKind) {
            unit.source.resize(n);
            std::memcpy(unit.source.data(), bytes + sourceAt, size_t{n} * 4);
            unit.indices.resize(m);
            std::memcpy(unit.indices.data(), bytes + indexAt, size_t{m} * 4);
            unit.sourceCount = sourceCount;
        }
    }
    // Totals are taken from the map, so a repeated id adds its vertices and its split mark once.
    for (const auto& [id, unit] : s.units) {
        vertices += unit.uv.size() / 2;
        split += !unit.source.empty();
    }
    char splitText[96] = "", skipText[96] = "";
    if (split) snprintf(splitText, sizeof splitText, ", %zu unwrapped by the bake (split geometry)", split);
    if (skipped) snprintf(skipText, sizeof skipText, ", %zu unpacked unwrap(s) skipped (the bake's cache)", skipped);
    pkgPrintf("[lightmap] packed uv1: %zu mesh(es), %zu vertices%s%s\n", size_t{count} - skipped, vertices, splitText, skipText);
    return true;
}

void lightmapUv1Clear(void) {
    uv1().units.clear();
    ++uv1().generation;
}
