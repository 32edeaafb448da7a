// Physics in the 3D layer: the world starts and stops with the engine, bodies and characters are
// made at their entities' world poses, and simulated poses are written back into transforms.
#include <gl/physics.h>
#include <physics/cphys.h>

#include <gltf/gltf.h>
#include <gl/frame.h>

#include <core/log.h>
#include <core/world_epoch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "module.h"
#include "glue_calls.h"
#include "physics_glue.h"
#include "transform_math.h"

namespace gl {

namespace {

// Handed to the physics module in physicsInit as its way to walk the entity hierarchy. An entity
// without a parent, an unknown entity and a missing engine give the same answer, 0, so a walk
// upwards ends in each of these cases.
uint32_t parentOfEntity(uint32_t entity) {
    const Module& m = module();
    const gfx::EntityRecord* r = m.engine ? m.engine->entities.get(entity) : nullptr;
    return r ? r->parent : 0;
}

gfx::EntityRecord* recordOf(uint32_t entity) {
    Module& m = module();
    return m.engine ? m.engine->entities.get(entity) : nullptr;
}

// Sets the entity's local transform so that its world transform becomes w.
void setWorld(uint32_t entity, gfx::EntityRecord& r, const glm::mat4& w) {
    // The parent's stored world transform is used as it stands, so it has to be up to date before
    // this runs.
    const gfx::EntityRecord* parent = recordOf(r.parent);
    // Solves parent world * local = w for local. With a parent moved to (10, 0, 0) and w at (12,
    // 0, 0), local ends up at (2, 0, 0). Without a parent record, local and world are the same
    // thing.
    r.local = parent ? affineInverse(parent->world) * w : w;
    // The stored world transform is stale once local changes; without this call later readers
    // would still get the old pose.
    updateWorld(entity);
}

}  // namespace

// The lengths of the three basis columns become the scale, the normalised columns form a rotation
// matrix, and that matrix is turned into a quaternion. Four cases pick the component to take from
// a square root, so that the others are divided by a number well away from zero.
void decomposeTransform(const glm::mat4& m, float pose[kPoseFloats]) {
    glm::mat3 r;
    float scale[3];
    for (int i = 0; i < 3; ++i) {
        const glm::vec3 axis(m[i]);
        scale[i] = glm::length(axis);
        // A collapsed axis has no direction; dividing by its zero length would put NaN into the
        // rotation.
        r[i] = scale[i] > 0.0f ? axis / scale[i] : glm::vec3(0.0f);
    }
    float q[4];  // x, y, z, w
    const float trace = r[0][0] + r[1][1] + r[2][2];
    // A positive trace means w is above 0.5, so s, which equals 4w, is above 2. For the identity
    // the trace is 3, s is 4, w becomes 1 and x, y and z become 0.
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q[3] = 0.25f * s;
        q[0] = (r[1][2] - r[2][1]) / s;
        q[1] = (r[2][0] - r[0][2]) / s;
        q[2] = (r[0][1] - r[1][0]) / s;
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        // Here x is the largest of the three vector components and s equals 4x. A half turn about
        // x has the diagonal 1, -1, -1: the trace is -1, s is 4, x becomes 1 and w becomes 0,
        // which the first case could not divide by.
        const float s = std::sqrt(1.0f + r[0][0] - r[1][1] - r[2][2]) * 2.0f;
        q[3] = (r[1][2] - r[2][1]) / s;
        q[0] = 0.25f * s;
        q[1] = (r[1][0] + r[0][1]) / s;
        q[2] = (r[2][0] + r[0][2]) / s;
    } else if (r[1][1] > r[2][2]) {
        const float s = std::sqrt(1.0f + r[1][1] - r[0][0] - r[2][2]) * 2.0f;
        q[3] = (r[2][0] - r[0][2]) / s;
        q[0] = (r[1][0] + r[0][1]) / s;
        q[1] = 0.25f * s;
        q[2] = (r[2][1] + r[1][2]) / s;
    } else {
        const float s = std::sqrt(1.0f + r[2][2] - r[0][0] - r[1][1]) * 2.0f;
        q[3] = (r[0][1] - r[1][0]) / s;
        q[0] = (r[2][0] + r[0][2]) / s;
        q[1] = (r[2][1] + r[1][2]) / s;
        q[2] = 0.25f * s;
    }
    // The pose layout shared by this layer: position at 0 to 2, rotation x, y, z, w at 3 to 6,
    // scale at 7 to 9. The translation is the matrix's fourth column.
    const float out[kPoseFloats] = {m[3][0], m[3][1], m[3][2], q[0], q[1], q[2], q[3], scale[0], scale[1], scale[2]};
    std::memcpy(pose, out, sizeof out);
}

