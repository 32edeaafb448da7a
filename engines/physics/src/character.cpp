// Character controllers: a convex shape swept through the world (no body of its own), sliding
// along walls, walking stairs, sticking to floors and reporting its ground state. Built on
// Bullet's convex sweeps and contact tests; nothing pushes a character, it pushes dynamic bodies.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

#include "module.h"

namespace phys {

namespace {

constexpr float kPadding = 0.02f;             // kept between the shape and what it touches
constexpr float kPredictive = 0.1f;           // contacts this far below count for the ground state
constexpr int kMaxIterations = 5;             // sweeps per slide
constexpr float kMinDistance = 1e-5f;         // a remaining move shorter than this is done
constexpr float kStairUp = 0.4f, kStairMinForward = 0.02f;
constexpr float kStickDown = 0.5f;
constexpr float kMaxShapePenetration = 0.03f;  // a new shape may not sink deeper than this
constexpr float kMass = 70.0f, kStrength = 100.0f;
constexpr float kDefaultSlopeDeg = 45.0f;
constexpr float kDegToRad = 0.017453292f;

enum GroundState { kOnGround = 0, kOnSteepGround = 1, kNotSupported = 2, kInAir = 3 };

Characters& characters() { return module().characters; }

Character* findCharacter(uint32_t id) {
    auto& r = characters().records;
    auto it = r.find(id);
    return it == r.end() || !world() ? nullptr : &it->second;
}

float cosOfSlope(float degrees) {
    return std::cos((degrees > 0.0f ? degrees : kDefaultSlopeDeg) * kDegToRad);
}

// Static and moving bodies that are not sensors: not query-only bodies, not ragdoll parts.
bool characterHits(const btBroadphaseProxy* proxy) {
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return (proxy->m_collisionFilterGroup & (layerGroup(kLayerStatic) | layerGroup(kLayerMoving))) &&
           !(o->getUserIndex() & kFlagSensor);
}

btTransform shapeTransform(const Character& c, const btVector3& at) {
    return btTransform(c.rotation, at + quatRotate(c.rotation, c.shape->offset));
}

const btConvexShape& convexOf(const Shape& s) { return static_cast<const btConvexShape&>(*s.geometry); }

struct Hit {
    bool hit = false;
    float fraction = 1.0f;
    btVector3 normal{0, 1, 0};  // from the surface towards the character
    btVector3 point{0, 0, 0};
    const btCollisionObject* object = nullptr;
};

// Nearest hit of the shape moved from `from` to `to`, ignoring surfaces it moves away from.
struct SweepCallback : btCollisionWorld::ClosestConvexResultCallback {
    SweepCallback(const btVector3& from, const btVector3& to)
        : ClosestConvexResultCallback(from, to), mDir(to - from) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override { return characterHits(proxy); }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
        const btVector3 n = normalInWorldSpace
                                ? r.m_hitNormalLocal
                                : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        if (n.dot(mDir) > -1e-6f) return m_closestHitFraction;
        return ClosestConvexResultCallback::addSingleResult(r, true);
    }
    btVector3 mDir;
};

Hit sweep(const Character& c, const btVector3& from, const btVector3& to) {
    Hit h;
    if ((to - from).length2() < kMinDistance * kMinDistance) return h;
    SweepCallback cb(from, to);
    world()->world.convexSweepTest(&convexOf(*c.shape), shapeTransform(c, from), shapeTransform(c, to), cb);
    if (!cb.hasHit()) return h;
    h.hit = true;
    h.fraction = cb.m_closestHitFraction;
    h.normal = cb.m_hitNormalWorld.length2() > 0 ? cb.m_hitNormalWorld.normalized() : btVector3(0, 1, 0);
    h.point = cb.m_hitPointWorld;
    h.object = cb.m_hitCollisionObject;
    return h;
}

// Contacts of the shape placed at a point: the deepest penetration and its push-out direction.
struct ContactCallback : btCollisionWorld::ContactResultCallback {
    explicit ContactCallback(const btCollisionObject* self) : mSelf(self) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override { return characterHits(proxy); }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
        ++count;
        const float depth = -cp.getDistance();
        if (depth > deepest) {
            deepest = depth;
            // The normal on B points from B to A.
            push = a->getCollisionObject() == mSelf ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB;
        }
        return 0;
    }
    const btCollisionObject* mSelf;
    int count = 0;
    float deepest = 0.0f;
    btVector3 push{0, 1, 0};
};

