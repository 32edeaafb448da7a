// The fixed step and what runs around it: frame begin and end, the bodies' and characters'
// pulls, and the world's teardown. The step names every part the world moves (kinematic bodies,
// vehicles, ragdolls, characters); the parts know only the world below them.
#include <LinearMath/btTransformUtil.h>

#include <chrono>
#include <cmath>

#include "module.h"
#include "ragdoll.h"

namespace phys {

namespace {

double microsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

// Kinematic bodies move over the step as the dynamic ones do: from where they stand at its start,
// by their velocities, or to where a body placed again at every step was put. Their contacts are
// made there with the bodies they meet, the solver sees their velocities, and they reach their new
// pose once the world has integrated. Moved before the step instead, a lift's contacts were made
// where it would be at the step's end against a crate where it was at its start: the solver took
// the lift's step as a gap or an overlap as well as a velocity, and the crate floated v dt above
// the lift rising and sank v dt into it descending.
void startKinematicBodies(World& w) {
    w.kinematic.clear();
    if (w.kinematicCount == 0) return;
    w.bodies.forEach([&](uint32_t, std::unique_ptr<Body>& b) {
        if (b->motion == CPHYS_KINEMATIC &&
            (b->carries || !b->kinematicLinear.fuzzyZero() || !b->kinematicAngular.fuzzyZero())) {
            w.kinematic.emplace_back(b.get(), btTransform::getIdentity());
        }
    });
    for (auto& [b, to] : w.kinematic) {
        btRigidBody& rb = *b->rb;
        const btTransform from = b->carries ? b->carryFrom : rb.getWorldTransform();
        btTransformUtil::integrateTransform(rb.getWorldTransform(), b->kinematicLinear, b->kinematicAngular, kFixedDt, to);
        b->carries = false;
        btVector3 linear, angular;
        btTransformUtil::calculateVelocity(from, to, kFixedDt, linear, angular);
        // Bullet derives a kinematic body's velocities from its interpolation transform to its
        // transform when the step starts: the one a step before `from` at these velocities.
        const btQuaternion turn = to.getRotation() * from.getRotation().inverse();
        const btTransform before(turn.inverse() * from.getRotation(), from.getOrigin() * 2 - to.getOrigin());
        rb.setWorldTransform(from);
        rb.setInterpolationWorldTransform(before);
        rb.setLinearVelocity(linear);  // for the vehicles, which step before the world
        rb.setAngularVelocity(angular);
        rb.activate(true);
        w.world.updateSingleAabb(&rb);
        // A parked car rests on its wheels' rays, which no contact of the body meets.
        btVector3 lo, hi, toLo, toHi;
        boundsOf(rb, lo, hi);
        rb.getCollisionShape()->getAabb(to, toLo, toHi);
        lo.setMin(toLo);
        hi.setMax(toHi);
        markChanged(w, lo, hi);
    }
}

void endKinematicBodies(World& w) {
    for (auto& [b, to] : w.kinematic) {
        b->rb->setWorldTransform(to);
        b->rb->setInterpolationWorldTransform(to);
        w.world.updateSingleAabb(b->rb.get());
    }
}

void livePull() {
    Module& m = module();
    World& w = *m.world;
    btAlignedObjectArray<btRigidBody*>& moving = w.world.getNonStaticRigidBodies();
    for (int i = 0; i < moving.size(); ++i) {
        const btRigidBody* rb = moving[i];
        const Body* b = static_cast<const Body*>(rb->getUserPointer());
        if (!b || !rb->isActive() || b->motion == CPHYS_STATIC || b->ragdoll) continue;
        btVector3 scale(1, 1, 1);
        auto it = w.records.find(b->entity);
        if (it != w.records.end()) scale = it->second.scale;
        m.pull.push(b->entity, bodyOrigin(*b), bodyRotation(*b), scale);
    }
}

}  // namespace

void destroyWorld() {
    Module& m = module();
    if (!m.world) return;
    destroyAllCharacters();
    destroyAllRagdolls();
    destroyAllVehicles();
    m.world.reset();
    m.contacts.clear();
    m.touching.clear();
    m.events.clear();
    m.pull.clear();
    m.alpha = 0.0f;
    m.stepped = false;
}

}  // namespace phys

using namespace phys;

extern "C" {

void cphysShutdown(void) {
    destroyWorld();
    module().shapes.clear();
}

void cphysConfigure(int maxBodies, float gx, float gy, float gz) {
    if (maxBodies < 0 || maxBodies > CPHYS_MAX_BODIES_LIMIT) {
        logError("cphysConfigure: body limit %d is outside 1..%d", maxBodies, CPHYS_MAX_BODIES_LIMIT);
        return;
    }
    if (!finite3(gx, gy, gz) || length3(gx, gy, gz) > kMaxGravity) {
        if (finite3(gx, gy, gz)) {
            logError("cphysConfigure: gravity (%g, %g, %g) is stronger than %g m/s²", gx, gy, gz, double(kMaxGravity));
        } else {
            logError("cphysConfigure: gravity (%g, %g, %g) is not finite", gx, gy, gz);
        }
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
    if (!m.world || m.world->world.getGravity() == m.gravity) return;
    // Bullet hands the new gravity only to awake bodies, and wakes none: every dynamic body
    // wakes first, so none sleeps on in the old one.
    wakeAllDynamic(*m.world);
    m.world->world.setGravity(m.gravity);
}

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
        startKinematicBodies(w);
        stepVehicles(kFixedDt);
        driveRagdolls(kFixedDt);
        w.world.stepSimulation(kFixedDt, 0);
        endKinematicBodies(w);
        ++w.steps;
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
        for (BodyRecord* record : w.interpolated) {
            BodyRecord& r = *record;
            const btVector3 d = r.position - r.prevPosition;
            const double dist2 = double(d.x()) * d.x() + double(d.y()) * d.y() + double(d.z()) * d.z();
            // A body placed since the last pull shows there even when no step moved it, and so
            // does one last shown part way through a step after which it stopped (a body that
            // lands dead in one step was left showing where it was a step before).
            const bool moved = dist2 >= 1e-8 || float(r.prevRotation.dot(r.rotation)) <= 0.999999f;
            if (!moved && !r.placed && !r.between) continue;
            r.placed = false;
            r.between = moved;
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

}  // extern "C"
