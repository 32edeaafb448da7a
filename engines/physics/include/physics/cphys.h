#pragma once
/*
 * cphys: the 3D physics layer's flat C interface, on Bullet.
 *
 * What it does
 * - One physics world per process: bodies of static, kinematic and dynamic motion, sensors and
 *   query-only bodies, four collision layers, gravity, a body limit, fixed steps of 1/60 s (at
 *   most four per frame), render interpolation, contact events and step statistics.
 * - A registry of collision shapes: boxes, spheres, Y cylinders, Y capsules, convex hulls,
 *   triangle meshes, height fields with holes and partial rewrites, scaled and re-centred
 *   variants, and their triangles.
 * - A pick ray, a ground probe, and the static geometry as one tagged triangle blob ("NGEO").
 * - Wheeled vehicles from a settings blob, stepped before the world in every fixed step.
 *
 * What it does not do
 * - No threads: steps and contact reports run on the calling thread inside cphysStep.
 * - No triangle meshes on dynamic bodies; no collision between two concave shapes.
 *
 * Per frame: cphysStatsEnable, n = cphysFrameBegin(dt), n times cphysStep, cphysFrameEnd,
 * cphysStatsRead, cphysEventCount/cphysEventData, then the render pulls with force 0
 * (cphysPullBodies, cphysPullCharacters). Every pull empties the pull buffer first, so read
 * cphysPulledIds/cphysPulledPoses before the next pull.
 *
 * Ids: entities are the caller's 32-bit ids (0 = none). Shape ids count up from 1 and are never
 * reused in the process. Body ids are handles (index and generation), never 0 nor 0xFFFFFFFF; a
 * removed body's id stays refused. Functions taking an id that names nothing do nothing and
 * return their neutral value.
 *
 * Failure: every function runs on the main thread, throws nothing, and reports failure by its
 * return value (0, -1 or null). Arguments Bullet would turn into silent garbage (non-finite
 * numbers, sizes out of range, short arrays) are refused with one "[physics]" error line and
 * leave everything as it was.
 *
 * Poses: 10 floats, position x, y, z; rotation quaternion x, y, z, w; scale x, y, z. A body's
 * pose is its origin (the point the caller placed), whatever its shape's centre of mass.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CPHYS_MAX_STEPS_PER_FRAME 4
#define CPHYS_DEFAULT_MAX_BODIES 4096
#define CPHYS_MAX_BODIES_LIMIT 65536      /* largest body limit cphysConfigure accepts */
#define CPHYS_MAX_HEIGHT_FIELD_SIDE 4096  /* largest height-field column or row count */
#define CPHYS_HOLE_HEIGHT 3.4028235e38f   /* a height sample with this value is a hole */
#define CPHYS_TAG_EXCLUDE 254             /* static-geometry tag that leaves a body out */

/* Motion types. */
#define CPHYS_STATIC 0
#define CPHYS_KINEMATIC 1
#define CPHYS_DYNAMIC 2

/* Contact event kinds. */
#define CPHYS_CONTACT_BEGAN 0
#define CPHYS_CONTACT_ENDED 1

/* ---- world and fixed step ---- */

