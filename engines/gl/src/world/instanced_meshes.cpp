// Instanced meshes: one mesh, many transforms, drawn in chunks of 64 instances.
#include <gl/cinstanced.h>
#include <gl/cscene.h>

#include <core/log.h>

#include <glm/gtc/quaternion.hpp>

#include <cmath>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <cstring>
#include <limits>
#include <unordered_map>

#include "instance_buffers.h"
#include "instanced_meshes.h"
#include "module.h"
#include "glue_calls.h"
#include "world_calls.h"

namespace gl::instanced {
namespace {

// Draws one mesh many times by splitting its instance transforms into chunks, each with its own
// instance buffer and renderable. The registry here maps a mesh entity to its Mesh record, which
// keeps a CPU copy of the matrices. createInstancedMesh must come first: it validates the input,
// builds the chunks and uploads all-zero matrices. setInstanceTransforms then writes into the CPU
// copy and re-uploads the chunks it touched, while the material and shadow setters edit the chunk
// renderables in place. Destruction undoes the chunks through the same record.
std::unordered_map<uint32_t, Mesh>& meshes() {
    static std::unordered_map<uint32_t, Mesh> m;
    return m;
}

Mesh* find(uint32_t entity) {
    auto it = meshes().find(entity);
    return it == meshes().end() ? nullptr : &it->second;
}

/// The chunk's renderable, when its entity still carries the one built for it.
gfx::Renderable* chunkRenderable(const Chunk& c) {
    // The buffer id serves as proof of ownership: if the entity was given another renderable
    // later, the ids differ and callers leave that one alone.
    gfx::Engine* e = module().engine.get();
    if (!e) return nullptr;
    auto it = e->renderables.find(c.entity);
    return it != e->renderables.end() && it->second.instanceBuffer == c.instanceBuffer ? &it->second : nullptr;
}

/// Copies the chunk's matrices into its buffer and boxes its shown instances.
void upload(const Mesh& m, Chunk& c) {
    ++c.uploads;
    // The buffer is refilled even when the renderable is gone; only the box below depends on it.
    // Instance c.first of the mesh becomes instance 0 of this buffer.
    gl::setInstanceTransforms(c.instanceBuffer, m.matrices.data() + c.first, c.count, 0);
    gfx::Renderable* r = chunkRenderable(c);
    if (!r) return;
    const glm::vec3 centre = (m.boundsMin + m.boundsMax) * 0.5f, half = (m.boundsMax - m.boundsMin) * 0.5f;
    glm::vec3 lo(std::numeric_limits<float>::max()), hi = -lo;
    bool any = false;
    // The box of the 8 transformed corners: the centre moved, the half extent through |M|.
#if defined(__SSE2__)
    const __m128 cx = _mm_set1_ps(centre.x), cy = _mm_set1_ps(centre.y), cz = _mm_set1_ps(centre.z);
    const __m128 hx = _mm_set1_ps(half.x), hy = _mm_set1_ps(half.y), hz = _mm_set1_ps(half.z);
    // Only the sign bit is set in -0.0f, so andnot with it clears the sign of each lane and yields
    // the absolute value.
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 vlo = _mm_set1_ps(std::numeric_limits<float>::max()), vhi = _mm_set1_ps(-std::numeric_limits<float>::max());
    for (uint32_t i = c.first; i < c.first + c.count; ++i) {
        const float* t = &m.matrices[i][0][0];
        // A zero bottom-right element marks a hidden instance. Skipping it keeps the all-zero
        // matrices of a new mesh from pulling the box towards the origin.
        if (t[15] == 0.0f) continue;
        const __m128 c0 = _mm_loadu_ps(t), c1 = _mm_loadu_ps(t + 4), c2 = _mm_loadu_ps(t + 8), c3 = _mm_loadu_ps(t + 12);
        const __m128 mid = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, cx), _mm_mul_ps(c1, cy)), _mm_add_ps(_mm_mul_ps(c2, cz), c3));
        // Adding the absolute columns scaled by the half extents gives the reach along each axis
        // without visiting corners. With half extent (1, 1, 1), scale 2 and a move to x = 5, mid.x
        // is 5 and ext.x is 2, so x spans 3 to 7.
        const __m128 ext = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_andnot_ps(sign, c0), hx), _mm_mul_ps(_mm_andnot_ps(sign, c1), hy)),
                                      _mm_mul_ps(_mm_andnot_ps(sign, c2), hz));
        vlo = _mm_min_ps(vlo, _mm_sub_ps(mid, ext));
        vhi = _mm_max_ps(vhi, _mm_add_ps(mid, ext));
        any = true;
    }
    // The fourth lane carries the matrices' bottom row and means nothing for the box, so only
    // three lanes are read back.
    alignas(16) float l4[4], h4[4];
    _mm_store_ps(l4, vlo);
    _mm_store_ps(h4, vhi);
    lo = glm::vec3(l4[0], l4[1], l4[2]);
    hi = glm::vec3(h4[0], h4[1], h4[2]);
