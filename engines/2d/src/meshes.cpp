// Mesh entities: geometry, colours, frame and skin with their checks and once-per-kind messages,
// local bounds and world vertices (cached while neither the mesh, its entity nor a bone moved).
#include "meshes.h"

#include <core/log.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "neighbours.h"

namespace c2d {
namespace {

// Copies the arrays handed to the C entry points into the Mesh2D hung on an entity, and turns them
// into world positions on request. c2dSetMesh has to come first, since the other setters do
// nothing without a payload; geometry comes next, because vertices, colours and skin are checked
// against its vertex count. New geometry drops colours and skin. Changes to positions or skin
// raise the mesh's version and mark its bounds dirty, which is how worldVertices and rebuildBounds
// learn that earlier results are stale.
enum Warn : uint8_t {
    kWarnGeometry = 1,
    kWarnPartial = 2,
    kWarnVertices = 4,
    kWarnColours = 8,
    kWarnSkin = 16,
    kWarnJoint = 32,
    kWarnBind = 64,
};

/// Prints a message once per kind per mesh until the next accepted geometry.
[[gnu::format(printf, 4, 5)]] void warn(Mesh2D& m, int32_t entity, uint8_t kind, const char* format, ...) {
    if (m.warned & kind) return;
    m.warned |= kind;
    char text[256];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 255 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    pkgPrintf("[vuvozi-2d] mesh %d: %s\n", entity, text);
}

/// The payload of a live entity; null for a bad handle or an entity without one.
Mesh2D* meshOf(int32_t entity) {
    // The entity's kind is not looked at, so the setters still reach a mesh whose entity has since
    // taken another kind; c2dMeshWorldVertices does check it.
    Entity2D* e = liveEntity(entity);
    return e ? e->mesh : nullptr;
}

// Empties the skin lists together, because an empty bones list is what marks a mesh as unskinned.
// The version bump keeps a later skin from matching positions cached under this one.
void clearSkin(Mesh2D& m) {
    m.bones.clear();
    m.boneSerials.clear();
    m.binds.clear();
    m.inverseBinds.clear();
    m.joints.clear();
    m.weights.clear();
    m.boneBounds.clear();
    m.cachedBoneVersions.clear();
    ++m.version;
    m.boundsDirty = true;
}

// Scratch of the world-vertex computation, reused from call to call.
std::vector<Mat23> s_skin;
// Both lists are shared by all meshes, so their contents hold only within one worldVertices call.
std::vector<uint32_t> s_versions;

}  // namespace

// With m doubling (a = d = 2) and n moving by (3, 0), tx is 2 * 3 = 6: n's move is scaled by m.
Mat23 mul(const Mat23& m, const Mat23& n) {
    Mat23 r;
    r.a = m.a * n.a + m.c * n.b;
    r.b = m.b * n.a + m.d * n.b;
    r.c = m.a * n.c + m.c * n.d;
    r.d = m.b * n.c + m.d * n.d;
    r.tx = m.a * n.tx + m.c * n.ty + m.tx;
    r.ty = m.b * n.tx + m.d * n.ty + m.ty;
    return r;
}

// Serial 0 marks a bone that was already dead when the skin was set. Comparing serials also
// rejects a live entity that now holds the same id but is not the one bound.
bool boneLive(const Mesh2D& m, size_t i) {
    const uint32_t serial = m.boneSerials[i];
    const Entity2D* e = liveEntity(m.bones[i]);
    return serial != 0 && e && e->serial == serial;
}

// Sorts each vertex into the boxes it can move with: one box per bone, in that bone's own bind
// space, and one for vertices no bone pulls. A vertex weighted to two bones widens both boxes.
void rebuildBounds(Mesh2D& m) {
    m.boundsDirty = false;
    m.localBounds = Box{};
    m.unweightedBounds = Box{};
    m.boneBounds.assign(m.bones.size(), Box{});
    const bool skinned = !m.bones.empty();
    for (size_t v = 0; v < m.vertexCount(); ++v) {
        const float x = m.positions[2 * v], y = m.positions[2 * v + 1];
        m.localBounds.add(x, y);
        bool weighted = false;
        if (skinned) {
            for (size_t s = 0; s < 4; ++s) {
                if (!(m.weights[4 * v + s] > 0)) continue;
                weighted = true;
                // Within range of the bones, since c2dMeshSkin leaves weight 0 on any joint past
                // them.
                const size_t j = m.joints[4 * v + s];
                float bx, by;
                m.inverseBinds[j].apply(x, y, bx, by);
                m.boneBounds[j].add(bx, by);
            }
        }
        if (!weighted) m.unweightedBounds.add(x, y);
    }
}

// Unskinned meshes are recomputed on each call; only the skinned path uses the cache. The cache
// compares the entity's world version, not w itself, so w has to be that entity's current world
// matrix. The result is the mesh's own buffer, overwritten by later calls.
const std::vector<float>& worldVertices(Mesh2D& m, int32_t entity, const Mat23& w) {
    const size_t n = m.vertexCount();
    m.worldVerts.resize(2 * n);
    if (m.bones.empty()) {
        for (size_t v = 0; v < n; ++v) w.apply(m.positions[2 * v], m.positions[2 * v + 1], m.worldVerts[2 * v], m.worldVerts[2 * v + 1]);
        return m.worldVerts;
    }
    const size_t bones = m.bones.size();
    s_skin.resize(bones);
    s_versions.resize(bones);
    for (size_t i = 0; i < bones; ++i) {
        if (boneLive(m, i)) {
            s_skin[i] = mul(entityWorldMatrix(m.bones[i]), m.inverseBinds[i]);
            s_versions[i] = uint32_t(engine().entities[size_t(m.bones[i])].worldVersion);
        } else {
            // Vertices of a dead bone follow the mesh entity as if unskinned. The marker version
            // differs from the one cached while the bone lived, so its death forces a
            // recomputation.
            s_skin[i] = w;
            s_versions[i] = 0xFFFFFFFFu;
        }
    }
    const Entity2D* self = liveEntity(entity);
    const uint32_t worldVersion = self ? uint32_t(self->worldVersion) : 0;
    // The four-iterator std::equal compares lengths too, so a cleared cachedBoneVersions never
    // matches a skinned mesh.
    if (m.version == m.cachedVersion && worldVersion == m.cachedWorldVersion &&
        std::equal(s_versions.begin(), s_versions.end(), m.cachedBoneVersions.begin(), m.cachedBoneVersions.end()))
        return m.worldVerts;
    ++m.worldComputes;
    for (size_t v = 0; v < n; ++v) {
        const float x = m.positions[2 * v], y = m.positions[2 * v + 1];
        float sx = 0, sy = 0;
        bool weighted = false;
        for (size_t s = 0; s < 4; ++s) {
            const float wt = m.weights[4 * v + s];
            if (!(wt > 0)) continue;
            weighted = true;
            float px, py;
            s_skin[m.joints[4 * v + s]].apply(x, y, px, py);
            // Weights already sum to 1, so this is a plain blend: 0.75 of x = 10 and 0.25 of x =
            // 20 give 12.5.
            sx += wt * px;
            sy += wt * py;
        }
        if (!weighted) w.apply(x, y, sx, sy);
        m.worldVerts[2 * v] = sx;
        m.worldVerts[2 * v + 1] = sy;
    }
    m.cachedVersion = m.version;
    m.cachedWorldVersion = worldVersion;
    m.cachedBoneVersions = s_versions;
    return m.worldVerts;
}

void meshDestroy(Mesh2D* mesh) { delete mesh; }

}  // namespace c2d