/// Creates the world when there is none.
void cphysInit(void);
/// Destroys the world (every body) and releases every registered shape id.
void cphysShutdown(void);
/// 1 when a world exists.
int cphysHasWorld(void);
/// Bodies made through cphysBodyCreate that still exist; 0 without a world.
int cphysBodyCount(void);
/// Stores the gravity; maxBodies 0 keeps the limit, 1..65536 sets it. A world without bodies is
/// rebuilt at once with both; a world with bodies takes the gravity now and the limit at its next
/// creation. A limit out of range, or a gravity not finite or above 100 m/s² in length, is
/// refused whole.
void cphysConfigure(int maxBodies, float gx, float gy, float gz);
/// The parent of an entity, 0 for none; used by the ground probe to skip the prober's children.
typedef uint32_t (*cphysParentFn)(uint32_t entity);
void cphysSetParentLookup(cphysParentFn parentOf);
/// Names the script call the calls that follow serve: their error lines name it in place of the
/// C function ("[physics] physicsSetFriction: ..." for "[physics] cphysBodySetFriction: ...");
/// null goes back to the C names. name must outlive its use (a string literal). A script binding
/// sets it around each call it forwards.
void cphysSetCallName(const char* name);
/// Render interpolation on (default) or off.
void cphysSetInterpolation(int on);
/// 1/60 as a float (0.016666668).
float cphysFixedDt(void);
/// Adds dt (seconds; zero, negative and non-finite add nothing) and returns the fixed steps due,
/// 0..4. Time beyond four steps is dropped. 0 without a world.
int cphysFrameBegin(float dt);
/// One fixed step of 1/60 s.
void cphysStep(void);
/// Turns this frame's contacts into entity events; returns the render alpha (0 without a world).
float cphysFrameEnd(void);
/// force 1: current poses of every awake kinematic or dynamic body. force 0: interpolated poses
/// of the bodies that moved (interpolation on), or current poses in a frame with a step
/// (interpolation off). Returns the number of poses in the pull buffer.
int cphysPullBodies(int force);
/// Character poses into the pull buffer; 0 while no characters exist.
int cphysPullCharacters(int force);
/// Entity ids and poses (10 floats each) of the last pull; valid until the next pull.
const uint32_t* cphysPulledIds(void);
const float* cphysPulledPoses(void);
/// Entity events of the last cphysFrameEnd: triples (entity A, entity B, kind).
int cphysEventCount(void);
const uint32_t* cphysEventData(void);
/// Step statistics on or off.
void cphysStatsEnable(int on);
/// out (4 floats, may be null): microseconds in the simulation, the characters and the snapshot,
/// then the steps taken; the counters restart from zero.
void cphysStatsRead(float* out);

/* ---- shapes ----
 * A shape reaching farther than 1e6 m from its origin, or a solid one thinner than 2 mm, after
 * scaling, is refused (0).
 */

/// A box of half extents each at least 0.05; 0 otherwise.
uint32_t cphysShapeBox(float hx, float hy, float hz);
/// A sphere of radius 0.001 to 1e6 (a smaller one falls through the ground); 0 otherwise.
uint32_t cphysShapeSphere(float radius);
/// A cylinder along Y; half height and radius at least 0.05.
uint32_t cphysShapeCylinder(float halfHeight, float radius);
/// A capsule along Y: radius 0.001 to 1e6; half height of the cylinder part 0 (a sphere) to 1e6.
uint32_t cphysShapeCapsule(float halfHeightOfCylinder, float radius);
/// positions: 3 floats per vertex. convex != 0: the hull of the points (indices ignored);
/// otherwise a triangle mesh from consecutive index triples, triples naming a missing vertex
/// skipped. Then scaled by (sx, sy, sz) unless that is (1, 1, 1); a factor below 1e-6 in size
/// gives 0.
uint32_t cphysShapeMesh(const float* positions, uint32_t vertexCount, const uint32_t* indices,
                        uint32_t indexCount, int convex, float sx, float sy, float sz);
/// A new id for the shape scaled by (sx, sy, sz); 0 when the id names nothing or a factor is
/// below 1e-6 in size.
uint32_t cphysShapeScaled(uint32_t shapeId, float sx, float sy, float sz);
/// A height field: sample (c, r) = heights[r * columns + c] at local (c * cellSize, h, r *
/// cellSize), then scaled. heightCount must cover columns * rows; holes (one byte per sample,
/// non-zero = hole, may be null) must then cover as many. 2 to 4096 columns and rows; cell size
/// 0.001 to 1e6.
uint32_t cphysShapeHeightField(const float* heights, uint32_t heightCount, uint32_t columns,
                               uint32_t rows, const uint8_t* holes, uint32_t holeCount,
                               float cellSize, float sx, float sy, float sz);
/// Rewrites the rectangle (x0, z0, width, depth) of a height field from the whole grid heights
/// (columns * rows samples), widened to blocks of 4 samples; samples outside the given grid become
/// holes. Bodies on the shape see the new heights. A region past the field's samples or past the
/// given grid, or a height beyond 1e6 m, is refused with one error line.
void cphysShapeUpdateHeightField(uint32_t shapeId, const float* heights, uint32_t heightCount,
                                 uint32_t columns, uint32_t rows, uint32_t x0, uint32_t z0,
                                 uint32_t width, uint32_t depth, const uint8_t* holes,
                                 uint32_t holeCount);
/// Moves the shape's origin: the id names the shape offset by (x, y, z) from now on (a later call
/// replaces the offset; (0, 0, 0) removes it). Bodies made earlier keep their shape.
void cphysShapeSetOrigin(uint32_t shapeId, float x, float y, float z);
/// Releases the id; bodies keep their shape.
void cphysShapeDestroy(uint32_t shapeId);
/// Triangles of a shape around its centre of mass, 9 floats each; *floatCount gets the float
/// count (0 on failure). Null for an unknown id. Free with free().
float* cphysShapeTriangles(uint32_t shapeId, int* floatCount);