ContactCallback contacts(const Character& c, const Shape& shape, const btVector3& at, float reach) {
    btCollisionObject probe;
    probe.setCollisionShape(const_cast<btCollisionShape*>(shape.geometry.get()));
    probe.setWorldTransform(btTransform(c.rotation, at + quatRotate(c.rotation, shape.offset)));
    ContactCallback cb(&probe);
    cb.m_closestDistanceThreshold = reach;
    world()->world.contactTest(&probe, cb);
    return cb;
}

bool walkable(const Character& c, const btVector3& n) { return n.y() >= c.cosMaxSlope; }

// A rounded shape resting on an edge gets a tilted contact normal; what decides whether it stands
// is the surface under the contact. A short ray down just inside the contact, towards the
// character's axis, finds that surface's own normal.
struct ObjectRay : btCollisionWorld::ClosestRayResultCallback {
    ObjectRay(const btVector3& from, const btVector3& to, const btCollisionObject* only)
        : ClosestRayResultCallback(from, to), mOnly(only) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override { return proxy->m_clientObject == mOnly; }
    const btCollisionObject* mOnly;
};

// Height of the shape's lowest point above the character's position.
float lowestPoint(const Character& c, const Shape& s) {
    btVector3 lo, hi;
    s.geometry->getAabb(btTransform(c.rotation, quatRotate(c.rotation, s.offset)), lo, hi);
    return lo.y();
}

// The normal of the object's surface under a point, by a short ray down; false when missed.
bool surfaceBelow(const btCollisionObject* object, const btVector3& point, float reach, btVector3& hit,
                  btVector3& normal) {
    const btVector3 from = point + btVector3(0, reach, 0), to = point - btVector3(0, reach, 0);
    ObjectRay ray(from, to, object);
    world()->world.rayTest(from, to, ray);
    if (!ray.hasHit()) return false;
    hit = ray.m_hitPointWorld;
    normal = ray.m_hitNormalWorld.normalized();
    return true;
}

bool standsOn(const Character& c, const Hit& h, const btVector3& at) {
    if (walkable(c, h.normal)) return true;
    // Only an edge at the shape's bottom can carry it; one higher up is a ledge it hangs on.
    if (h.point.y() > at.y() + lowestPoint(c, *c.shape) + 0.05f) return false;
    btVector3 side(h.point.x() - at.x(), 0, h.point.z() - at.z());
    side = side.length2() > 1e-8f ? side.normalized() * 0.01f : btVector3(0, 0, 0);
    for (const btVector3& p : {h.point - side, h.point + side}) {
        btVector3 point, normal;
        if (surfaceBelow(h.object, p, 0.05f, point, normal) && walkable(c, normal)) return true;
    }
    return false;
}

// The push a 70 kg character of strength 100 gives a dynamic body it runs into.
void pushBody(const Hit& h, const btVector3& velocity, float dt) {
    const auto* b = static_cast<const Body*>(h.object->getUserPointer());
    if (!b || b->motion != CPHYS_DYNAMIC) return;
    const float into = -velocity.dot(h.normal);
    if (into <= 0.0f) return;
    const float impulse = std::min(kMass * into, kStrength * dt);
    b->rb->applyImpulse(-h.normal * impulse, h.point - b->rb->getCenterOfMassPosition());
    b->rb->activate(true);
}

// What a character standing on a dynamic body presses it with: its push into the body, at most
// kStrength, as a force for the next step (see pressSupport).
struct Press {
    Body* body = nullptr;
    btVector3 point{0, 0, 0}, force{0, 0, 0};
};

Press pressOf(const Hit& h, const btVector3& velocity, float dt) {
    Press p;
    auto* b = static_cast<Body*>(h.object->getUserPointer());
    const float into = -velocity.dot(h.normal);
    if (!b || b->motion != CPHYS_DYNAMIC || into <= 0.0f) return p;
    p.body = b;
    p.point = h.point;
    p.force = -h.normal * std::min(kMass * into / dt, kStrength);
    return p;
}

