// Transforms and hierarchy: local matrices set by scripts, world matrices kept up to date for
// whole subtrees, parents and children in child order (most recently attached first).
#include <gl/cscene.h>

#include <core/log.h>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module.h"
#include "transform_math.h"

namespace gl {
namespace {

/// The record of an entity about to move, after the move notifications; null (logged) when unknown.
gfx::EntityRecord* moving(const char* fn, uint32_t entity) {
    // Both notifications go out before the lookup and before the caller writes, so listeners still
    // find the old matrices. They are also raised for an unknown entity and for calls that are
    // then refused.
    raise(module().hooks.placementChanged, entity);
    raise(module().hooks.transformWritten, entity);
    return entityOr(fn, entity);
}

// Writes column by column, so the translation lands in out[12] to out[14]; out must have room for
// 16 floats.
void writeMat(float* out, const glm::mat4& m) { memcpy(out, glm::value_ptr(m), 16 * sizeof(float)); }

/// The world matrix of an entity's parent (identity for a root).
glm::mat4 parentWorld(const gfx::Engine& e, const gfx::EntityRecord& r) {
    const gfx::EntityRecord* p = e.entities.get(r.parent);
    return p ? p->world.get() : glm::mat4(1.0f);
}

// Climbs from entity, itself included, until it meets candidate, a root or an id with no record.
// The climb ends because setParent refuses links that would form a cycle.
bool isAncestorOrSelf(const gfx::Engine& e, uint32_t candidate, uint32_t entity) {
    for (uint32_t id = entity; id != 0;) {
        if (id == candidate) return true;
        const gfx::EntityRecord* r = e.entities.get(id);
        id = r ? r->parent : 0;
    }
    return false;
}

// Changes only the links and the version. The caller must still set the local matrix it wants and
// call updateWorld, or the world matrix keeps reflecting the old parent.
void detach(gfx::Engine& e, uint32_t entity, gfx::EntityRecord& r) {
    if (gfx::EntityRecord* p = e.entities.get(r.parent)) std::erase(p->children, entity);
    r.parent = 0;
    ++e.hierarchyVersion;
}

}  // namespace

}  // namespace gl

using namespace gl;

// The local matrix is the source and the world matrix follows from it, so this and the other
// setters finish with updateWorld.
void setMatrix(uint32_t entity, const float* matrix) {
    gfx::EntityRecord* r = moving("setMatrix", entity);
    if (!r || !matrix) return;
    r->local = glm::make_mat4(matrix);
    updateWorld(entity);
}

void setWorldMatrix(uint32_t entity, const float* matrix) {
    gfx::EntityRecord* r = moving("setWorldMatrix", entity);
    if (!r || !matrix) return;
    const glm::mat4 w = glm::make_mat4(matrix);
    // World is parent world times local, hence the inverse on the left: with the parent at x = 5
    // and a target at x = 7, local x becomes 2.
    r->local = r->parent ? affineInverse(parentWorld(*module().engine, *r)) * w : w;
    updateWorld(entity);
}

void getMatrix(uint32_t entity, float* out16) {
    if (const gfx::EntityRecord* r = entityOr("getMatrix", entity)) writeMat(out16, r->local);
}

void getWorldMatrix(uint32_t entity, float* out16) {
    if (const gfx::EntityRecord* r = entityOr("getWorldMatrix", entity)) writeMat(out16, r->world);
}

void getWorldMatrixInverse(uint32_t entity, float* out16) {
    if (const gfx::EntityRecord* r = entityOr("getWorldMatrixInverse", entity)) writeMat(out16, affineInverse(r->world));
}

void getWorldPosition(uint32_t entity, float* out3) {
    if (const gfx::EntityRecord* r = entityOr("getWorldPosition", entity)) {
        for (int i = 0; i < 3; ++i) out3[i] = r->world[3][i];
    }
}

// Axes 0 to 2 return a world matrix column at its scaled length, not normalized; axis 3 returns
// the position. A bad axis leaves out3 untouched.
void getWorldDirection(uint32_t entity, uint8_t axis, float* out3) {
    if (axis > 3) {
        pkgLogf(3, "getWorldDirection: axis %u is none of 0..3", axis);
        return;
    }
    if (const gfx::EntityRecord* r = entityOr("getWorldDirection", entity)) {
        for (int i = 0; i < 3; ++i) out3[i] = r->world[axis][i];
    }
}

void setPosition(uint32_t entity, float x, float y, float z) {
    gfx::EntityRecord* r = moving("setPosition", entity);
    if (!r) return;
    // Only the translation changes; the column's fourth component is carried over.
    r->local[3] = glm::vec4(x, y, z, r->local[3][3]);
    updateWorld(entity);
}

void setQuaternion(uint32_t entity, float x, float y, float z, float w) {
    gfx::EntityRecord* r = moving("setQuaternion", entity);
    if (!r) return;
    // Any non-zero length is accepted and divided out, so (0, 0, 0, 2) is the identity. The
    // negated comparison below also catches NaN, which would otherwise spread through the matrix
    // and the subtree.
    const float len = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(len > 0.0f) || !std::isfinite(len)) {
        pkgLogf(3, "setQuaternion: (%g, %g, %g, %g) is no rotation", x, y, z, w);
        return;
    }
    setRotationKeepScale(r->local.ref(), quaternionRotation(x / len, y / len, z / len, w / len));
    updateWorld(entity);
}