void readEntityPose(uint32_t entity, float pose[kPoseFloats]) {
    const float identity[kPoseFloats] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    // The identity goes in first, so a failed lookup still leaves a usable pose, with w at index 6
    // and the scales at 1.
    std::memcpy(pose, identity, sizeof identity);
    if (const gfx::EntityRecord* r = recordOf(entity)) decomposeTransform(r->world, pose);
}

// Must follow its cphysPullBodies call directly. Bodies, characters and ragdolls are read through
// the same two buffer accessors, so another pull in between would leave count and contents that
// don't belong together.
void applyPulledBodies(int count) {
    if (!module().engine || count <= 0) return;
    const uint32_t* ids = cphysPulledIds();
    const float* poses = cphysPulledPoses();
    for (int i = 0; i < count; ++i) {
        const uint32_t entity = ids[i];
        const float* p = poses + kPoseFloats * i;
        // The hook runs before the record is looked up, so a change it makes to the entities is
        // seen by the lookup below, and no record pointer is held across it.
        raise(module().hooks.placementChanged, entity);
        gfx::EntityRecord* r = recordOf(entity);
        if (!r) continue;
        const glm::mat3 rot = quaternionRotation(p[3], p[4], p[5], p[6]);
        glm::mat4 m(1.0f);
        // Rebuilds the matrix that decomposeTransform takes apart: each rotation column is
        // multiplied by its own axis scale. Scale (2, 1, 1) without rotation gives a first column
        // of (2, 0, 0, 0).
        for (int c = 0; c < 3; ++c) m[c] = glm::vec4(rot[c] * p[7 + c], 0.0f);
        m[3] = glm::vec4(p[0], p[1], p[2], 1.0f);
        setWorld(entity, *r, m);
    }
}

// Replaces just the translation column of the local transform, which is why the entity's own
// rotation and scale survive. Used for characters, both in the regular write-back and right after
// a shape change.
void writeWorldPosition(uint32_t entity, const glm::vec3& p) {
    raise(module().hooks.placementChanged, entity);
    gfx::EntityRecord* r = recordOf(entity);
    if (!r) return;
    glm::vec3 local = p;
    if (const gfx::EntityRecord* parent = recordOf(r->parent)) {
        // Undoes the parent's translation first and then its rotation and scale. With a parent at
        // (10, 0, 0) scaled by 2 and p at (14, 0, 0), the offset (4, 0, 0) becomes a local
        // position of (2, 0, 0).
        local = glm::inverse(glm::mat3(parent->world)) * (p - glm::vec3(parent->world[3]));
    }
    r->local[3] = glm::vec4(local, 1.0f);
    updateWorld(entity);
}

void applyPulledCharacters(int count) {
    if (!module().engine || count <= 0) return;
    const uint32_t* ids = cphysPulledIds();
    const float* poses = cphysPulledPoses();
    for (int i = 0; i < count; ++i) {
        // Records are ten floats apart, as for bodies, but just the first three are used here: a
        // character's rotation stays with its entity.
        const float* p = poses + kPoseFloats * i;
        writeWorldPosition(ids[i], glm::vec3(p[0], p[1], p[2]));
    }
}

// ---- the frame step (called by the scene core's step) ----

namespace {

// Null means that events are dropped.
void (*gPhysicsEventFunc)(uint32_t, uint32_t, int32_t) = nullptr;

struct MeshCacheEntry {
    std::weak_ptr<const gltf::Document> document;  // expired: the model is gone, the entry stale
    // The unscaled base shape; 0 means not built yet, or that the last build failed.
    uint32_t shape = 0;
};
// Per convex flag, keyed by the model document's address; the weak pointer tells a reused
// address from the model the entry was made for.
std::unordered_map<const gltf::Document*, MeshCacheEntry> gMeshCache[2];

}  // namespace

// May be called from inside the callback itself: physicsStep reads the pointer again for each
// event, so a change applies from the next event on.
void setPhysicsEventFunc(void (*fn)(uint32_t, uint32_t, int32_t)) { gPhysicsEventFunc = fn; }

