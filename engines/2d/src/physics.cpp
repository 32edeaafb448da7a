// The engine's side of 2D physics: entity poses in and out of the physics module (p2d), the
// frame's step, sync and event delivery, and the c2dPhysics and c2dCharacter calls. Per-frame
// calls ask whether a world exists first, so an app without physics never opens the module.
#include "neighbours.h"

#include <core/world_epoch.h>
#include <physics2d/p2d.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace c2d {

namespace {

// Links entities to the physics module in both directions. World poses go in when a body or
// character is created or reset from its entity, and simulated poses come back as local fields
// when one of the syncs runs after a step. Contact events wait in the module until the flush
// passes them to the single callback held here, so stepping never calls the app from this code.
// Most of the other calls hand their arguments on unchanged, and the queries return empty results
// when there is no world.
C2dPhysicsEventFn g_physicsEvents = nullptr;
std::vector<P2dEvent> g_delivering;  // storage of the flush, kept between frames

/// Position and angle (radians) of an entity's world matrix (scale and skew ignored).
void worldPose(int32_t entity, float& x, float& y, float& angle) {
    const Mat23& m = entityWorldMatrix(entity);
    x = m.tx;
    y = m.ty;
    // The direction of the transformed x axis. A negative x scale therefore reads as a half turn:
    // a = -2, b = 0 gives pi.
    angle = std::atan2(m.b, m.a);
}

/// Turns a world pose into the entity's local pose under its live parent.
void writeEntityWorld(int32_t entity, float x, float y, float angle, bool withAngle) {
    Entity2D* e = liveEntity(entity);
    // A collected pose may name an entity that has since gone; it is dropped.
    if (!e) return;
    // With no live parent the world pose is the local pose and is stored directly.
    if (liveEntity(e->parent)) {
        const Mat23 m = entityWorldMatrix(e->parent);
        const float det = m.a * m.d - m.c * m.b;
        float lx = 0, ly = 0;
        // Multiplies by the inverse of the parent's 2x2 part. For a parent at (10, 0) turned 90
        // degrees (a 0, b 1, c -1, d 0), the world point (10, 5) has offset (0, 5) and det 1,
        // which gives local (5, 0). A parent scaled to nothing has no inverse, so the entity goes
        // to the parent's origin.
        if (det != 0.0f) {
            const float dx = x - m.tx, dy = y - m.ty;
            lx = (m.d * dx - m.c * dy) / det;
            ly = (-m.b * dx + m.a * dy) / det;
        }
        e->x = lx;
        e->y = ly;
        // Only the parent's rotation is taken off, and the result is not wrapped, so it can lie
        // beyond pi either way.
        if (withAngle) e->rotation = angle - std::atan2(m.b, m.a);
    } else {
        e->x = x;
        e->y = y;
        if (withAngle) e->rotation = angle;
    }
    // The fields are written directly, so the version has to be raised here to mark the local pose
    // as changed.
    ++e->localVersion;
}

void writePoses(int32_t mode) {
    if (!p2dHasWorld()) return;
    // Collecting comes before the pose array is fetched, as the count and the array belong to the
    // same collection.
    const int32_t n = p2dCollectPoses(mode);
    const P2dPose* poses = p2dPoses();
    // Characters take only the position, so the rotation the app gave their entity stays.
    for (int32_t i = 0; i < n; ++i) writeEntityWorld(poses[i].entity, poses[i].x, poses[i].y, poses[i].angle, !poses[i].character);
}

}  // namespace

void c2d_physicsStep(float dt) {
    if (p2dHasWorld()) p2dStep(dt);
}

// Both syncs write entities the same way; they differ only in the mode given to p2dCollectPoses.
void c2d_physicsSyncForRender() { writePoses(0); }
void c2d_physicsSyncTransforms() { writePoses(1); }

