// One fixed step of the wheeled vehicles, run before the world integrates: the steering
// simulation, brakes, gearbox and aerodynamics from the driver inputs, then per wheel a cylinder
// sweep along the suspension, and the suspension, brake and tyre impulses solved together with the
// engine and differentials. Impulses are solved against the velocity the chassis will have after
// this step's gravity, so a braked car stands still on a slope instead of creeping.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <LinearMath/btTransformUtil.h>

#include "contacts.h"
#include "module.h"
#include "soft_step.h"
#include "vehicle.h"

namespace phys {

namespace {

constexpr float kRadToDeg = 57.29577951308232f;
constexpr float kRpmToRad = 0.10471975511965977f;  // rad/s per RPM
constexpr int kIterations = 6;
constexpr float kStopBaumgarte = 0.2f;       // share of a bump-stop overlap corrected per step
constexpr float kWheelDamping = 0.2f;        // wheel angular damping, 1/s
constexpr float kMinSlipSpeed = 0.01f;       // slip ratios divide by at least this speed, m/s
constexpr float kCosMaxContactSlope = 0.17364818f;  // surfaces steeper than 80 degrees carry nothing
constexpr float kCosSameSurface = 0.9990482f;        // normals within 2.5 degrees: one surface
constexpr float kPi = 3.14159265358979f;
// The share of a step's change of speed by a steady force that a body moves at over the step under
// the soft-step solver: the substeps add it a share at a time, each before its move.
constexpr float kEndShare = float(SoftStep::kSubsteps + 1) / float(2 * SoftStep::kSubsteps);

float signOf(float x) { return x >= 0 ? 1.0f : -1.0f; }

// Static and moving bodies that are not sensors nor the chassis; ragdoll parts and query-only
// bodies are not driven on.
bool wheelMeets(const btBroadphaseProxy* proxy, const btCollisionObject* chassis) {
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return o != chassis && (proxy->m_collisionFilterGroup & layerMask(kLayerMoving)) &&
           !(o->getUserIndex() & kFlagSensor);
}

// Bullet hands a cast a hit only when it is nearer than the nearest so far, and stops at a hit at
// the cast's start: of hits at one distance (a wheel starting inside two crates, a ray meeting the
// edge two boxes share) the first the broadphase tree yields would win, and that tree holds every
// body in the world. The casts keep their nearest hit themselves and take ties by the surface
// facing the cast most (a crate's top before its side), then by the body that entered the world
// first; the fraction they give Bullet lies just past their nearest, so ties keep coming.
struct NearestHit {
    float fraction = 1;
    const btCollisionObject* object = nullptr;
    btVector3 normal{0, 0, 0}, point{0, 0, 0};

    /// Takes the hit when it is nearer, or as near and first by the tie's order; answers the
    /// fraction below which the caster reports further hits.
    float offer(float f, const btCollisionObject* o, const btVector3& n, const btVector3& p, const btVector3& dir) {
        if (!object || f < fraction || (f == fraction && before(o, n, dir))) {
            fraction = f;
            object = o;
            normal = n;
            point = p;
        }
        return std::nextafter(fraction, 2.0f);
    }

private:
    static int entered(const btCollisionObject* o) {
        const btBroadphaseProxy* proxy = o->getBroadphaseHandle();
        return proxy ? proxy->m_uniqueId : -1;
    }
    bool before(const btCollisionObject* o, const btVector3& n, const btVector3& dir) const {
        const btScalar facing = -n.dot(dir), current = -normal.dot(dir);
        return facing != current ? facing > current : entered(o) < entered(object);
    }
};

// The cylinder sweep meets convex bodies only: against triangle meshes and height fields Bullet
// casts it triangle by triangle at many times the cost of the whole vehicle step, so there the
// wheel's profile is traced by rays instead.
struct WheelSweep : btCollisionWorld::ClosestConvexResultCallback {
    WheelSweep(const btVector3& from, const btVector3& to, const btCollisionObject* chassis)
        : ClosestConvexResultCallback(from, to), mDir(to - from), mChassis(chassis) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        return wheelMeets(proxy, mChassis) &&
               !static_cast<const btCollisionObject*>(proxy->m_clientObject)->getCollisionShape()->isConcave();
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
        const btVector3 n = normalInWorldSpace
                                ? r.m_hitNormalLocal
                                : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        if (n.dot(mDir) > -1e-6f) return m_closestHitFraction;  // a surface the wheel moves away from
        m_closestHitFraction = nearest.offer(r.m_hitFraction, r.m_hitCollisionObject, n, r.m_hitPointLocal, mDir);
        return m_closestHitFraction;
    }
    btVector3 mDir;
    const btCollisionObject* mChassis;
    NearestHit nearest;
};

struct WheelRay : btCollisionWorld::ClosestRayResultCallback {
    WheelRay(const btVector3& from, const btVector3& to, const btCollisionObject* chassis)
        : ClosestRayResultCallback(from, to), mChassis(chassis) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override { return wheelMeets(proxy, mChassis); }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        const btVector3 n = normalInWorldSpace
                                ? r.m_hitNormalLocal
                                : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        btVector3 p;
        p.setInterpolate3(m_rayFromWorld, m_rayToWorld, r.m_hitFraction);
        m_closestHitFraction = nearest.offer(r.m_hitFraction, r.m_collisionObject, n, p, m_rayToWorld - m_rayFromWorld);
        return m_closestHitFraction;
    }
    const btCollisionObject* mChassis;
    NearestHit nearest;
};

// The chassis velocity the solver works on: predicted to the end of this step's integration.
struct Chassis {
    btVector3 com{0, 0, 0};
    btVector3 v{0, 0, 0}, w{0, 0, 0};
    btMatrix3x3 invI;
    float invMass = 0;

    btVector3 velocityAt(const btVector3& p) const { return v + w.cross(p - com); }
    float inverseMassAlong(const btVector3& p, const btVector3& axis) const {
        const btVector3 rn = (p - com).cross(axis);
        return invMass + rn.dot(invI * rn);
    }
    void applyImpulse(const btVector3& p, const btVector3& impulse) {
        v += impulse * invMass;
        w += invI * (p - com).cross(impulse);
    }
};