// Runs as many fixed steps as cphysFrameBegin grants for dt, then closes the frame and delivers
// its contact events in one go. Without a fixed hook no transform is written here; that is left to
// physicsSyncForRender.
void physicsStep(float dt) {
    traceNeighbour("physicsStep", 0, dt);
    if (!cphysHasWorld()) return;
    // Read once, so a fixed hook that is added or removed during the loop changes the write-back
    // from the next frame on.
    const bool fixed = hasFixedUpdate();
    const int steps = cphysFrameBegin(dt);
    for (int i = 0; i < steps; ++i) {
        if (fixed) {
            // The fixed hook sees the transforms as they stand before the step it precedes.
            applyPulledBodies(cphysPullBodies(1));
            // Pulled after the bodies have been applied, because this call refills the buffer that
            // applyPulledBodies has just read.
            applyPulledCharacters(cphysPullCharacters(1));
            dispatchFixedUpdate(cphysFixedDt());
        }
        cphysStep();
    }
    cphysFrameEnd();
    // Read after the last step and after cphysFrameEnd, so callbacks run outside the stepping
    // loop. An event is three values: two ids and a third one passed on as signed. Two events
    // therefore make a copy of six values.
    const int count = cphysEventCount();
    if (count <= 0) return;
    // A copy: the callback may create or remove bodies, or stop delivery for the rest (unset the
    // function, or end its world).
    const std::vector<uint32_t> events(cphysEventData(), cphysEventData() + 3 * size_t(count));
    // Taken before the first callback. The loop asks again before each event whether this epoch is
    // still open, so a callback that ends the world cuts off the events left in the copy.
    const uint32_t epoch = core::worldEpoch();
    for (int i = 0; i < count && core::worldEventsOpen(epoch); ++i) {
        if (auto fn = gPhysicsEventFunc) fn(events[3 * i], events[3 * i + 1], int32_t(events[3 * i + 2]));
    }
}

// The write-back for drawing, separate from the one before fixed hooks. Each pull is applied
// before the next one starts, as both fill the same buffer.
void physicsSyncForRender() {
    traceNeighbour("physicsSyncForRender", 0);
    if (!cphysHasWorld()) return;
    applyPulledBodies(cphysPullBodies(0));
    applyPulledCharacters(cphysPullCharacters(0));
}

uint32_t physicsRaycast(const float origin[3], const float direction[3], float maxDistance, RayHit* hit) {
    traceNeighbour("physicsRaycast", 0);
    // The hit record is optional: with a null hit the caller still gets the returned entity id.
    return cphysRaycast(hit ? hit->values : nullptr, origin[0], origin[1], origin[2], direction[0],
                        direction[1], direction[2], maxDistance);
}

// ---- lifecycle (called by the engine and entity code) ----

// Each reports to the neighbour trace, so the scene core's tests still see its calling order.
void physicsInit() {
    traceNeighbour("physicsInit", 0);
    // Installed before cphysInit, so the lookup is in place from the start of the module's life.
    cphysSetParentLookup(parentOfEntity);
    cphysInit();
}

void physicsShutdown() {
    traceNeighbour("physicsShutdown", 0);
    // The world ends first, then the notes about it are dropped. The mesh cache has to go too: its
    // shape ids come from the module shut down here, and a model that outlives the shutdown would
    // still pass the weak pointer test and hand out an old id.
    cphysShutdown();
    forgetRagdollHosts();
    forgetVehicleNotes();
    gMeshCache[0].clear();
    gMeshCache[1].clear();
}

// ---- loaded models ----

namespace {

// An instance without a document counts as no model, so callers can use the document without
// testing it.
const gfx::GlbInstance* modelOf(uint32_t root) {
    const auto& all = module().glbInstances;
    auto it = all.find(root);
    return it == all.end() || !it->second.document ? nullptr : &it->second;
}

}  // namespace

uint32_t physicsBuildMeshFromEntityImpl(uint32_t root, bool convex, float sx, float sy, float sz) {
    const gfx::GlbInstance* model = modelOf(root);
    if (!model) {
        pkgLogf(3, "[physics] physicsBuildMeshFromEntity: entity %u is no loaded model", root);
        return 0;
    }
    // Creates an empty entry on first use. The flag picks the cache, so one model can have a mesh
    // at index 0 and a hull at index 1.
    MeshCacheEntry& entry = gMeshCache[convex ? 1 : 0][model->document.get()];
    // An expired weak pointer locks to null and so differs from the live document. That catches a
    // new model loaded at the address of a freed one, which would otherwise get the old model's
    // shape.
    if (entry.shape == 0 || entry.document.lock() != model->document) {
        entry.shape = cphysShapeMeshFromGltf(model->document.get(), convex ? 1 : 0);
        entry.document = model->document;
        // Shape stays 0 after a failed build, so the next call tries again instead of remembering
        // the failure.
        if (entry.shape == 0) return 0;
    }
    // The scale is applied on top of the cached shape, so asking for one model at scale 1 and
    // again at scale 2 costs one mesh build.
    return cphysShapeScaled(entry.shape, sx, sy, sz);
}

