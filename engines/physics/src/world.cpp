// The world, its layers, the fixed-step clock, pulls, interpolation, contacts and statistics.
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <LinearMath/btTransformUtil.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "height_field.h"
#include "module.h"
#include "ragdoll.h"

namespace phys {

namespace {

// Collision table: static 0 meets 1 and 2; moving 1 meets 0 and 1; ragdoll 2 meets 0 and 2;
// query-only 3 meets nothing. Bullet's broad phase tests group against mask both ways.
constexpr int kLayerMasks[4] = {0b0110, 0b0011, 0b0101, 0};

// Contact friction is the geometric mean of the two bodies' friction (Bullet's default multiplies).
btScalar combinedFriction(const btCollisionObject* a, const btCollisionObject* b) {
    return std::sqrt(a->getFriction() * b->getFriction());
}

Body* bodyOf(const btCollisionObject* o) {
    return o ? static_cast<Body*>(o->getUserPointer()) : nullptr;
}

void queueContact(btPersistentManifold* const& manifold, uint8_t kind) {
    const Body* a = bodyOf(manifold->getBody0());
    const Body* b = bodyOf(manifold->getBody1());
    if (!a || !b) return;
    module().contacts.push_back({a->handle, b->handle, kind});
}
void contactStarted(btPersistentManifold* const& manifold) { queueContact(manifold, CPHYS_CONTACT_BEGAN); }
void contactEnded(btPersistentManifold* const& manifold) { queueContact(manifold, CPHYS_CONTACT_ENDED); }

// A contact with a triangle of a mesh or height field, near an edge the triangle shares with a
// neighbour, gets the normal the surface has there instead of the edge's own: without this a body
// sliding over a flat mesh hops at every internal edge and loses speed.
bool adjustEdgeContact(btManifoldPoint& cp, const btCollisionObjectWrapper* convex, int, int,
                       const btCollisionObjectWrapper* triangle, int part, int index) {
    // The convex-concave algorithm keeps the concave body second.
    if (triangle->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE) return true;
    const btCollisionShape* whole = triangle->getCollisionObject()->getCollisionShape();
    switch (whole->getShapeType()) {
        case TRIANGLE_MESH_SHAPE_PROXYTYPE:
        case SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE:
            btAdjustInternalEdgeContacts(cp, triangle, convex, part, index);
            break;
        case FAST_CONCAVE_MESH_PROXYTYPE:
            if (const auto* field = dynamic_cast<const HeightFieldShape*>(whole)) {
                const btCollisionObjectWrapper stand(triangle->m_parent, triangle->getCollisionShape(),
                                                     field->edgeInfoFor(index),
                                                     triangle->getWorldTransform(), part, index);
                btAdjustInternalEdgeContacts(cp, &stand, convex, part, index);
            }
            break;
        default:
            break;
    }
    return true;
}

double microsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

// Kinematic bodies move by their velocities each step; Bullet's do not, so move them here before
// the step, leaving their previous transform for Bullet to derive the solver's velocity from.
void moveKinematicBodies(World& w) {
    w.kinematic.clear();
    if (w.kinematicCount == 0) return;
    w.bodies.forEach([&](uint32_t, std::unique_ptr<Body>& b) {
        if (b->motion == CPHYS_KINEMATIC &&
            (!b->kinematicLinear.fuzzyZero() || !b->kinematicAngular.fuzzyZero())) {
            w.kinematic.push_back(b.get());
        }
    });
    for (Body* b : w.kinematic) {
        btTransform next;
        btTransformUtil::integrateTransform(b->rb->getWorldTransform(), b->kinematicLinear,
                                            b->kinematicAngular, kFixedDt, next);
        b->rb->setInterpolationWorldTransform(b->rb->getWorldTransform());
        b->rb->setWorldTransform(next);
        b->rb->activate(true);
    }
}

void listRemove(World& w, BodyRecord& r) {
    if (r.listIndex == kNoIndex) return;
    BodyRecord* last = w.interpolated.back();
    w.interpolated[r.listIndex] = last;
    last->listIndex = r.listIndex;
    w.interpolated.pop_back();
    r.listIndex = kNoIndex;
}

void livePull() {
    Module& m = module();
    World& w = *m.world;
    btAlignedObjectArray<btRigidBody*>& moving = w.world.getNonStaticRigidBodies();
    for (int i = 0; i < moving.size(); ++i) {
        const btRigidBody* rb = moving[i];
        const Body* b = bodyOf(rb);
        if (!b || !rb->isActive() || b->motion == CPHYS_STATIC || b->ragdoll) continue;
        btVector3 scale(1, 1, 1);
        auto it = w.records.find(b->entity);
        if (it != w.records.end()) scale = it->second.scale;
        m.pull.push(b->entity, bodyOrigin(*b), bodyRotation(*b), scale);
    }
}

}  // namespace

bool Dispatcher::needsCollision(const btCollisionObject* a, const btCollisionObject* b) {
    // Kinematic bodies neither push nor report static or other kinematic bodies (sensors included).
    if (a->isStaticOrKinematicObject() && b->isStaticOrKinematicObject()) return false;
    return btCollisionDispatcher::needsCollision(a, b);
}

bool usesEdgeAngles(const Shape& shape) {
    return shape.src.kind == ShapeKind::Mesh || shape.src.kind == ShapeKind::HeightField;
}

void clampVelocity(btRigidBody& rb) {
    const btVector3 v = rb.getLinearVelocity();
    if (v.length2() > kMaxLinearVelocity * kMaxLinearVelocity) {
        rb.setLinearVelocity(v * (kMaxLinearVelocity / v.length()));
    }
    const btVector3 w = rb.getAngularVelocity();
    if (w.length2() > kMaxAngularVelocity * kMaxAngularVelocity) {
        rb.setAngularVelocity(w * (kMaxAngularVelocity / w.length()));
    }
}

// Shorter-arc slerp, a linear blend when the two are almost equal; normalised.
btQuaternion slerpShorter(const btQuaternion& from, btQuaternion to, float t) {
    float d = from.dot(to);
    if (d < 0.0f) {
        to = -to;
        d = -d;
    }
    float a = 1.0f - t, b = t;
    if (1.0f - d > 0.0001f) {
        const float theta = std::acos(std::min(d, 1.0f));
        const float s = std::sin(theta);
        a = std::sin((1.0f - t) * theta) / s;
        b = std::sin(t * theta) / s;
    }
    btQuaternion q = from * a + to * b;
    return q.normalized();
}

int layerGroup(uint8_t layer) { return layer < 4 ? 1 << layer : 0; }
int layerMask(uint8_t layer) { return layer < 4 ? kLayerMasks[layer] : 0; }

Module& module() {
    static Module state;
    return state;
}

World* world() { return module().world.get(); }

void logError(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    pkgLogf(3, "[physics] %s", line);
}

World::World(uint32_t maxBodies) : bodies(0, maxBodies) {
    world.setGravity(module().gravity);
    // Bullet's defaults need 2 s below the sleep thresholds; bodies here settle in half a second.
    gDeactivationTime = 0.5f;
    gCalculateCombinedFrictionCallback = combinedFriction;
    gContactStartedCallback = contactStarted;
    gContactEndedCallback = contactEnded;
    gContactAddedCallback = adjustEdgeContact;
}

World::~World() {
    // Removing bodies releases their manifolds; those are not contacts to report.
    gContactStartedCallback = nullptr;
    gContactEndedCallback = nullptr;
    gContactAddedCallback = nullptr;
    // The world is going: every pair releases its algorithm in one pass and the pair list is
    // emptied at once (nothing looks a pair up again), so no body removal below searches pairs;
    // taking the first entry of the world's lists each time finds it at once.
    btOverlappingPairCache* cache = broadphase.getOverlappingPairCache();
    btBroadphasePairArray& pairs = cache->getOverlappingPairArray();
    for (int i = 0; i < pairs.size(); ++i) cache->cleanOverlappingPair(pairs[i], &dispatcher);
    pairs.resize(0);
    const btAlignedObjectArray<btRigidBody*>& moving = world.getNonStaticRigidBodies();
    while (moving.size() > 0) world.removeRigidBody(moving[0]);
    btCollisionObjectArray& rest = world.getCollisionObjectArray();
    while (rest.size() > 0) world.removeCollisionObject(rest[0]);
}

World& ensureWorld() {
    Module& m = module();
    if (!m.world) m.world = std::make_unique<World>(m.maxBodies);
    return *m.world;
}

void destroyWorld() {
    Module& m = module();
    if (!m.world) return;
    destroyAllCharacters();
    destroyAllRagdolls();
    destroyAllVehicles();
    m.world.reset();
    m.contacts.clear();
    m.events.clear();
    m.pull.clear();
    m.alpha = 0.0f;
    m.stepped = false;
}

Body* findBody(uint32_t handle) {
    World* w = world();
    if (!w) return nullptr;
    std::unique_ptr<Body>* b = w->bodies.get(handle);
    return b ? b->get() : nullptr;
}

void putBodyRecord(World& w, uint32_t entity, const BodyRecord& record) {
    BodyRecord& r = w.records[entity];
    const uint32_t listIndex = r.listIndex;
    r = record;
    r.entity = entity;
    r.listIndex = listIndex;
    if (r.interpolated && r.listIndex == kNoIndex) {
        r.listIndex = static_cast<uint32_t>(w.interpolated.size());
        w.interpolated.push_back(&r);
    } else if (!r.interpolated) {
        listRemove(w, r);
    }
}

void eraseBodyRecord(World& w, std::unordered_map<uint32_t, BodyRecord>::iterator it) {
    listRemove(w, it->second);
    w.records.erase(it);
}

btVector3 bodyOrigin(const Body& b) {
    const btTransform& t = b.rb->getWorldTransform();
    return t.getOrigin() - t.getBasis() * b.shape->com();
}

btQuaternion bodyRotation(const Body& b) { return b.rb->getWorldTransform().getRotation(); }

void PullBuffer::push(uint32_t id, const btVector3& p, const btQuaternion& q, const btVector3& s) {
    ids.push_back(id);
    const float v[10] = {p.x(), p.y(), p.z(), q.x(), q.y(), q.z(), q.w(), s.x(), s.y(), s.z()};
    poses.insert(poses.end(), v, v + 10);
}

}  // namespace phys