// Which moving bodies rest on what, from the world's contact manifolds: gathered once a step, when
// a wheel first stands on a dynamic body.
class Supports {
public:
    /// Whether `body` rests on static or kinematic ground that pushes it along `up`, directly or
    /// through up to three other moving bodies; `along` is then the direction the body is pushed
    /// in where it rests: the fixed ground's push where it touches it, else its supports' push
    /// nearest `up` (the same whatever order the world's manifolds come in), and `friction` that
    /// contact's friction.
    bool supported(const btCollisionObject* body, const btVector3& up, btVector3& along) {
        float friction = 0;
        return supported(body, up, along, friction);
    }
    bool supported(const btCollisionObject* body, const btVector3& up, btVector3& along, float& friction) {
        if (!mGathered) gather();
        std::vector<const btCollisionObject*> layer{body}, next, seen{body};
        bool pushed = false, ground = false;
        for (int depth = 0; depth < kDepth && !layer.empty(); ++depth) {
            next.clear();
            for (const btCollisionObject* o : layer) {
                auto it = mTouches.find(o);
                if (it == mTouches.end()) continue;
                for (const Touch& t : it->second) {
                    if (t.push.dot(up) < kCosSupport) continue;
                    const bool fixed = t.other->isStaticOrKinematicObject();
                    if (depth == 0 && (!pushed || (fixed && !ground) || (fixed == ground && nearer(t.push, along, up)))) along = t.push, friction = t.friction, pushed = true;
                    ground = ground || fixed;
                    if (ground && depth > 0) return true;
                    if (ground || std::find(seen.begin(), seen.end(), t.other) != seen.end()) continue;
                    seen.push_back(t.other);
                    next.push_back(t.other);
                }
            }
            if (ground) return true;  // every direct support seen
            layer.swap(next);
        }
        return false;
    }
    /// Whether the points where `body` is pushed along `along` (within kCosSupport of it) and
    /// touches (within kFootingGap) hold a push through its centre of mass without tipping it: their
    /// footprint across `along` holds the centre's.
    bool stands(const btCollisionObject* body, const btVector3& along) {
        if (!mGathered) gather();
        auto it = mTouches.find(body);
        if (it == mTouches.end()) return false;
        btVector3 u, v;
        btPlaneSpace1(along, u, v);
        const btRigidBody* rb = btRigidBody::upcast(body);
        const btVector3 com = rb ? rb->getCenterOfMassPosition() : body->getWorldTransform().getOrigin();
        std::vector<std::pair<btScalar, btScalar>> at;
        for (const Touch& t : it->second) {
            if (t.push.dot(along) < kCosSupport) continue;
            for (int k = 0; k < t.count; ++k) {
                if (t.gaps[k] <= kFootingGap) at.emplace_back((t.points[k] - com).dot(u), (t.points[k] - com).dot(v));
            }
        }
        // The centre (the origin) inside their hull, clear of each of its sides by kFooting.
        bool sides = false;
        for (size_t i = 0; i < at.size(); ++i) {
            for (size_t j = 0; j < at.size(); ++j) {
                const btScalar ex = at[j].first - at[i].first, ey = at[j].second - at[i].second;
                const btScalar len = std::sqrt(ex * ex + ey * ey);
                if (!(len > kFooting)) continue;
                // Distance to the left of i -> j; a side of the hull has every point on its left.
                const auto left = [&](btScalar x, btScalar y) { return (ex * (y - at[i].second) - ey * (x - at[i].first)) / len; };
                bool side = true;
                for (const auto& q : at) side = side && left(q.first, q.second) > -1e-4f;
                if (!side) continue;
                if (left(0, 0) < kFooting) return false;
                sides = true;
            }
        }
        return sides;
    }

private:
    static constexpr int kDepth = 4;
    static constexpr btScalar kFooting = 0.01f;  // m: the centre clear of its footprint's sides
    // m: a point farther apart is no footing. A crate rocking on an edge, its other side 17-19 mm
    // up, stood on all four points: pressed through its centre, it turned about its edge and left
    // at 4.3 m/s. A gap this wide closes within a step at 0.12 m/s.
    static constexpr float kFootingGap = 0.002f;
    static constexpr float kBearingGap = 0.02f;  // m: a contact point with a wider gap bears nothing
    static constexpr float kCosSupport = 0.5f;  // a support pushes within 60 degrees of up
    struct Touch {
        const btCollisionObject* other;
        btVector3 push;  // the direction `other` pushes the body in
        btVector3 points[4];  // where it bears on the body (its first four points)
        float gaps[4];        // and how far apart the bodies are there
        int count;
        float friction;  // the contact's combined friction
    };
    void gather() {
        mGathered = true;
        btDispatcher& d = *world()->world.getDispatcher();
        for (int i = 0; i < d.getNumManifolds(); ++i) {
            const btPersistentManifold* m = d.getManifoldByIndexInternal(i);
            const btCollisionObject* a = m->getBody0();
            const btCollisionObject* b = m->getBody1();
            if (!a->hasContactResponse() || !b->hasContactResponse()) continue;
            Touch onA{b, {}, {}, {}, 0, 0}, onB{a, {}, {}, {}, 0, 0};
            for (int k = 0; k < m->getNumContacts(); ++k) {
                const btManifoldPoint& cp = m->getContactPoint(k);
                if (cp.getDistance() > kBearingGap) continue;
                // The normal points from b towards a.
                if (onA.count == 0) {
                    onA.push = cp.m_normalWorldOnB, onB.push = -cp.m_normalWorldOnB;
                    onA.friction = onB.friction = float(cp.m_combinedFriction);
                }
                if (onA.count < 4) {
                    onA.gaps[onA.count] = onB.gaps[onB.count] = cp.getDistance();
                    onA.points[onA.count++] = cp.getPositionWorldOnA();
                    onB.points[onB.count++] = cp.getPositionWorldOnB();
                }
            }
            if (onA.count == 0) continue;
            mTouches[a].push_back(onA);
            mTouches[b].push_back(onB);
        }
    }
    // Whether push p lies nearer `up` than q; of two as near, the first by their components.
    static bool nearer(const btVector3& p, const btVector3& q, const btVector3& up) {
        const btScalar a = p.dot(up), b = q.dot(up);
        if (a != b) return a > b;
        for (int k = 0; k < 3; ++k) {
            if (p[k] != q[k]) return p[k] < q[k];
        }
        return false;
    }
    bool mGathered = false;
    std::unordered_map<const btCollisionObject*, std::vector<Touch>> mTouches;
};

// Under the soft-step solver the world moves a step in substeps, each adding a share of the
// forces on a body. The vehicles' impulses are handed to it the same way: each body's change of
// velocity over the vehicles' step goes back as a force and torque over the world's step, so it
// ends the step at the velocity the wheels solved for and moves as it would under a steady force.
// Handed over at once, the change moved the body from the first substep while the step's gravity
// came a substep at a time, (6/16) g dt^2 a step against the velocity it kept: a car held by its
// brakes on a 10 degree ramp crept down it at 1 cm/s, and one at rest kept 6 cm/s into its springs
// and stood 7 mm high on them. The bump stops' part alone reaches the chassis at once, as the
// world's own contacts take an approach in the substep that closes them: spread, the stops caught
// a car dropped flat from 3 m 47 mm past them.
class Spread {
public:
    explicit Spread(bool active) : mActive(active) {}
    bool active() const { return mActive; }
    /// Notes a body's velocities before the vehicles change them (once a step).
    void note(btRigidBody& rb) {
        if (!mActive || !(rb.getInvMass() > 0)) return;
        for (const Before& b : mBodies) {
            if (b.rb == &rb) return;
        }
        mBodies.push_back({&rb, rb.getLinearVelocity(), rb.getAngularVelocity()});
    }
    /// Takes a part of a noted body's change as reaching it at once.
    void atOnce(const btRigidBody& rb, const btVector3& dv, const btVector3& dw) {
        for (Before& b : mBodies) {
            if (b.rb != &rb) continue;
            b.nowV += dv;
            b.nowW += dw;
        }
    }
    /// Gives each awake body noted its velocities back and their change as a force and torque.
    void handOver(float dt) {
        for (const Before& b : mBodies) {
            btRigidBody& rb = *b.rb;
            if (!rb.isActive() || !(dt > 0)) continue;
            const btVector3 dv = rb.getLinearVelocity() - b.v - b.nowV, dw = rb.getAngularVelocity() - b.w - b.nowW;
            rb.setLinearVelocity(b.v + b.nowV);
            rb.setAngularVelocity(b.w + b.nowW);
            rb.applyCentralForce(dv / (rb.getInvMass() * dt));
            // The torque whose turn over the step is dw: the inertia (inverse of the body's inverse
            // inertia, nothing about an axis it cannot turn about) times dw.
            const btMatrix3x3& basis = rb.getWorldTransform().getBasis();
            const btVector3 inverse = rb.getInvInertiaDiagLocal();
            btVector3 local = dw * basis;
            for (int k = 0; k < 3; ++k) local[k] = inverse[k] > 0 ? local[k] / inverse[k] : 0;
            rb.applyTorque(basis * local / dt);
        }
    }

private:
    struct Before {
        btRigidBody* rb;
        btVector3 v, w;
        btVector3 nowV{0, 0, 0}, nowW{0, 0, 0};  // the part that reaches it at once
    };
    bool mActive;
    std::vector<Before> mBodies;
};

