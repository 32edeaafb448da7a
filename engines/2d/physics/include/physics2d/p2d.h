#pragma once
/*
 * p2d: the 2D engine's physics world on Box2D 2.4.1 (the host's vorpane-physics2d.so).
 *
 * One world of bodies with boxes, circles, capsules, segments, convex polygons and chains; a fixed
 * step of 1/60 s with an accumulator and render interpolation; contact, hit and sensor events;
 * ray, overlap and point queries; capsule characters that walk, slide, find ground and ride
 * platforms; one-way surfaces. Everything crosses this interface in the 2D engine's units (the
 * world is y-up); the world works in metres of pixelsPerMeter units. Entities are plain ids here:
 * the engine passes their poses in and writes the poses read out back into them.
 *
 * Handles are int32 indices, 0 = none, reused last freed first. Every number that would reach the
 * library is checked first (finite, within range, shapes with extent); a refused call prints one
 * "[vuvozi-2d] " line and changes nothing. Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// One queued event: kind 0 contact begin, 1 contact end, 2 sensor begin, 3 sensor end.
typedef struct P2dEvent {
    int32_t entityA, entityB, kind;
    float x, y, nx, ny, speed;
} P2dEvent;

/// One pose to write into an entity: a body's position and angle (radians), or a character's
/// position (character = 1, angle unused).
typedef struct P2dPose {
    int32_t entity;
    int32_t character;
    float x, y, angle;
} P2dPose;

/* ---- World ------------------------------------------------------------------------------------ */
bool p2dHasSupport(void);
bool p2dHasWorld(void);
void p2dConfigure(float gravityX, float gravityY, float pixelsPerMeter, int32_t subSteps);
void p2dSetInterpolation(bool on);
/// Runs zero to four fixed steps for dt seconds (nothing without a world).
void p2dStep(float dt);
/// Fills the pose buffer: mode 0 the render poses (interpolated when on, else live after a step,
/// else none), mode 1 the live poses. Returns the number of poses.
int32_t p2dCollectPoses(int32_t mode);
const P2dPose* p2dPoses(void);
int32_t p2dEventCount(void);
const P2dEvent* p2dEvents(void);
void p2dClearEvents(void);
/// Removes the characters, then the bodies, of an entity, and its one-way record.
void p2dRemoveEntity(int32_t entity);
void p2dShutdown(void);
/// Interpolation factor and whether the last p2dStep ran a step.
float p2dAlpha(void);
bool p2dStepped(void);

/* ---- Bodies and shapes -------------------------------------------------------------------------- */
/// motionType 0 static, 1 kinematic, 2 dynamic (anything else static); pose in world units/radians.
int32_t p2dCreateBody(int32_t entity, int32_t motionType, float x, float y, float angle);
void p2dRemoveBody(int32_t body);
int32_t p2dBodyEntity(int32_t body);
/// Teleports the body; characters standing on its entity move with it.
void p2dSetTransform(int32_t body, float x, float y, float angle);
void p2dSetMotionType(int32_t body, int32_t type);
void p2dAddBox(int32_t body, float halfWidth, float halfHeight, float offsetX, float offsetY, float friction,
               float restitution, bool sensor, uint32_t category, uint32_t mask);
void p2dAddCircle(int32_t body, float radius, float offsetX, float offsetY, float friction, float restitution,
                  bool sensor, uint32_t category, uint32_t mask);
void p2dAddCapsule(int32_t body, float x1, float y1, float x2, float y2, float radius, float friction,
                   float restitution, bool sensor, uint32_t category, uint32_t mask);
void p2dAddSegment(int32_t body, float x1, float y1, float x2, float y2, float friction, float restitution,
                   uint32_t category, uint32_t mask);
/// points: count x, y pairs, 3..8 of them.
void p2dAddPolygon(int32_t body, const float* points, int32_t count, float friction, float restitution, bool sensor,
                   uint32_t category, uint32_t mask);
/// points: count x, y pairs, at least 4.
void p2dAddChain(int32_t body, const float* points, int32_t count, bool loop, float friction, float restitution,
                 uint32_t category, uint32_t mask);
void p2dClearShapes(int32_t body);
void p2dSetContactEvents(int32_t body, bool on);
void p2dSetFriction(int32_t body, float friction);
void p2dSetBounce(int32_t body, float restitution);
void p2dSetFilter(int32_t body, uint32_t category, uint32_t mask);
void p2dSetLinearVelocity(int32_t body, float vx, float vy);
void p2dGetLinearVelocity(int32_t body, float* out2);
void p2dSetAngularVelocity(int32_t body, float degreesPerSecond);
float p2dGetAngularVelocity(int32_t body);
void p2dApplyLinearImpulse(int32_t body, float ix, float iy);
void p2dApplyImpulseAt(int32_t body, float ix, float iy, float px, float py);
void p2dApplyForce(int32_t body, float fx, float fy);
void p2dSetFixedRotation(int32_t body, bool on);
void p2dSetGravityScale(int32_t body, float scale);
void p2dSetLinearDamping(int32_t body, float damping);
void p2dSetAngularDamping(int32_t body, float damping);
void p2dSetBullet(int32_t body, bool on);
void p2dSetEnabled(int32_t body, bool on);
void p2dSetAwake(int32_t body, bool on);
void p2dSetMass(int32_t body, float mass);
float p2dGetMass(int32_t body);
/// Rotational inertia about the centre of mass (world units squared times mass).
float p2dGetInertia(int32_t body);

/* ---- Queries (exclude: entity ids as floats, excludeCount of them) -------------------------------- */
void p2dRaycastClosest(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude,
                       int32_t excludeCount, float* out7);
int32_t p2dRaycastAll(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude,
                      int32_t excludeCount, float* out, int32_t maxHits);
int32_t p2dOverlap(const float* points, int32_t count, float radius, uint32_t mask, const float* exclude,
                   int32_t excludeCount, float* out, int32_t maxOut);
/// The entities whose shapes contain the point (each once); returns how many there are, writes at
/// most max of them.
int32_t p2dPointCandidates(float x, float y, uint32_t mask, const float* exclude, int32_t excludeCount,
                           int32_t* out, int32_t max);

/* ---- Characters and one-way surfaces ----------------------------------------------------------- */
/// x, y: the entity's world position.
int32_t p2dCharacterCreate(int32_t entity, float x1, float y1, float x2, float y2, float radius,
                           float maxSlopeDegrees, uint32_t category, uint32_t mask, float x, float y);
void p2dCharacterDestroy(int32_t ch);
void p2dCharacterMove(int32_t ch, float vx);
void p2dCharacterMoveFree(int32_t ch, float vx, float vy);
void p2dCharacterSetVerticalVelocity(int32_t ch, float vy);
void p2dCharacterSetVelocity(int32_t ch, float vx, float vy);
void p2dCharacterSetGravityScale(int32_t ch, float scale);
void p2dCharacterSetMaxSlope(int32_t ch, float degrees);
void p2dCharacterSetFilter(int32_t ch, uint32_t category, uint32_t mask);
void p2dCharacterSetDropThrough(int32_t ch, int32_t entity);
int32_t p2dCharacterSetCapsule(int32_t ch, float x1, float y1, float x2, float y2, float radius);
int32_t p2dCharacterEntity(int32_t ch);
void p2dCharacterSetPosition(int32_t ch, float x, float y);
void p2dCharacterGetState(int32_t ch, float* out8);
int32_t p2dCharacterGetCollisions(int32_t ch, float* out, int32_t maxCount);
void p2dSetOneWay(int32_t body, float dirX, float dirY, float angleDegrees, bool enable);

#ifdef __cplusplus
}
#endif
