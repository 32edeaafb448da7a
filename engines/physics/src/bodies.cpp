// Bodies: creation from a registered shape, the per-body setters and getters, removal.
#include "contacts.h"
#include "module.h"

#include <algorithm>

namespace phys {

namespace {

// Velocities fall by 1 - 0.05 * dt each step.
constexpr float kLinearDamping = 0.05f, kAngularDamping = 0.05f;
// Sleep thresholds and the edge-correction flag follow the body's shape.
void fitToShape(Body& b) {
    fitSleepRule(*b.rb, b.sleep, std::max(farthestPoint(*b.shape->centred), kConvexRadius));
    int flags = b.rb->getCollisionFlags() & ~btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    if (usesEdgeAngles(*b.shape)) flags |= btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    b.rb->setCollisionFlags(flags);
}

btTransform comTransform(const btVector3& origin, const btQuaternion& q, const Shape& shape) {
    const btTransform t(q, origin);
    return btTransform(q, t * shape.com());
}

void setMass(Body& b, float mass) {
    b.rb->setMassProps(mass, shapeInertia(*b.shape, mass));
    b.rb->updateInertiaTensor();
}

// Moves a body's origin to p and rotation to q; a kinematic body's step velocity is not disturbed.
// What rested on it where it was, and what it now meets, wake. A placement teleports: nothing it
// lands on is given its jump as a velocity, and the overlap is pushed apart as any other. Only a
// kinematic body placed again at every step, within what it could move in a step at the capped
// velocities, moves over the next step from where it stood as if by velocity, carrying what rests
// on it (see startKinematicBodies); moved so after a single placement, a box placed 0.5 to 8 m
// away over a resting crate fired it at 30 to 190 m/s.
void placeBody(World& w, Body& b, const btVector3& p, const btQuaternion& q) {
    btVector3 lo, hi;
    boundsOf(*b.rb, lo, hi);
    const btTransform t = comTransform(p, q, *b.shape);
    if (b.motion == CPHYS_KINEMATIC) {
        // Placed before the last step, or again before the next one while already carrying.
        const bool again = b.placedStep == w.steps - 1 || (b.carries && b.placedStep == w.steps);
        const btTransform from = b.carries ? b.carryFrom : b.rb->getWorldTransform();
        b.carries = again && (t.getOrigin() - from.getOrigin()).length() <= kMaxLinearVelocity * kFixedDt &&
                    from.getRotation().angleShortestPath(t.getRotation()) <= kMaxAngularVelocity * kFixedDt;
        b.carryFrom = from;
        b.placedStep = w.steps;
    }
    b.rb->setWorldTransform(t);
    b.rb->setInterpolationWorldTransform(t);
    w.world.updateSingleAabb(b.rb.get());
    if (b.motion != CPHYS_STATIC) b.rb->activate(true);
    wakeWithin(w, lo, hi);
    boundsOf(*b.rb, lo, hi);
    wakeWithin(w, lo, hi);
}

// A unit rotation from (x, y, z, w); kTiny for a quaternion too short to give a direction, kHuge
// for one whose squared length overflows a float.
enum class Rotation { kUnit, kTiny, kHuge };
Rotation unitRotation(float x, float y, float z, float w, btQuaternion& out) {
    const btQuaternion q(x, y, z, w);
    const btScalar length2 = q.length2();
    if (!std::isfinite(length2)) return Rotation::kHuge;
    if (length2 < 1e-8f) return Rotation::kTiny;
    out = q / std::sqrt(length2);
    return Rotation::kUnit;
}

// Whether a velocity given to a body is within kMaxSpeedGiven; one line when it is not.
bool sensibleSpeed(const char* fn, const char* what, float x, float y, float z) {
    if (!finite3(x, y, z)) {
        logError("%s: %s (%g, %g, %g) is not finite", fn, what, x, y, z);
        return false;
    }
    if (length3(x, y, z) > kMaxSpeedGiven) {
        logError("%s: %s (%g, %g, %g) is above %g", fn, what, x, y, z, double(kMaxSpeedGiven));
        return false;
    }
    return true;
}

// Whether the impulse j at world point `at` changes the body's velocity and spin by no more than
// kMaxSpeedGiven (worked in double: the products overflow a float long before that).
bool sensibleImpulse(const Body& b, const btVector3& j, const btVector3& at) {
    const btRigidBody& rb = *b.rb;
    const double jx = j.x(), jy = j.y(), jz = j.z();
    if (length3(jx, jy, jz) * rb.getInvMass() > kMaxSpeedGiven) return false;
    const btVector3 r = at - rb.getCenterOfMassPosition();
    const double tx = r.y() * jz - r.z() * jy, ty = r.z() * jx - r.x() * jz, tz = r.x() * jy - r.y() * jx;
    const btMatrix3x3& inv = rb.getInvInertiaTensorWorld();
    double spin[3];
    for (int i = 0; i < 3; ++i) spin[i] = inv[i].x() * tx + inv[i].y() * ty + inv[i].z() * tz;
    return length3(spin[0], spin[1], spin[2]) <= kMaxSpeedGiven;
}

uint32_t createBody(uint32_t entity, const ShapeRef& shape, int motion, float mass, bool sensor,
                    bool queryOnly, bool pickable, const float* pose) {
    const char* fn = "cphysBodyCreate";
    if (motion < CPHYS_STATIC || motion > CPHYS_DYNAMIC) {
        logError("%s: motion type %d is not 0, 1 or 2", fn, motion);
        return 0;
    }
    btVector3 position(0, 0, 0), scale(1, 1, 1);
    btQuaternion rotation(0, 0, 0, 1);
    if (pose) {
        for (int i = 0; i < 10; ++i) {
            if (!std::isfinite(pose[i])) {
                logError("%s: pose value %d of entity %u is not finite", fn, i, entity);
                return 0;
            }
        }
        if (!withinWorld(pose[0], pose[1], pose[2])) {
            logError("%s: position (%g, %g, %g) of entity %u is farther than %g m out", fn, pose[0],
                     pose[1], pose[2], entity, double(kMaxCoordinate));
            return 0;
        }
        position = btVector3(pose[0], pose[1], pose[2]);
        if (unitRotation(pose[3], pose[4], pose[5], pose[6], rotation) == Rotation::kHuge) {
            logError("%s: rotation (%g, %g, %g, %g) of entity %u is too large to normalise", fn,
                     pose[3], pose[4], pose[5], pose[6], entity);
            return 0;
        }
        scale = btVector3(pose[7], pose[8], pose[9]);
    }
    if (!std::isfinite(mass)) {
        logError("%s: mass %g is not finite", fn, mass);
        return 0;
    }
    if (queryOnly) motion = CPHYS_STATIC;
    if (motion == CPHYS_DYNAMIC && isTriangleMesh(*shape)) {
        logError("%s: a dynamic body cannot use a triangle mesh (entity %u)", fn, entity);
        return 0;
    }
    float bodyMass = 0.0f;
    if (motion == CPHYS_DYNAMIC) {
        bodyMass = mass > 0.0f ? mass : kDensity * shape->volume;
        if (!(bodyMass > 0.0f) || !std::isfinite(bodyMass)) {
            logError("%s: the shape of entity %u has no volume to weigh; give a mass", fn, entity);
            return 0;
        }
        if (!within(bodyMass, kMinDynamicMass, kMaxDynamicMass)) {
            logError("%s: a dynamic body of %g kg (entity %u) is %s %g kg; give a %s mass", fn, double(bodyMass),
                     entity, bodyMass > kMaxDynamicMass ? "above" : "below",
                     double(bodyMass > kMaxDynamicMass ? kMaxDynamicMass : kMinDynamicMass),
                     bodyMass > kMaxDynamicMass ? "smaller" : "larger");
            return 0;
        }
    }
    World& w = ensureWorld();
    if (w.bodies.size() >= w.maxBodies) {
        logError("%s: the world holds its limit of %u bodies", fn, w.maxBodies);
        return 0;
    }
    auto body = std::make_unique<Body>();
    body->entity = entity;
    body->pickable = pickable;
    body->sensor = sensor;
    body->motion = motion;
    body->layer = queryOnly ? kLayerQuery : motion == CPHYS_STATIC ? kLayerStatic : kLayerMoving;
    body->shape = shape;
    const btVector3 inertia = bodyMass > 0.0f ? shapeInertia(*shape, bodyMass) : btVector3(0, 0, 0);
    btRigidBody::btRigidBodyConstructionInfo info(bodyMass, nullptr, shape->centred.get(), inertia);
    info.m_startWorldTransform = comTransform(position, rotation, *shape);
    info.m_friction = kDefaultFriction;
    info.m_restitution = 0.0f;
    info.m_linearDamping = bulletDamping(kLinearDamping, kFixedDt);
    info.m_angularDamping = bulletDamping(kAngularDamping, kFixedDt);
    body->rb = std::make_unique<btRigidBody>(info);
    btRigidBody& rb = *body->rb;
    int flags = rb.getCollisionFlags();
    // Bullet marks every massless body static; a kinematic one must not be, or the world leaves it
    // out of its moving bodies.
    if (motion == CPHYS_KINEMATIC) {
        flags = (flags & ~btCollisionObject::CF_STATIC_OBJECT) | btCollisionObject::CF_KINEMATIC_OBJECT;
    }
    if (sensor) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    rb.setCollisionFlags(flags);
    fitToShape(*body);
    rb.setUserPointer(body.get());
    rb.setUserIndex((pickable ? kFlagPickable : 0) | (sensor ? kFlagSensor : 0));
    rb.setUserIndex2(int(entity));

    Body* raw = body.get();
    const uint32_t handle = w.bodies.add(std::move(body));
    if (!handle) {
        logError("%s: the world holds its limit of %u bodies", fn, w.maxBodies);
        return 0;
    }
    raw->handle = handle;
    if (motion == CPHYS_KINEMATIC) ++w.kinematicCount;
    w.world.addRigidBody(&rb, layerGroup(raw->layer), layerMask(raw->layer));
    // Static and kinematic bodies start asleep; dynamic ones awake. Bullet wakes nothing for them, so
    // what sleeps where one is made wakes and is pushed out.
    if (motion != CPHYS_DYNAMIC) {
        rb.setActivationState(ISLAND_SLEEPING);
        // A level loaded before its dynamic bodies pays no query per piece.
        const int dynamic = w.world.getNonStaticRigidBodies().size() - int(w.kinematicCount);
        if (!sensor && !queryOnly && dynamic > 0) {
            btVector3 lo, hi;
            boundsOf(rb, lo, hi);
            wakeWithin(w, lo, hi);
        }
    }
    if (motion != CPHYS_STATIC) w.dispatcher.reserveFor(size_t(w.world.getNonStaticRigidBodies().size()));

    BodyRecord r;
    r.body = handle;
    r.scale = scale;
    r.interpolated = motion != CPHYS_STATIC;
    r.prevPosition = r.position = position;
    r.prevRotation = r.rotation = rotation;
    putBodyRecord(w, entity, r);
    return handle;
}

// The record of a body's entity when it names this body.
BodyRecord* recordOf(World& w, const Body& b) {
    auto it = w.records.find(b.entity);
    return it != w.records.end() && it->second.body == b.handle ? &it->second : nullptr;
}

// Takes the body out of the world and frees it; what rested on it or touched it wakes.
void removeBody(World& w, Body& b) {
    if (b.motion == CPHYS_KINEMATIC) --w.kinematicCount;
    btVector3 lo, hi;
    boundsOf(*b.rb, lo, hi);
    w.world.removeRigidBody(b.rb.get());
    w.bodies.remove(b.handle);  // frees b
    wakeWithin(w, lo, hi);
}

}  // namespace

uint32_t createBodyWithShape(uint32_t entity, const ShapeRef& shape, int motion, float mass,
                             bool sensor, bool queryOnly, bool pickable, const float* pose) {
    return createBody(entity, shape, motion, mass, sensor, queryOnly, pickable, pose);
}

}  // namespace phys