// A dynamic body under a wheel takes the opposite impulses. One that the wheel presses into the
// ground it rests on (the wheel's normal within 60 degrees of its support's push) is solved as
// part of that ground: its contacts with the ground live in the world's step, not here, so taken as
// a free body it would give way under the wheel and the suspension would sink to its stops. It
// gets the part of the suspension's push along its support's push as a force, which the world's
// step meets with its own contacts; the part across it the support's friction takes, as it takes
// the bump stop's push, which takes a car's whole approach speed in a step (handed on, it pressed a
// 10 kg box into the ground so hard that the world's contacts shot it out sideways). Taken as a free
// body where the wheel met it more than 25 degrees from its support's push, as a wheel climbing a
// board's edge does (about 45 degrees), a 10 kg board gave way under the climbing wheel in the
// wheel's solve while the world's friction held it, and the suspension sank 30-60 mm deeper than on
// a static board. Along the ground (the tyre's rows) it is a free body that turns only about its
// support's push (the world's solver cannot take a light board's whole tilting torque in one step
// and the board would jump): solved as ground there too, a tyre holding a car handed a 10 kg box
// or board the impulse that stops a car, which the support's friction did not hold, and fired it
// at up to 500 m/s. A body the wheel pushes sideways (its normal more than 60 degrees from any
// support's push, as a box's side) is a free body. Under the soft-step solver so is one whose
// support's points do not hold its centre (a crate tumbling on an edge or a corner): handed a
// wheel's push through its centre, the world's contacts turned it about its edge, 10 kg crates
// left at 5-17 m/s from under wheels at 1-6 m/s.
// Under the soft-step solver a supported body carries into its support the load the wheel's spring
// puts on it at its compression, no more: what the damper and the stop take beyond it stops an
// approach within the step, and goes to what holds the body as it would through a rigid one. The
// world's contacts meet a force only with the points its step found, and a crate at rest may stand
// on three of its corners (the fourth 0.02 mm up): a car at 10 m/s meeting a 10 kg crate's edge
// handed it 17 kN through its centre (175 g), which turned it about the diagonal of those three at
// 8 rad/s and drove a corner 63 mm into the ground. Its tyre then pushes it across no
// harder than its support's friction holds it under that load and its weight: where its contacts
// carry less than the wheel's whole load, a tyre pushing as hard as the load allows threw 10 kg
// crates at twice the bound of what struck them.
struct Ground {
    btRigidBody* rb = nullptr;  // null for static and kinematic ground
    bool supported = false;
    btVector3 along{0, 1, 0};  // where supported: the direction its support pushes it in
    float invDt = 0;
    // Under the soft-step solver, where supported: the suspension's push along `along` gathered
    // over the solve and handed after it (carry), and the most a tyre pushes it across in the step.
    bool gathers = false;
    float gathered = 0;
    float grip = 3.0e38f;
    bool moves() const { return rb && !supported; }
    /// Its inverse mass at p along the suspension's axis.
    float inverseMassAlong(const btVector3& p, const btVector3& axis) const {
        if (!moves()) return 0;
        const btVector3 rn = (p - rb->getCenterOfMassPosition()).cross(axis);
        return rb->getInvMass() + rn.dot(rb->getInvInertiaTensorWorld() * rn);
    }
    /// Its inverse mass at p along the ground (a tyre's axis).
    float inverseMassAcross(const btVector3& p, const btVector3& axis) const {
        if (!supported) return inverseMassAlong(p, axis);
        const btScalar turn = (p - rb->getCenterOfMassPosition()).cross(axis).dot(along);
        return rb->getInvMass() + turn * turn * along.dot(rb->getInvInertiaTensorWorld() * along);
    }
    /// A suspension impulse: a supported body takes the part along its support's push, as a force
    /// (gathered, where it gathers).
    void press(const btVector3& p, const btVector3& impulse) {
        if (!rb) return;
        if (supported && gathers) {
            gathered += float(along.dot(impulse));
        } else if (supported) {
            pushDown(p, float(along.dot(impulse)));
        } else {
            rb->applyImpulse(impulse, p - rb->getCenterOfMassPosition());
        }
    }
    /// Hands a gathering body what the suspension pressed it with, up to `load` (an impulse along
    /// the wheel's normal n).
    void carry(const btVector3& p, const btVector3& n, float load) {
        if (!rb || !supported || !gathers) return;
        const float most = -load * float(n.dot(along));
        if (gathered < 0) pushDown(p, std::max(gathered, most));
        gathered = 0;
    }
    /// A tyre impulse.
    void applyImpulse(const btVector3& p, const btVector3& impulse) const {
        if (!rb) return;
        if (supported) {
            rb->applyCentralImpulse(impulse);
            rb->applyTorqueImpulse(along * along.dot((p - rb->getCenterOfMassPosition()).cross(impulse)));
        } else {
            rb->applyImpulse(impulse, p - rb->getCenterOfMassPosition());
        }
    }

private:
    // An impulse j along `along` as a force over the step through the centre, turning the body only
    // about `along`.
    void pushDown(const btVector3& p, float j) const {
        const btVector3 pressed = along * j * invDt;
        rb->applyCentralForce(pressed);
        rb->applyTorque(along * along.dot((p - rb->getCenterOfMassPosition()).cross(pressed)));
    }
};

// The velocity that keeps a wheel on the point p of a kinematic body over the step: where that point
// is at the step's end, from here. A turning platform's point moves along a chord, not along its
// tangent: held to the tangent's velocity, a car parked 2 m off a platform's axis turning at
// 0.5 rad/s crept outwards at 4 mm/s.
btVector3 carriedVelocity(const btCollisionObject* o, const btVector3& p, float dt) {
    const auto* body = btRigidBody::upcast(o);
    if (!body || !body->isKinematicObject() || !(dt > 0)) return pointVelocity(o, p);
    const btTransform& now = body->getWorldTransform();
    btTransform end;
    btTransformUtil::integrateTransform(now, body->getLinearVelocity(), body->getAngularVelocity(), dt, end);
    return (end * now.invXform(p) - p) / dt;
}

// Per-wheel solver data of one step.
struct WheelRow {
    Ground ground;
    const btCollisionObject* object = nullptr;
    btVector3 groundVelocity{0, 0, 0};  // kinematic ground: fixed for the step
    float kNormal = 0, kForward = 0, kSide = 0;  // inverse effective masses (chassis + ground)
    float softMass = 0, gamma = 0, springBias = 0;
    float upright = 1;  // n . up: the contact's travel along its normal per travel of the suspension
    float springLoad = 0;  // a supported body's (Ground::carry): the spring's push over the step
    float stopBias = 0;
    float surfaceFriction = 1;
    float brakeLimit = 0, brakeImpulse = 0;
    float holdLong = 0;  // friction of a tyre that does not slip: the longitudinal curve's peak
    // The edge met within the step (sweepAhead), its spring and damper only.
    Ground aheadGround;
    float aheadSoftMass = 0, aheadGamma = 0, aheadImpulse = 0;
};

// ---- driver side: steering, brakes, gearbox, aerodynamics ----

void alignTorque(Vehicle& v, float dt, bool active) {
    float a = 0;
    if (active && dt > 0) {
        for (const VehicleWheel& w : v.wheels) {
            if (!w.contact || !(w.maxSteerAngle > 0)) continue;
            const float f = std::fabs(w.lateralImpulse) / dt * (w.lateralVelocity >= 0 ? 1.0f : -1.0f);
            const float slip = w.lateralSlipDeg / kRadToDeg;
            const float t = std::clamp(slip / w.peakSlipAngle - 0.5f, 0.0f, 1.0f);
            const float s = w.longitudinalVelocity < 0 ? -1.0f : 1.0f;
            a += f * (v.mechanicalTrail + s * v.pneumaticTrail * (1 - t * (1 - v.trailPastPeak)));
        }
    }
    v.aligningTorque = a;
    v.stepDt = dt;
}