void c2d_flushPhysicsEvents() {
    const int32_t n = p2dEventCount();
    if (n <= 0) return;
    // Delivered from a copy taken out of the kept storage: a callback may remove bodies, which
    // queues more events, or run a frame, whose own flush takes an empty copy.
    std::vector<P2dEvent> events;
    events.swap(g_delivering);
    events.assign(p2dEvents(), p2dEvents() + n);
    // Cleared after the copy and before the first callback. Events queued by a callback then wait
    // for the next flush; clearing after the loop would lose them.
    p2dClearEvents();
    // Taken before any callback runs, so the loop can tell when one of them has ended the world
    // these events belong to.
    const uint32_t epoch = core::worldEpoch();
    for (const P2dEvent& e : events) {
        // Read each time: a callback may drop the events or end its world.
        if (!g_physicsEvents || !core::worldEventsOpen(epoch)) break;
        g_physicsEvents(e.entityA, e.entityB, e.kind, e.x, e.y, e.nx, e.ny, e.speed);
    }
    events.clear();
    // A nested flush may have left its own storage in g_delivering. The larger of the two is kept:
    // with 64 slots here and 8 there, the 64 go back for the next frame.
    if (g_delivering.capacity() < events.capacity()) g_delivering.swap(events);
}

void c2d_dropPhysicsEvents() {
    if (p2dHasWorld()) p2dClearEvents();
}

void c2d_physicsShutdown() { p2dShutdown(); }

void c2d_physicsRemoveBodiesForEntity(int32_t entity) {
    if (p2dHasWorld()) p2dRemoveEntity(entity);
}

}  // namespace c2d

using namespace c2d;

bool c2dPhysicsHasSupport(void) { return p2dHasSupport(); }
void c2dPhysicsConfigure(float gravityX, float gravityY, float pixelsPerMeter, int32_t subSteps) {
    p2dConfigure(gravityX, gravityY, pixelsPerMeter, subSteps);
}
void c2dSetInterpolation(bool on) { p2dSetInterpolation(on); }
// Null stops delivery. The flush still empties the queue, so events from that time are not saved
// for a callback set later.
void c2dSetPhysicsEventCallback(C2dPhysicsEventFn callback) { g_physicsEvents = callback; }

int32_t c2dPhysicsCreateBody(int32_t entity, int32_t motionType) {
    // A dead entity gives 0 and the module is not asked for a body.
    if (!liveEntity(entity)) return 0;
    float x, y, angle;
    // The start pose comes from the world matrix, so parents count. Scale is not passed on, which
    // leaves shape sizes to the caller.
    worldPose(entity, x, y, angle);
    return p2dCreateBody(entity, motionType, x, y, angle);
}

void c2dPhysicsRemoveBody(int32_t body) { p2dRemoveBody(body); }

// The reverse of the sync, for an entity moved by hand: without it the body keeps its old pose,
// and a later sync may write that back over the move.
void c2dPhysicsSetFromEntity(int32_t body) {
    const int32_t entity = p2dBodyEntity(body);
    if (!liveEntity(entity)) return;
    float x, y, angle;
    worldPose(entity, x, y, angle);
    p2dSetTransform(body, x, y, angle);
}

