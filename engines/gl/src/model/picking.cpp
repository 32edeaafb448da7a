// Triangle picking on loaded models and the bounds of skinned nodes. Every read of the model's
// data goes through the reader and is bounded by its accessors.
#include <gl/cmesh.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "module.h"
#include "glue_calls.h"
#include "lighting_calls.h"
#include "model_calls.h"

namespace gl {
namespace {

// Finds the nearest model triangle under a screen point and describes it, and computes the bounds
// of skinned nodes. A pick turns the point into a camera ray, tests the triangles of one or all
// model instances against a shared nearest hit, and only then gathers names, texture coordinates
// and bone weights for the winning triangle. Skinning is worked out here on the CPU, and picking
// and bounds share it, differing in the prefix matrix that chooses the space of the result.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMinWeight = 1e-6f;

// The nearest hit so far. t starts at infinity and serves as the upper limit for later tests; a
// null instance means nothing was hit.
struct TriHit {
    float t = kInf, u = 0, v = 0;
    bool backface = false;
    // Points into the module's instance map, so it is valid only while that entry exists.
    const gfx::GlbInstance* instance = nullptr;
    uint32_t node = 0, primitive = 0, triangle = 0;
    uint32_t indices[3] = {};
    // World positions of the corners, after skinning.
    glm::vec3 positions[3];
    uint32_t nodeEntity = 0;
};

glm::mat4 worldOf(uint32_t entity) {
    const gfx::EntityRecord* r = module().engine->entities.get(entity);
    return r ? r->world.get() : glm::mat4(1.0f);
}

/// Joint matrices of one skin: prefix × joint world × inverse bind (identity when missing).
std::vector<glm::mat4> jointMatrices(const gfx::GlbInstance& inst, uint32_t skin, const glm::mat4& prefix) {
    // The caller must have checked skin against both doc.skins and inst.skinJoints. An identity
    // prefix gives world space, a root's inverse gives that root's space.
    const gltf::Document& doc = *inst.document;
    const gltf::Skin& s = doc.skins[skin];
    const std::vector<uint32_t>& joints = inst.skinJoints[skin];
    const gltf::Accessor* ibm =
        s.inverseBindMatrices != gltf::kNone ? &doc.accessors[s.inverseBindMatrices] : nullptr;
    std::vector<glm::mat4> out(joints.size());
    for (size_t k = 0; k < joints.size(); ++k) {
        glm::mat4 inverseBind(1.0f);
        float m[16];
        // glTF and glm both store matrices by column, so the 16 floats can be copied straight
        // over.
        if (ibm && k < ibm->count && gltf::readFloats(*ibm, k, m)) memcpy(&inverseBind[0][0], m, sizeof m);
        out[k] = prefix * worldOf(joints[k]) * inverseBind;
    }
    return out;
}

/// One primitive's vertex data read in bulk; attributes shorter than POSITION leave the rest unread.
struct VertexData {
    std::vector<float> positions;  // 3 per vertex
    std::vector<uint32_t> joints;  // 4 per vertex, for as many vertices as the accessor holds
    std::vector<float> weights;
    uint32_t count = 0;
};

bool readAccessor(const gltf::Document& doc, uint32_t index, uint32_t components, std::vector<float>& out) {
    if (index == gltf::kNone) return false;
    const gltf::Accessor& a = doc.accessors[index];
    if (gltf::componentCount(a.type) != components) return false;
    // Resized on each call because the buffers are reused between primitives; the length then
    // tells how many vertices this accessor holds.
    out.resize(size_t(a.count) * components);
    return gltf::unpackFloats(a, out);
}

bool readJoints(const gltf::Document& doc, uint32_t index, std::vector<uint32_t>& out) {
    if (index == gltf::kNone) return false;
    const gltf::Accessor& a = doc.accessors[index];
    if (gltf::componentCount(a.type) != 4) return false;
    out.resize(size_t(a.count) * 4);
    return gltf::unpackUints(a, out);
}

/// Σ (w_i / sum) × M(j_i) × p; false when the weights sum to 1e-6 or less (or were not read).
bool skinVertex(const VertexData& v, uint32_t i, const std::vector<glm::mat4>& joints, glm::vec3& out) {
    // Joints and weights may be shorter than the positions: vertex 10 needs at least 44 entries in
    // both.
    if (size_t(i) * 4 + 4 > v.weights.size() || size_t(i) * 4 + 4 > v.joints.size()) return false;
    const float* w = &v.weights[size_t(i) * 4];
    const uint32_t* j = &v.joints[size_t(i) * 4];
    const float sum = w[0] + w[1] + w[2] + w[3];
    // Written as a negated comparison so that a NaN sum fails too.
    if (!(sum > kMinWeight)) return false;
    const glm::vec4 p(v.positions[3 * size_t(i)], v.positions[3 * size_t(i) + 1], v.positions[3 * size_t(i) + 2], 1.0f);
    glm::vec4 acc(0.0f);
    for (int s = 0; s < 4; ++s) {
        // Dividing by the sum makes the weights add up to one: 0.5 and 0.25 become about 0.667 and
        // 0.333. A joint index past the matrices is skipped instead of read.
        if (w[s] > 0.0f && j[s] < joints.size()) acc += (w[s] / sum) * (joints[j[s]] * p);
    }
    out = glm::vec3(acc);
    return true;
}

void pickInstance(const gfx::GlbInstance& inst, const glm::vec3& origin, const glm::vec3& dir, TriHit& hit) {
    if (!inst.document) return;
    Module& m = module();
    const gltf::Document& doc = *inst.document;
    const gfx::SceneStruct* scene = m.currentScene && m.currentScene->hasScene ? m.currentScene : nullptr;
    const size_t skinCount = std::min(doc.skins.size(), inst.skinJoints.size());
    std::vector<std::vector<glm::mat4>> skins(skinCount);
    // Built once per instance, since several nodes can share a skin. Joint worlds already contain
    // the model's placement, so skinned vertices must not be multiplied by the node's matrix
    // again.
    for (size_t s = 0; s < skinCount; ++s) skins[s] = jointMatrices(inst, uint32_t(s), glm::mat4(1.0f));
    const glm::mat4 rootWorld = worldOf(inst.root);
    VertexData v;
    std::vector<glm::vec3> world;
    for (uint32_t n = 0; n < doc.nodes.size(); ++n) {
        const gltf::Node& node = doc.nodes[n];
        if (node.mesh == gltf::kNone) continue;
        const uint32_t entity = n < inst.nodeEntities.size() ? inst.nodeEntities[n] : 0;
        // A node's entity must be in the current scene and rendered. A node without an entity
        // cannot be checked this way and is still tested.
        if (entity && ((scene && !scene->entities.contains(entity)) || !isRendered(entity))) continue;
        const gfx::EntityRecord* er = entity ? m.engine->entities.get(entity) : nullptr;
        glm::mat4 nodeWorld;
        if (er) {
            nodeWorld = er->world;
        } else {
            // Without an entity record the document's matrix is used, which is relative to the
            // model and so needs the root's world transform in front.
            memcpy(&nodeWorld[0][0], doc.worldMatrices[n].data(), 64);
            nodeWorld = rootWorld * nodeWorld;
        }
        const std::vector<gltf::Primitive>& primitives = doc.meshes[node.mesh].primitives;
        for (uint32_t p = 0; p < primitives.size(); ++p) {
            const gltf::Primitive& prim = primitives[p];
            // Mode 4 is a plain triangle list in glTF; strips, fans, lines and points are not
            // picked.
            if (prim.mode != 4 || !readAccessor(doc, gltf::findAttribute(prim, "POSITION"), 3, v.positions)) continue;
            v.count = uint32_t(v.positions.size() / 3);
            if (v.count == 0) continue;
            // The range check comes first because skins is indexed with node.skin below. If joints
            // or weights cannot be read, the primitive is treated as rigid.
            const bool skinned = node.skin != gltf::kNone && node.skin < skinCount &&
                                 readJoints(doc, gltf::findAttribute(prim, "JOINTS_0"), v.joints) &&
                                 readAccessor(doc, gltf::findAttribute(prim, "WEIGHTS_0"), 4, v.weights);
            world.resize(v.count);
            for (uint32_t i = 0; i < v.count; ++i) {
                if (skinned) {
                    // A vertex without usable weights is placed at the node's origin, the
                    // translation column of its matrix.
                    if (!skinVertex(v, i, skins[node.skin], world[i])) world[i] = glm::vec3(nodeWorld[3]);
                } else {
                    world[i] = glm::vec3(nodeWorld * glm::vec4(v.positions[3 * i], v.positions[3 * i + 1],
                                                               v.positions[3 * i + 2], 1.0f));
                }
            }
            const gltf::Accessor* indices = prim.indices != gltf::kNone ? &doc.accessors[prim.indices] : nullptr;
            // Without indices, each three consecutive vertices form a triangle. A remainder is
            // ignored: 10 indices give 3 triangles.
            const uint32_t triangles = (indices ? indices->count : v.count) / 3;
            for (uint32_t t = 0; t < triangles; ++t) {
                uint32_t idx[3];
                bool ok = true;
                for (int k = 0; k < 3 && ok; ++k) {
                    idx[k] = 3 * t + k;
                    if (indices) ok = gltf::readIndex(*indices, 3 * t + k, idx[k]);
                    // An index that fails to read or lies past the vertices drops only this
                    // triangle, before world is accessed.
                    ok = ok && idx[k] < v.count;
                }
                if (!ok) continue;
                const glm::vec3 &p0 = world[idx[0]], &p1 = world[idx[1]], &p2 = world[idx[2]];
                // Möller–Trumbore test: it solves for the distance and two corner weights
                // directly, without building the triangle's plane first.
                const glm::vec3 e1 = p1 - p0, e2 = p2 - p0, q = glm::cross(dir, e2);
                const float det = glm::dot(e1, q);
                // A determinant near zero means the ray runs parallel to the triangle or the
                // triangle has no area; dividing by it would give useless values.
                if (std::fabs(det) < 1e-9f) continue;
                const glm::vec3 s = origin - p0;
                // u is the weight of p1 and vv that of p2; p0 gets the rest. The point is inside
                // when neither is negative and their sum is at most 1.
                const float u = glm::dot(s, q) / det;
                if (u < 0.0f || u > 1.0f) continue;
                const glm::vec3 r = glm::cross(s, e1);
                const float vv = glm::dot(dir, r) / det;
                if (vv < 0.0f || u + vv > 1.0f) continue;
                const float tt = glm::dot(e2, r) / det;
                // Rejects hits behind or practically at the origin, and those no nearer than the
                // best so far; on a tie the earlier one stays.
                if (tt <= 1e-5f || tt >= hit.t) continue;
                // Both sides can be hit, and the sign of det tells which. With edges (1,0,0) and
                // (0,1,0) and a ray along (0,0,-1), det is 1, a front face; the opposite ray gives
                // -1.
                hit = TriHit{tt, u, vv, det < 0.0f, &inst, n, p, t, {idx[0], idx[1], idx[2]}, {p0, p1, p2}, entity};
            }
        }
    }
}

// The pointer refers to the document's own string and is valid only as long as that string is.
const char* nameOrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

void copyName(char (&dst)[64], const char* text) {
    // Cuts the text to 63 characters and always terminates it.
    snprintf(dst, sizeof dst, "%s", text);
}

// Needs out.bary and out.node filled in and out.uv1 zeroed beforehand. Coordinates come from
// packed data, from the TEXCOORD_1 accessor, or from a split mesh when the primitive has no such
// attribute.
void fillUv1(const TriHit& hit, const gltf::Primitive& prim, TrianglePick& out) {
    const gltf::Document& doc = *hit.instance->document;
    const uint32_t root = hit.instance->root;
    uint32_t uvAccessor = gltf::kNone;
    for (const gltf::Attribute& a : prim.attributes) {
        if (a.name == "TEXCOORD_1") uvAccessor = a.accessor;
    }
    if (uvAccessor != gltf::kNone) {
        size_t packedCount = 0;
        const float* packed = lightmapUv1Packed(root, hit.node, hit.primitive, &packedCount);
        const gltf::Accessor& acc = doc.accessors[uvAccessor];
        // Packed data counts only if it holds two floats for each accessor vertex, so 100 vertices
        // require exactly 200.
        const bool usePacked = packed && packedCount == size_t(acc.count) * 2;
        float uv[2] = {0, 0};
        for (int k = 0; k < 3; ++k) {
            float c[2] = {0, 0};
            if (usePacked) {
                if (hit.indices[k] < acc.count) memcpy(c, packed + 2 * size_t(hit.indices[k]), sizeof c);
            } else if (gltf::componentCount(acc.type) == 2) {
                gltf::readFloats(acc, hit.indices[k], c);
            }
            // Blends the corners by their weights: u values 0, 1, 0 with weights 0.5, 0.25, 0.25
            // give 0.25.
            uv[0] += out.bary[k] * c[0];
            uv[1] += out.bary[k] * c[1];
        }
        out.uv1[0] = uv[0];
        out.uv1[1] = uv[1];
        out.hasUv1 = 1;
    } else {
        // A split mesh has its own vertices, each naming its source vertex. The triangle wanted is
        // the one whose three sources equal the hit's indices in the same order.
        LightmapSplit split;
        if (lightmapUv1Split(root, hit.node, hit.primitive, &split) && split.indexCount >= 3) {
            for (size_t t = 0; t + 2 < split.indexCount; t += 3) {
                const uint32_t* tri = split.indices + t;
                bool maps = true, covered = true;
                for (int k = 0; k < 3; ++k) {
                    covered = covered && tri[k] < split.vertexCount;
                    maps = maps && covered && split.sourceVertex[tri[k]] == hit.indices[k];
                }
                // An index past the split's vertices ends the search and leaves hasUv1 at 0.
                if (!covered) break;
                if (!maps) continue;
                for (int k = 0; k < 3; ++k) {
                    out.uv1[0] += out.bary[k] * split.uv1[2 * size_t(tri[k])];
                    out.uv1[1] += out.bary[k] * split.uv1[2 * size_t(tri[k]) + 1];
                }
                out.hasUv1 = 1;
                break;
            }
        }
    }
    // The lightmap rectangle is looked up whether or not coordinates were found, but only for a
    // node that has an entity.
    if (out.node && lightmapBoundRect(out.node, hit.primitive, &out.lightmapTexture, out.lightmapST)) {
        out.hasLightmapST = 1;
    }
}

void fillVertices(const TriHit& hit, const gltf::Node& node, const gltf::Primitive& prim, TrianglePick& out) {
    const gltf::Document& doc = *hit.instance->document;
    const uint32_t position = gltf::findAttribute(prim, "POSITION");
    const uint32_t joints = gltf::findAttribute(prim, "JOINTS_0");
    const uint32_t weights = gltf::findAttribute(prim, "WEIGHTS_0");
    const bool bones = joints != gltf::kNone && weights != gltf::kNone && node.skin != gltf::kNone;
    for (int k = 0; k < 3; ++k) {
        TrianglePickVertex& vx = out.vertices[k];
        vx.index = hit.indices[k];
        if (position != gltf::kNone) gltf::readFloats(doc.accessors[position], vx.index, vx.bind);
        // The world position is the one the ray was tested against, while bind above is the
        // stored, unskinned position.
        memcpy(vx.world, &hit.positions[k], sizeof vx.world);
        if (!bones) continue;
        uint32_t j[4] = {};
        float w[4] = {};
        if (!gltf::readUints(doc.accessors[joints], vx.index, j) || !gltf::readFloats(doc.accessors[weights], vx.index, w)) {
            continue;
        }
        const gltf::Skin& skin = doc.skins[node.skin];
        for (int s = 0; s < 4; ++s) {
            // Only positive weights take an entry, packed from the front: 0.7, 0, 0.3, 0 gives two
            // bones. NaN is skipped as well.
            if (!(w[s] > 0.0f)) continue;
            TrianglePickBone& bone = vx.bones[vx.boneCount++];
            // A vertex's joint number indexes the skin's joint list, which in turn names a node.
            // Out of range or unnamed, joint 12 is written as "#12".
            const uint32_t jointNode = j[s] < skin.joints.size() ? skin.joints[j[s]] : gltf::kNone;
            if (jointNode != gltf::kNone && !doc.nodes[jointNode].name.empty()) {
                copyName(bone.name, doc.nodes[jointNode].name.c_str());
            } else {
                snprintf(bone.name, sizeof bone.name, "#%u", j[s]);
            }
            // The weight is reported as read, not divided by the sum.
            bone.weight = w[s];
        }
    }
}

}  // namespace

// Widens the caller's lo and hi, which must already hold a valid or inverted box. On false they
// are unchanged.
bool skinnedNodeBounds(uint32_t entity, const glm::mat4& rootInverse, glm::vec3& lo, glm::vec3& hi) {
    Module& m = module();
    if (m.glbInstances.empty()) return false;
    const gfx::GlbInstance* inst = nullptr;
    // Climbs from the entity through its parents to the nearest model root; an entity without a
    // record ends the climb.
    for (uint32_t id = entity; id != 0;) {
        auto it = m.glbInstances.find(id);
        if (it != m.glbInstances.end()) {
            inst = &it->second;
            break;
        }
        const gfx::EntityRecord* r = m.engine->entities.get(id);
        id = r ? r->parent : 0;
    }
    if (!inst || !inst->document || inst->skinJoints.empty()) return false;
    const gltf::Document& doc = *inst->document;
    // Entities are listed by node index, so the position found is also the index into doc.nodes.
    uint32_t n = 0;
    while (n < inst->nodeEntities.size() && inst->nodeEntities[n] != entity) ++n;
    if (n == inst->nodeEntities.size()) return false;
    const gltf::Node& node = doc.nodes[n];
    if (node.mesh == gltf::kNone || node.skin == gltf::kNone || node.skin >= inst->skinJoints.size() ||
        node.skin >= doc.skins.size()) {
        return false;
    }
    const std::vector<glm::mat4> joints = jointMatrices(*inst, node.skin, rootInverse);
    const auto& primitives = doc.meshes[node.mesh].primitives;
    if (primitives.empty()) return false;
    glm::vec3 boxLo(kInf), boxHi(-kInf);
    bool any = false;
    VertexData v;
    for (const gltf::Primitive& prim : primitives) {
        // One unsuitable primitive fails the whole node, because a box from the others could be
        // too small.
        if (prim.attributes.empty()) return false;
        for (const char* name : {"POSITION", "JOINTS_0", "WEIGHTS_0"}) {
            const uint32_t a = gltf::findAttribute(prim, name);
            if (a == gltf::kNone || doc.accessors[a].isSparse || doc.accessors[a].bufferView == gltf::kNone) return false;
        }
        if (!readAccessor(doc, gltf::findAttribute(prim, "POSITION"), 3, v.positions) ||
            !readJoints(doc, gltf::findAttribute(prim, "JOINTS_0"), v.joints) ||
            !readAccessor(doc, gltf::findAttribute(prim, "WEIGHTS_0"), 4, v.weights)) {
            return false;
        }
        v.count = uint32_t(v.positions.size() / 3);
        glm::vec3 p;
        for (uint32_t i = 0; i < v.count; ++i) {
            // Vertices without usable weights are left out here, whereas picking puts them at the
            // node's origin.
            if (!skinVertex(v, i, joints, p)) continue;
            boxLo = glm::min(boxLo, p);
            boxHi = glm::max(boxHi, p);
            any = true;
        }
    }
    if (!any) return false;
    lo = glm::min(lo, boxLo);
    hi = glm::max(hi, boxHi);
    return true;
}

}  // namespace gl