void simulateSteering(Vehicle& v, float dt, float forwardSpeed) {
    if (!(v.steerSim && dt > 0 && v.maxSteerAngle > 0)) {
        v.steerAngle = v.steering * v.maxSteerAngle;
        v.steerRate = 0;
        v.rightInput = v.steering;
        return;
    }
    const float theta = v.steerAngle, omega = v.steerRate, s = v.steering;
    const float extra = signOf(s) * (v.steerStiffness > 0 ? v.maxSteerTorque / v.steerStiffness : 0.0f) *
                        std::clamp((std::fabs(s) - 0.9f) / 0.1f, 0.0f, 1.0f);
    const float target = s * v.maxSteerAngle + extra;
    const float limit = v.steerTorqueScale * v.maxSteerTorque;
    float torque = std::clamp(v.steerStiffness * (target - theta), -limit, limit);
    if (v.maxSteerRate > 0 && torque * omega > 0) {
        torque *= std::clamp((v.maxSteerRate - std::fabs(omega)) / (0.2f * v.maxSteerRate), 0.0f, 1.0f);
    }
    if (v.torqueSlewTime > 0) {
        const float step = v.maxSteerTorque / v.torqueSlewTime * dt;
        torque = v.steerTorque + std::clamp(torque - v.steerTorque, -step, step);
    }
    v.steerTorque = torque;
    float stopTorque = 0, stopDamping = 0;
    if (v.endStopZone > 0) {
        const float e = std::min(1.0f, (v.endStopZone - v.maxSteerAngle + std::fabs(theta)) / v.endStopZone);
        if (e > 0) {
            stopTorque = v.endStopStiffness * e * e * (theta < 0 ? 1.0f : -1.0f);
            stopDamping = e * v.endStopDamping;
        }
    }
    const float net = v.aligningTorque * (1 - v.feedbackReduction) + torque + stopTorque -
                      (stopDamping + v.steerDamping) * omega;
    const float friction = v.steerLowSpeedFriction * std::max(0.0f, 1 - std::fabs(forwardSpeed) / 1.5f) +
                           v.steerFriction;
    float w = omega + net / v.steerInertia * dt;
    if (friction > 0) {
        const float d = friction / v.steerInertia * dt;
        w = d >= std::fabs(w) ? 0.0f : w - d * signOf(w);
    }
    float th = theta + w * dt;
    if (th > v.maxSteerAngle) {
        th = v.maxSteerAngle;
        if (w > 0) w = 0;
    } else if (th < -v.maxSteerAngle) {
        th = -v.maxSteerAngle;
        if (w < 0) w = 0;
    }
    v.steerAngle = th;
    v.steerRate = w;
    v.rightInput = th / v.maxSteerAngle;
}

// Drive share of each wheel from the differentials at the current wheel speeds (limited slip moves
// drive from a wheel spinning too fast to its partner).
void driveShares(const Vehicle& v, std::vector<float>& share) {
    share.assign(v.wheels.size(), 0.0f);
    const int n = int(v.wheels.size());
    for (const DifferentialSettings& d : v.differentials) {
        const bool hasLeft = d.left >= 0 && d.left < n, hasRight = d.right >= 0 && d.right < n;
        float left = 1 - d.leftRightSplit, right = d.leftRightSplit;
        if (hasLeft && hasRight && v.limitedSlipRatio < 3.0e38f) {
            const float wl = std::fabs(v.wheels[d.left].angularVelocity);
            const float wr = std::fabs(v.wheels[d.right].angularVelocity);
            const float ratio = std::max(wl, wr) / std::max(std::min(wl, wr), 1.0f);
            const float excess = ratio / v.limitedSlipRatio - 1;
            if (excess > 0) {
                const float keep = std::max(0.0f, 1 - excess);
                if (wl > wr) {
                    right += left * (1 - keep);
                    left *= keep;
                } else {
                    left += right * (1 - keep);
                    right *= keep;
                }
            }
        }
        if (hasLeft) share[d.left] += d.engineTorqueRatio * left;
        if (hasRight) share[d.right] += d.engineTorqueRatio * right;
    }
}

float clutchSpeed(const Vehicle& v, const std::vector<float>& gearOf) {
    float speed = 0;
    for (size_t i = 0; i < v.wheels.size(); ++i) speed += gearOf[i] * v.wheels[i].angularVelocity;
    return speed;
}

// Gear and clutch from the inputs: the one forward ratio is the driver's, never shifted here.
void setGearbox(Vehicle& v, const std::vector<float>& share) {
    if (v.gearRatio == 0) {
        v.gear = 0;
        v.clutchFriction = 0;
        return;
    }
    float c = std::clamp(v.clutch, 0.0f, 1.0f);
    if (c > 0 && v.maxClutchTorque > 0) {
        std::vector<float> gearOf(share.size());
        for (size_t i = 0; i < share.size(); ++i) gearOf[i] = share[i] * kDifferentialRatio * v.gearRatio;
        const float tau = std::fabs(v.engineRpm * kRpmToRad - clutchSpeed(v, gearOf)) * v.clutchStrength;
        if (tau > v.maxClutchTorque) c *= v.maxClutchTorque / tau;
    }
    v.gear = 1;
    v.clutchFriction = c;
}

// The engine and the clutch joining it to the driven wheels. The clutch is a damper between the
// engine's speed and the wheels' speed at the clutch, solved with the tyres so the engine's inertia
// stands behind the wheels. The engine never runs below idle to drive the wheels: with the
// throttle closed a car in gear does not creep, and wheels turning faster than the engine are
// braked by it.
struct Drivetrain {
    bool engaged = false;
    float we = 0, inertia = 1, minW = 0, maxW = 0;
    std::vector<float> gear;  // per wheel: clutch speed per wheel speed
    float softMass = 0, gamma = 0, impulse = 0, maxImpulse = 0;

    void solve(Vehicle& v) {
        if (!engaged) return;
        float wc = 0;
        for (size_t i = 0; i < gear.size(); ++i) wc += gear[i] * v.wheels[i].angularVelocity;
        const float jv = (we - impulse / inertia) - wc;
        const float total = std::min(impulse + softMass * (jv - gamma * impulse), maxImpulse);
        const float delta = total - impulse;
        impulse = total;
        for (size_t i = 0; i < gear.size(); ++i) {
            v.wheels[i].angularVelocity += delta * gear[i] / v.wheels[i].inertia;
        }
    }
    void finish(Vehicle& v) {
        const float w = engaged ? we - impulse / inertia : we;
        v.engineRpm = std::clamp(w, minW, std::max(maxW, minW)) / kRpmToRad;
    }
};

Drivetrain startEngine(const Vehicle& v, const std::vector<float>& share, float dt) {
    Drivetrain d;
    d.minW = v.engineMinRpm * kRpmToRad;
    d.maxW = v.engineMaxRpm * kRpmToRad;
    d.inertia = std::max(v.engineInertia, 1e-4f);
    float we = std::max(v.engineRpm * kRpmToRad, d.minW);
    const float normalised = v.engineMaxRpm > 0 ? v.engineRpm / v.engineMaxRpm : 0.0f;
    // At the rev limit the engine gives no torque.
    const float available = we >= d.maxW ? 0.0f : v.engineMaxTorque * curveValue(v.engineCurve, normalised);
    we += v.throttle * available / d.inertia * dt;
    we *= std::max(0.0f, 1 - v.engineDamping * dt);
    d.we = std::max(we, d.minW);
    if (v.gear == 0 || !(v.clutchFriction > 0)) return d;
    float k = 1 / d.inertia;
    d.gear.resize(v.wheels.size());
    for (size_t i = 0; i < v.wheels.size(); ++i) {
        d.gear[i] = share[i] * kDifferentialRatio * v.gearRatio;
        k += d.gear[i] * d.gear[i] / v.wheels[i].inertia;
    }
    const float c = v.clutchStrength * v.clutchFriction * dt;
    if (k == 1 / d.inertia || !(c > 0)) return d;
    d.engaged = true;
    d.gamma = 1 / c;
    d.softMass = 1 / (k + d.gamma);
    d.maxImpulse = (d.we - d.minW) * d.inertia;
    return d;
}

void applyAerodynamics(Vehicle& v, btRigidBody& rb) {
    if (!(v.dragCoef > 0 || v.downforceCoef > 0)) return;
    const btVector3 vel = rb.getLinearVelocity();
    const float speed2 = vel.length2();
    if (speed2 < 1) return;
    btVector3 f = -v.dragCoef * std::sqrt(speed2) * vel;
    bool touching = false;
    for (const VehicleWheel& w : v.wheels) touching |= w.contact;
    if (v.downforceCoef > 0 && touching) {
        f -= rb.getWorldTransform().getBasis().getColumn(1) * (v.downforceCoef * speed2);
    }
    rb.applyCentralForce(f);  // does not wake the chassis
}