// Like the other shape calls, this passes sizes and offsets on as given; the entity's scale is not
// applied to them.
void c2dPhysicsAddBox(int32_t body, float halfWidth, float halfHeight, float offsetX, float offsetY, float friction,
                      float restitution, bool sensor, uint32_t category, uint32_t mask) {
    p2dAddBox(body, halfWidth, halfHeight, offsetX, offsetY, friction, restitution, sensor, category, mask);
}
void c2dPhysicsAddCircle(int32_t body, float radius, float offsetX, float offsetY, float friction, float restitution,
                         bool sensor, uint32_t category, uint32_t mask) {
    p2dAddCircle(body, radius, offsetX, offsetY, friction, restitution, sensor, category, mask);
}
void c2dPhysicsAddCapsule(int32_t body, float x1, float y1, float x2, float y2, float radius, float friction,
                          float restitution, bool sensor, uint32_t category, uint32_t mask) {
    p2dAddCapsule(body, x1, y1, x2, y2, radius, friction, restitution, sensor, category, mask);
}
void c2dPhysicsAddSegment(int32_t body, float x1, float y1, float x2, float y2, float friction, float restitution,
                          uint32_t category, uint32_t mask) {
    p2dAddSegment(body, x1, y1, x2, y2, friction, restitution, category, mask);
}
void c2dPhysicsAddPolygon(int32_t body, const float* points, int32_t count, float friction, float restitution,
                          bool sensor, uint32_t category, uint32_t mask) {
    p2dAddPolygon(body, points, count, friction, restitution, sensor, category, mask);
}
void c2dPhysicsAddChain(int32_t body, const float* points, int32_t count, bool loop, float friction,
                        float restitution, uint32_t category, uint32_t mask) {
    p2dAddChain(body, points, count, loop, friction, restitution, category, mask);
}
void c2dPhysicsClearShapes(int32_t body) { p2dClearShapes(body); }
void c2dPhysicsSetContactEvents(int32_t body, bool on) { p2dSetContactEvents(body, on); }
void c2dPhysicsSetLinearVelocity(int32_t body, float vx, float vy) { p2dSetLinearVelocity(body, vx, vy); }
void c2dPhysicsGetLinearVelocity(int32_t body, float* out2) {
    // Zeroed first, so the caller reads a defined velocity even without a world. The array must
    // hold two floats.
    out2[0] = out2[1] = 0;
    if (p2dHasWorld()) p2dGetLinearVelocity(body, out2);
}
// The value is passed on unconverted, in degrees by its name, while the pose angles above are
// radians.
void c2dPhysicsSetAngularVelocity(int32_t body, float degreesPerSecond) {
    p2dSetAngularVelocity(body, degreesPerSecond);
}
float c2dPhysicsGetAngularVelocity(int32_t body) { return p2dGetAngularVelocity(body); }
void c2dPhysicsApplyLinearImpulse(int32_t body, float ix, float iy) { p2dApplyLinearImpulse(body, ix, iy); }
void c2dPhysicsApplyImpulseAt(int32_t body, float ix, float iy, float px, float py) {
    p2dApplyImpulseAt(body, ix, iy, px, py);
}
void c2dPhysicsApplyForce(int32_t body, float fx, float fy) { p2dApplyForce(body, fx, fy); }
void c2dPhysicsSetFixedRotation(int32_t body, bool on) { p2dSetFixedRotation(body, on); }
void c2dPhysicsSetGravityScale(int32_t body, float scale) { p2dSetGravityScale(body, scale); }
void c2dPhysicsSetLinearDamping(int32_t body, float damping) { p2dSetLinearDamping(body, damping); }
void c2dPhysicsSetAngularDamping(int32_t body, float damping) { p2dSetAngularDamping(body, damping); }
void c2dPhysicsSetBullet(int32_t body, bool on) { p2dSetBullet(body, on); }
void c2dPhysicsSetEnabled(int32_t body, bool on) { p2dSetEnabled(body, on); }
void c2dPhysicsSetAwake(int32_t body, bool on) { p2dSetAwake(body, on); }
void c2dPhysicsSetMass(int32_t body, float mass) { p2dSetMass(body, mass); }
float c2dPhysicsGetMass(int32_t body) { return p2dGetMass(body); }
void c2dPhysicsSetMotionType(int32_t body, int32_t type) { p2dSetMotionType(body, type); }
void c2dPhysicsSetFriction(int32_t body, float friction) { p2dSetFriction(body, friction); }
void c2dPhysicsSetBounce(int32_t body, float restitution) { p2dSetBounce(body, restitution); }
void c2dPhysicsSetFilter(int32_t body, uint32_t category, uint32_t mask) { p2dSetFilter(body, category, mask); }

void c2dPhysicsRaycastClosest(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude,
                              int32_t excludeCount, float* out7) {
    if (!p2dHasWorld()) {
        // Without a world all seven floats are still written, so the caller never reads stale
        // values from an earlier cast.
        std::fill(out7, out7 + 7, 0.0f);
        return;
    }
    p2dRaycastClosest(x1, y1, x2, y2, mask, exclude, excludeCount, out7);
}

int32_t c2dPhysicsRaycastAll(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude,
                             int32_t excludeCount, float* out, int32_t maxHits) {
    // Without a world the result is 0 and out is left untouched, so only the returned count says
    // what may be read.
    return p2dHasWorld() ? p2dRaycastAll(x1, y1, x2, y2, mask, exclude, excludeCount, out, maxHits) : 0;
}

int32_t c2dPhysicsOverlap(const float* points, int32_t count, float radius, uint32_t mask, const float* exclude,
                          int32_t excludeCount, float* out, int32_t maxOut) {
    return p2dHasWorld() ? p2dOverlap(points, count, radius, mask, exclude, excludeCount, out, maxOut) : 0;
}