using namespace gl;

// Returns true only for a hit. A non-zero entity must be a model root, and 0 searches all
// instances.
bool pickTriangle(uint32_t entity, TrianglePick* out, float x, float y) {
    if (!out) return false;
    // Clearing first matters beyond the early returns: bone counts and split-mesh coordinates are
    // accumulated from zero, and details not found stay 0 or null.
    memset(out, 0, sizeof *out);
    Module& m = module();
    const gfx::SceneStruct* s = m.currentScene;
    glm::vec3 origin, dir;
    if (!s || !cameraRay(*s, x, y, origin, dir)) return false;
    // With unit length, hit.t is a distance in world units and is reported as such.
    dir = glm::normalize(dir);
    TriHit hit;
    if (entity != 0) {
        auto it = m.glbInstances.find(entity);
        if (it == m.glbInstances.end()) return false;
        pickInstance(it->second, origin, dir, hit);
    } else {
        // All instances share one hit, so a later model wins only if it is nearer.
        for (const auto& [root, inst] : m.glbInstances) pickInstance(inst, origin, dir, hit);
    }
    if (!hit.instance || !std::isfinite(hit.t)) return false;
    const gltf::Document& doc = *hit.instance->document;
    const gltf::Node& node = doc.nodes[hit.node];
    const gltf::Mesh& mesh = doc.meshes[node.mesh];
    const gltf::Primitive& prim = mesh.primitives[hit.primitive];
    out->entity = hit.instance->root;
    out->node = hit.nodeEntity;
    out->nodeName = nameOrNull(node.name);
    out->lightmapOrdinal = lightmapPrimitiveOrdinal(hit.instance->root, hit.node, hit.primitive);
    out->mesh = nameOrNull(mesh.name);
    out->primitive = hit.primitive;
    // An empty text means the primitive has no material, null means its material has no name. The
    // skin below follows the same rule.
    out->material = prim.material == gltf::kNone ? "" : nameOrNull(doc.materials[prim.material].name);
    out->triangle = hit.triangle;
    out->backface = hit.backface ? 1 : 0;
    out->distance = hit.t;
    const glm::vec3 point = origin + dir * hit.t;
    memcpy(out->point, &point, sizeof out->point);
    // Same corner order as the hit's indices: u and v of 0.25 give 0.5, 0.25, 0.25.
    out->bary[0] = 1.0f - hit.u - hit.v;
    out->bary[1] = hit.u;
    out->bary[2] = hit.v;
    // Must come after the weights and out->node are set, since it reads both.
    fillUv1(hit, prim, *out);
    out->skin = node.skin == gltf::kNone ? "" : nameOrNull(doc.skins[node.skin].name);
    fillVertices(hit, node, prim, *out);
    return true;
}