using namespace c2d;

extern "C" {

void c2dSetMesh(int32_t entity, int32_t texture) {
    Entity2D* e = liveEntity(entity);
    if (!e) return;
    // A repeated call keeps the existing payload with its geometry and skin, and changes only the
    // texture.
    if (!e->mesh) e->mesh = new Mesh2D();
    e->kind = kKindMesh;
    e->mesh->texture = texture > 0 ? texture : 0;
}

void c2dMeshGeometry(int32_t entity, const float* positions, const float* uvs, int32_t vertexCount,
                     const uint16_t* indices, int32_t indexCount) {
    Mesh2D* m = meshOf(entity);
    if (!m) return;
    if (vertexCount < 0 || indexCount < 0 || (vertexCount > 0 && (!positions || !uvs)) || (indexCount > 0 && !indices)) {
        warn(*m, entity, kWarnGeometry, "geometry without its arrays (%d vertices, %d indices) — ignored", vertexCount,
             indexCount);
        return;
    }
    // Seven indices give whole = 6. The check below covers only those six and runs before anything
    // is stored, so a rejected call leaves the old geometry intact.
    const int32_t whole = indexCount - indexCount % 3;
    for (int32_t i = 0; i < whole; ++i) {
        if (indices[i] >= vertexCount) {
            warn(*m, entity, kWarnGeometry, "index %d at %d is past the %d vertices — geometry ignored", indices[i], i,
                 vertexCount);
            return;
        }
    }
    // Reset before the partial-triangle check, so that message can appear again for each accepted
    // geometry.
    m->warned = 0;
    if (indexCount % 3 != 0)
        warn(*m, entity, kWarnPartial, "%d indices are not whole triangles — the last %d dropped", indexCount,
             indexCount % 3);
    m->positions.assign(positions, positions + 2 * size_t(vertexCount));
    m->uvs.assign(uvs, uvs + 2 * size_t(vertexCount));
    m->indices.assign(indices, indices + whole);
    m->colours.clear();
    // Also raises the version for the new positions.
    clearSkin(*m);
    m->edgesDirty = true;
    m->boundsDirty = true;
}

void c2dMeshVertices(int32_t entity, const float* positions, int32_t vertexCount) {
    Mesh2D* m = meshOf(entity);
    if (!m) return;
    const int32_t current = int32_t(m->vertexCount());
    // The count must stay the same because indices, colours, joints and weights all refer to the
    // existing vertices.
    if (vertexCount != current || (vertexCount > 0 && !positions)) {
        warn(*m, entity, kWarnVertices, "%d vertices for a geometry of %d — ignored", vertexCount, current);
        return;
    }
    m->positions.assign(positions, positions + 2 * size_t(vertexCount));
    ++m->version;
    m->boundsDirty = true;
}

void c2dMeshColors(int32_t entity, const uint8_t* colours, int32_t vertexCount) {
    Mesh2D* m = meshOf(entity);
    if (!m) return;
    if (vertexCount == 0) {
        m->colours.clear();
        return;
    }
    const int32_t current = int32_t(m->vertexCount());
    if (!colours || vertexCount != current) {
        warn(*m, entity, kWarnColours, "colours for %d vertices on a geometry of %d — ignored", vertexCount, current);
        return;
    }
    m->colours.assign(colours, colours + 4 * size_t(vertexCount));
}

void c2dMeshFrame(int32_t entity, float u0, float v0, float u1, float v1) {
    if (Mesh2D* m = meshOf(entity)) m->frame = {u0, v0, u1, v1};
}

void c2dMeshClearSkin(int32_t entity) {
    if (Mesh2D* m = meshOf(entity)) clearSkin(*m);
}

void c2dMeshSkin(int32_t entity, const int32_t* bones, int32_t boneCount, const float* binds, const uint8_t* joints,
                 const float* weights, int32_t vertexCount) {
    Mesh2D* m = meshOf(entity);
    if (!m) return;
    // No bones means removing the skin, whatever the vertex count says.
    if (boneCount <= 0 || !bones) {
        clearSkin(*m);
        return;
    }
    const int32_t current = int32_t(m->vertexCount());
    if (vertexCount != current || (vertexCount > 0 && (!joints || !weights))) {
        warn(*m, entity, kWarnSkin, "a skin of %d vertices for a geometry of %d — ignored", vertexCount, current);
        return;
    }
    const Mat23 w = entityWorldMatrix(entity);
    const Mat23 wInverse = w.inverse();
    const size_t n = size_t(boneCount);
    m->bones.assign(bones, bones + n);
    m->boneSerials.assign(n, 0);
    m->binds.assign(n, Mat23{});
    m->inverseBinds.assign(n, Mat23{});
    int32_t badBind = -1;
    for (size_t i = 0; i < n; ++i) {
        const Entity2D* bone = liveEntity(bones[i]);
        m->boneSerials[i] = bone ? bone->serial : 0;
        if (binds) {
            const float* b = binds + 6 * i;
            m->binds[i] = Mat23{b[0], b[1], b[2], b[3], b[4], b[5]};
        } else if (m->boneSerials[i] != 0) {
            // Without given binds the present pose becomes the bind pose, expressed in the mesh's
            // space. Mesh at x = 10 and bone at x = 13 give a bind of 3; later 13 - 3 = 10, so
            // vertices stay put until the bone moves.
            m->binds[i] = mul(wInverse, entityWorldMatrix(bones[i]));
        }
        const Mat23& b = m->binds[i];
        const float det = b.a * b.d - b.b * b.c;
        // Only the first bad bone is kept for the message.
        if ((det == 0 || !std::isfinite(det)) && badBind < 0) badBind = int32_t(i);
        m->inverseBinds[i] = b.inverse();
    }
    if (badBind >= 0)
        warn(*m, entity, kWarnBind, "bone %d's bind matrix cannot be inverted (a zero scale?) — its vertices collapse",
             badBind);
    const size_t slots = 4 * size_t(vertexCount);
    m->joints.assign(joints, joints + slots);
    // Vertices left with no usable weight keep zeros and follow the entity's matrix.
    m->weights.assign(slots, 0.0f);
    int32_t pastJoint = -1;
    for (size_t v = 0; v < size_t(vertexCount); ++v) {
        float counted[4] = {0, 0, 0, 0}, sum = 0;
        for (size_t s = 0; s < 4; ++s) {
            const float wt = weights[4 * v + s];
            if (!(wt > 0)) continue;
            if (joints[4 * v + s] >= boneCount) {
                if (pastJoint < 0) pastJoint = int32_t(v);
                continue;
            }
            counted[s] = wt;
            sum += wt;
        }
        if (sum > 0)
            for (size_t s = 0; s < 4; ++s) m->weights[4 * v + s] = counted[s] / sum;
    }
    if (pastJoint >= 0)
        warn(*m, entity, kWarnJoint, "vertex %d weighs a joint past the %d bones — that weight counts as 0", pastJoint,
             boneCount);
    m->cachedBoneVersions.clear();
    ++m->version;
    m->boundsDirty = true;
}

void c2dMeshAntialias(int32_t entity, int32_t on) {
    if (Mesh2D* m = meshOf(entity)) m->antialias = uint8_t(on & 0xFF);
}

void c2dMeshDebug(int32_t entity, uint32_t flags, int32_t bone) {
    Mesh2D* m = meshOf(entity);
    if (!m) return;
    m->debugFlags = flags & 15;
    m->debugBone = bone >= 0 ? bone : -1;
}

// Returns the full vertex count even when fewer are written, so a call with a null out can size
// the buffer. With 10 vertices and room for 4, it writes 8 floats and returns 10.
int32_t c2dMeshWorldVertices(int32_t entity, float* out, int32_t maxVertices) {
    Entity2D* e = liveEntity(entity);
    if (!e || e->kind != kKindMesh || !e->mesh) return 0;
    Mesh2D& m = *e->mesh;
    const int32_t count = int32_t(m.vertexCount());
    if (maxVertices > 0 && out && count != 0) {
        const std::vector<float>& wv = worldVertices(m, entity, entityWorldMatrix(entity));
        const size_t n = size_t(std::min(maxVertices, count));
        std::copy(wv.begin(), wv.begin() + ptrdiff_t(2 * n), out);
    }
    return count;
}

}  // extern "C"