// Returns the frontmost entity under a point, or 0 when there is none. The module supplies the
// candidates and the drawing fields of the entities decide between them.
int32_t c2dPhysicsOverlapPoint(float x, float y, uint32_t mask, const float* exclude, int32_t excludeCount) {
    if (!p2dHasWorld()) return 0;
    std::vector<int32_t> found(16);
    int32_t n = p2dPointCandidates(x, y, mask, exclude, excludeCount, found.data(), int32_t(found.size()));
    // The count can exceed the room given. If 20 candidates are reported for 16 slots, the list
    // grows to 20 and the question is asked again; the min keeps the loop inside the list should
    // the second answer be larger.
    if (n > int32_t(found.size())) {
        found.resize(size_t(n));
        n = std::min(n, p2dPointCandidates(x, y, mask, exclude, excludeCount, found.data(), n));
    }
    int32_t best = 0;
    for (int32_t i = 0; i < n; ++i) {
        const Entity2D* e = liveEntity(found[size_t(i)]);
        // Candidates whose entity is no longer live cannot be compared and are passed over.
        if (!e) continue;
        // Null until a first live candidate has been taken, which then wins without a comparison.
        const Entity2D* b = liveEntity(best);
        // Priority, then z, then the larger id.
        if (!b || e->renderPriority > b->renderPriority ||
            (e->renderPriority == b->renderPriority &&
             (e->z > b->z || (e->z == b->z && found[size_t(i)] > best))))
            best = found[size_t(i)];
    }
    return best;
}

int32_t c2dCharacterCreate(int32_t entity, float x1, float y1, float x2, float y2, float radius,
                           float maxSlopeDegrees, uint32_t category, uint32_t mask) {
    if (!liveEntity(entity)) return 0;
    float x, y, angle;
    worldPose(entity, x, y, angle);
    // Only the position is handed over; the angle is read because worldPose returns it, and then
    // dropped.
    return p2dCharacterCreate(entity, x1, y1, x2, y2, radius, maxSlopeDegrees, category, mask, x, y);
}

void c2dCharacterDestroy(int32_t ch) { p2dCharacterDestroy(ch); }
void c2dCharacterMove(int32_t ch, float vx) { p2dCharacterMove(ch, vx); }
void c2dCharacterMoveFree(int32_t ch, float vx, float vy) { p2dCharacterMoveFree(ch, vx, vy); }
void c2dCharacterSetVerticalVelocity(int32_t ch, float vy) { p2dCharacterSetVerticalVelocity(ch, vy); }
void c2dCharacterSetVelocity(int32_t ch, float vx, float vy) { p2dCharacterSetVelocity(ch, vx, vy); }
void c2dCharacterSetGravityScale(int32_t ch, float scale) { p2dCharacterSetGravityScale(ch, scale); }
void c2dCharacterSetMaxSlope(int32_t ch, float degrees) { p2dCharacterSetMaxSlope(ch, degrees); }
void c2dCharacterSetFilter(int32_t ch, uint32_t category, uint32_t mask) { p2dCharacterSetFilter(ch, category, mask); }
void c2dCharacterSetDropThrough(int32_t ch, int32_t entity) { p2dCharacterSetDropThrough(ch, entity); }
int32_t c2dCharacterSetCapsule(int32_t ch, float x1, float y1, float x2, float y2, float radius) {
    return p2dCharacterSetCapsule(ch, x1, y1, x2, y2, radius);
}

void c2dCharacterSetFromEntity(int32_t ch) {
    const int32_t entity = p2dCharacterEntity(ch);
    if (!liveEntity(entity)) return;
    float x, y, angle;
    worldPose(entity, x, y, angle);
    // As at creation, the character takes the entity's world position and not its angle.
    p2dCharacterSetPosition(ch, x, y);
}

void c2dCharacterGetState(int32_t ch, float* out8) {
    // The record of a dead handle, also when the physics module is missing.
    const float none[8] = {0, 0, 2, 0, 1, 0, 0, 0};
    // Written before the module is asked, so the caller's eight floats are defined whatever
    // happens next.
    std::copy(none, none + 8, out8);
    if (p2dHasWorld()) p2dCharacterGetState(ch, out8);
}
int32_t c2dCharacterGetCollisions(int32_t ch, float* out, int32_t maxCount) {
    return p2dCharacterGetCollisions(ch, out, maxCount);
}
void c2dPhysicsSetOneWay(int32_t body, float dirX, float dirY, float angleDegrees, bool enable) {
    p2dSetOneWay(body, dirX, dirY, angleDegrees, enable);
}