// The body a character stands on bears its press as a force, which a sleeping body does not feel;
// it wakes only when the character steps onto it, so a box a character stands on can fall asleep.
// Pushed with an impulse at every step and woken each time, such a box never slept and reported
// up to 0.17 m/s while it stood still.
void pressSupport(Character& c, const Press& p) {
    const uint32_t on = p.body ? p.body->handle : 0;
    if (p.body) {
        btRigidBody& rb = *p.body->rb;
        if (on != c.standingOn) rb.activate();
        rb.applyForce(p.force, p.point - rb.getCenterOfMassPosition());
    }
    c.standingOn = on;
}

enum class Phase { Horizontal, Vertical };

// Collide and slide: moves `at` by `move`, taking the velocity out of each surface hit. Walls
// (surfaces steeper than the slope limit) stop horizontal moves as if vertical; returns whether
// such a wall was hit.
// What a slide met: a wall, a floor it landed on, a surface it started (almost) inside.
struct SlideResult {
    bool wall = false, landed = false, touching = false;
    Press press;  // of what the vertical move pressed down on
};

SlideResult slide(const Character& c, btVector3& at, btVector3 move, btVector3& velocity, Phase phase, float dt) {
    SlideResult r;
    for (int i = 0; i < kMaxIterations && move.length() > kMinDistance; ++i) {
        const float length = move.length();
        const btVector3 dir = move / length;
        // Sweep a padding further, so the shape stops that far short of what it meets.
        const Hit h = sweep(c, at, at + dir * (length + kPadding));
        const float travel = h.hit ? std::clamp(h.fraction * (length + kPadding) - kPadding, 0.0f, length) : length;
        at += dir * travel;
        if (!h.hit) break;
        if (h.fraction * (length + kPadding) < 0.5f * kPadding) r.touching = true;
        if (phase == Phase::Vertical && h.normal.y() > 0.0f) {
            r.press = pressOf(h, velocity, dt);
        } else {
            pushBody(h, velocity, dt);
        }
        btVector3 n = h.normal;
        if (phase == Phase::Horizontal && !walkable(c, n)) {
            r.wall = true;
            const btVector3 flat(n.x(), 0.0f, n.z());
            n = flat.length2() > 1e-8f ? flat.normalized() : -dir;
        } else if (phase == Phase::Vertical && (n.y() <= 0.0f || standsOn(c, h, at))) {
            r.landed = n.y() > 0.0f;
            velocity.setY(0.0f);  // landed, or hit a ceiling
            break;
        }
        move = dir * (length - travel);
        move -= n * std::min(0.0f, move.dot(n));
        velocity -= n * std::min(0.0f, velocity.dot(n));
    }
    return r;
}

// How far the shape can move from `at` along dir (at most `limit`), keeping the padding.
float freeDistance(const Character& c, const btVector3& at, const btVector3& dir, float limit, Hit* hit = nullptr) {
    const Hit h = sweep(c, at, at + dir * (limit + kPadding));
    if (hit) *hit = h;
    return h.hit ? std::clamp(h.fraction * (limit + kPadding) - kPadding, 0.0f, limit) : limit;
}

int groundStateAt(const Character& c, const btVector3& at, float verticalVelocity) {
    if (verticalVelocity <= 1e-3f) {
        const Hit h = sweep(c, at, at - btVector3(0, kPredictive + kPadding, 0));
        if (h.hit) {
            if (standsOn(c, h, at)) return kOnGround;
            if (h.normal.y() > 1e-3f) return kOnSteepGround;
        }
    }
    return contacts(c, *c.shape, at, kPadding * 2).count > 0 ? kNotSupported : kInAir;
}

