// Instance batches of impostors and lightmapped statics: prototypes, cell batches and their
// instanced draws.
#include "lod_batch.h"

#include <gl/cmodel.h>
#include <gl/cscene.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

#include "instance_buffers.h"
#include "lod.h"
#include "module.h"
#include "assets_calls.h"
#include "glue_calls.h"
#include "lighting_calls.h"

namespace gl::lodbatch {

namespace {

// Merges renderables that share an asset node, materials and shadow settings into instanced draws,
// one batch per ground cell. signatureOf decides whether a renderable qualifies and returns the id
// of its prototype, which join uses to file it in a batch. Joining, leaving or touching only marks
// the batch dirty; rebuild later replaces the draws of the dirty batches and reports members that
// no longer fit. All of this shares one Batches record, in which draws are disposable and
// membership is the lasting state.
constexpr size_t kMaxPrims = 6;

struct Prim {
    uint32_t mesh = 0, primitive = 0;  // the asset's geometry, borrowed
    uint32_t indexCount = 0;
    uint32_t material = gfx::kNone;
};

// What all instances of a batch have in common. The box is in mesh space and is carried through
// each member's world matrix when a draw is built.
struct Proto {
    Kind kind = Kind::Impostor;
    bool castShadows = true, receiveShadows = true;
    uint8_t lightChannels = 0;
    std::vector<Prim> prims;
    glm::vec3 center{0.0f}, halfExtent{0.0f};
};

// The defaulted comparison orders by every field, which is what lets this be a map key. Unused
// material slots stay 0, so equal primitive lists compare equal. The asset is identified by
// address alone, so forgetAsset has to run before that address can belong to another asset.
struct ProtoKey {
    const void* asset = nullptr;
    int32_t node = 0;
    bool castShadows = false, receiveShadows = false;
    uint8_t lightChannels = 0;
    uint8_t primitiveCount = 0;
    std::array<uint32_t, kMaxPrims> materials{};
    auto operator<=>(const ProtoKey&) const = default;
};

struct Batches {
    std::vector<Proto> protos;  // id = position + 1; never reused
    std::map<ProtoKey, uint32_t> protoIds;
    // Map nodes do not move, so the Batch pointers in dirty and those returned by join hold until
    // the batch itself is erased.
    std::map<Key, Batch> batches;
    std::vector<Batch*> dirty;
    uint64_t members[2] = {0, 0};
    // Scratch of a rebuild, kept to reuse its storage.
    std::vector<glm::mat4> transforms;
    std::vector<glm::vec4> slots;
};

Batches& batches() {
    return fileState<Batches>(module().files.lodBatches);
}

/// A lightmapped surface: its material's float "lightmapSlot1" is above 0.5 on the instance.
bool lightmapped(uint32_t materialInstance) {
    // A material without the parameter counts as not lightmapped.
    float v = 0.0f;
    return materialFloatParameter(materialInstance, "lightmapSlot1", &v) && v > 0.5f;
}

// A negative determinant reverses triangle winding, so such instances cannot share a draw with the
// others. Scale (-1, 1, 1) gives -1 and is mirrored; (-1, 1, -1) gives +1 and is merely a
// rotation.
bool mirroredWorld(const glm::mat4& world) { return glm::determinant(glm::mat3(world)) < 0.0f; }

const gfx::EntityRecord* recordOf(uint32_t e) { return module().engine->entities.get(e); }

void markDirty(Batch* b) {
    // The flag mirrors presence in the dirty list, so a batch is queued at most once between
    // rebuilds.
    if (b->dirty) return;
    b->dirty = true;
    batches().dirty.push_back(b);
}

void dropDrawsOf(Batch& b) {
    gfx::Engine& en = *module().engine;
    // The scene is looked up by id, and skipped when sceneDestroyed has reset it to kNone.
    gfx::SceneStruct* scene = b.scene == gfx::kNone ? nullptr : findScene(b.scene);
    for (uint32_t d : b.draws) {
        if (scene) scene->entities.erase(d);
        en.renderables.erase(d);
        en.entities.remove(d);
    }
    // Buffers go after the renderables that refer to them.
    for (uint32_t buf : b.buffers) destroyInstanceBuffer(buf);
    b.draws.clear();
    b.buffers.clear();
    b.scene = gfx::kNone;
}

/// The union of the local boxes of a mesh's primitives from their positions; false when a
/// primitive has none.
bool meshBox(const gltf::Document& doc, const gltf::Mesh& mesh, glm::vec3& lo, glm::vec3& hi) {
    // The box starts inverted and would stay so for a mesh without primitives; signatureOf
    // requires at least one and makeProto requires equal counts.
    lo = glm::vec3(std::numeric_limits<float>::max());
    hi = -lo;
    for (const gltf::Primitive& p : mesh.primitives) {
        const uint32_t a = gltf::findAttribute(p, "POSITION");
        if (a >= doc.accessors.size() || doc.accessors[a].count == 0) return false;
        const gltf::Accessor& acc = doc.accessors[a];
        float v[3];
        for (uint32_t i = 0; i < acc.count; ++i) {
            if (!gltf::readFloats(acc, i, v)) return false;
            lo = glm::min(lo, glm::vec3(v[0], v[1], v[2]));
            hi = glm::max(hi, glm::vec3(v[0], v[1], v[2]));
        }
    }
    return true;
}

/// The prototype made from node i of the asset, or nothing (and nothing recorded).
bool makeProto(const gltf::Document& doc, size_t node, const gfx::Renderable& r, Kind kind, Proto& out) {
    const gltf::Node& n = doc.nodes[node];
    if (n.mesh >= doc.meshes.size() || n.skin != gltf::kNone) return false;
    const gltf::Mesh& mesh = doc.meshes[n.mesh];
    // Materials are paired with asset primitives by position, which needs equal counts.
    if (mesh.primitives.size() != r.primitives.size()) return false;
    out.kind = kind;
    out.castShadows = r.castShadows;
    out.receiveShadows = r.receiveShadows;
    out.lightChannels = r.lightChannels;
    for (size_t j = 0; j < mesh.primitives.size(); ++j) {
        const gltf::Primitive& p = mesh.primitives[j];
        // Mode 4 is a triangle list in glTF.
        if (p.mode != 4) return false;
        // An unindexed primitive is counted by its vertices instead.
        uint32_t a = p.indices;
        if (a == gltf::kNone) a = gltf::findAttribute(p, "POSITION");
        if (a >= doc.accessors.size() || doc.accessors[a].count == 0) return false;
        out.prims.push_back(Prim{n.mesh, static_cast<uint32_t>(j), doc.accessors[a].count, r.primitives[j].materialInstance});
    }
    glm::vec3 lo, hi;
    if (!meshBox(doc, mesh, lo, hi)) return false;
    out.center = (lo + hi) * 0.5f;
    out.halfExtent = (hi - lo) * 0.5f;
    return true;
}

/// The box of a prototype carried by a world matrix, as centre and half extent.
void worldBox(const Proto& p, const glm::mat4& m, glm::vec3& c, glm::vec3& h) {
    // Absolute columns turn the half extent into an axis-aligned one: half (1, 2, 3) turned 90
    // degrees about y becomes (3, 2, 1).
    const glm::mat3 a(glm::abs(glm::vec3(m[0])), glm::abs(glm::vec3(m[1])), glm::abs(glm::vec3(m[2])));
    c = glm::vec3(m * glm::vec4(p.center, 1.0f));
    h = a * p.halfExtent;
}

// Checks again at rebuild time that a member still matches its prototype and batch, since its
// materials, transform or renderable may have changed after it joined. Only lightmapped statics
// fill slots.
bool drawable(const Proto& p, const Batch& b, uint32_t member, float slots[24]) {
    gfx::Engine& en = *module().engine;
    const gfx::EntityRecord* rec = recordOf(member);
    auto it = en.renderables.find(member);
    if (!rec || it == en.renderables.end()) return false;
    const gfx::Renderable& r = it->second;
    if (r.primitives.size() != p.prims.size()) return false;
    for (size_t j = 0; j < p.prims.size(); ++j) {
        if (r.primitives[j].materialInstance != p.prims[j].material) return false;
    }
    if (mirroredWorld(rec->world) != b.key.mirrored) return false;
    return p.kind != Kind::LightmappedStatic || lightmapSlotsOf(member, slots);
}

/// Draws one chunk of instances s..s+n-1 of the gathered transforms (and slots).
void buildDraw(Batch& b, const Proto& p, gfx::SceneStruct& scene, size_t s, size_t n) {
    Batches& st = batches();
    glm::vec3 lo(std::numeric_limits<float>::max()), hi = -lo;
    for (size_t i = s; i < s + n; ++i) {
        glm::vec3 c, h;
        worldBox(p, st.transforms[i], c, h);
        // The draw is culled as a whole, so its box has to enclose every instance in the chunk.
        lo = glm::min(lo, c - h);
        hi = glm::max(hi, c + h);
    }
    const uint32_t buffer = createInstanceBuffer(static_cast<uint32_t>(n));
    if (!buffer) return;
    setInstanceTransforms(buffer, st.transforms.data() + s, n, 0);
    // Each instance owns six consecutive vec4 slots, so instance 10 starts at slot 60.
    if (p.kind == Kind::LightmappedStatic) setReservedSlots(buffer, st.slots.data() + 6 * s, n, 0);
    const uint32_t draw = createEntity();
    if (!draw) {
        destroyInstanceBuffer(buffer);
        return;
    }
    gfx::Renderable r;
    r.centre = (lo + hi) * 0.5f;
    r.halfExtent = (hi - lo) * 0.5f;
    r.culling = true;
    r.castShadows = p.castShadows;
    r.receiveShadows = p.receiveShadows;
    r.lightChannels = p.lightChannels;
    r.instanceBuffer = buffer;
    r.instanceCount = static_cast<uint32_t>(n);
    for (const Prim& prim : p.prims) {
        gfx::Primitive g;
        g.materialInstance = prim.material;
        g.assetIndexCount = prim.indexCount;
        r.primitives.push_back(std::move(g));
    }
    module().engine->renderables[draw] = std::move(r);
    addEntityToScene(scene.id, draw);
    // Both ids are recorded so that dropDrawsOf can release them later.
    b.draws.push_back(draw);
    b.buffers.push_back(buffer);
}

}  // namespace

uint32_t signatureOf(uint32_t root, uint32_t renderable) {
    Module& m = module();
    auto inst = m.glbInstances.find(root);
    if (inst == m.glbInstances.end() || !m.engine) return kNoProto;
    auto rit = m.engine->renderables.find(renderable);
    if (rit == m.engine->renderables.end()) return kNoProto;
    const gfx::Renderable& r = rit->second;
    const size_t count = r.primitives.size();
    // The upper limit is the size of the key's material array.
    if (count < 1 || count > kMaxPrims) return kNoProto;
    const uint32_t first = r.primitives[0].materialInstance;
    if (first == gfx::kNone) return kNoProto;
    const bool impostor = isImpostorMaterial(first);
    if (!impostor && !lightmapped(first)) return kNoProto;
    for (size_t j = 1; j < count; ++j) {
        const uint32_t mi = r.primitives[j].materialInstance;
        if (mi == gfx::kNone) return kNoProto;
        // All primitives must be of the first one's kind: an impostor after a lightmapped surface,
        // or the reverse, disqualifies the renderable.
        if (isImpostorMaterial(mi) ? !impostor : (!lightmapped(mi) || impostor)) return kNoProto;
    }
    const lod::Settings& set = lod::state().settings;
    // An impostor must have exactly one primitive, and each kind can be switched off in the
    // settings.
    if (impostor ? (count != 1 || !set.impostorBatch) : !set.staticBatch) return kNoProto;
    // A static without lightmap data would be held out of its scene and never drawn.
    float slots[24];
    if (!impostor && !lightmapSlotsOf(renderable, slots)) return kNoProto;
    const gfx::GlbInstance& gi = inst->second;
    if (!gi.document || gi.document->nodes.empty()) return kNoProto;
    const gltf::Document& doc = *gi.document;
    size_t node = 0;
    const size_t limit = std::min(gi.nodeEntities.size(), doc.nodes.size());
    while (node < limit && gi.nodeEntities[node] != renderable) ++node;
    if (node == limit) return kNoProto;
    ProtoKey key;
    // forgetAsset compares against this same document pointer.
    key.asset = gi.document.get();
    key.node = static_cast<int32_t>(node);
    key.castShadows = r.castShadows;
    key.receiveShadows = r.receiveShadows;
    key.lightChannels = r.lightChannels;
    key.primitiveCount = static_cast<uint8_t>(count);
    for (size_t j = 0; j < count; ++j) key.materials[j] = r.primitives[j].materialInstance;
    Batches& st = batches();
    // A hit avoids makeProto, which reads every vertex position. A failed makeProto is not
    // remembered and is tried again on the next call.
    if (auto it = st.protoIds.find(key); it != st.protoIds.end()) return it->second;
    Proto p;
    if (!makeProto(doc, node, r, impostor ? Kind::Impostor : Kind::LightmappedStatic, p)) return kNoProto;
    st.protos.push_back(std::move(p));
    const uint32_t id = static_cast<uint32_t>(st.protos.size());
    st.protoIds.emplace(key, id);
    return id;
}

Kind kindOf(uint32_t proto) {
    const auto& protos = batches().protos;
    return proto >= 1 && proto <= protos.size() ? protos[proto - 1].kind : Kind::Impostor;
}

// Adds the renderable to the batch of its prototype, cell and mirroring, creating the batch if
// needed. Duplicates are not detected, so each join should be paired with one leave on the
// returned pointer.
Batch* join(uint32_t proto, float x, float z, uint32_t renderable) {
    Batches& st = batches();
    if (proto < 1 || proto > st.protos.size()) return nullptr;
    const Kind kind = st.protos[proto - 1].kind;
    const lod::Settings& set = lod::state().settings;
    const float cell = kind == Kind::Impostor ? set.impostorCell : set.staticCell;
    Key key;
    const gfx::EntityRecord* rec = recordOf(renderable);
    key.mirrored = rec && mirroredWorld(rec->world);
    key.cellX = lod::cellColumn(x, cell);
    key.cellZ = lod::cellColumn(z, cell);
    key.proto = proto;
    Batch& b = st.batches[key];
    b.key = key;
    b.members.push_back(renderable);
    ++st.members[static_cast<int>(kind)];
    markDirty(&b);
    return &b;
}

void leave(Batch* batch, uint32_t renderable) {
    if (!batch) return;
    auto& m = batch->members;
    // The last member fills the gap, so removal is cheap after the search but member order is not
    // kept. An emptied batch stays until the next rebuild erases it.
    if (auto it = std::find(m.begin(), m.end(), renderable); it != m.end()) {
        *it = m.back();
        m.pop_back();
        uint64_t& count = batches().members[static_cast<int>(kindOf(batch->key.proto))];
        if (count > 0) --count;
    }
    markDirty(batch);
}

// Needed when a member changes without leaving, because the draws hold transforms gathered at the
// last rebuild.
void touch(Batch* batch) {
    if (batch) markDirty(batch);
}

// Removes the draws at once but keeps the members, so the next rebuild makes them again.
void dropDraws(Batch* batch) {
    if (!batch) return;
    dropDrawsOf(*batch);
    markDirty(batch);
}

void forgetAsset(const void* asset) {
    // Only the lookup entries go. The prototypes stay in place, because ids are positions and
    // existing batches still index them.
    std::erase_if(batches().protoIds, [asset](const auto& kv) { return kv.first.asset == asset; });
}

void rebuild(gfx::SceneStruct* scene, std::vector<uint32_t>* rejected) {
    Batches& st = batches();
    // Returning early keeps the dirty list intact for a later call.
    if (!scene || st.dirty.empty() || !module().engine) return;
    std::vector<Batch*> queue;
    // Swapping first lets any batch marked dirty from here on collect in a fresh list while this
    // one is walked.
    queue.swap(st.dirty);
    float slots[24];
    for (Batch* b : queue) {
        b->dirty = false;
        dropDrawsOf(*b);
        if (b->members.empty()) {
            // This ends the life of the batch, so pointers from join to it must not be used
            // afterwards.
            st.batches.erase(b->key);
            continue;
        }
        const Proto& p = st.protos[b->key.proto - 1];
        st.transforms.clear();
        st.slots.clear();
        for (uint32_t member : b->members) {
            if (!drawable(p, *b, member, slots)) {
                // The member is reported but stays in the batch; the caller has to take it out
                // with leave.
                if (rejected) rejected->push_back(member);
                continue;
            }
            st.transforms.push_back(recordOf(member)->world);
            if (p.kind == Kind::LightmappedStatic) {
                // Packs 24 floats into six vec4 values: k = 1 takes floats 4 to 7.
                for (int k = 0; k < 6; ++k) st.slots.emplace_back(slots[4 * k], slots[4 * k + 1], slots[4 * k + 2], slots[4 * k + 3]);
            }
        }
        for (size_t s = 0; s < st.transforms.size(); s += kMaxInstances) {
            buildDraw(*b, p, *scene, s, std::min<size_t>(kMaxInstances, st.transforms.size() - s));
        }
        // Set last, because dropDrawsOf cleared it above; the next drop needs it to find the scene
        // holding these draws.
        b->scene = scene->id;
    }
}

// Draw entities and buffers of the affected batches remain until the next rebuild or destroyAll
// releases them.
void sceneDestroyed(uint32_t scene) {
    for (auto& [key, b] : batches().batches) {
        if (b.scene != scene) continue;
        b.scene = gfx::kNone;  // the dead scene is not touched when the old draws go
        markDirty(&b);
    }
}

void destroyAll() {
    Batches& st = batches();
    if (module().engine) {
        for (auto& [key, b] : st.batches) dropDrawsOf(b);
    }
    // Every Batch pointer and prototype id handed out before is void after this, and ids start
    // from 1 again.
    st = Batches{};
}

// Includes members that rebuild rejected, until they leave.
uint64_t memberCount(Kind kind) { return batches().members[static_cast<int>(kind)]; }
uint64_t batchCount() { return batches().batches.size(); }

uint64_t drawCount() {
    uint64_t n = 0;
    for (const auto& [key, b] : batches().batches) n += b.draws.size();
    return n;
}

}  // namespace gl::lodbatch