/* ---- glTF models ----
 * Collision triangles of a model: every node with a mesh and no skin, its triangle-list
 * primitives' positions taken through the node's world matrix. Nodes named "..._LOD<n>" (n > 0)
 * are left out unless every mesh node is so named. A model whose indices name a missing vertex
 * is refused whole. `document` is a loaded `gltf::Document` (engines/gltf); `bytes` a GLB or glTF
 * JSON asset with embedded buffers.
 */

/// A triangle-mesh (or, with convex, hull) shape of the model, unscaled; 0 on failure.
uint32_t cphysShapeMeshFromGltf(const void* document, int convex);
uint32_t cphysShapeMeshFromGlb(const uint8_t* bytes, size_t length, int convex);
/// The model's triangles, 9 floats each; *floatCount gets the float count (0 on failure). Free
/// with free(). A model of more than CPHYS_MAX_TRIANGLE_FLOATS floats (4 GiB, what one script
/// array holds) is refused with one line before anything is built.
#define CPHYS_MAX_TRIANGLE_FLOATS (1u << 30)
float* cphysGltfTriangles(const void* document, uint32_t* floatCount);
float* cphysGlbTriangles(const uint8_t* bytes, size_t length, uint32_t* floatCount);

/* ---- bodies ----
 * Every call here refuses, with one error line, positions and impulse points farther than 1e6 m
 * out along an axis, velocities above 1e6 m/s (rad/s), impulses that would change a velocity or
 * spin by more than that, rotations whose squared length overflows a float and dynamic bodies
 * above 1e7 kg or below 1e-6 kg. Removing, placing, turning or reshaping a body, a new friction or gravity
 * (cphysConfigure), rewriting a height field and destroying a vehicle or ragdoll wake the sleeping
 * bodies the change can move: those within the changed body's bounds.
 */

/// A body for entity (not 0) with the shape, at pose (10 floats, null = identity). queryOnly makes
/// a static body only rays see; isSensor reports contacts without pushing. A dynamic body's mass is
/// mass when above 0, else 1000 per cubic metre of its shape. 0 on failure (no shape, a dynamic
/// triangle mesh, the body limit, a non-finite pose).
uint32_t cphysBodyCreate(uint32_t entity, uint32_t shapeId, int motionType, float mass,
                         int isSensor, int queryOnly, int pickable, const float* pose);
/// Swaps the shape, keeping the body origin; updateMassProperties recomputes a dynamic body's mass.
void cphysBodySetShape(uint32_t body, uint32_t shapeId, int updateMassProperties);
void cphysBodySetPickable(uint32_t body, int on);
/// Friction 0 to 1000; anything else (NaN, negative, infinite, larger) is refused with one line.
void cphysBodySetFriction(uint32_t body, float friction);
float cphysBodyGetFriction(uint32_t body);
void cphysBodySetLinearVelocity(uint32_t body, float x, float y, float z);
/// out: 3 floats; zeros for an unknown body.
void cphysBodyGetLinearVelocity(uint32_t body, float* out);
void cphysBodySetAngularVelocity(uint32_t body, float x, float y, float z);
void cphysBodyGetAngularVelocity(uint32_t body, float* out);
/// Impulse at the centre of mass (or at a world point); wakes the body.
void cphysBodyApplyImpulse(uint32_t body, float x, float y, float z);
void cphysBodyApplyImpulseAt(uint32_t body, float ix, float iy, float iz, float px, float py,
                             float pz);
/// Teleports the body origin (not interpolated).
void cphysBodySetPosition(uint32_t body, float x, float y, float z);
/// Sets the rotation (normalised; a near-zero quaternion is ignored; not interpolated).
void cphysBodySetRotation(uint32_t body, float x, float y, float z, float w);
void cphysBodyRemove(uint32_t body);
/// Removes the body the entity was last given.
void cphysBodyRemoveOf(uint32_t entity);
/// Motion type of the entity's body; -1 for none or a query-only body.
int cphysBodyMotionOf(uint32_t entity);