#else
    for (uint32_t i = c.first; i < c.first + c.count; ++i) {
        const glm::mat4& t = m.matrices[i];
        if (t[3][3] == 0.0f) continue;
        const glm::vec3 mid = glm::vec3(t * glm::vec4(centre, 1.0f));
        const glm::vec3 ext = glm::abs(glm::vec3(t[0])) * half.x + glm::abs(glm::vec3(t[1])) * half.y +
                              glm::abs(glm::vec3(t[2])) * half.z;
        lo = glm::min(lo, mid - ext);
        hi = glm::max(hi, mid + ext);
        any = true;
    }
#endif
    if (any) {
        r->centre = (lo + hi) * 0.5f;
        r->halfExtent = (hi - lo) * 0.5f;
    } else {
        // With no instance shown, lo and hi are still inverted and would give a negative extent,
        // so a tiny box at the origin stands in.
        r->centre = glm::vec3(0.0f);
        r->halfExtent = glm::vec3(0.001f);
    }
}

void destroy(uint32_t entity) {
    auto it = meshes().find(entity);
    if (it == meshes().end()) return;
    gfx::Engine* e = module().engine.get();
    for (const Chunk& c : it->second.chunks) {
        // The renderable goes before the buffer it refers to, and only while it is still this
        // chunk's own.
        if (e && chunkRenderable(c)) e->renderables.erase(c.entity);
        destroyInstanceBuffer(c.instanceBuffer);
    }
    meshes().erase(it);
}

/// Whether data holds need values; one error line naming the array when not.
bool holds(const char* what, const void* data, uint64_t count, uint64_t need) {
    if (data && count >= need) return true;
    pkgLogf(3, "createInstancedMesh: %s hold %llu values, %llu needed", what,
            static_cast<unsigned long long>(data ? count : 0), static_cast<unsigned long long>(need));
    return false;
}

}  // namespace

const Mesh* meshOf(uint32_t entity) { return find(entity); }

glm::vec4 normalFrame(glm::vec3 n) {
    const float len = glm::length(n);
    // A zero or NaN length fails the comparison and falls back to +z, so the division never sees
    // zero.
    n = len > 1e-6f ? n / len : glm::vec3(0.0f, 0.0f, 1.0f);
    // The reference must not be nearly parallel to n, or the cross product would be too short to
    // normalize.
    const glm::vec3 ref = std::fabs(n.y) < 0.999f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
    const glm::vec3 t = glm::normalize(glm::cross(n, ref));
    const glm::vec3 a = glm::normalize(glm::cross(n, t));
    // For n = (0, 0, 1), t is (-1, 0, 0), a is (0, -1, 0) and n x a is (1, 0, 0): a turn of -90
    // degrees about z, roughly (0, 0, -0.707, 0.707).
    const glm::quat q0 = glm::quat_cast(glm::mat3(a, glm::cross(n, a), n));
    glm::vec4 q(q0.x, q0.y, q0.z, q0.w);
    const float ql = glm::length(q);
    q = ql > 0.0f && std::isfinite(ql) ? q / ql : glm::vec4(0, 0, 0, 1);
    // q and -q are the same rotation, so the sign can be flipped freely to make w non-negative.
    if (q.w < 0.0f) q = -q;
    // This is the smallest positive step of a signed 16-bit normalized value.
    constexpr float kMinW = 1.0f / 32767.0f;
    if (std::fabs(q.w) < kMinW) q.w = kMinW;
    return q;
}

}  // namespace gl::instanced

using namespace gl;
namespace in = gl::instanced;

