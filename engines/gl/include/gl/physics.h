#pragma once
/*
 * Physics in the 3D layer: the operations the `_vuvozi` physics and character rows call. Bodies
 * and characters are made at their entity's world pose (identity without an engine or entity);
 * simulated poses come back into the entity transforms (under parents too) through the frame step.
 * Shape, body and character ids are those of cphys (engines/physics); failures return 0 (ids),
 * -1 where 0 is an answer, and log one line.
 *
 * Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- world ---- */
void physicsConfigureWorld(float gx, float gy, float gz, int32_t maxBodies);
void setPhysicsInterpolation(bool on);

/* ---- shapes ---- */
uint32_t physicsBuildBox(float hx, float hy, float hz);
uint32_t physicsBuildSphere(float radius);
uint32_t physicsBuildCylinder(float halfHeight, float radius);
uint32_t physicsBuildCapsule(float halfHeightOfCylinder, float radius);
uint32_t physicsBuildMesh(const float* positions, uint32_t vertexCount, const uint32_t* indices,
                          uint32_t indexCount, bool convex, float sx, float sy, float sz);
/// heightCount and holeCount are the arrays' element counts (holes may be null).
uint32_t physicsBuildHeightField(const float* heights, uint32_t heightCount, uint32_t columns,
                                 uint32_t rows, float cellSize, const uint8_t* holes,
                                 uint32_t holeCount, float sx, float sy, float sz);
void physicsUpdateHeightField(uint32_t shape, const float* heights, uint32_t heightCount,
                              uint32_t columns, uint32_t rows, uint32_t x0, uint32_t z0,
                              uint32_t width, uint32_t depth, const uint8_t* holes,
                              uint32_t holeCount);
/// The mesh (convex: hull) shape of the loaded model rooted at root, scaled; made once per model
/// and flag and shared by every scaled id. 0 when root is no loaded model.
uint32_t physicsBuildMeshFromEntity(uint32_t root, bool convex, float sx, float sy, float sz);
/// The loaded model's triangles in world space, 9 floats each (malloc'd; free with free());
/// *count gets the float count. Null and 0 for no model.
float* glbTriangles(uint32_t root, uint32_t* count);
void physicsSetShapeOrigin(uint32_t shape, float x, float y, float z);
void physicsSetBodyShape(uint32_t body, uint32_t shape, bool updateMass);
void physicsDestroyShape(uint32_t shape);

/* ---- bodies ---- */
/// A pickable body at the entity's world pose; 0 on failure.
uint32_t physicsCreateBody(uint32_t entity, uint32_t shape, int32_t motionType, float mass,
                           bool sensor, bool queryOnly);
/// A shape and a body in one call (the shape id is released again); 0 on failure.
uint32_t physicsCreateBox(uint32_t entity, float hx, float hy, float hz, int32_t motionType, float mass);
uint32_t physicsCreateSphere(uint32_t entity, float radius, int32_t motionType, float mass);
uint32_t physicsCreateCylinder(uint32_t entity, float halfHeight, float radius, int32_t motionType,
                               float mass);
void physicsSetPickable(uint32_t body, bool pickable);
int32_t physicsMotionOf(uint32_t entity);
void physicsSetFriction(uint32_t body, float friction);
float physicsGetFriction(uint32_t body);
void physicsSetLinearVelocity(uint32_t body, float x, float y, float z);
void physicsGetLinearVelocity(uint32_t body, float* out3);
void physicsSetAngularVelocity(uint32_t body, float x, float y, float z);
void physicsGetAngularVelocity(uint32_t body, float* out3);
void physicsApplyImpulse(uint32_t body, float x, float y, float z);
void physicsApplyImpulseAt(uint32_t body, float ix, float iy, float iz, float px, float py, float pz);
void physicsSetBodyPosition(uint32_t body, float x, float y, float z);
void physicsSetBodyRotation(uint32_t body, float x, float y, float z, float w);
void physicsRemoveBody(uint32_t body);

/* ---- queries and static geometry ---- */
/// The entity of the nearest pickable body on the ray; hit (hitCount floats, may be null) gets the
/// first min(hitCount, 7) floats of the hit record: point, normal, fraction.
uint32_t physicsRaycastInto(float ox, float oy, float oz, float dx, float dy, float dz,
                            float maxDistance, const float* hit, uint32_t hitCount);
/// The first static or moving, non-sensor body on the segment from -> to that is not the prober's
/// nor below it: 1 on a hit (hit, 7 floats, may be null: point, normal, and in slot 6 the hit
/// entity id stored as the bits of a uint32, read with cphysHitEntity), 0 for none, -1 without a
/// world.
int32_t physicsProbeGround(uint32_t prober, float* hit, float fx, float fy, float fz, float tx,
                           float ty, float tz);
/// Writes the static geometry blob ("NGEO") to path in the application's file area before it
/// returns (relative, no ".."; written to a temporary file and renamed; the folder must exist);
/// tags[i] belongs to ids[i], so ids must be at least as many as tags. The blob's triangle count,
/// -1 on failure (one error line): a refused path, a path in a missing folder, a failed write.
int32_t physicsStaticGeometry(const char* path, const uint32_t* ids, uint32_t idCount,
                              const uint8_t* tags, uint32_t tagCount);

/* ---- characters ---- */
/// A character at the entity's world position; 0 on failure.
uint32_t characterCreate(uint32_t entity, uint32_t shape, float maxSlopeDegrees);
void characterDestroy(uint32_t id);
void characterMove(uint32_t id, float x, float z);
void characterMoveFree(uint32_t id, float x, float y, float z);
void characterSetVerticalVelocity(uint32_t id, float y);
void characterSetVelocity(uint32_t id, float x, float y, float z);
void characterSetGravityScale(uint32_t id, float factor);
void characterSetMaxSlope(uint32_t id, float degrees);
/// True when the character took the shape; its entity moves to the new position at once.
bool characterSetShape(uint32_t id, uint32_t shape);
void characterGetVelocity(uint32_t id, float* out3);
int32_t characterGetGroundState(uint32_t id);
void characterSetPosition(uint32_t id, float x, float y, float z);
uint32_t characterForEntity(uint32_t entity);
void characterSetExternalVelocity(uint32_t id, float x, float z);

#ifdef __cplusplus
}
#endif