/* ---- character controllers ----
 * A character is a convex shape swept through the world each fixed step: it slides along walls,
 * walks up steps of up to 0.4 m, sticks to floors up to 0.5 m below when it walks off an edge,
 * and reports its ground state. It has no body: rays and other bodies do not see it; it pushes
 * dynamic bodies (as a 70 kg figure of strength 100) and passes through sensors, query-only
 * bodies and ragdoll parts. Characters never turn; their entity poses come through
 * cphysPullCharacters. A move given in a frame lasts for every step of that frame and ends after
 * the first frame with a step. Non-finite arguments, and velocities beyond 1e6 m/s, positions
 * beyond 1e6 m or gravity factors beyond 1e3, are ignored with one error line.
 */

#define CPHYS_GROUND_ON_GROUND 0
#define CPHYS_GROUND_STEEP 1
#define CPHYS_GROUND_NOT_SUPPORTED 2
#define CPHYS_GROUND_IN_AIR 3

/// A character for entity with a convex shape at pose (10 floats, may be null); a maximum slope
/// not above 0 means 45 degrees. 0 on failure. Ids are never reused in the process.
uint32_t cphysCharacterCreate(uint32_t entity, uint32_t shapeId, const float* pose, float maxSlopeDegrees);
void cphysCharacterDestroy(uint32_t id);
/// Horizontal walk velocity for the steps of this frame.
void cphysCharacterMove(uint32_t id, float x, float z);
/// Full velocity for the steps of this frame; the vertical part is dropped at the frame's end.
void cphysCharacterMoveFree(uint32_t id, float x, float y, float z);
/// Horizontal velocity for steps without a move, and the vertical velocity now.
void cphysCharacterSetVelocity(uint32_t id, float x, float y, float z);
/// Vertical velocity now (a jump).
void cphysCharacterSetVerticalVelocity(uint32_t id, float y);
/// Factor on the world gravity (2 at creation); 0 also turns stair walking and floor sticking off.
void cphysCharacterSetGravityScale(uint32_t id, float factor);
void cphysCharacterSetMaxSlope(uint32_t id, float degrees);
/// Swaps the shape keeping its lowest point; 0 (nothing changed) when the new shape would sink
/// more than 0.03 m into something, or for an unknown id or shape.
int cphysCharacterSetShape(uint32_t id, uint32_t shapeId);
/// Velocity measured over the last step; zeros for an unknown id.
void cphysCharacterGetVelocity(uint32_t id, float* out);
/// CPHYS_GROUND_*; in air for an unknown id.
int cphysCharacterGetGroundState(uint32_t id);
/// Teleports (not interpolated; measured velocity 0).
void cphysCharacterSetPosition(uint32_t id, float x, float y, float z);
/// Position after the last step; zeros for an unknown id.
void cphysCharacterPosition(uint32_t id, float* out);
/// The entity a character moves, 0 for an unknown id.
uint32_t cphysCharacterEntity(uint32_t id);
/// The character of an entity, 0 for none.
uint32_t cphysCharacterForEntity(uint32_t entity);
/// Extra horizontal velocity added in every step (root motion), kept until set again.
void cphysCharacterSetExternalVelocity(uint32_t id, float x, float z);

/* ---- ragdolls ----
 * A ragdoll is one capsule (or sphere) body per part, each joined to its parent part by a
 * cone-twist joint with swing and twist limits and a joint motor, built from a settings blob
 * (version 3: 16 header floats, then one record of `stride` floats per part) and the joints'
 * world poses. It is created built (bodies exist outside the simulation), simulates once
 * activated, may freeze (bodies static) when it settles, and returns to built on deactivation.
 * Its part bodies have body ids (pickable, the joint entity as their entity) that cannot be
 * removed or reshaped through the body functions. Poses: 10 floats per part (position, rotation,
 * 3 unread); velocities: 6 floats per part (linear, angular).
 */

/// rootPose: 10 floats (only its rotation is used); jointPairs: pairValues values, 2 per part
/// (joint entity, tip entity or 0); partPoses: 13 floats per part (joint position, rotation,
/// scale, tip position). A refused blob, short pair list or non-finite pose gives 0 with one error
/// line and uses no id; a build that finds no room for its bodies uses up its id.
uint32_t cphysRagdollCreate(const float* rootPose, const uint32_t* jointPairs, uint32_t pairValues,
                            const float* partPoses, const float* blob, uint32_t blobLength);