// ---- wheels ----

// The object under the wheel, null when it touches nothing. A cylinder sweep down the suspension
// finds convex bodies, kerbs and edges included. Rays trace the wheel's profile as well: five
// points of the tyre's rim from 0.7 r behind to 0.7 r ahead of its centre, each at its own depth
// below the centre; they find triangle meshes and height fields, and back the sweep up where
// Bullet's cast against a very large box misses a surface it starts close to.
const btCollisionObject* sweepWheel(VehicleWheel& w, const btTransform& origin,
                                    const btMatrix3x3& wheelBasis, const btCollisionObject* chassis, bool soft) {
    if (!w.sweepShape || w.sweepShape->getHalfExtentsWithMargin().y() != w.radius) {
        w.sweepShape = std::make_shared<btCylinderShapeX>(btVector3(0.5f * w.width, w.radius, w.radius));
        w.sweepShape->setMargin(std::min(0.04f, 0.25f * std::min(0.5f * w.width, w.radius)));
    }
    const btVector3 up = origin.getBasis().getColumn(1);
    const btVector3 from = origin * w.attach;
    const btVector3 to = from - up * w.suspensionMax;
    WheelSweep cb(from, to, chassis);
    world()->world.convexSweepTest(w.sweepShape.get(), btTransform(wheelBasis, from),
                                   btTransform(wheelBasis, to), cb);
    float length = w.suspensionMax;
    btVector3 n(0, 0, 0), point(0, 0, 0);
    const btCollisionObject* object = nullptr;
    if (cb.nearest.object) {
        length = cb.nearest.fraction * w.suspensionMax;
        n = cb.nearest.normal;
        point = cb.nearest.point;
        object = cb.nearest.object;
    }
    const btVector3 forward = wheelBasis.getColumn(2) * -1.0f;
    constexpr float kProfile[5] = {0.0f, -0.35f, 0.35f, -0.7f, 0.7f};
    for (const float k : kProfile) {
        const float depth = w.radius * std::sqrt(1 - k * k);  // rim below the centre at this point
        const btVector3 start = from + forward * (k * w.radius);
        const btVector3 end = start - up * (w.suspensionMax + depth);
        WheelRay ray(start, end, chassis);
        rayTestWorld(start, end, ray);
        if (!ray.nearest.object) continue;
        const float rayLength = std::max(0.0f, ray.nearest.fraction * (w.suspensionMax + depth) - depth);
        // Under the soft-step solver a ray takes over from the sweep on the body the sweep met only
        // when it lies further up than that body's margin: the sweep meets a box's edges rounded by
        // it, and the rays meet them sharp, so a ray just past a box's edge found its face up to the
        // margin higher than the sweep found the edge, and took the face's normal for a step as the
        // wheel climbed the edge.
        const float slack = soft && object == cb.nearest.object && ray.nearest.object == object ? float(object->getCollisionShape()->getMargin()) : 0.0f;
        if (rayLength < length - slack || !object) {
            length = rayLength;
            n = ray.nearest.normal;
            point = ray.nearest.point;
            object = ray.nearest.object;
        }
    }
    w.contact = false;
    w.groundBody = 0;
    w.suspensionLength = w.suspensionMax;
    if (!object || n.length2() < 1e-12f) return nullptr;
    n.normalize();
    if (n.dot(up) < kCosMaxContactSlope) return nullptr;
    w.contact = true;
    w.suspensionLength = length;
    w.contactPoint = point;
    w.normal = n;
    const Body* ground = static_cast<const Body*>(object->getUserPointer());
    w.groundBody = ground ? ground->handle : 0;
    return object;
}

// A surface a wheel will meet within the step as it moves along: a kerb's or a board's edge ahead
// of the tyre. Found only at the step's start, an edge is met up to a step late and its suspension
// struck as deep as a step's travel takes it (up to 32 mm for a car at 2 m/s onto a board 0.1 m
// high): how the wheel climbs, and how hard it shoves a loose body, then hung on where in the step
// the edge lay. Met within the step, the edge's spring and damper act over the share of the step
// left after the touch, from no compression, as they act over a whole step from a touch at its
// start.
struct Ahead {
    const btCollisionObject* object = nullptr;
    btVector3 point{0, 0, 0}, normal{0, 0, 0};
    float share = 0;  // of the step the wheel touches it
};

// Sweeps the wheel as it stands along `travel`, its centre's move over the step, past the ground it
// stands on; convex bodies only (the sweep's own). An edge it touches already (the sweep down the
// suspension took the ground at a tie) is met from the step's start; a surface steeper than
// kCosMaxContactSlope carries nothing, and one lying as its ground does (the next of a floor's
// tiles) strikes nothing: the next step's sweep takes it.
Ahead sweepAhead(const VehicleWheel& w, const btTransform& origin, const btMatrix3x3& wheelBasis, const btVector3& travel,
                 const btCollisionObject* ground, const btCollisionObject* chassis) {
    Ahead a;
    if (!w.sweepShape || !(travel.length2() > 1e-8f)) return a;
    const btVector3 up = origin.getBasis().getColumn(1);
    const btVector3 centre = origin * w.attach - up * w.suspensionLength;
    struct Sweep : WheelSweep {
        Sweep(const btVector3& from, const btVector3& to, const btCollisionObject* chassis, const btCollisionObject* ground)
            : WheelSweep(from, to, chassis), mGround(ground) {}
        bool needsCollision(btBroadphaseProxy* proxy) const override {
            return proxy->m_clientObject != mGround && WheelSweep::needsCollision(proxy);
        }
        const btCollisionObject* mGround;
    } cb(centre, centre + travel, chassis, ground);
    world()->world.convexSweepTest(w.sweepShape.get(), btTransform(wheelBasis, centre), btTransform(wheelBasis, centre + travel), cb);
    const NearestHit& hit = cb.nearest;
    if (!hit.object || hit.fraction >= 1) return a;
    if (!(hit.normal.length2() > 1e-12f)) return a;
    const btVector3 n = hit.normal.normalized();
    if (n.dot(up) < kCosMaxContactSlope || (ground && n.dot(w.normal) > kCosSameSurface)) return a;
    a.object = hit.object;
    a.point = hit.point;
    a.normal = n;
    a.share = 1 - hit.fraction;
    return a;
}

// A wheel's spring stiffness and damping, following the chassis mass it carries (1 / the chassis'
// inverse mass along the contact), whatever it stands on.
struct WheelSpring {
    float k = 0, d = 0;
};
WheelSpring wheelSpring(const VehicleWheel& w, float chassisNormal) {
    const float mass = chassisNormal > 0 ? 1 / chassisNormal : 0;
    const float omega = 2 * kPi * w.frequency;
    return {mass * omega * omega, 2 * mass * w.damping * omega};
}

