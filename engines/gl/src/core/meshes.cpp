// Meshes built from raw arrays and the per-renderable settings.
#include <gl/cmesh.h>

#include <core/log.h>

#include <cstring>
#include <limits>
#include <span>

#include "module.h"
#include "transform_math.h"

namespace gl {
namespace {

// Turns raw vertex and index arrays into a renderable with one primitive, and changes settings of
// existing renderables. The createMesh variants end in createMeshC, which works out array lengths
// from the vertex count and calls setMesh; that checks the input before buildMesh packs it.
// Entities given a mesh here are listed in the engine's meshBuffers, and the destroy functions
// erase only the renderables of listed entities.
constexpr size_t kVertexBytes = 48;  // position 12, tangent frame 16, colour 4, uv0 8, uv1 8

/// The arrays of one mesh, each already known to hold what the vertex count needs.
struct MeshArrays {
    const float* positions;
    const float* normals;
    std::span<const uint16_t> indices;
    const float* uv0;
    const float* uv1;        // null: uv0 again
    const uint8_t* colours;  // null: opaque white
    uint32_t vertexCount;
};

// Null without an engine or a renderable, so the setters below silently do nothing for such an
// entity.
gfx::Renderable* renderableOf(uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    if (!e) return nullptr;
    auto it = e->renderables.find(entity);
    return it == e->renderables.end() ? nullptr : &it->second;
}

// Relies on setMesh's checks: the engine is dereferenced untested, and the bounds need at least
// one vertex.
void buildMesh(const char* fn, uint32_t entity, uint32_t materialInstance, const MeshArrays& a, uint8_t primitive) {
    Module& m = module();
    gfx::Engine& e = *m.engine;
    if (!e.materialInstances.contains(materialInstance)) {
        pkgLogf(2, "%s: material instance %u does not exist; the mesh is built without a material", fn,
                materialInstance);
        materialInstance = gfx::kNone;
    }
    // Erases only a mesh built here; a renderable from elsewhere stays until the assignment below
    // overwrites it.
    destroyMeshBuffers(entity);
    gfx::Primitive p;
    // Any value other than 1 or 2 gives triangles, so 7 does too.
    p.type = primitive == 1 ? gfx::Primitive::Type::Lines
             : primitive == 2 ? gfx::Primitive::Type::Points
                              : gfx::Primitive::Type::Triangles;
    p.materialInstance = materialInstance;
    p.vertices.resize(size_t(a.vertexCount) * kVertexBytes);
    constexpr float kBig = std::numeric_limits<float>::max();
    // Inverted limits, so the first vertex replaces both corners.
    glm::vec3 lo(kBig), hi(-kBig);
    static constexpr uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (uint32_t i = 0; i < a.vertexCount; ++i) {
        uint8_t* v = p.vertices.data() + size_t(i) * kVertexBytes;
        const glm::vec3 pos(a.positions[3 * i], a.positions[3 * i + 1], a.positions[3 * i + 2]);
        const glm::vec4 frame =
            tangentFrame(glm::vec3(a.normals[3 * i], a.normals[3 * i + 1], a.normals[3 * i + 2]));
        // Vertices are interleaved: vertex 2 starts at byte 96, so its uv0 lands at byte 128.
        memcpy(v, &pos, 12);
        memcpy(v + 12, &frame, 16);
        memcpy(v + 28, a.colours ? a.colours + 4 * i : kWhite, 4);
        memcpy(v + 32, a.uv0 + 2 * i, 8);
        memcpy(v + 40, (a.uv1 ? a.uv1 : a.uv0) + 2 * i, 8);
        lo = glm::min(lo, pos);
        hi = glm::max(hi, pos);
    }
    p.indices.assign(a.indices.begin(), a.indices.end());
    gfx::Renderable r;
    r.primitives.push_back(std::move(p));
    // Corners at x -1 and 3 give centre 1 and half extent 2.
    r.centre = (lo + hi) * 0.5f;
    r.halfExtent = (hi - lo) * 0.5f;
    r.castShadows = m.castShadowsGlobal;
    r.receiveShadows = m.receiveShadowsGlobal;
    e.renderables[entity] = std::move(r);
    e.meshBuffers.insert(entity);
    applyLayerMask(entity);
}

/// Whether an array holds at least `need` elements; one error line naming it when not.
bool holds(const char* fn, const char* what, const void* data, uint64_t count, uint64_t need) {
    // A longer array passes and its extra values go unread.
    if (data && count >= need) return true;
    if (!data) {
        pkgLogf(3, "%s: %s missing (need %llu values)", fn, what, static_cast<unsigned long long>(need));
    } else {
        pkgLogf(3, "%s: %s hold %llu values, %llu needed", fn, what, static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(need));
    }
    return false;
}

}  // namespace

void destroyMeshBuffers(uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    // Erasing from the list doubles as the membership test: an unlisted entity returns here and
    // keeps its renderable.
    if (!e || !e->meshBuffers.erase(entity)) return;
    e->renderables.erase(entity);
}

void destroyAllMeshBuffers() {
    gfx::Engine* e = module().engine.get();
    if (!e) return;
    // The list is cleared only after this loop, which needs it to find the renderables.
    for (uint32_t entity : e->meshBuffers) e->renderables.erase(entity);
    e->meshBuffers.clear();
}

}  // namespace gl