void createInstancedMesh(uint32_t entity, uint32_t materialInstance, const float* positions, uint32_t vertexCount,
                         const float* normals, uint32_t normalCount, const uint16_t* indices, uint32_t indexCount,
                         const float* uvs, uint32_t uvCount, uint32_t instanceCount) {
    // The old instanced mesh goes before any check, so a call that is then refused, or has a zero
    // count, leaves the entity without one.
    in::destroy(entity);
    if (vertexCount == 0 || indexCount == 0 || instanceCount == 0) return;
    if (instanceCount > in::kMaxInstances) {
        pkgLogf(3, "createInstancedMesh: %u instances, at most %u", instanceCount, in::kMaxInstances);
        return;
    }
    gfx::Engine* e = engineOr("createInstancedMesh");
    if (!e || !entityOr("createInstancedMesh", entity)) return;
    // Widened to 64 bits so that 3 * n and 2 * n cannot wrap. Positions come without a count: the
    // caller must supply three floats per vertex.
    const uint64_t n = vertexCount;
    if (!positions || !indices || !in::holds("normals", normals, normalCount, 3 * n) || !in::holds("uvs", uvs, uvCount, 2 * n)) {
        if (!positions || !indices) pkgLogf(3, "createInstancedMesh: positions or indices missing");
        return;
    }
    for (uint32_t i = 0; i < indexCount; ++i) {
        if (indices[i] >= vertexCount) {
            pkgLogf(3, "createInstancedMesh: index %u at %u is past the %u vertices", indices[i], i, vertexCount);
            return;
        }
    }
    in::Mesh m;
    m.material = e->materialInstances.contains(materialInstance) ? materialInstance : gfx::kNone;
    m.vertices.resize(size_t(vertexCount) * in::kVertexBytes);
    glm::vec3 lo(std::numeric_limits<float>::max()), hi = -lo;
    static constexpr uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (uint32_t i = 0; i < vertexCount; ++i) {
        uint8_t* v = m.vertices.data() + size_t(i) * in::kVertexBytes;
        const glm::vec3 pos(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
        const glm::vec4 frame = in::normalFrame(glm::vec3(normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]));
        memcpy(v, &pos, 12);
        memcpy(v + 12, &frame, 16);
        memcpy(v + 28, kWhite, 4);
        memcpy(v + 32, uvs + 2 * i, 8);
        lo = glm::min(lo, pos);
        hi = glm::max(hi, pos);
    }
    m.boundsMin = lo;
    m.boundsMax = hi;
    m.indices.assign(indices, indices + indexCount);
    // All-zero matrices keep every instance hidden until setInstanceTransforms supplies real ones.
    m.matrices.assign(instanceCount, glm::mat4(0.0f));
    Module& mod = module();
    // 130 instances give chunks of 64, 64 and 2: the first drawn by the mesh entity itself, the
    // others by two children parented to it so that they follow its transform.
    for (uint32_t first = 0; first < instanceCount; first += in::kChunk) {
        in::Chunk c;
        c.first = first;
        c.count = std::min(in::kChunk, instanceCount - first);
        c.instanceBuffer = createInstanceBuffer(c.count);
        c.entity = first == 0 ? entity : createEntity();
        // A failure ends the loop but keeps the chunks already built.
        if (!c.instanceBuffer || !c.entity) {
            destroyInstanceBuffer(c.instanceBuffer);
            break;
        }
        if (first > 0) setParent(c.entity, entity, false);
        if (first == 0) destroyMeshBuffers(entity);
        gfx::Renderable r;
        gfx::Primitive p;
        p.materialInstance = m.material;
        p.assetIndexCount = indexCount;
        r.primitives.push_back(std::move(p));
        r.centre = (lo + hi) * 0.5f;
        r.halfExtent = (hi - lo) * 0.5f;
        r.castShadows = mod.castShadowsGlobal;
        r.receiveShadows = mod.receiveShadowsGlobal;
        r.instanceBuffer = c.instanceBuffer;
        r.instanceCount = c.count;
        e->renderables[c.entity] = std::move(r);
        applyLayerMask(c.entity);
        m.chunks.push_back(c);
    }
    // Uploading waits until the renderables are stored, because the box is written through
    // chunkRenderable.
    for (in::Chunk& c : m.chunks) in::upload(m, c);
    in::meshes().emplace(entity, std::move(m));
}

void setInstanceTransforms(uint32_t entity, const float* matrices, uint32_t count, uint32_t first) {
    in::Mesh* m = in::find(entity);
    if (!m || !matrices || first >= m->matrices.size()) return;
    // first is below the size here, so the subtraction cannot wrap; surplus matrices are ignored.
    count = std::min<uint32_t>(count, static_cast<uint32_t>(m->matrices.size()) - first);
    if (count == 0) return;
    memcpy(static_cast<void*>(m->matrices.data() + first), matrices, size_t(count) * sizeof(glm::mat4));
    const uint64_t end = uint64_t(first) + count;
    for (in::Chunk& c : m->chunks) {
        // An overlap test of half-open ranges: first 60 with count 10 ends at 70 and so re-uploads
        // chunks 0..63 and 64..127 only.
        if (c.first < end && first < uint64_t(c.first) + c.count) in::upload(*m, c);
    }
}

void setInstancedMeshMaterial(uint32_t entity, uint32_t materialInstance) {
    in::Mesh* m = in::find(entity);
    gfx::Engine* e = module().engine.get();
    if (!m || !e) return;
    m->material = e->materialInstances.contains(materialInstance) ? materialInstance : gfx::kNone;
    for (const in::Chunk& c : m->chunks) {
        // Each chunk renderable was built with exactly one primitive, hence index 0.
        if (gfx::Renderable* r = in::chunkRenderable(c)) r->primitives[0].materialInstance = m->material;
    }
}

void setInstancedMeshShadows(uint32_t entity, bool cast, bool receive) {
    in::Mesh* m = in::find(entity);
    if (!m) return;
    for (const in::Chunk& c : m->chunks) {
        if (gfx::Renderable* r = in::chunkRenderable(c)) {
            r->castShadows = cast;
            r->receiveShadows = receive;
        }
    }
}

namespace gl {

void destroyInstancedMesh(uint32_t entity) {
    traceNeighbour("destroyInstancedMesh", entity);
    instanced::destroy(entity);
}

// Each destroy erases its map entry, so the loop takes a fresh begin() every round instead of
// advancing an iterator.
void destroyAllInstancedMeshes() {
    traceNeighbour("destroyAllInstancedMeshes", 0);
    while (!instanced::meshes().empty()) instanced::destroy(instanced::meshes().begin()->first);
}

bool instancedMeshesUseMaterial(uint32_t materialInstance) {
    for (const auto& [entity, m] : instanced::meshes()) {
        if (m.material == materialInstance) return true;
    }
    return false;
}

}  // namespace gl