void solveWheels(Vehicle& v, Chassis& c, Drivetrain& drive, const btVector3& up,
                 const std::vector<const btCollisionObject*>& hitObjects, const std::vector<Ahead>& ahead, Supports& supports,
                 Spread& spread, Chassis* start, float dt) {
    const size_t n = v.wheels.size();
    std::vector<WheelRow> rows(n);
    for (size_t i = 0; i < n; ++i) {
        VehicleWheel& w = v.wheels[i];
        WheelRow& r = rows[i];
        w.longitudinalImpulse = w.lateralImpulse = w.suspensionImpulse = w.stopImpulse = 0;
        r.brakeLimit = w.brakeTorque * dt;
        if (i < ahead.size() && ahead[i].object) {
            const Ahead& a = ahead[i];
            const Body* ab = static_cast<const Body*>(a.object->getUserPointer());
            if (ab && ab->motion == CPHYS_DYNAMIC) {
                r.aheadGround.rb = ab->rb.get();
                r.aheadGround.supported = supports.supported(a.object, a.normal, r.aheadGround.along) &&
                                          (!spread.active() || supports.stands(a.object, r.aheadGround.along));
                r.aheadGround.invDt = 1 / dt;
                r.aheadGround.gathers = spread.active();
                if (!r.aheadGround.rb->isActive()) r.aheadGround.rb->activate();
                spread.note(*r.aheadGround.rb);
            }
            // As the suspension's row below, over the share of the step from the touch: the spring
            // and damper's force averaged over the step, the spring's compression from none.
            const float chassisNormal = c.inverseMassAlong(a.point, a.normal);
            const WheelSpring spring = wheelSpring(w, chassisNormal);
            const float soft = a.share * (spring.d + a.share * dt * spring.k);
            const float upright = float(a.normal.dot(up));
            if (soft > 0) {
                r.aheadGamma = upright * upright / (dt * soft);
                r.aheadSoftMass = 1 / (chassisNormal + r.aheadGround.inverseMassAlong(a.point, a.normal) + r.aheadGamma);
            }
        }
        if (!w.contact) continue;
        const btCollisionObject* o = hitObjects[i];
        const Body* gb = o ? static_cast<const Body*>(o->getUserPointer()) : nullptr;
        float supportFriction = 0;
        if (gb && gb->motion == CPHYS_DYNAMIC) {
            r.ground.rb = gb->rb.get();
            r.ground.supported = supports.supported(o, w.normal, r.ground.along, supportFriction) &&
                                 (!spread.active() || supports.stands(o, r.ground.along));
            r.ground.invDt = 1 / dt;
            r.ground.gathers = spread.active();
            // A wheel bearing on a sleeping body wakes it; an awake one keeps its own sleep window
            // (woken every step, a board and the car parked on it never slept).
            if (!r.ground.rb->isActive()) r.ground.rb->activate();
            spread.note(*r.ground.rb);
        }
        r.object = o;
        r.groundVelocity = carriedVelocity(o, w.contactPoint, dt);
        // Tyre grip meets the surface's friction as two bodies' friction do (geometric mean).
        r.surfaceFriction = o ? std::max(o->getFriction(), 0.0f) : 1.0f;
        float peak = 0;
        for (const CurvePoint& q : w.longitudinal) peak = std::max(peak, q.y);
        r.holdLong = std::sqrt(peak * r.surfaceFriction);
        btVector3 fwd = w.forward - w.normal * w.normal.dot(w.forward);
        if (fwd.length2() < 1e-8f) fwd = w.normal.cross(w.side);
        w.forward = fwd.normalized();
        w.side = w.forward.cross(w.normal).normalized();
        const btVector3& p = w.contactPoint;
        const float chassisNormal = c.inverseMassAlong(p, w.normal);
        r.kNormal = chassisNormal + r.ground.inverseMassAlong(p, w.normal);
        r.kForward = c.inverseMassAlong(p, w.forward) + r.ground.inverseMassAcross(p, w.forward);
        r.kSide = c.inverseMassAlong(p, w.side) + r.ground.inverseMassAcross(p, w.side);
        // Spring-damper towards full extension, as a soft constraint (stable at any frequency). Its
        // stiffness and damping follow the chassis mass the wheel carries, whatever it stands on.
        const auto [k, d] = wheelSpring(w, chassisNormal);
        // The spring works along the suspension and the contact along its normal: where the two part
        // (a face's edge, a crate's side), closing the contact by s shortens the suspension by s / c,
        // c = n . up, and the spring's force f holds the contact with f / c. Written along the
        // normal the soft constraint's bias shrinks by c and its softness by c^2: a wedge, its push
        // stronger and its travel shorter. Taken as along the suspension, a wheel loaded on a
        // crate's top and meeting the next crate's edge (c = 0.22) pushed that crate along the
        // normal at the spring's whole rate of release and fired it at 1.5 m/s, struck at 0.56 m/s.
        // The impulse solver's worlds keep the rows taken as along the suspension, bit for bit.
        const float soft = d + dt * k;
        r.upright = start ? std::clamp(float(w.normal.dot(up)), kCosMaxContactSlope, 1.0f) : 1.0f;
        if (r.ground.supported && r.ground.gathers) {
            // The spring's push over the step at its compression, held along the normal; what its
            // support holds the body with across: its friction on that load and the body's weight.
            r.springLoad = k * (w.suspensionMax - w.suspensionLength) * dt / r.upright;
            const float weight = std::max(0.0f, -float(r.ground.rb->getGravity().dot(r.ground.along))) * dt / r.ground.rb->getInvMass();
            r.ground.grip = supportFriction * (std::max(0.0f, r.springLoad * float(w.normal.dot(r.ground.along))) + weight);
        }
        if (soft > 0) {
            r.gamma = r.upright * r.upright / (dt * soft);
            r.springBias = r.upright * (w.suspensionLength - w.suspensionMax) * k / soft;
            r.softMass = 1 / (r.kNormal + r.gamma);
        }
        // The bump stop is a contact ahead of time: short of it, the chassis may close no more than
        // the room left within the step; past it, kStopBaumgarte of the overlap goes a step. Taken
        // only once past it, a car dropped flat from 3 m came down a step's fall (13 cm) further.
        // The room is along the suspension and the stop pushes along the normal, where it is
        // (n . up) as long: counted whole, a car on its side whose wheel met the ground past its
        // stop was thrown off it at 1.4 m/s, and the tyres under that load fired a crate at 8 m/s.
        const float room = (w.suspensionLength - w.suspensionMin) * float(w.normal.dot(up));
        r.stopBias = room > 0 ? room / dt : kStopBaumgarte / dt * room;
        // Slips at the predicted velocity, before any impulse.
        const btVector3 rel = c.velocityAt(p) - r.groundVelocity;
        w.longitudinalVelocity = rel.dot(w.forward);
        w.lateralVelocity = rel.dot(w.side);
        w.slipSpeed = w.angularVelocity * w.radius - w.longitudinalVelocity;
        w.longitudinalSlip = std::fabs(w.slipSpeed) / std::max(std::fabs(w.longitudinalVelocity), kMinSlipSpeed);
        const float planar = std::hypot(w.longitudinalVelocity, w.lateralVelocity);
        w.lateralSlipDeg = planar < 1e-3f ? 0.0f
                                          : std::atan2(std::fabs(w.lateralVelocity), std::fabs(w.longitudinalVelocity)) * kRadToDeg;
    }

    for (int it = 0; it < kIterations; ++it) {
        drive.solve(v);
        for (size_t i = 0; i < n; ++i) {
            VehicleWheel& w = v.wheels[i];
            WheelRow& r = rows[i];
            if (r.aheadSoftMass > 0) {
                const Ahead& a = ahead[i];
                const btVector3 ground = r.aheadGround.moves() ? pointVelocity(a.object, a.point) : carriedVelocity(a.object, a.point, dt);
                const float jv = (c.velocityAt(a.point) - ground).dot(a.normal);
                float lambda = -r.aheadSoftMass * (jv + r.aheadGamma * r.aheadImpulse);
                const float total = std::max(0.0f, r.aheadImpulse + lambda);
                lambda = total - r.aheadImpulse;
                r.aheadImpulse = total;
                c.applyImpulse(a.point, a.normal * lambda);
                r.aheadGround.press(a.point, -a.normal * lambda);
            }
            if (!w.contact) continue;
            const btVector3& p = w.contactPoint;
            auto groundAt = [&] { return r.ground.moves() ? pointVelocity(r.object, p) : r.groundVelocity; };
            auto relative = [&] { return c.velocityAt(p) - groundAt(); };
            auto across = [&] { return c.velocityAt(p) - (r.ground.rb ? pointVelocity(r.object, p) : r.groundVelocity); };
            auto press = [&](float lambda) {
                c.applyImpulse(p, w.normal * lambda);
                r.ground.press(p, -w.normal * lambda);
            };
            auto push = [&](const btVector3& axis, float lambda) {
                c.applyImpulse(p, axis * lambda);
                r.ground.applyImpulse(p, -axis * lambda);
            };
            // Suspension spring, then the bump stop below the minimum length.
            if (r.softMass > 0) {
                const float jv = relative().dot(w.normal);
                float lambda = -r.softMass * (jv + r.springBias + r.gamma * w.suspensionImpulse);
                const float total = std::max(0.0f, w.suspensionImpulse + lambda);
                lambda = total - w.suspensionImpulse;
                w.suspensionImpulse = total;
                press(lambda);
            }
            if (r.kNormal > 0) {
                float jv = relative().dot(w.normal);
                // Under the soft-step solver (start given) the stops reach the chassis at once and
                // the rest over the step: it moves at the step's mean speed, kEndShare of the way
                // from its speed at the start to its speed at the end.
                if (start) jv = kEndShare * jv + (1 - kEndShare) * (start->velocityAt(p) - groundAt()).dot(w.normal);
                float lambda = -(jv + r.stopBias) / r.kNormal;
                const float total = std::max(0.0f, w.stopImpulse + lambda);
                lambda = total - w.stopImpulse;
                w.stopImpulse = total;
                c.applyImpulse(p, w.normal * lambda);
                if (start) start->applyImpulse(p, w.normal * lambda);
                if (r.ground.moves()) r.ground.applyImpulse(p, -w.normal * lambda);
            }
            // The tyre's grip follows the load the wheel carries along its suspension.
            const float load = (w.suspensionImpulse + w.stopImpulse) * r.upright;
            // Longitudinal tyre force and brake, solved together. The tyre pulls the wheel's rim
            // speed and the ground's speed together; the brake is the wheel's static friction,
            // holding it still up to the brake torque. Solved one after the other, the two rows
            // pass the torque back and forth and the brake gives only what the wheel's spin asks of
            // it in each pass: at a crawl a car on a slope creeps under brakes that could hold it.
            const float muL = std::sqrt(curveValue(w.longitudinal, w.longitudinalSlip) * r.surfaceFriction);
            const float muT = std::sqrt(curveValue(w.lateral, w.lateralSlipDeg) * r.surfaceFriction);
            const float grip = w.brakeTorque > 0 ? 1.0f : w.gripScale;
            const float maxLong = std::min(grip * muL * load, r.ground.grip);
            bool held = false;
            if (r.brakeLimit > 0 && r.kForward > 0) {
                // First as if the wheel were locked and its tyre did not slip (static friction, up to
                // the curve's peak): the brake takes the tyre's torque and the wheel's spin.
                const float hold = std::min(grip * r.holdLong * load, r.ground.grip);
                const float total = std::clamp(w.longitudinalImpulse - across().dot(w.forward) / r.kForward, -hold, hold);
                const float lambda = total - w.longitudinalImpulse;
                const float brake = r.brakeImpulse + lambda * w.radius - w.angularVelocity * w.inertia;
                if (std::fabs(brake) <= r.brakeLimit) {
                    held = true;
                    r.brakeImpulse = brake;
                    w.angularVelocity = 0;
                    w.longitudinalImpulse = total;
                    push(w.forward, lambda);
                } else {
                    // The brake cannot hold the wheel: it slips, giving its whole torque.
                    const float limit = brake > 0 ? r.brakeLimit : -r.brakeLimit;
                    w.angularVelocity += (limit - r.brakeImpulse) / w.inertia;
                    r.brakeImpulse = limit;
                }
            }
            if (!held && r.kForward > 0) {
                const float jv = across().dot(w.forward) - w.angularVelocity * w.radius;
                const float kk = r.kForward + w.radius * w.radius / w.inertia;
                float lambda = -jv / kk;
                const float total = std::clamp(w.longitudinalImpulse + lambda, -maxLong, maxLong);
                lambda = total - w.longitudinalImpulse;
                w.longitudinalImpulse = total;
                push(w.forward, lambda);
                w.angularVelocity -= lambda * w.radius / w.inertia;
            }
            // A slipping brake never turns the wheel against its spin: with the tyre sliding the
            // brake's whole torque may be more than the wheel's spin needs.
            if (!held && r.brakeLimit > 0) {
                const float total = std::clamp(r.brakeImpulse - w.angularVelocity * w.inertia, -r.brakeLimit, r.brakeLimit);
                w.angularVelocity += (total - r.brakeImpulse) / w.inertia;
                r.brakeImpulse = total;
            }
            // Lateral tyre force, narrowed by the longitudinal force in use (friction ellipse).
            float maxLat = std::min(muT * load, r.ground.grip);
            const float fullLong = muL * load;
            if (w.frictionCoupling > 0 && fullLong > 1e-6f) {
                const float u = std::min(1.0f, std::fabs(w.longitudinalImpulse) / fullLong);
                maxLat *= std::sqrt(std::max(0.0f, 1 - w.frictionCoupling * u * u));
            }
            if (r.kSide > 0) {
                const float jv = across().dot(w.side);
                float lambda = -jv / r.kSide;
                const float total = std::clamp(w.lateralImpulse + lambda, -maxLat, maxLat);
                lambda = total - w.lateralImpulse;
                w.lateralImpulse = total;
                push(w.side, lambda);
            }
        }
    }
    // A supported body carries the spring's load at the step's compression; an edge met within the
    // step has none yet, its push stopping the wheel's approach.
    for (size_t i = 0; i < n; ++i) {
        if (i < ahead.size() && ahead[i].object) rows[i].aheadGround.carry(ahead[i].point, ahead[i].normal, 0);
        if (v.wheels[i].contact) rows[i].ground.carry(v.wheels[i].contactPoint, v.wheels[i].normal, rows[i].springLoad);
    }
    // Wheels off the ground still brake and slow down.
    for (size_t i = 0; i < n; ++i) {
        VehicleWheel& w = v.wheels[i];
        if (!w.contact && rows[i].brakeLimit > 0) {
            const float change = std::min(std::fabs(w.angularVelocity), rows[i].brakeLimit / w.inertia);
            w.angularVelocity -= signOf(w.angularVelocity) * change;
        }
    }
}