// Up a step of at most kStairUp: raise, move forward, settle on a walkable top.
bool walkStairs(const Character& c, const btVector3& start, const btVector3& horizontal, btVector3& out, float dt) {
    const float raised = freeDistance(c, start, btVector3(0, 1, 0), kStairUp);
    if (raised < kStairMinForward) return false;
    btVector3 at = start + btVector3(0, raised, 0);
    const btVector3 before = at;
    btVector3 v = horizontal / dt;
    slide(c, at, horizontal, v, Phase::Horizontal, dt);
    const btVector3 progress(at.x() - before.x(), 0, at.z() - before.z());
    if (progress.length() < std::min(kStairMinForward, horizontal.length() * 0.5f)) return false;
    Hit down;
    const float drop = freeDistance(c, at, btVector3(0, -1, 0), raised, &down);
    if (!down.hit) return false;
    btVector3 landing = at - btVector3(0, drop, 0);
    if (!standsOn(c, down, landing)) {
        // The rounded bottom rests on the step's edge: stand on the top just past it.
        btVector3 top, normal;
        if (!surfaceBelow(down.object, down.point + progress.normalized() * 0.02f, raised, top, normal) ||
            !walkable(c, normal)) {
            return false;
        }
        landing.setY(top.y() + kPadding - lowestPoint(c, *c.shape));
    }
    const float gain = landing.y() - start.y();
    if (gain < 1e-3f || gain > kStairUp + 1e-3f || contacts(c, *c.shape, landing, 0.0f).deepest > 1e-3f) {
        return false;
    }
    out = landing;
    return true;
}

void recoverPenetration(const Character& c, btVector3& at) {
    for (int i = 0; i < 3; ++i) {
        const ContactCallback cb = contacts(c, *c.shape, at, 0.0f);
        if (cb.deepest <= 1e-4f) return;
        at += cb.push * cb.deepest;  // recovery speed 1: all of it in one step
    }
}

void update(Character& c, const btVector3& gravity, float dt) {
    const bool extended = c.gravityScale != 0.0f;
    const bool wasGrounded = c.ground == kOnGround;
    float s = c.freeMove ? c.freeMoveY : c.ownVelocity.y();
    if (!c.freeMove && wasGrounded) s = std::max(s, 0.0f);
    const float vy = c.gravityScale * gravity.y() * dt + s;
    float vx = c.moveGiven ? c.moveX : c.setVelocityX;
    float vz = c.moveGiven ? c.moveZ : c.setVelocityZ;
    vx += c.externalX;
    vz += c.externalZ;

    btVector3 velocity(vx, vy, vz);
    const btVector3 start = c.at;
    btVector3 at = start;
    const btVector3 horizontal(vx * dt, 0, vz * dt);
    const SlideResult across = slide(c, at, horizontal, velocity, Phase::Horizontal, dt);
    btVector3 stairs;
    if (extended && wasGrounded && across.wall && walkStairs(c, start, horizontal, stairs, dt)) {
        at = stairs;
        velocity.setX(vx);
        velocity.setZ(vz);
    }
    const SlideResult down = slide(c, at, btVector3(0, vy * dt, 0), velocity, Phase::Vertical, dt);
    pressSupport(c, down.press);
    // Sweeps stop short of what they meet; only a shape that started inside something (moved
    // into by a body, or teleported) needs pushing out.
    const bool pushedOut = across.touching || down.touching;
    if (pushedOut) recoverPenetration(c, at);
    int ground = down.landed && !pushedOut ? kOnGround : groundStateAt(c, at, velocity.y());
    if (extended && wasGrounded && ground != kOnGround && vy <= 0.0f && !c.freeMove) {
        Hit down;
        const float drop = freeDistance(c, at, btVector3(0, -1, 0), kStickDown, &down);
        if (down.hit && standsOn(c, down, at - btVector3(0, drop, 0))) {
            at.setY(at.y() - drop);
            velocity.setY(0.0f);
            ground = kOnGround;
        }
    }
    c.at = at;
    c.ground = ground;
    c.ownVelocity = velocity;
}

void teleport(Character& c, const btVector3& p) {
    c.at = p;
    c.prevPosition = c.position = p;
    c.velocity.setZero();
}

// Largest gravity factor: with the strongest world gravity a step still adds no more than a
// body's speed bound.
constexpr float kMaxGravityScale = 1e3f;