/// Checks a ragdoll settings blob as cphysRagdollCreate reads it: 1 when it takes it, else 0 with
/// the reason written into why (may be null; cut to whySize bytes with its NUL), such as "15 floats,
/// shorter than its header of 16 floats" or "version 2, this host reads version 3".
int cphysRagdollSettingsCheck(const float* blob, uint32_t blobLength, char* why, uint32_t whySize);
void cphysRagdollDestroy(uint32_t id);
/// Parts of a ragdoll with bodies; 0 for an unknown id.
uint32_t cphysRagdollPartCount(uint32_t id);
/// Body id of a part; 0 when out of range or unknown.
uint32_t cphysRagdollBodyId(uint32_t id, uint32_t part);
/// out: 9 floats per part: parent index (negative for a root), rest rotation relative to the
/// parent joint, constraint frame relative to the parent joint (quaternions x, y, z, w). Returns
/// the part count; 0 when unknown or out is null.
uint32_t cphysRagdollJointFrames(uint32_t id, float* out);
/// Rebuilds a built (inactive) ragdoll with learned limits (6 floats per part, degrees: twist,
/// plane and normal ranges, each pair in either order) or, with null, without; 1 when rebuilt.
int cphysRagdollSetLimits(uint32_t id, const float* limits);
/// Starts the simulation from poses with velocities (may be null) plus (vx, vy, vz) on every
/// part; start velocities above 25 m/s or 60 rad/s are dropped; a non-finite component of (vx, vy,
/// vz) counts 0, and a speed above 1e6 m/s is refused (0, one line). An active ragdoll is only
/// woken and given the extra velocity. 1 when active afterwards; 0 for null poses on a built one.
int cphysRagdollActivate(uint32_t id, const float* poses, const float* velocities, float vx,
                         float vy, float vz);
/// Takes the ragdoll out of the simulation (bodies kept); clears the pin.
void cphysRagdollDeactivate(uint32_t id);
/// 1 when active, not frozen and some part awake.
int cphysRagdollActive(uint32_t id);
/// Motor strength 0..1 (non-finite: 0) toward the targets; pinRoot moves part 0 kinematically to
/// its target. While either is on the ragdoll never freezes.
void cphysRagdollSetDrive(uint32_t id, int pinRoot, float strength);
/// Target poses (10 floats per part, world space) for the motors and the pinned root.
void cphysRagdollSetTarget(uint32_t id, const float* targets);
/// That ragdoll's part poses into the pull buffer (entity = joint entity); 0 unless active.
int cphysRagdollPose(uint32_t id);
/// Part poses of every active ragdoll (frozen ones too; interpolated unless frozen) into the pull
/// buffer; returns their count.
int cphysPullRagdolls(void);

/* ---- wheeled vehicles ----
 * A vehicle is a dynamic chassis body for an entity, carried by wheels that sweep a cylinder down
 * their suspension each fixed step. It is built from a settings blob (a float array, version 15 in
 * element 0: header, engine curve, wheel records with their tyre curves). Driver inputs persist
 * until replaced; every step turns them into steering (with an optional steering simulation),
 * engine and clutch drive through a manual gearbox with one forward ratio and limited-slip
 * differentials, brakes, anti-roll bars and aerodynamic drag and downforce. The chassis moves its
 * entity like any body; a vehicle's chassis is not removed by cphysBodyRemoveOf. Vehicle ids count
 * up from 1 and are never reused; a refused blob uses no id. Frames: chassis forward is -Z, up +Y,
 * right +X; steering and steering angles are positive to the right.
 *
 * Input array (any length; entries past it keep their values; non-finite entries are ignored):
 *   0 throttle 0..1, 1 steering -1..1, 2 steering torque scale 0..1, 3 gear ratio (0 neutral,
 *   negative reverse), 4 clutch 0..1, 5 + i brake torque of wheel i (N m, at least 0).
 * State array (capacity n; elements past it are not written, all n are zeroed first):
 *   0 forward speed (m/s), 1 engine RPM, 2 wheels touching, 3..5 linear velocity, 6..8 angular
 *   velocity, 9 steering angle (degrees), 10 aligning torque, then 11 floats per wheel j from
 *   11 + 11 j, written only when the capacity holds all 11: contact (1/0), longitudinal slip
 *   (signed), lateral slip (degrees, signed), suspension length (m), steering angle (degrees),
 *   lateral force, longitudinal force, lateral velocity, slip speed (rim speed minus ground speed),
 *   wheel angular velocity (rad/s), suspension force (N).
 */
#define CPHYS_VEHICLE_BLOB_VERSION 15
#define CPHYS_VEHICLE_STATE_HEADER 11
#define CPHYS_VEHICLE_STATE_PER_WHEEL 11