using namespace phys;

extern "C" {

void cphysInit(void) {
    guardedVoid("cphysInit", [] { ensureWorld(); });
}

void cphysShutdown(void) {
    destroyWorld();
    module().shapes.clear();
}

int cphysHasWorld(void) { return world() ? 1 : 0; }

int cphysBodyCount(void) {
    World* w = world();
    return w ? static_cast<int>(w->records.size()) : 0;
}

void cphysConfigure(int maxBodies, float gx, float gy, float gz) {
    if (maxBodies < 0 || maxBodies > CPHYS_MAX_BODIES_LIMIT) {
        logError("cphysConfigure: body limit %d is outside 1..%d", maxBodies, CPHYS_MAX_BODIES_LIMIT);
        return;
    }
    if (!finite3(gx, gy, gz)) {
        logError("cphysConfigure: gravity (%g, %g, %g) is not finite", gx, gy, gz);
        return;
    }
    Module& m = module();
    m.gravity = btVector3(gx, gy, gz);
    if (maxBodies != 0) {
        m.maxBodies = static_cast<uint32_t>(maxBodies);
        if (m.world && m.world->bodies.size() == 0) {
            destroyWorld();
            guardedVoid("cphysConfigure", [] { ensureWorld(); });
            return;
        }
    }
    if (m.world) m.world->world.setGravity(m.gravity);
}

void cphysSetParentLookup(cphysParentFn parentOf) { module().parentOf = parentOf; }

void cphysSetInterpolation(int on) { module().interpolate = on != 0; }

float cphysFixedDt(void) { return kFixedDt; }

int cphysFrameBegin(float dt) {
    Module& m = module();
    if (!m.world) return 0;
    float& acc = m.world->accumulator;
    if (dt > 0.0f && std::isfinite(dt)) acc += dt;
    int steps = 0;
    while (acc >= kFixedDt && steps < CPHYS_MAX_STEPS_PER_FRAME) {
        acc -= kFixedDt;
        ++steps;
    }
    // Time beyond four steps is dropped: the simulation falls behind instead of catching up.
    if (steps == CPHYS_MAX_STEPS_PER_FRAME) acc = 0.0f;
    m.stepped = steps > 0;
    m.alpha = acc / kFixedDt;
    return steps;
}

void cphysStep(void) {
    Module& m = module();
    if (!m.world) return;
    guardedVoid("cphysStep", [&] {
        World& w = *m.world;
        const bool timed = m.stats.enabled;
        const auto t0 = std::chrono::steady_clock::now();
        moveKinematicBodies(w);
        stepVehicles(kFixedDt);
        driveRagdolls(kFixedDt);
        w.world.stepSimulation(kFixedDt, 0);
        const auto t1 = std::chrono::steady_clock::now();
        stepCharacters(kFixedDt);
        stepRagdolls(kFixedDt);
        const auto t2 = std::chrono::steady_clock::now();
        for (BodyRecord* record : w.interpolated) {
            BodyRecord& r = *record;
            Body* b = findBody(r.body);
            if (!b) continue;
            if (b->motion == CPHYS_DYNAMIC) clampVelocity(*b->rb);
            r.prevPosition = r.position;
            r.prevRotation = r.rotation;
            r.position = bodyOrigin(*b);
            r.rotation = bodyRotation(*b);
        }
        if (timed) {
            m.stats.simulateUs += std::chrono::duration<double, std::micro>(t1 - t0).count();
            m.stats.charactersUs += std::chrono::duration<double, std::micro>(t2 - t1).count();
            m.stats.snapshotUs += microsSince(t2);
            ++m.stats.steps;
        }
    });
}

float cphysFrameEnd(void) {
    Module& m = module();
    if (!m.world) return 0.0f;
    if (m.stepped) endCharacterFrame();
    m.events.clear();
    for (const ContactEvent& e : m.contacts) {
        const Body* a = findBody(e.bodyA);
        const Body* b = findBody(e.bodyB);
        if (!a || !b) continue;
        m.events.insert(m.events.end(), {a->entity, b->entity, e.kind});
    }
    m.contacts.clear();
    return m.alpha;
}

int cphysPullBodies(int force) {
    Module& m = module();
    m.pull.clear();
    if (!m.world) return 0;
    if (force == 1) {
        livePull();
    } else if (m.interpolate) {
        World& w = *m.world;
        const double a = m.alpha;
        for (const BodyRecord* record : w.interpolated) {
            const BodyRecord& r = *record;
            const btVector3 d = r.position - r.prevPosition;
            const double dist2 = double(d.x()) * d.x() + double(d.y()) * d.y() + double(d.z()) * d.z();
            if (dist2 < 1e-8 && float(r.prevRotation.dot(r.rotation)) > 0.999999f) continue;
            const btVector3 p(float(r.prevPosition.x() + a * d.x()),
                              float(r.prevPosition.y() + a * d.y()),
                              float(r.prevPosition.z() + a * d.z()));
            m.pull.push(r.entity, p, slerpShorter(r.prevRotation, r.rotation, m.alpha), r.scale);
        }
    } else if (m.stepped) {
        livePull();
    }
    return static_cast<int>(m.pull.ids.size());
}

int cphysPullCharacters(int force) {
    Module& m = module();
    m.pull.clear();
    if (!m.world) return 0;
    if (force == 1) return pullCharacters(1.0f);
    if (m.interpolate) return pullCharacters(m.alpha);
    return m.stepped ? pullCharacters(1.0f) : 0;
}

const uint32_t* cphysPulledIds(void) { return module().pull.ids.data(); }
const float* cphysPulledPoses(void) { return module().pull.poses.data(); }

int cphysEventCount(void) { return static_cast<int>(module().events.size() / 3); }
const uint32_t* cphysEventData(void) { return module().events.data(); }

void cphysStatsEnable(int on) { module().stats.enabled = on != 0; }

void cphysStatsRead(float* out) {
    Stats& s = module().stats;
    if (out) {
        out[0] = float(s.simulateUs);
        out[1] = float(s.charactersUs);
        out[2] = float(s.snapshotUs);
        out[3] = float(s.steps);
    }
    const bool enabled = s.enabled;
    s = Stats{};
    s.enabled = enabled;
}

}  // extern "C"