/// Whether each of a, b, d is finite and within ±limit; one line when not.
bool finiteArgs(const char* fn, float a, float b, float d, float limit) {
    if (finite3(a, b, d) && std::fabs(a) <= limit && std::fabs(b) <= limit && std::fabs(d) <= limit) return true;
    if (finite3(a, b, d)) {
        logError("%s: value (%g, %g, %g) is beyond ±%g", fn, a, b, d, double(limit));
    } else {
        logError("%s: value (%g, %g, %g) is not finite", fn, a, b, d);
    }
    return false;
}

}  // namespace

void stepCharacters(float dt) {
    World* w = world();
    if (!w || characters().records.empty()) return;
    const btVector3 g = w->world.getGravity();
    for (auto& [id, c] : characters().records) {
        update(c, g, dt);
        if (c.externalX != 0.0f || c.externalZ != 0.0f) {
            c.ownVelocity -= btVector3(c.externalX, 0, c.externalZ);
        }
        c.prevPosition = c.position;
        c.position = c.at;
        if (dt > 0.0f) c.velocity = (c.position - c.prevPosition) / dt;
    }
}

void endCharacterFrame() {
    for (auto& [id, c] : characters().records) {
        if (c.freeMove) c.ownVelocity.setY(0.0f);
        c.moveX = c.moveZ = c.freeMoveY = 0.0f;
        c.moveGiven = c.freeMove = false;
    }
}

int pullCharacters(float alpha) {
    PullBuffer& pull = module().pull;
    for (const auto& [id, c] : characters().records) {
        pull.push(c.entity, c.prevPosition + (c.position - c.prevPosition) * alpha,
                  btQuaternion(0, 0, 0, 1), btVector3(1, 1, 1));
    }
    return static_cast<int>(pull.ids.size());
}

void destroyAllCharacters() { characters().records.clear(); }

}  // namespace phys

using namespace phys;