void applyAntiRoll(const Vehicle& v, Chassis& c, float dt) {
    for (size_t b = 0; b < v.antiRollBars.size() && b < v.barStiffness.size(); ++b) {
        const AntiRollBarSettings& bar = v.antiRollBars[b];
        if (bar.left < 0 || bar.right < 0 || size_t(bar.left) >= v.wheels.size() ||
            size_t(bar.right) >= v.wheels.size()) {
            continue;
        }
        const VehicleWheel& l = v.wheels[bar.left];
        const VehicleWheel& r = v.wheels[bar.right];
        // The more compressed side is pushed up, the other pulled down.
        const float impulse = v.barStiffness[b] * (r.suspensionLength - l.suspensionLength) * dt;
        if (l.contact) c.applyImpulse(l.contactPoint, l.normal * impulse);
        if (r.contact) c.applyImpulse(r.contactPoint, -r.normal * impulse);
    }
}

// Stops the chassis from tipping further once it leans past the maximum pitch/roll angle.
void limitPitchRoll(const Vehicle& v, Chassis& c, const btVector3& up) {
    if (!(v.maxPitchRollRad < kPi)) return;
    const btVector3 worldUp(0, 1, 0);
    const float cosAngle = std::clamp(float(up.dot(worldUp)), -1.0f, 1.0f);
    if (std::acos(cosAngle) <= v.maxPitchRollRad) return;
    btVector3 axis = up.cross(worldUp);
    if (axis.length2() < 1e-12f) return;
    axis.normalize();
    const float along = c.w.dot(axis);
    if (along < 0) c.w -= axis * along;
}

bool finite3(const btVector3& x) { return std::isfinite(x.x()) && std::isfinite(x.y()) && std::isfinite(x.z()); }

// Whether every number the step produced is finite.
bool settled(const Vehicle& v, const Chassis& c) {
    bool ok = finite3(c.v) && finite3(c.w) && std::isfinite(v.engineRpm) && std::isfinite(v.steerAngle) &&
              std::isfinite(v.steerRate) && std::isfinite(v.steerTorque) && std::isfinite(v.aligningTorque);
    for (const VehicleWheel& w : v.wheels) {
        ok = ok && std::isfinite(w.angularVelocity) && std::isfinite(w.longitudinalImpulse) &&
             std::isfinite(w.lateralImpulse) && std::isfinite(w.suspensionImpulse) && std::isfinite(w.stopImpulse);
    }
    return ok;
}