using namespace phys;

extern "C" {

uint32_t cphysBodyCreate(uint32_t entity, uint32_t shapeId, int motionType, float mass,
                         int isSensor, int queryOnly, int pickable, const float* pose) {
    if (entity == 0) {
        logError("cphysBodyCreate: entity 0");
        return 0;
    }
    const ShapeRef shape = findShape(shapeId);
    if (!shape) {
        logError("cphysBodyCreate: no shape %u", shapeId);
        return 0;
    }
    return guarded("cphysBodyCreate", 0u, [&] {
        return createBody(entity, shape, motionType, mass, isSensor != 0, queryOnly != 0,
                          pickable != 0, pose);
    });
}

void cphysBodySetShape(uint32_t body, uint32_t shapeId, int updateMassProperties) {
    Body* b = findBody(body);
    const ShapeRef shape = findShape(shapeId);
    if (!b || !shape) return;
    if (b->ragdoll) {
        logError("cphysBodySetShape: body %u is a part of ragdoll %u", body, b->ragdoll);
        return;
    }
    if (b->motion == CPHYS_DYNAMIC && isTriangleMesh(*shape)) {
        logError("cphysBodySetShape: a dynamic body cannot use a triangle mesh");
        return;
    }
    if (b->motion == CPHYS_DYNAMIC && updateMassProperties && !(shape->volume > 0.0f)) {
        logError("cphysBodySetShape: shape %u has no volume to weigh", shapeId);
        return;
    }
    if (b->motion == CPHYS_DYNAMIC && updateMassProperties &&
        !within(kDensity * shape->volume, kMinDynamicMass, kMaxDynamicMass)) {
        logError("cphysBodySetShape: shape %u weighs %g kg, outside %g to %g kg", shapeId,
                 double(kDensity * shape->volume), double(kMinDynamicMass), double(kMaxDynamicMass));
        return;
    }
    guardedVoid("cphysBodySetShape", [&] {
        World& w = *world();
        const btVector3 origin = bodyOrigin(*b);
        const btQuaternion q = bodyRotation(*b);
        btVector3 lo, hi;
        boundsOf(*b->rb, lo, hi);
        wakeWithin(w, lo, hi);
        b->shape = shape;
        b->rb->setCollisionShape(shape->centred.get());
        fitToShape(*b);
        if (b->motion == CPHYS_DYNAMIC) {
            setMass(*b, updateMassProperties ? kDensity * shape->volume : 1.0f / b->rb->getInvMass());
        }
        placeBody(w, *b, origin, q);
        w.world.getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(
            b->rb->getBroadphaseHandle(), &w.dispatcher);
    });
}

void cphysBodySetPickable(uint32_t body, int on) {
    if (Body* b = findBody(body)) {
        b->pickable = on != 0;
        b->rb->setUserIndex((b->pickable ? kFlagPickable : 0) | (b->sensor ? kFlagSensor : 0));
    }
}

void cphysBodySetFriction(uint32_t body, float friction) {
    Body* b = findBody(body);
    if (!b) return;
    // A negative friction reads as 0; what is not finite, or too large for the solver's products,
    // is refused.
    if (!within(friction, -kMaxFriction, kMaxFriction)) {
        logError("cphysBodySetFriction: friction %g is outside 0 to %g", friction, double(kMaxFriction));
        return;
    }
    if (friction < 0) logError("cphysBodySetFriction: friction %g is below 0, read as 0", friction);
    const float f = std::max(friction, 0.0f);
    if (f == b->rb->getFriction()) return;
    b->rb->setFriction(f);
    World& w = *world();
    // Contact points keep the friction they were made with, and a point kept from step to step is
    // never made again: the body's points take the new one.
    const btRigidBody* rb = b->rb.get();
    for (int i = 0; i < w.dispatcher.getNumManifolds(); ++i) {
        btPersistentManifold* m = w.dispatcher.getManifoldByIndexInternal(i);
        if (m->getBody0() != rb && m->getBody1() != rb) continue;
        const btScalar combined = gCalculateCombinedFrictionCallback(m->getBody0(), m->getBody1());
        for (int k = 0; k < m->getNumContacts(); ++k) m->getContactPoint(k).m_combinedFriction = combined;
    }
    // The body and what touches it slide differently now.
    btVector3 lo, hi;
    boundsOf(*b->rb, lo, hi);
    wakeWithin(w, lo, hi);
}

float cphysBodyGetFriction(uint32_t body) {
    const Body* b = findBody(body);
    return b ? b->rb->getFriction() : 0.0f;
}

void cphysBodySetLinearVelocity(uint32_t body, float x, float y, float z) {
    Body* b = findBody(body);
    if (!b) return;
    if (!sensibleSpeed("cphysBodySetLinearVelocity", "velocity", x, y, z)) return;
    btVector3 v(x, y, z);
    if (v.length2() > kMaxLinearVelocity * kMaxLinearVelocity) v *= kMaxLinearVelocity / v.length();
    if (b->motion == CPHYS_KINEMATIC) b->kinematicLinear = v;
    else if (b->motion == CPHYS_DYNAMIC) b->rb->setLinearVelocity(v);
    else return;
    if (!v.fuzzyZero()) b->rb->activate(true);
}

void cphysBodyGetLinearVelocity(uint32_t body, float* out) {
    const Body* b = findBody(body);
    btVector3 v(0, 0, 0);
    if (b) v = b->motion == CPHYS_KINEMATIC ? b->kinematicLinear : b->rb->getLinearVelocity();
    out[0] = v.x();
    out[1] = v.y();
    out[2] = v.z();
}

void cphysBodySetAngularVelocity(uint32_t body, float x, float y, float z) {
    Body* b = findBody(body);
    if (!b) return;
    if (!sensibleSpeed("cphysBodySetAngularVelocity", "velocity", x, y, z)) return;
    btVector3 v(x, y, z);
    if (v.length2() > kMaxAngularVelocity * kMaxAngularVelocity) v *= kMaxAngularVelocity / v.length();
    if (b->motion == CPHYS_KINEMATIC) b->kinematicAngular = v;
    else if (b->motion == CPHYS_DYNAMIC) b->rb->setAngularVelocity(v);
    else return;
    if (!v.fuzzyZero()) b->rb->activate(true);
}

void cphysBodyGetAngularVelocity(uint32_t body, float* out) {
    const Body* b = findBody(body);
    btVector3 v(0, 0, 0);
    if (b) v = b->motion == CPHYS_KINEMATIC ? b->kinematicAngular : b->rb->getAngularVelocity();
    out[0] = v.x();
    out[1] = v.y();
    out[2] = v.z();
}

void cphysBodyApplyImpulse(uint32_t body, float x, float y, float z) {
    Body* b = findBody(body);
    if (!b) return;
    if (!finite3(x, y, z)) {
        logError("cphysBodyApplyImpulse: impulse (%g, %g, %g) is not finite", x, y, z);
        return;
    }
    if (b->motion != CPHYS_DYNAMIC) return;
    if (!sensibleImpulse(*b, btVector3(x, y, z), b->rb->getCenterOfMassPosition())) {
        logError("cphysBodyApplyImpulse: impulse (%g, %g, %g) would change body %u's speed by more than %g m/s",
                 x, y, z, body, double(kMaxSpeedGiven));
        return;
    }
    b->rb->applyCentralImpulse(btVector3(x, y, z));
    b->rb->activate(true);
}

void cphysBodyApplyImpulseAt(uint32_t body, float ix, float iy, float iz, float px, float py,
                             float pz) {
    Body* b = findBody(body);
    if (!b) return;
    if (!finite3(ix, iy, iz) || !finite3(px, py, pz)) {
        logError("cphysBodyApplyImpulseAt: impulse (%g, %g, %g) at (%g, %g, %g) is not finite", ix,
                 iy, iz, px, py, pz);
        return;
    }
    if (!withinWorld(px, py, pz)) {
        logError("cphysBodyApplyImpulseAt: point (%g, %g, %g) is farther than %g m out", px, py, pz,
                 double(kMaxCoordinate));
        return;
    }
    if (b->motion != CPHYS_DYNAMIC) return;
    if (!sensibleImpulse(*b, btVector3(ix, iy, iz), btVector3(px, py, pz))) {
        logError("cphysBodyApplyImpulseAt: impulse (%g, %g, %g) at (%g, %g, %g) would change body %u's "
                 "speed or spin by more than %g", ix, iy, iz, px, py, pz, body, double(kMaxSpeedGiven));
        return;
    }
    b->rb->applyImpulse(btVector3(ix, iy, iz), btVector3(px, py, pz) - b->rb->getCenterOfMassPosition());
    b->rb->activate(true);
}

void cphysBodySetPosition(uint32_t body, float x, float y, float z) {
    Body* b = findBody(body);
    if (!b) return;
    if (!finite3(x, y, z)) {
        logError("cphysBodySetPosition: position (%g, %g, %g) is not finite", x, y, z);
        return;
    }
    if (!withinWorld(x, y, z)) {
        logError("cphysBodySetPosition: position (%g, %g, %g) is farther than %g m out", x, y, z,
                 double(kMaxCoordinate));
        return;
    }
    World& w = *world();
    const btVector3 p(x, y, z);
    placeBody(w, *b, p, bodyRotation(*b));
    if (BodyRecord* r = recordOf(w, *b)) {
        r->prevPosition = r->position = p;
        r->placed = true;
    }
}

void cphysBodySetRotation(uint32_t body, float x, float y, float z, float w4) {
    Body* b = findBody(body);
    if (!b) return;
    if (!finite3(x, y, z) || !std::isfinite(w4)) {
        logError("cphysBodySetRotation: rotation (%g, %g, %g, %g) is not finite", x, y, z, w4);
        return;
    }
    btQuaternion n;
    switch (unitRotation(x, y, z, w4, n)) {
        case Rotation::kHuge:
            logError("cphysBodySetRotation: rotation (%g, %g, %g, %g) is too large to normalise", x, y, z, w4);
            return;
        case Rotation::kTiny:
            return;
        case Rotation::kUnit:
            break;
    }
    World& w = *world();
    placeBody(w, *b, bodyOrigin(*b), n);
    if (BodyRecord* r = recordOf(w, *b)) {
        r->prevRotation = r->rotation = n;
        r->placed = true;
    }
}

void cphysBodyRemove(uint32_t body) {
    Body* b = findBody(body);
    if (!b) return;
    if (b->ragdoll) {
        logError("cphysBodyRemove: body %u is a part of ragdoll %u; destroy the ragdoll", body, b->ragdoll);
        return;
    }
    World& w = *world();
    auto it = w.records.find(b->entity);
    const bool ownsRecord = it != w.records.end() && it->second.body == body;
    removeBody(w, *b);
    if (ownsRecord) eraseBodyRecord(w, it);
}

void cphysBodyRemoveOf(uint32_t entity) {
    World* w = world();
    if (!w) return;
    auto it = w->records.find(entity);
    if (it == w->records.end()) return;
    Body* b = findBody(it->second.body);
    if (b && b->vehicle) return;  // a vehicle's chassis goes with its vehicle
    if (b) removeBody(*w, *b);
    eraseBodyRecord(*w, it);
}

int cphysBodyMotionOf(uint32_t entity) {
    World* w = world();
    if (!w) return -1;
    auto it = w->records.find(entity);
    if (it == w->records.end()) return -1;
    const Body* b = findBody(it->second.body);
    return b && b->layer != kLayerQuery ? b->motion : -1;
}

}  // extern "C"