extern "C" {

uint32_t cphysCharacterCreate(uint32_t entity, uint32_t shapeId, const float* pose, float maxSlopeDegrees) {
    const char* fn = "cphysCharacterCreate";
    if (entity == 0) {
        logError("%s: entity 0", fn);
        return 0;
    }
    const ShapeRef shape = findShape(shapeId);
    if (!shape) {
        logError("%s: no shape %u", fn, shapeId);
        return 0;
    }
    if (!shape->geometry->isConvex()) {
        logError("%s: shape %u is not convex", fn, shapeId);
        return 0;
    }
    btVector3 at(0, 0, 0);
    btQuaternion q(0, 0, 0, 1);
    if (pose) {
        for (int i = 0; i < 7; ++i) {
            if (!std::isfinite(pose[i])) {
                logError("%s: pose value %d is not finite", fn, i);
                return 0;
            }
        }
        at = btVector3(pose[0], pose[1], pose[2]);
        const btQuaternion p(pose[3], pose[4], pose[5], pose[6]);
        if (p.length2() > 1e-8f) q = p.normalized();
    }
    if (std::isnan(maxSlopeDegrees)) maxSlopeDegrees = 0.0f;
    return guarded(fn, 0u, [&]() -> uint32_t {
        ensureWorld();
        Characters& all = characters();
        const uint32_t id = all.nextId++;
        Character c;
        c.entity = entity;
        c.shape = shape;
        c.rotation = q;
        c.cosMaxSlope = cosOfSlope(maxSlopeDegrees);
        teleport(c, at);
        c.ground = groundStateAt(c, at, 0.0f);
        all.records[id] = std::move(c);
        return id;
    });
}

void cphysCharacterDestroy(uint32_t id) { characters().records.erase(id); }

void cphysCharacterMove(uint32_t id, float x, float z) {
    Character* c = findCharacter(id);
    if (!c || !finiteArgs("cphysCharacterMove", x, z, 0, kMaxSpeedGiven)) return;
    c->moveX = x;
    c->moveZ = z;
    c->moveGiven = true;
    c->setVelocityX = c->setVelocityZ = 0.0f;
}

void cphysCharacterMoveFree(uint32_t id, float x, float y, float z) {
    Character* c = findCharacter(id);
    if (!c || !finiteArgs("cphysCharacterMoveFree", x, y, z, kMaxSpeedGiven)) return;
    c->moveX = x;
    c->moveZ = z;
    c->freeMoveY = y;
    c->moveGiven = c->freeMove = true;
    c->setVelocityX = c->setVelocityZ = 0.0f;
}

void cphysCharacterSetVelocity(uint32_t id, float x, float y, float z) {
    Character* c = findCharacter(id);
    if (!c || !finiteArgs("cphysCharacterSetVelocity", x, y, z, kMaxSpeedGiven)) return;
    c->setVelocityX = x;
    c->setVelocityZ = z;
    c->moveX = c->moveZ = c->freeMoveY = 0.0f;
    c->moveGiven = c->freeMove = false;
    c->ownVelocity.setY(y);
}

void cphysCharacterSetVerticalVelocity(uint32_t id, float y) {
    Character* c = findCharacter(id);
    if (!c || !finiteArgs("cphysCharacterSetVerticalVelocity", y, 0, 0, kMaxSpeedGiven)) return;
    c->ownVelocity.setY(y);
    c->freeMove = false;
    c->freeMoveY = 0.0f;
}

void cphysCharacterSetGravityScale(uint32_t id, float factor) {
    Character* c = findCharacter(id);
    if (!c || !finiteArgs("cphysCharacterSetGravityScale", factor, 0, 0, kMaxGravityScale)) return;
    c->gravityScale = factor;
}

void cphysCharacterSetMaxSlope(uint32_t id, float degrees) {
    Character* c = findCharacter(id);
    if (!c || !finiteArgs("cphysCharacterSetMaxSlope", degrees, 0, 0, FLT_MAX)) return;
    c->cosMaxSlope = cosOfSlope(degrees);
}

int cphysCharacterSetShape(uint32_t id, uint32_t shapeId) {
    Character* c = findCharacter(id);
    const ShapeRef shape = findShape(shapeId);
    if (!c || !shape) return 0;
    if (!shape->geometry->isConvex()) {
        logError("cphysCharacterSetShape: shape %u is not convex", shapeId);
        return 0;
    }
    return guarded("cphysCharacterSetShape", 0, [&] {
        // Keep the feet where they are: raise by the difference of the lowest local points.
        const btVector3 at = c->at + btVector3(0, lowestPoint(*c, *c->shape) - lowestPoint(*c, *shape), 0);
        if (contacts(*c, *shape, at, 0.0f).deepest > kMaxShapePenetration) return 0;
        c->shape = shape;
        c->at = at;
        c->prevPosition = c->position = at;
        return 1;
    });
}

void cphysCharacterGetVelocity(uint32_t id, float* out) {
    const Character* c = findCharacter(id);
    const btVector3 v = c ? c->velocity : btVector3(0, 0, 0);
    out[0] = v.x();
    out[1] = v.y();
    out[2] = v.z();
}

int cphysCharacterGetGroundState(uint32_t id) {
    const Character* c = findCharacter(id);
    return c ? c->ground : kInAir;
}

void cphysCharacterSetPosition(uint32_t id, float x, float y, float z) {
    Character* c = findCharacter(id);
    if (!c || !finiteArgs("cphysCharacterSetPosition", x, y, z, kMaxCoordinate)) return;
    teleport(*c, btVector3(x, y, z));
    c->ownVelocity.setY(0.0f);
    c->setVelocityX = c->setVelocityZ = 0.0f;
}

void cphysCharacterPosition(uint32_t id, float* out) {
    const Character* c = findCharacter(id);
    const btVector3 p = c ? c->position : btVector3(0, 0, 0);
    out[0] = p.x();
    out[1] = p.y();
    out[2] = p.z();
}

uint32_t cphysCharacterEntity(uint32_t id) {
    const Character* c = findCharacter(id);
    return c ? c->entity : 0;
}

uint32_t cphysCharacterForEntity(uint32_t entity) {
    if (!world()) return 0;
    for (const auto& [id, c] : characters().records) {
        if (c.entity == entity) return id;
    }
    return 0;
}

void cphysCharacterSetExternalVelocity(uint32_t id, float x, float z) {
    Character* c = findCharacter(id);
    if (!c || !finiteArgs("cphysCharacterSetExternalVelocity", x, z, 0, kMaxSpeedGiven)) return;
    c->externalX = x;
    c->externalZ = z;
}

}  // extern "C"