float* glbTrianglesImpl(uint32_t root, uint32_t* count) {
    // Zeroed before the lookup, so a caller that gets null also reads a count of 0.
    if (count) *count = 0;
    const gfx::GlbInstance* model = modelOf(root);
    return model ? cphysGltfTriangles(model->document.get(), count) : nullptr;
}

void physicsRemoveBodiesOf(uint32_t entity) {
    traceNeighbour("physicsRemoveBodiesOf", entity);
    cphysBodyRemoveOf(entity);
}

}  // namespace gl

using namespace gl;

namespace {

uint32_t bodyAtEntity(uint32_t entity, uint32_t shape, int32_t motionType, float mass, bool sensor,
                      bool queryOnly) {
    float pose[kPoseFloats];
    // The pose is sampled once, here: the body starts where the entity's stored world transform is
    // at this moment, with its scale included.
    readEntityPose(entity, pose);
    return cphysBodyCreate(entity, shape, motionType, mass, sensor, queryOnly, 1, pose);
}

// A one-call body: the temporary shape id is released, the body keeps the shape.
uint32_t legacyBody(uint32_t entity, uint32_t shape, int32_t motionType, float mass) {
    // The callers pass the shape builder's result straight in, so 0 means that the build failed
    // and there is nothing to release.
    if (shape == 0) return 0;
    const uint32_t body = bodyAtEntity(entity, shape, motionType, mass, false, false);
    // Runs even if no body was made, so a failed creation doesn't leave the temporary shape id
    // behind.
    cphysShapeDestroy(shape);
    return body;
}

}  // namespace