void restart(Vehicle& v) {
    v.engineRpm = v.engineMinRpm;
    v.steerTorque = v.steerAngle = v.steerRate = v.aligningTorque = 0;
    for (VehicleWheel& w : v.wheels) {
        w.angularVelocity = w.rotationAngle = 0;
        w.longitudinalImpulse = w.lateralImpulse = w.suspensionImpulse = w.stopImpulse = 0;
        w.contact = false;
    }
}

// A sleeping car's wheels still bear on a moving body under them while that body is awake: the two
// sleep apart (the wheels touch it without contact points), and under the soft-step solver the
// body's contacts, warm-started with the car's load, push it out of the ground in the first step
// without it. A 10 kg board under a parked car's front wheels rose 3 mm in the step the car fell
// asleep, slept 1.2 mm above the ground, and sank under the car when it drove off (the chassis
// dipped 11 mm deeper than on a static board). Borne as in its last step, what the wheels stood on
// keeps the load until it sleeps too or wakes the car.
void bearAsleep(const Vehicle& v, Supports& supports, float dt) {
    for (const VehicleWheel& w : v.wheels) {
        if (!w.contact || w.groundBody == 0) continue;
        const Body* g = findBody(w.groundBody);
        if (!g || g->motion != CPHYS_DYNAMIC || !g->rb->isActive()) continue;
        Ground ground;
        ground.rb = g->rb.get();
        ground.supported = supports.supported(ground.rb, w.normal, ground.along);
        ground.invDt = 1 / dt;
        ground.press(w.contactPoint, -w.normal * (w.suspensionImpulse + w.stopImpulse));
    }
}

void stepVehicle(Vehicle& v, Supports& supports, Spread& spread, float dt) {
    Body* b = findBody(v.body);
    btRigidBody* rb = b ? b->rb.get() : nullptr;
    const bool dynamic = rb && b->motion == CPHYS_DYNAMIC;
    const btMatrix3x3 basis = rb ? rb->getWorldTransform().getBasis() : btMatrix3x3::getIdentity();
    const float forwardSpeed = dynamic ? rb->getLinearVelocity().dot(basis * btVector3(0, 0, -1)) : 0.0f;

    alignTorque(v, dt, rb && rb->isActive());
    simulateSteering(v, dt, forwardSpeed);
    if (!std::isfinite(v.steerAngle) || !std::isfinite(v.steerRate) || !std::isfinite(v.steerTorque)) {
        v.steerAngle = v.steerRate = v.steerTorque = v.rightInput = 0;  // overflowing settings
    }
    v.brakeInput = 0;
    for (const VehicleWheel& w : v.wheels) v.brakeInput = w.brakeTorque > 0 ? 1.0f : v.brakeInput;
    for (VehicleWheel& w : v.wheels) w.steerAngle = v.rightInput * w.maxSteerAngle;
    std::vector<float> share;
    driveShares(v, share);
    setGearbox(v, share);
    if (!dynamic) return;
    if (v.throttle != 0) rb->activate(true);
    applyAerodynamics(v, *rb);
    if (!rb->isActive() || !(dt > 0)) {
        if (spread.active() && dt > 0) bearAsleep(v, supports, dt);
        return;
    }

    Drivetrain drive = startEngine(v, share, dt);
    const btTransform origin(basis, bodyOrigin(*b));
    const btVector3 up = basis.getColumn(1);
    std::vector<const btCollisionObject*> hits(v.wheels.size(), nullptr);
    std::vector<btMatrix3x3> wheelBases(v.wheels.size());
    for (size_t i = 0; i < v.wheels.size(); ++i) {
        VehicleWheel& w = v.wheels[i];
        const btMatrix3x3& wheelBasis = wheelBases[i] = basis * btMatrix3x3(btQuaternion(btVector3(0, 1, 0), -w.steerAngle));
        w.forward = wheelBasis * btVector3(0, 0, -1);
        w.side = wheelBasis * btVector3(1, 0, 0);
        hits[i] = sweepWheel(w, origin, wheelBasis, rb, spread.active());
    }

    spread.note(*rb);
    Chassis c;
    c.com = rb->getCenterOfMassPosition();
    c.invMass = rb->getInvMass();
    c.invI = rb->getInvInertiaTensorWorld();
    const btVector3 v0 = rb->getLinearVelocity(), w0 = rb->getAngularVelocity();
    const btVector3 gain = (rb->getGravity() + rb->getTotalForce() * c.invMass) * dt;
    c.v = v0 + gain;
    c.w = w0;
    applyAntiRoll(v, c, dt);
    // Under the soft-step solver: the chassis at the step's start, with the stops' impulses.
    Chassis start = c;
    start.v = v0;
    start.w = w0;
    // Under the soft-step solver, what each wheel meets as the chassis moves on over the step.
    std::vector<Ahead> ahead;
    if (spread.active()) {
        ahead.resize(v.wheels.size());
        for (size_t i = 0; i < v.wheels.size(); ++i) {
            const VehicleWheel& w = v.wheels[i];
            const btVector3 centre = origin * w.attach - up * w.suspensionLength;
            ahead[i] = sweepAhead(w, origin, wheelBases[i], start.velocityAt(centre) * dt, w.contact ? hits[i] : nullptr, rb);
        }
    }
    solveWheels(v, c, drive, up, hits, ahead, supports, spread, spread.active() ? &start : nullptr, dt);
    drive.finish(v);
    limitPitchRoll(v, c, up);
    if (!settled(v, c)) {
        // Settings at the edge of the float range overflowed somewhere: the chassis keeps its
        // velocity for this step and the vehicle's own state starts over, instead of handing
        // Bullet a NaN that would spoil the whole world.
        if (!v.divergedLogged) logError("vehicle on entity %u: its step overflowed; state reset", v.entity);
        v.divergedLogged = true;
        restart(v);
        return;
    }
    rb->setLinearVelocity(c.v - gain);
    rb->setAngularVelocity(c.w);
    spread.atOnce(*rb, start.v - v0, start.w - w0);

    for (VehicleWheel& w : v.wheels) {
        w.angularVelocity *= std::max(0.0f, 1 - kWheelDamping * dt);
        w.rotationAngle = std::fmod(w.rotationAngle + w.angularVelocity * dt, 2 * kPi);
    }
}

// Whether the reach of a vehicle's wheels (each sweep and its rays, a wheel's radius around its
// suspension's travel) meets lo..hi.
bool wheelsReach(const Vehicle& v, const Body& chassis, const btVector3& lo, const btVector3& hi) {
    const btTransform origin(chassis.rb->getWorldTransform().getBasis(), bodyOrigin(chassis));
    const btVector3 up = origin.getBasis().getColumn(1);
    for (const VehicleWheel& w : v.wheels) {
        const btVector3 from = origin * w.attach, to = from - up * (w.suspensionMax + w.radius);
        const btVector3 r(w.radius, w.radius, w.radius);
        btVector3 a = from, b = from;
        a.setMin(to);
        b.setMax(to);
        if (TestAabbAgainstAabb2(a - r, b + r, lo, hi)) return true;
    }
    return false;
}

// A parked car stands on its wheels, not on contacts: what changed under them wakes it.
void wakeParkedCars(World& w) {
    if (w.changed.empty()) return;
    for (const auto& [id, v] : module().vehicles.records) {
        Body* b = findBody(v.body);
        if (!b || b->motion != CPHYS_DYNAMIC || b->rb->isActive()) continue;
        for (const auto& [lo, hi] : w.changed) {
            if (!wheelsReach(v, *b, lo, hi)) continue;
            b->rb->activate(true);
            break;
        }
    }
    w.changed.clear();
}

}  // namespace

void stepVehicles(float dt) {
    if (!world()) return;
    wakeParkedCars(*world());
    Supports supports;
    Spread spread(world()->memory.solver.kind() == SolverKind::SoftStep);
    for (auto& [id, v] : module().vehicles.records) stepVehicle(v, supports, spread, dt);
    spread.handOver(dt);
}

}  // namespace phys
