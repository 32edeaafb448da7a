// The registry of loaded model instances and the builder that makes one from a reader document.
#include <gl/cscene.h>

#include <core/log.h>

#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "glb_loads.h"
#include "glb_materials.h"
#include "glb_provider.h"
#include "lod.h"
#include "module.h"

namespace gl {

namespace {

/// The record of a model primitive: its kind (strips and fans draw triangles, loops and strips
/// of lines draw lines) and its index count (its vertex count when it has no indices).
gfx::Primitive primitiveRecord(const gltf::Document& doc, const gltf::Primitive& p) {
    gfx::Primitive r;
    r.type = p.mode == 0 ? gfx::Primitive::Type::Points
             : p.mode <= 3 ? gfx::Primitive::Type::Lines
                           : gfx::Primitive::Type::Triangles;
    uint32_t a = p.indices;
    if (a == gltf::kNone) a = gltf::findAttribute(p, "POSITION");
    r.assetIndexCount = a < doc.accessors.size() ? doc.accessors[a].count : 0;
    return r;
}

}  // namespace

void forgetGlbInstance(uint32_t entity) {
    if (module().glbInstances.erase(entity)) forgetGlbAsset(entity);
}

uint32_t glbInstanceFromDocument(std::shared_ptr<const gltf::Document> document,
                                 const std::vector<uint32_t>* sharedMaterials) {
    if (!document || !engineOr("glbInstanceFromDocument")) return 0;
    const gltf::Document& doc = *document;
    gfx::Engine& e = *module().engine;
    gfx::GlbInstance instance;
    instance.document = document;
    instance.root = createEntity();
    if (!instance.root) return 0;
    instance.nodeEntities.assign(doc.nodes.size(), 0);
    // One instance per glTF material (the default material last), made on first use unless shared.
    constexpr uint32_t kUnmade = 0xFFFFFFFEu;
    const bool withMaterials = glbSupportReady();
    if (sharedMaterials) {
        instance.materialInstances = *sharedMaterials;
    } else {
        instance.materialInstances.assign(doc.materials.size() + 1, withMaterials ? kUnmade : gfx::kNone);
    }
    const auto materialFor = [&](uint32_t material) {
        const size_t slot = std::min<size_t>(material, doc.materials.size());
        if (slot >= instance.materialInstances.size()) return gfx::kNone;
        uint32_t& mi = instance.materialInstances[slot];
        if (mi == kUnmade) mi = glbMakeMaterialInstance(document, slot < doc.materials.size() ? material : gltf::kNone);
        return mi;
    };
    // The POSITION bounds of each accessor, read once however many meshes name it.
    std::vector<std::optional<std::pair<glm::vec3, glm::vec3>>> bounds(doc.accessors.size());
    const auto boundsOf = [&](uint32_t a) -> const std::pair<glm::vec3, glm::vec3>& {
        std::optional<std::pair<glm::vec3, glm::vec3>>& b = bounds[a];
        if (b) return *b;
        glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
        const gltf::Accessor& acc = doc.accessors[a];
        float v[3];
        for (uint32_t i = 0; i < acc.count; ++i) {
            if (!gltf::readFloats(acc, i, v)) break;
            lo = glm::min(lo, glm::vec3(v[0], v[1], v[2]));
            hi = glm::max(hi, glm::vec3(v[0], v[1], v[2]));
        }
        return b.emplace(lo, hi);
    };
    for (uint32_t n : doc.topologicalOrder) {
        const gltf::Node& node = doc.nodes[n];
        const uint32_t id = createEntity();
        if (!id) {
            // Half a model is no model: the root takes every node made so far with it.
            destroyEntity(instance.root);
            return 0;
        }
        instance.nodeEntities[n] = id;
        if (!node.name.empty()) setName(id, node.name.c_str());
        const gltf::Mat4 local = gltf::localMatrix(node);
        setMatrix(id, local.data());
        const uint32_t parent = node.parent == gltf::kNone ? instance.root : instance.nodeEntities[node.parent];
        setParent(id, parent, false);
        if (node.mesh == gltf::kNone) continue;
        // A renderable boxed by the POSITION bounds of every primitive.
        glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
        for (const gltf::Primitive& p : doc.meshes[node.mesh].primitives) {
            const uint32_t a = gltf::findAttribute(p, "POSITION");
            if (a == gltf::kNone) continue;
            const auto& [alo, ahi] = boundsOf(a);
            lo = glm::min(lo, alo);
            hi = glm::max(hi, ahi);
        }
        if (lo.x > hi.x) lo = hi = glm::vec3(0.0f);
        gfx::Renderable r;
        for (const gltf::Primitive& p : doc.meshes[node.mesh].primitives) {
            r.primitives.push_back(primitiveRecord(doc, p));
            r.primitives.back().materialInstance = materialFor(p.material);
        }
        r.centre = (lo + hi) * 0.5f;
        r.halfExtent = (hi - lo) * 0.5f;
        r.castShadows = module().castShadowsGlobal;
        r.receiveShadows = module().receiveShadowsGlobal;
        e.renderables[id] = std::move(r);
        applyLayerMask(id);
    }
    for (const gltf::Skin& skin : doc.skins) {
        std::vector<uint32_t> joints;
        for (uint32_t j : skin.joints) joints.push_back(j < instance.nodeEntities.size() ? instance.nodeEntities[j] : 0);
        instance.skinJoints.push_back(std::move(joints));
    }
    for (uint32_t& mi : instance.materialInstances) {
        if (mi == kUnmade) mi = gfx::kNone;  // no primitive uses it
    }
    const uint32_t root = instance.root;
    module().glbInstances[root] = std::move(instance);
    registerGlbJoints(root);
    registerLodGroup(root);
    return root;
}

}  // namespace gl