using namespace gl;

// Returns at the first failed check, before anything is changed, so a refused call leaves the
// entity's earlier mesh in place. The counts are array elements, not vertices: 4 vertices need 12
// normals, 8 uv0 values and, if given, 16 colour bytes. No length comes with positions, so the
// caller must supply three floats per vertex.
void setMesh(uint32_t entity, uint32_t materialInstance, const float* positions, uint32_t vertexCount,
             const float* normals, uint32_t normalCount, const uint16_t* indices, uint32_t indexCount,
             const float* uv0, uint32_t uv0Count, uint8_t primitive, const float* uv1, uint32_t uv1Count,
             const uint8_t* colors, uint32_t colorCount) {
    constexpr const char* fn = "setMesh";
    // This also fails without an engine, which lets buildMesh use the engine directly.
    if (!entityOr(fn, entity)) return;
    if (!positions || vertexCount == 0) {
        pkgLogf(3, "%s: no vertices (positions must be a Float32Array of x, y, z)", fn);
        return;
    }
    // Widened to 64 bits so the products below cannot wrap: 1,500,000,000 vertices need
    // 4,500,000,000 normals, more than 32 bits hold.
    const uint64_t n = vertexCount;
    if (!holds(fn, "normals", normals, normalCount, 3 * n) || !holds(fn, "uv0", uv0, uv0Count, 2 * n) ||
        (uv1 && !holds(fn, "uv1", uv1, uv1Count, 2 * n)) || (colors && !holds(fn, "colours", colors, colorCount, 4 * n))) {
        return;
    }
    if (!indices) {
        pkgLogf(3, "%s: indices missing (a Uint16Array)", fn);
        return;
    }
    // With 4 vertices, index 3 is the last one accepted. An index count of 0 passes and gives a
    // primitive without indices.
    for (uint32_t i = 0; i < indexCount; ++i) {
        if (indices[i] >= vertexCount) {
            pkgLogf(3, "%s: index %u at %u is past the %u vertices", fn, indices[i], i, vertexCount);
            return;
        }
    }
    buildMesh(fn, entity, materialInstance,
              MeshArrays{positions, normals, {indices, indexCount}, uv0, uv1, colors, vertexCount}, primitive);
}

// The lengths passed on are computed, not measured, so the caller must guarantee that each array
// really covers vertexCount. The cap at UINT32_MAX makes an oversized mesh fail the check instead
// of wrapping to a small length: above 1,431,655,765 vertices the capped normal count is less than
// needed.
void createMeshC(uint32_t entity, uint32_t materialInstance, const float* positions, const float* normals,
                 const uint16_t* indices, const float* uv0, uint32_t vertexCount, uint32_t indexCount,
                 uint8_t primitive, const float* uv1, const uint8_t* colors) {
    const uint64_t n = vertexCount;
    setMesh(entity, materialInstance, positions, vertexCount, normals, uint32_t(std::min<uint64_t>(3 * n, UINT32_MAX)),
            indices, indexCount, uv0, uint32_t(std::min<uint64_t>(2 * n, UINT32_MAX)), primitive, uv1,
            uint32_t(std::min<uint64_t>(2 * n, UINT32_MAX)), colors, uint32_t(std::min<uint64_t>(4 * n, UINT32_MAX)));
}

void createMeshEx(uint32_t entity, uint32_t materialInstance, const float* positions, const float* normals,
                  const uint16_t* indices, const float* uv0, uint32_t vertexCount, uint32_t indexCount,
                  uint8_t primitive, const float* uv1) {
    createMeshC(entity, materialInstance, positions, normals, indices, uv0, vertexCount, indexCount, primitive, uv1,
                nullptr);
}

void createMesh(uint32_t entity, uint32_t materialInstance, const float* positions, const float* normals,
                const uint16_t* indices, const float* uv0, uint32_t vertexCount, uint32_t indexCount,
                uint8_t primitive) {
    createMeshC(entity, materialInstance, positions, normals, indices, uv0, vertexCount, indexCount, primitive,
                nullptr, nullptr);
}

// Both global flags are copied into a renderable when its mesh is built, so a change affects later
// meshes and not existing ones.
void setCastShadowsGlobal(bool on) { module().castShadowsGlobal = on; }
void setReceiveShadowsGlobal(bool on) { module().receiveShadowsGlobal = on; }

void setCulling(uint32_t entity, bool enabled) {
    if (gfx::Renderable* r = renderableOf(entity)) r->culling = enabled;
}

void setRenderPriority(uint32_t entity, uint8_t priority) {
    // The hook sees the priority before clamping, and when it returns true nothing is stored here.
    // Otherwise 12 is stored as 7.
    if (module().hooks.takePriority && module().hooks.takePriority(entity, priority)) return;
    if (gfx::Renderable* r = renderableOf(entity)) r->priority = std::min<uint8_t>(priority, 7);
}

void setCastShadows(uint32_t entity, bool cast) {
    if (gfx::Renderable* r = renderableOf(entity)) r->castShadows = cast;
}

void setReceiveShadows(uint32_t entity, bool receive) {
    if (gfx::Renderable* r = renderableOf(entity)) r->receiveShadows = receive;
}

// True for any renderable of the entity, including one that meshBuffers does not list.
bool hasMesh(uint32_t entity) { return renderableOf(entity) != nullptr; }