/// A vehicle for entity with the chassis shape at pose (10 floats, may be null). 0 on failure: a
/// refused blob (one error line with the reason; wheels over 100 m in radius, width or suspension,
/// under 1 mm in radius or width, or attached over 10 km from the chassis are refused too, and so
/// are chassis masses outside 1e-6..1e7 kg, centre-of-mass shifts beyond 100 m and downforce or
/// drag above 10 g), no shape, entity 0, an entity that
/// already carries a vehicle, or a chassis body that cannot be made. A vehicle whose settings
/// overflow the float range in a step keeps its chassis velocity and restarts its own state (one
/// error line), so no NaN reaches the world.
uint32_t cphysVehicleCreate(uint32_t entity, uint32_t chassisShapeId, const float* blob,
                            uint32_t blobLength, const float* pose);
/// Checks a vehicle settings blob as cphysVehicleCreate and cphysVehicleSetTuning read it: 1 when
/// they take it, else 0 with the reason written into why (may be null; cut to whySize bytes with
/// its NUL): the length or version wanted, or the part that runs short ("wheel 2: its lateral tyre
/// curve of 3 points runs past the end: ...").
int cphysVehicleSettingsCheck(const float* blob, uint32_t blobLength, char* why, uint32_t whySize);
/// Removes the vehicle and its chassis body.
void cphysVehicleDestroy(uint32_t id);
/// Re-applies the tunable settings of a blob (engine, clutch, limited slip, wheel radius, steering
/// angle, suspension frequency and damping, grip, tyre curves, steering simulation, anti-roll
/// stiffness, pitch/roll limit, aerodynamics). A refused blob or one with another wheel count
/// changes nothing (one error line).
void cphysVehicleSetTuning(uint32_t id, const float* blob, uint32_t blobLength);
/// The chassis body id; 0 for an unknown vehicle (never a body id).
uint32_t cphysVehicleBodyId(uint32_t id);
/// Wheels of the vehicle; 0 for an unknown id.
uint32_t cphysVehicleWheelCount(uint32_t id);
/// Lists the live vehicles: fills up to capacity ids and their chassis entities (either may be
/// null) and returns how many vehicles there are.
uint32_t cphysVehicleList(uint32_t* ids, uint32_t* entities, uint32_t capacity);
void cphysVehicleSetInput(uint32_t id, const float* input, uint32_t count);
void cphysVehicleGetState(uint32_t id, float* out, uint32_t capacity);
/// Puts the chassis at the position and rotation (normalised; identity when near zero) at rest:
/// velocities, inputs, steering state and wheel spins zeroed, engine at idle, gearbox in neutral
/// until the next step, gear ratio and clutch inputs back to 1.
void cphysVehicleReset(uint32_t id, float px, float py, float pz, float qx, float qy, float qz,
                       float qw);

/* ---- queries ---- */

/*
 * Hit record of the queries: 7 floats, written only on a hit. 0..2 point, 3..5 unit normal (world
 * space); slot 6 holds the ray fraction (cphysRaycast) or the hit entity id stored as the bits of
 * a uint32 (cphysProbeGround; read it with cphysHitEntity).
 */
#define CPHYS_HIT_FLOATS 7

static inline uint32_t cphysHitEntity(const float* hit) {
    uint32_t id;
    memcpy(&id, &hit[6], sizeof id);
    return id;
}

/// The nearest pickable body on the ray origin + t * direction * maxDistance, t in [0, 1], any
/// layer: its entity id, 0 for no hit or no world. hit may be null.
uint32_t cphysRaycast(float* hit, float ox, float oy, float oz, float dx, float dy, float dz,
                      float maxDistance);
/// The first static or moving, non-sensor body on the segment from -> to that does not belong to
/// prober or an entity below it: 1 on a hit, 0 for none, -1 without a world. hit may be null.
int cphysProbeGround(uint32_t prober, float* hit, float fx, float fy, float fz, float tx, float ty,
                     float tz);

/* ---- static geometry ---- */

/// The static bodies' triangles in world space as an "NGEO" blob: magic, version 1, triangle
/// count, body count, then per triangle 9 floats and a uint32 tag. tags[i] belongs to
/// entityIds[i] (254 leaves the body out; untagged bodies get 0). *outSize gets the byte size
/// (0 on failure). Null without a world. Free with free().
uint8_t* cphysStaticGeometry(const uint32_t* entityIds, const uint8_t* tags, uint32_t count,
                             size_t* outSize);

#ifdef __cplusplus
}
#endif