void setEulerAngles(uint32_t entity, float x, float y, float z, uint8_t order) {
    // The order is checked before moving(), so a bad one raises placementChanged but not
    // transformWritten.
    if (order > 5) {
        raise(module().hooks.placementChanged, entity);
        pkgLogf(3, "setEulerAngles: order %u is none of 0..5", order);
        return;
    }
    gfx::EntityRecord* r = moving("setEulerAngles", entity);
    if (!r) return;
    setRotationKeepScale(r->local.ref(), eulerRotation(x, y, z, order));
    updateWorld(entity);
}

void setScale(uint32_t entity, float sx, float sy, float sz) {
    gfx::EntityRecord* r = moving("setScale", entity);
    if (!r) return;
    // An axis of length 0 has no direction left to stretch. After a scale of 0 on an axis, a new
    // matrix is needed to bring it back.
    if (!rescaleAxes(r->local.ref(), sx, sy, sz)) return;
    updateWorld(entity);
}

void setParent(uint32_t entity, uint32_t parent, bool keepWorld) {
    raise(module().hooks.placementChanged, entity);
    gfx::EntityRecord* r = entityOr("setParent", entity);
    gfx::EntityRecord* p = r ? entityOr("setParent", parent) : nullptr;
    // Naming the current parent again is a no-op, so it does not move the entity to the front of
    // the child list.
    if (!p || r->parent == parent) return;
    gfx::Engine& e = *module().engine;
    // Only an entity with children can be an ancestor of another; a leaf needs no walk.
    if (parent == entity || (!r->children.empty() && isAncestorOrSelf(e, entity, parent))) {
        pkgLogf(3, "setParent: entity %u is %u or one of its descendants", parent, entity);
        return;
    }
    // Saved because detach sets r->parent to 0, while updateVisible needs both parents to compare.
    const uint32_t oldParent = r->parent;
    // Uses the world matrix from before the move, so it must run before updateWorld. A child at
    // world x = 3 under a parent at x = 10 gets local x = -7.
    if (keepWorld) r->local = affineInverse(p->world.get()) * r->world.get();
    detach(e, entity, *r);
    r->parent = parent;
    p->children.insert(p->children.begin(), entity);
    // detach has already raised the version once, so a move advances it by two; compare versions
    // for change, not for a count of moves.
    ++e.hierarchyVersion;
    updateWorld(entity);
    updateVisible(entity, oldParent, parent);
    gfx::SceneStruct* childScene = getScene(entity);
    gfx::SceneStruct* parentScene = getScene(parent);
    // The child follows its new parent's scene. In the removal branch childScene is not the null
    // scene, because the two pointers differ.
    if (childScene != parentScene) {
        if (parentScene == &module().nullScene) {
            removeEntityFromScene(childScene->id, entity);
        } else {
            addEntityToScene(parentScene->id, entity);
        }
    }
}

void setParentNull(uint32_t entity, bool keepWorld) {
    raise(module().hooks.placementChanged, entity);
    gfx::EntityRecord* r = entityOr("setParentNull", entity);
    if (!r || r->parent == 0) return;
    const uint32_t oldParent = r->parent;
    // A root's world matrix equals its local one, so a plain copy keeps the placement. Without
    // keepWorld, the old local matrix is read as a world placement.
    if (keepWorld) r->local = r->world;
    detach(*module().engine, entity, *r);
    updateWorld(entity);
    // Parent 0 resolves to visible and layer 1, so a child hidden only through its old parent
    // shows again. Scene membership is left as it was.
    updateVisible(entity, oldParent, 0);
}

uint32_t getParent(uint32_t entity) {
    const gfx::EntityRecord* r = entityOr("getParent", entity);
    return r ? r->parent : 0;
}

uint32_t getChildCount(uint32_t entity) {
    const gfx::EntityRecord* r = entityOr("getChildCount", entity);
    return r ? static_cast<uint32_t>(r->children.size()) : 0;
}

// An index past the end gives 0, the same value as for an unknown entity.
uint32_t getChild(uint32_t entity, uint16_t index) {
    const gfx::EntityRecord* r = entityOr("getChild", entity);
    return r && index < r->children.size() ? r->children[index] : 0;
}

// Reads the children in pages: skip 4 with maximum 4 gives children 4 to 7, and a result below
// maximum means the list has ended. A child attached between two calls goes to the front and
// shifts the later pages by one.
uint16_t getChildrenIter(uint32_t entity, uint32_t* out, uint16_t skip, uint16_t maximum) {
    const gfx::EntityRecord* r = entityOr("getChildrenIter", entity);
    if (!r || !out) return 0;
    uint16_t written = 0;
    for (size_t i = skip; i < r->children.size() && written < maximum; ++i) out[written++] = r->children[i];
    return written;
}