extern "C" {

void physicsConfigureWorld(float gx, float gy, float gz, int32_t maxBodies) {
    // The name is the one scripts use, which can differ from the C function's, as it does here.
    // The object needs a variable of its own: a temporary would clear the name again before the
    // next line runs.
    const ScriptCall call("physicsConfigure");
    cphysConfigure(maxBodies, gx, gy, gz);
}
void setPhysicsInterpolation(bool on) { cphysSetInterpolation(on ? 1 : 0); }

uint32_t physicsBuildBox(float hx, float hy, float hz) {
    const ScriptCall call("physicsBuildBox");
    return cphysShapeBox(hx, hy, hz);
}
uint32_t physicsBuildSphere(float radius) {
    const ScriptCall call("physicsBuildSphere");
    return cphysShapeSphere(radius);
}
uint32_t physicsBuildCylinder(float halfHeight, float radius) {
    const ScriptCall call("physicsBuildCylinder");
    return cphysShapeCylinder(halfHeight, radius);
}
uint32_t physicsBuildCapsule(float halfHeight, float radius) {
    const ScriptCall call("physicsBuildCapsule");
    return cphysShapeCapsule(halfHeight, radius);
}
uint32_t physicsBuildMesh(const float* positions, uint32_t vertexCount, const uint32_t* indices,
                          uint32_t indexCount, bool convex, float sx, float sy, float sz) {
    const ScriptCall call("physicsBuildMesh");
    return cphysShapeMesh(positions, vertexCount, indices, indexCount, convex ? 1 : 0, sx, sy, sz);
}
uint32_t physicsBuildHeightField(const float* heights, uint32_t heightCount, uint32_t columns,
                                 uint32_t rows, float cellSize, const uint8_t* holes,
                                 uint32_t holeCount, float sx, float sy, float sz) {
    const ScriptCall call("physicsBuildHeightField");
    // An empty hole array is passed as null, so the physics side never gets a pointer to zero
    // entries.
    return cphysShapeHeightField(heights, heightCount, columns, rows, holeCount ? holes : nullptr,
                                 holeCount, cellSize, sx, sy, sz);
}
void physicsUpdateHeightField(uint32_t shape, const float* heights, uint32_t heightCount,
                              uint32_t columns, uint32_t rows, uint32_t x0, uint32_t z0,
                              uint32_t width, uint32_t depth, const uint8_t* holes, uint32_t holeCount) {
    const ScriptCall call("physicsUpdateHeightField");
    cphysShapeUpdateHeightField(shape, heights, heightCount, columns, rows, x0, z0, width, depth,
                                holeCount ? holes : nullptr, holeCount);
}
void physicsSetShapeOrigin(uint32_t shape, float x, float y, float z) {
    const ScriptCall call("physicsSetShapeOrigin");
    cphysShapeSetOrigin(shape, x, y, z);
}
void physicsSetBodyShape(uint32_t body, uint32_t shape, bool updateMass) {
    const ScriptCall call("physicsSetBodyShape");
    cphysBodySetShape(body, shape, updateMass ? 1 : 0);
}
void physicsDestroyShape(uint32_t shape) { cphysShapeDestroy(shape); }

uint32_t physicsCreateBody(uint32_t entity, uint32_t shape, int32_t motionType, float mass,
                           bool sensor, bool queryOnly) {
    const ScriptCall call("physicsCreateBody");
    // The shape id is not released here, unlike in the one-call creators below, so it can serve
    // further bodies until physicsDestroyShape.
    return bodyAtEntity(entity, shape, motionType, mass, sensor, queryOnly);
}
uint32_t physicsCreateBox(uint32_t entity, float hx, float hy, float hz, int32_t motionType, float mass) {
    const ScriptCall call("physicsCreateBox");
    // The shape is built while call is alive, so errors from the shape and from the body both name
    // physicsCreateBox.
    return legacyBody(entity, cphysShapeBox(hx, hy, hz), motionType, mass);
}
uint32_t physicsCreateSphere(uint32_t entity, float radius, int32_t motionType, float mass) {
    const ScriptCall call("physicsCreateSphere");
    return legacyBody(entity, cphysShapeSphere(radius), motionType, mass);
}
uint32_t physicsCreateCylinder(uint32_t entity, float halfHeight, float radius, int32_t motionType, float mass) {
    const ScriptCall call("physicsCreateCylinder");
    return legacyBody(entity, cphysShapeCylinder(halfHeight, radius), motionType, mass);
}
void physicsSetPickable(uint32_t body, bool pickable) { cphysBodySetPickable(body, pickable ? 1 : 0); }
int32_t physicsMotionOf(uint32_t entity) { return cphysBodyMotionOf(entity); }
void physicsSetFriction(uint32_t body, float friction) {
    const ScriptCall call("physicsSetFriction");
    cphysBodySetFriction(body, friction);
}
float physicsGetFriction(uint32_t body) { return cphysBodyGetFriction(body); }
void physicsSetLinearVelocity(uint32_t body, float x, float y, float z) {
    const ScriptCall call("physicsSetLinearVelocity");
    cphysBodySetLinearVelocity(body, x, y, z);
}
void physicsGetLinearVelocity(uint32_t body, float* out3) { cphysBodyGetLinearVelocity(body, out3); }
void physicsSetAngularVelocity(uint32_t body, float x, float y, float z) {
    const ScriptCall call("physicsSetAngularVelocity");
    cphysBodySetAngularVelocity(body, x, y, z);
}
void physicsGetAngularVelocity(uint32_t body, float* out3) { cphysBodyGetAngularVelocity(body, out3); }
void physicsApplyImpulse(uint32_t body, float x, float y, float z) {
    const ScriptCall call("physicsApplyImpulse");
    cphysBodyApplyImpulse(body, x, y, z);
}
void physicsApplyImpulseAt(uint32_t body, float ix, float iy, float iz, float px, float py, float pz) {
    const ScriptCall call("physicsApplyImpulseAt");
    cphysBodyApplyImpulseAt(body, ix, iy, iz, px, py, pz);
}
void physicsSetBodyPosition(uint32_t body, float x, float y, float z) {
    const ScriptCall call("physicsSetBodyPosition");
    // Changes the physics side alone; the entity's transform is not written by this call.
    cphysBodySetPosition(body, x, y, z);
}
void physicsSetBodyRotation(uint32_t body, float x, float y, float z, float w) {
    const ScriptCall call("physicsSetBodyRotation");
    cphysBodySetRotation(body, x, y, z, w);
}
void physicsRemoveBody(uint32_t body) {
    const ScriptCall call("physicsRemoveBody");
    cphysBodyRemove(body);
}

uint32_t physicsRaycastInto(float ox, float oy, float oz, float dx, float dy, float dz,
                            float maxDistance, const float* hit, uint32_t hitCount) {
    const ScriptCall call("physicsRaycast");
    // Zeroed, so floats that the cast leaves alone reach the script as 0. The cast gets a
    // full-size local record because the script's array may be shorter; the copy below is cut to
    // the smaller of the two lengths.
    float record[CPHYS_HIT_FLOATS] = {};
    const uint32_t entity = cphysRaycast(record, ox, oy, oz, dx, dy, dz, maxDistance);
    // The script's array is writable memory viewed in place; the row hands it over as const.
    if (hit && hitCount) std::memcpy(const_cast<float*>(hit), record, std::min<uint32_t>(hitCount, CPHYS_HIT_FLOATS) * sizeof(float));
    return entity;
}

int32_t physicsProbeGround(uint32_t prober, float* hit, float fx, float fy, float fz, float tx,
                           float ty, float tz) {
    return cphysProbeGround(prober, hit, fx, fy, fz, tx, ty, tz);
}

uint32_t physicsBuildMeshFromEntity(uint32_t root, bool convex, float sx, float sy, float sz) {
    const ScriptCall call("physicsBuildMeshFromEntity");
    return physicsBuildMeshFromEntityImpl(root, convex, sx, sy, sz);
}

float* glbTriangles(uint32_t root, uint32_t* count) { return glbTrianglesImpl(root, count); }

uint32_t characterCreate(uint32_t entity, uint32_t shape, float maxSlopeDegrees) {
    const ScriptCall call("characterCreate");
    float pose[kPoseFloats];
    // The character starts from the entity's stored world pose, so the entity has to be placed
    // before this call.
    readEntityPose(entity, pose);
    return cphysCharacterCreate(entity, shape, pose, maxSlopeDegrees);
}
void characterDestroy(uint32_t id) { cphysCharacterDestroy(id); }
void characterMove(uint32_t id, float x, float z) {
    const ScriptCall call("characterMove");
    cphysCharacterMove(id, x, z);
}
void characterMoveFree(uint32_t id, float x, float y, float z) {
    const ScriptCall call("characterMoveFree");
    cphysCharacterMoveFree(id, x, y, z);
}
void characterSetVerticalVelocity(uint32_t id, float y) {
    const ScriptCall call("characterSetVerticalVelocity");
    cphysCharacterSetVerticalVelocity(id, y);
}
void characterSetVelocity(uint32_t id, float x, float y, float z) {
    const ScriptCall call("characterSetVelocity");
    cphysCharacterSetVelocity(id, x, y, z);
}
void characterSetGravityScale(uint32_t id, float factor) {
    const ScriptCall call("characterSetGravityScale");
    cphysCharacterSetGravityScale(id, factor);
}
void characterSetMaxSlope(uint32_t id, float degrees) {
    const ScriptCall call("characterSetMaxSlope");
    cphysCharacterSetMaxSlope(id, degrees);
}

bool characterSetShape(uint32_t id, uint32_t shape) {
    const ScriptCall call("characterSetShape");
    // A refused shape leaves the entity where it is.
    if (!cphysCharacterSetShape(id, shape)) return false;
    // The character's own entity moves at once (not whichever shares its position).
    float p[3];
    // Read back after the change, since fitting the new shape may have shifted the character.
    cphysCharacterPosition(id, p);
    // The engine test comes first because writeWorldPosition raises its hook before it looks for a
    // record.
    if (module().engine) writeWorldPosition(cphysCharacterEntity(id), glm::vec3(p[0], p[1], p[2]));
    return true;
}

void characterGetVelocity(uint32_t id, float* out3) { cphysCharacterGetVelocity(id, out3); }
int32_t characterGetGroundState(uint32_t id) { return cphysCharacterGetGroundState(id); }
void characterSetPosition(uint32_t id, float x, float y, float z) {
    const ScriptCall call("characterSetPosition");
    // Unlike characterSetShape, this doesn't touch the entity; its transform follows with the next
    // character write-back.
    cphysCharacterSetPosition(id, x, y, z);
}
uint32_t characterForEntity(uint32_t entity) { return cphysCharacterForEntity(entity); }
void characterSetExternalVelocity(uint32_t id, float x, float z) { cphysCharacterSetExternalVelocity(id, x, z); }

}  // extern "C"
