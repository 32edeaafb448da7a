// The sub-stepped soft-contact solver (see soft_step.h).
#include "soft_step.h"

#include "soft_joints.h"

#include <algorithm>
#include <cmath>

namespace phys {

namespace {

// The contacts' springs, damped past critical so nothing bounces off them: as stiff as four
// substeps keep stable (a quarter of their rate; a column of 16 boxes sagged 17 mm, at 30 Hz 67 mm),
// stiffer in an island that takes more substeps for a deep stack (kStackSag). A contact with a body
// that does not move has twice the rate (only one body yields to it).
// Damped ten times past critical they gave way as dashpots do: a heap of 200 boxes kept awake crept
// 2.1-2.6 mm a box (the median) between 4 and 6 s, some 13-22 mm, and one of 1,000 never slept; at
// twice critical 0.4-0.7 mm (at critical 0.2-0.4 mm, but a 1,200 kg box dropped on two 10 kg crates
// squeezed one out in 5 of 20 drops where it did in 1).
constexpr btScalar kContactHertz = 60;
constexpr btScalar kDampingRatio = 2;
// An island with joints keeps springs damped ten times past critical: at twice critical a ragdoll
// dropped on stairs flung a part off at 12 m/s in 4 of 20 drops.
constexpr btScalar kJointedDampingRatio = 10;
// m/s: the fastest a spring pushes bodies apart (deep overlaps come apart without a kick).
constexpr btScalar kMaxPush = 3;
// Rigid solves without the springs' push after each substep's move: one left the tall columns of a
// heap of 90 boxes swaying at 0.1 m/s after 10 s in 16 of 20 drops, two in 15 of 20 but quieter.
// A face held on n points (more than a manifold's four) takes n / 4 times as many over its own
// points: each pass moves its push one row across it, and a face bearing its body near its edge (a
// prism leaning on its cap close to its tipping lean) must carry it on its downhill corners while
// its friction holds the body. With two, a prism landing 0.5 mm onto a slab was left turning about
// that edge at 0.044 rad/s, which tips it from 0.97 of the rigid tipping lean (a turn of w tips a
// body whose line of weight lies an angle d inside the edge once w > d sqrt(m g L / I), L and I
// from the edge).
constexpr int kRelaxations = 2;
// Passes over the joints' rows in each relaxation. A chain of rigid rows gives up the speed its
// corrections left only over several passes (each carries a change one joint along the chain): with
// one, parts resting on their cones' rims in a chain of three kept their swing against the damping
// (at 2 rad/s after 16 s), and a figure fallen against a wall swung a forearm along its cone's rim in
// 7 drops of 20; at four a chain of three still kept part of a fast swing, from five on none did.
// The contacts are solved again before each pass: the speed a spring's push-out gave a part is
// carried along the chain by the joints' passes, and taken back by its contact only from the part
// it reaches; solved once before them, a figure whose foot the joints drove into the ground as it
// landed was pushed out at the springs' speed as a whole, its centre rising at up to 2.8 m/s.
constexpr int kJointRelaxations = 6;
// m/s: approaches slower than this do not bounce.
constexpr btScalar kBounceThreshold = 1;
// m: the farthest a point's friction holds it back towards where it began to stick, and the step
// its slip is kept in (in the manifold point's spare number, as two counts of 11 bits; a point that
// held still takes its slip within its step from the push its spring held: refineSlips). With
// finer counts (steps of 0.9-4.9 um where a box's edge holds it) a slender box rocking from edge
// to edge rose above the rigid law after a landing in 1-3 of 48 tips.
constexpr btScalar kMaxSlip = 0.02f;
constexpr btScalar kSlipStep = kMaxSlip / 1023;
// m: the most a stack sinks into its springs. A contact carrying k bodies sinks k times as deep as
// one carrying one, so a stack D bodies deep sinks about D^2 g / omega^2 (a box on its four corners
// sinks 2 g / omega^2 for each body it carries: a column of 20 boxes sank 26 mm at 60 Hz). Stiffer
// springs need more substeps (a quarter of their rate), so an island without joints takes as many as
// its deepest stack needs to stand within this, up to kMostSubsteps; one of 20 boxes takes 6 and
// sinks 12 mm. At four substeps, springs stiffened for the load a point carries rocked that column
// apart at two to four times the stiffness, and so did a spring's leak eased for that load (the leak
// is what damps the warm start); a position pass after the substeps lifted it only for the next
// step's springs to sink it again.
constexpr btScalar kStackSag = 0.015f;
// A cylinder's point whose normal lies this close to its axis (cos) is on a cap: flat, not round.
constexpr btScalar kOnCap = btScalar(0.999);
// The body's companion id once the solve has moved it; -1 otherwise (as Bullet leaves it).
constexpr int kMoved = -2;

struct Softness {
    btScalar biasRate, massScale, impulseScale;
};

// A spring of `hertz` and `ratio` stepped implicitly over h: the rate its error is pushed out at,
// and the share of a rigid row's mass and of its accumulated impulse a solve takes.
Softness soft(btScalar hertz, btScalar ratio, btScalar h) {
    const btScalar omega = btScalar(2 * M_PI) * hertz;
    const btScalar a1 = 2 * ratio + h * omega;
    const btScalar a2 = h * omega * a1;
    const btScalar a3 = 1 / (1 + a2);
    return {omega / a1, a2 * a3, a3};
}

// A point's slip along its two friction directions, kept from step to step in m_prevRHS, the one
// number Bullet keeps with a point's impulses when it finds the point again (and 0 in a new point).
btScalar packSlip(btScalar s1, btScalar s2) {
    const auto count = [](btScalar s) { return btScalar(SoftStep::roundToLong(btMax(btMin(s, kMaxSlip), -kMaxSlip) / kSlipStep) + 1024); };
    return 1 + count(s1) * 2048 + count(s2);
}
void unpackSlip(btScalar kept, btScalar& s1, btScalar& s2) {
    const long v = SoftStep::roundToLong(kept) - 1;
    if (v < 0 || v >= 2048L * 2048) {
        s1 = s2 = 0;
        return;
    }
    s1 = btScalar(v / 2048 - 1024) * kSlipStep;
    s2 = btScalar(v % 2048 - 1024) * kSlipStep;
}
// The slips a kept count stands for, [lo, hi] along each direction; false for none kept.
bool slipCells(btScalar kept, btScalar lo[2], btScalar hi[2]) {
    const long v = SoftStep::roundToLong(kept) - 1;
    if (v < 0 || v >= 2048L * 2048) return false;
    const long counts[2] = {v / 2048 - 1024, v % 2048 - 1024};
    for (int k = 0; k < 2; ++k) {
        lo[k] = (btScalar(counts[k]) - btScalar(0.5)) * kSlipStep;
        hi[k] = (btScalar(counts[k]) + btScalar(0.5)) * kSlipStep;
    }
    return true;
}

// Whether a body is a ball, a capsule or a cylinder.
bool isRound(const btCollisionObject& body) {
    const int type = body.getCollisionShape()->getShapeType();
    return type == SPHERE_SHAPE_PROXYTYPE || type == CAPSULE_SHAPE_PROXYTYPE || type == CYLINDER_SHAPE_PROXYTYPE;
}

// Whether a body's surface is round where the contact of normal n meets it: a ball's or a
// capsule's anywhere, a cylinder's but on its flat caps.
bool roundAt(const btCollisionObject& body, const btVector3& n) {
    const btCollisionShape& shape = *body.getCollisionShape();
    switch (shape.getShapeType()) {
    case SPHERE_SHAPE_PROXYTYPE:
    case CAPSULE_SHAPE_PROXYTYPE:
        return true;
    case CYLINDER_SHAPE_PROXYTYPE: {
        const int up = static_cast<const btCylinderShape&>(shape).getUpAxis();
        return std::fabs(n.dot(body.getWorldTransform().getBasis().getColumn(up))) < kOnCap;
    }
    default:
        return false;
    }
}

}  // namespace

bool SoftStep::takeMoved(btCollisionObject& body) {
    if (body.getCompanionId() != kMoved) return false;
    body.setCompanionId(-1);
    return true;
}


void SoftStep::solveIsland(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                           btTypedConstraint** constraints, int numConstraints, SoftJoints& joints, const btContactSolverInfo& info) {
    const btScalar dt = info.m_timeStep;

    // The island's bodies, each found from its companion id as Bullet's solver finds them.
    mStates.clear();
    mStates.reserve(size_t(numBodies) + 1);
    for (int i = 0; i < numBodies; ++i) {
        btRigidBody* rb = btRigidBody::upcast(bodies[i]);
        State s;
        s.rb = rb;
        s.dp = s.dr = s.kp = s.kr = btVector3(0, 0, 0);
        const bool moves = rb && rb->isActive() && !rb->isStaticOrKinematicObject() && rb->getInvMass() > 0;
        if (moves) {
            s.v = rb->getLinearVelocity();
            s.w = rb->getAngularVelocity();
            s.invMass = rb->getInvMass();
            s.linearFactor = rb->getLinearFactor();
            s.angularFactor = rb->getAngularFactor();
            s.invInertia = rb->getInvInertiaTensorWorld();
            s.q = rb->getOrientation();
            // The step's changes; a substep's share once the substeps are known.
            s.gravityStep = rb->getTotalForce() * rb->getInvMass() * rb->getLinearFactor() * dt;
            btVector3 turn = rb->getInvInertiaTensorWorld() * rb->getTotalTorque() * dt;
            if (rb->getFlags() & BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY) turn += rb->computeGyroscopicImpulseImplicit_Body(dt);
            s.torqueStep = turn;
        } else {
            s.v = s.w = s.gravityStep = s.torqueStep = btVector3(0, 0, 0);
            s.invMass = 0;
            s.linearFactor = s.angularFactor = btVector3(0, 0, 0);
            s.invInertia.setValue(0, 0, 0, 0, 0, 0, 0, 0, 0);
            s.q = btQuaternion::getIdentity();
            s.rb = nullptr;
        }
        bodies[i]->setCompanionId(moves ? int(mStates.size()) : -1);
        spread(s);
        mStates.push_back(s);
    }
    mPoints.clear();
    mRolls.clear();
    mHeld.clear();
    mTwists.clear();
    mBeside.clear(), mPlanes.clear();
    for (int m = 0; m < numManifolds; ++m) {
        btPersistentManifold& manifold = *manifolds[m];
        const btCollisionObject* oa = manifold.getBody0();
        const btCollisionObject* ob = manifold.getBody1();
        int a = stateOf(oa), b = stateOf(ob);
        if (a < 0 && b < 0) continue;
        const bool rigid = (a >= 0 && b >= 0);
        int fa = -1, fb = -1;
        bool rolled = false;
        const int first = int(mPoints.size());
        int mayRoll = -1;  // whether a round body meets it, once it has a point
        for (int k = 0; k < manifold.getNumContacts(); ++k) {
            btManifoldPoint& cp = manifold.getContactPoint(k);
            if (cp.getDistance() > manifold.getContactProcessingThreshold()) continue;
            if (a < 0 && fa < 0) fa = fixedState(oa);
            if (b < 0 && fb < 0) fb = fixedState(ob);
            const int ia = a >= 0 ? a : fa, ib = b >= 0 ? b : fb;
            const State& A = mStates[size_t(ia)];
            const State& B = mStates[size_t(ib)];
            Point p;
            p.a = ia;
            p.b = ib;
            p.kept = &cp;
            p.soft = rigid;
            const btVector3& n = cp.m_normalWorldOnB;  // from the second body to the first
            const btVector3 ra = cp.getPositionWorldOnA() - oa->getWorldTransform().getOrigin();
            const btVector3 rb = cp.getPositionWorldOnB() - ob->getWorldTransform().getOrigin();
            btVector3 dirs[3] = {n, btVector3(), btVector3()};
            btPlaneSpace1(n, dirs[1], dirs[2]);
            prepareRows(p, dirs, ra, rb, A, B);
            p.ra = ra, p.rb = rb;
            p.turned = false;
            if (mayRoll < 0) mayRoll = isRound(*oa) || isRound(*ob);
            p.rolls = mayRoll && (roundAt(*oa, n) || roundAt(*ob, n));
            p.base = cp.getDistance();
            p.friction = cp.m_combinedFriction;
            p.restitution = cp.m_combinedRestitution;
            p.approach = speed(n, p.normal.armA, p.normal.armB, A.v, A.w, B.v, B.w);
            p.maxPush = 0;
            // The last step's impulses (a substep's share below), along directions fixed by the
            // normal (Bullet keeps a point's impulses, not its directions, when it finds the point
            // again).
            p.normal.impulse = btMax(cp.m_appliedImpulse, btScalar(0));
            p.t1.impulse = cp.m_appliedImpulseLateral1;
            p.t2.impulse = cp.m_appliedImpulseLateral2;
            unpackSlip(cp.m_prevRHS, p.slip1, p.slip2);
            // Rolling friction at the manifold's first point, as Bullet's solver has it.
            if (cp.m_combinedRollingFriction > 0 && !rolled) rolled = true, addRoll(p, cp.m_combinedRollingFriction, manifold);
            mPoints.push_back(p);
        }
        if (rolled) {
            mRolls.back().count = int(mPoints.size()) - first;
        } else if (!mKeptRolls.empty()) {
            mKeptRolls.erase(&manifold);  // a roll holds again from where it touches again
        }
        if (int(mPoints.size()) == first) {  // most of a heap's: bounds that overlap, bodies apart
            keepNone(manifold);
            continue;
        }
        inherit(manifold, first);
        addTwist(first, int(mPoints.size()) - first);
        addMeshPlanes(oa, ob, size_t(first), dt);
    }

    markPatches();
    const bool jointed = numConstraints > 0;
    mJointed = jointed;
    mDeepest = -1;
    mSubsteps = jointed ? kSubsteps : substeps(dt);
    const btScalar h = dt / btScalar(mSubsteps);
    for (State& s : mStates) {
        s.gravityStep /= btScalar(mSubsteps);
        s.torqueStep /= btScalar(mSubsteps);
    }
    for (Point& p : mPoints) {
        p.normal.impulse /= btScalar(mSubsteps);
        p.t1.impulse /= btScalar(mSubsteps);
        p.t2.impulse /= btScalar(mSubsteps);
    }
    for (Roll& r : mRolls) {
        const btScalar limit = rollLimit(r);
        for (btScalar& i : r.impulse) i = btMax(btMin(i / btScalar(mSubsteps), limit), -limit);
    }
    const btScalar hertz = std::min(kContactHertz * btScalar(mSubsteps) / kSubsteps, btScalar(0.25) / h);
    const btScalar ratio = jointed ? kJointedDampingRatio : kDampingRatio;
    const Softness moving = soft(hertz, ratio, h);
    const Softness fixed = soft(2 * hertz, ratio, h);
    const Softness loaded = soft(hertz, 2 * ratio, h);  // see rates()
    mBiasRate = moving.biasRate, mMassScale = moving.massScale, mImpulseScale = moving.impulseScale;
    mFixedBiasRate = fixed.biasRate, mFixedMassScale = fixed.massScale, mFixedImpulseScale = fixed.impulseScale;
    mLoadedBiasRate = loaded.biasRate, mLoadedMassScale = loaded.massScale, mLoadedImpulseScale = loaded.impulseScale;
    refineSlips(dt);

    if (jointed) joints.begin(*this, constraints, numConstraints, info);
    layer();
    rates();
    sharePatches(hertz, ratio, h);
    pack();
    positions();
    for (int i = 0; i < mSubsteps; ++i) {
        for (State& s : mStates) {
            s.v += s.gravityStep;
            s.w += s.torqueStep;
        }
        if (i > 0 && !jointed) turnRows();
        followMeshes();
        meshPositions();
        // The joints' rigid rows have the last word in each pass, the contacts' springs may give:
        // solved the other way, a foot pressed into the ground under a pile, its friction held
        // where it began to stick, was bent 50-100 degrees past its limits, then flung back.
        warmStart();
        if (jointed) joints.warmStart(*this);
        solve(true, h);
        if (jointed) joints.solve(*this, true);
        propagate(true, h);
        if (!jointed) holdLifted();
        integrate(h);
        positions();
        dragAnchors();
        if (jointed) joints.prepare(*this);
        for (int k = 0; k < kRelaxations; ++k) {
            solve(false, h);
            for (int pass = 0; jointed && pass < kJointRelaxations; ++pass) {
                if (pass > 0) solve(false, h);  // see kJointRelaxations
                joints.solve(*this, false);
            }
        }
        for (mPatchPass = kRelaxations + 1; mPatchPass <= relaxations(mWidestPatch); ++mPatchPass) solve(false, h);
        mPatchPass = 0;
        propagate(false, h, i + 1 == mSubsteps);
    }
    if (jointed) joints.end();
    restitution();
    gatherMeshes();
    store();
    keepPushes();
    keepRolls();

    for (int i = 0; i < numBodies; ++i) {
        const int id = bodies[i]->getCompanionId();
        if (id < 0) continue;
        State& s = mStates[size_t(id)];
        btRigidBody& rb = *s.rb;
        rb.setLinearVelocity(s.v);
        rb.setAngularVelocity(s.w);
        btTransform to(s.q.normalized(), rb.getWorldTransform().getOrigin() + s.dp);
        rb.proceedToTransform(to);
        rb.setCompanionId(kMoved);
    }
}

int SoftStep::substeps(btScalar dt) {
    // The springs' hertz a substep buys, and so the bodies a stack may be deep for each substep:
    // D^2 g / omega^2 <= kStackSag where omega = 2 pi perSubstep n.
    const btScalar perSubstep = std::min(kContactHertz / kSubsteps, btScalar(0.25) / dt);
    btScalar g = 0;
    for (const State& s : mStates) g = btMax(g, s.gravityStep.length() / dt);
    if (g <= 0) return kSubsteps;
    const btScalar layers = btScalar(2 * M_PI) * perSubstep * std::sqrt(kStackSag / g);
    // Too few bodies for a stack deeper than four substeps hold.
    if (btScalar(mStates.size()) <= layers * kSubsteps) return kSubsteps;
    const int deepest = depths();
    return std::clamp(int(std::ceil(btScalar(deepest) / layers)), kSubsteps, kMostSubsteps);
}

void SoftStep::warmStart() {
    warmStartRolls();
    for (Twist& t : mTwists) t.impulse = 0;
    const Point* const points = mPoints.data();
    const Lanes* const lanes = mLanes.data();
    const size_t count = mPoints.size();
    for (size_t i = 0; i < count; ++i) {
        const Point& p = points[i];
        const Lanes& l = lanes[i];
        State& A = *l.A;
        State& B = *l.B;
        const btScalar in = p.normal.impulse, i1 = p.t1.impulse, i2 = p.t2.impulse;
        const Quad linear = l.row[0] * in + l.row[1] * i1 + l.row[2] * i2;
        put(A.v, quad(A.v) + linear * quad(A.linearFactor) * A.invMass);
        put(A.w, quad(A.w) + (l.turnA[0] * in + l.turnA[1] * i1 + l.turnA[2] * i2));
        put(B.v, quad(B.v) - linear * quad(B.linearFactor) * B.invMass);
        put(B.w, quad(B.w) - (l.turnB[0] * in + l.turnB[1] * i1 + l.turnB[2] * i2));
    }
}

namespace {

inline void push(btVector3& va, btVector3& wa, btVector3& vb, btVector3& wb, btScalar ima, btScalar imb, const btVector3& lfa,
                 const btVector3& lfb, const btVector3& dir, const btVector3& turnA, const btVector3& turnB, btScalar impulse) {
    va += dir * lfa * (ima * impulse);
    wa += turnA * impulse;
    vb -= dir * lfb * (imb * impulse);
    wb -= turnB * impulse;
}

}  // namespace

// Inlined: solve()'s loop keeps the velocities in registers (called, a heap's step cost 4.5 % more).
__attribute__((always_inline)) inline void SoftStep::solveFriction(int i, Point& p, const Lanes& l, State& A, State& B,
                                                                   const Quad& va, const Quad& wa, const Quad& vb,
                                                                   const Quad& wb, bool useBias) {
    // Friction: both rows at once, their impulse within the round cone of the push that bears
    // load. The share that leaves the bodies parting (a push-out, taken back by the relaxing
    // solves) holds nothing: friction from it held a body up as it was pushed out of an overlap
    // while its speed fell freely.
    const Quad lfa = quad(A.linearFactor), lfb = quad(B.linearFactor);
    const Row& n = p.normal;
    const Quad v = speeds(l, va, wa, vb, wb);
    const btScalar parting = btMax(v[0], btScalar(0));
    const btScalar limit = p.friction * btMax(n.impulse - n.mass * parting, btScalar(0));
    const btScalar v1 = v[1], v2 = v[2];
    btScalar f1, f2;
    if (useBias) {
        // Springs like the contact's pull the points back to where they began to stick (their
        // slip so far, moved on by what the bodies moved since): friction holds at rest
        // instead of letting a heap creep.
        const btScalar rate = p.soft ? mBiasRate : mFixedBiasRate;
        const btScalar massScale = p.soft ? mMassScale : mFixedMassScale;
        const btScalar impulseScale = p.soft ? mImpulseScale : mFixedImpulseScale;
        const btScalar e1 = l.at[1], e2 = l.at[2];
        f1 = p.t1.impulse - p.t1.mass * massScale * (v1 + btMax(btMin(rate * e1, kMaxPush), -kMaxPush)) - impulseScale * p.t1.impulse;
        f2 = p.t2.impulse - p.t2.mass * massScale * (v2 + btMax(btMin(rate * e2, kMaxPush), -kMaxPush)) - impulseScale * p.t2.impulse;
    } else {
        f1 = p.t1.impulse - p.t1.mass * v1;
        f2 = p.t2.impulse - p.t2.mass * v2;
    }
    const btScalar f = f1 * f1 + f2 * f2;
    if (f > limit * limit) {
        const btScalar scale = f > 0 ? limit / std::sqrt(f) : 0;
        f1 *= scale;
        f2 *= scale;
        if (useBias) p.sliding = limit, mSliding.push_back(i);
    }
    const btScalar d1 = f1 - p.t1.impulse, d2 = f2 - p.t2.impulse;
    p.t1.impulse = f1;
    p.t2.impulse = f2;
    const Quad linear = l.row[1] * d1 + l.row[2] * d2;
    put(A.v, va + linear * lfa * A.invMass);
    put(A.w, wa + (l.turnA[1] * d1 + l.turnA[2] * d2));
    put(B.v, vb - linear * lfb * B.invMass);
    put(B.w, wb - (l.turnB[1] * d1 + l.turnB[2] * d2));
}

void SoftStep::solve(bool useBias, btScalar h) {
    const btScalar invH = 1 / h;
    if (useBias) mSliding.clear();
    // Read once: the states' velocities written below could alias the vectors' own fields.
    Point* const points = mPoints.data();
    const Lanes* const lanes = mLanes.data();
    const size_t count = mPoints.size();
    const int pass = mPatchPass;
    for (size_t i = 0; i < count; ++i) {
        Point& p = points[i];
        // A face's own passes leave the layered pass its points (passed again, a gap's bias held
        // a 10 kg prism falling onto a 1 kg one still in the air, where that pass lets it fall).
        if (pass > 0 && (relaxations(p.patch) < pass || p.layered)) continue;
        const Lanes& l = lanes[i];
        State& A = *l.A;
        State& B = *l.B;
        Quad va = quad(A.v), wa = quad(A.w), vb = quad(B.v), wb = quad(B.w);
        const Quad lfa = quad(A.linearFactor), lfb = quad(B.linearFactor);
        Row& n = p.normal;
        const btScalar s = l.at[0];
        btScalar bias = 0, massScale = 1, impulseScale = 0;
        if (s > 0) {
            bias = s * invH;  // closes the gap within the substep, no further
        } else if (useBias && p.patch) {
            bias = btMax(p.patchRate * s, -kMaxPush);
            massScale = p.patchMass;
            impulseScale = p.patchImpulse;
        } else if (useBias) {
            bias = btMax((p.soft ? mBiasRate : p.paired ? mLoadedBiasRate : mFixedBiasRate) * s, -kMaxPush);
            massScale = p.soft ? mMassScale : p.paired ? mLoadedMassScale : mFixedMassScale;
            impulseScale = p.soft ? mImpulseScale : p.paired ? mLoadedImpulseScale : mFixedImpulseScale;
        }
        const btScalar vn = normalSpeed(l, va, wa, vb, wb);
        btScalar impulse = -n.mass * massScale * (vn + bias) - impulseScale * n.impulse;
        const btScalar total = btMax(n.impulse + impulse, btScalar(0));
        impulse = total - n.impulse;
        n.impulse = total;
        p.maxPush = btMax(p.maxPush, impulse);
        va += l.row[0] * lfa * (A.invMass * impulse);
        wa += l.turnA[0] * impulse;
        vb -= l.row[0] * lfb * (B.invMass * impulse);
        wb -= l.turnB[0] * impulse;

        solveFriction(int(i), p, l, A, B, va, wa, vb, wb, useBias);
    }
    if (pass > 0) return;  // a face's own pass
    solveRolls(useBias);
    solveTwists();
}

int SoftStep::relaxations(int patch) {
    return btMax(kRelaxations, (kRelaxations * patch + MANIFOLD_CACHE_SIZE - 1) / MANIFOLD_CACHE_SIZE);
}

void SoftStep::markPatches() {
    mWidestPatch = 0;
    // A pair's manifolds of the same parts lie side by side in the island's order.
    const auto same = [](const btPersistentManifold& x, const btPersistentManifold& y) {
        if (x.getBody0() != y.getBody0() || x.getBody1() != y.getBody1()) return false;
        const btManifoldPoint& p = x.getContactPoint(0);
        const btManifoldPoint& q = y.getContactPoint(0);
        return p.m_partId0 == q.m_partId0 && p.m_index0 == q.m_index0 && p.m_partId1 == q.m_partId1 && p.m_index1 == q.m_index1;
    };
    for (size_t i = 0, j = 0; i < mHeld.size(); i = j) {
        int count = mHeld[i].end - mHeld[i].first;
        for (j = i + 1; j < mHeld.size() && same(*mHeld[i].manifold, *mHeld[j].manifold); ++j) count += mHeld[j].end - mHeld[j].first;
        if (count <= MANIFOLD_CACHE_SIZE) continue;
        mWidestPatch = std::max(mWidestPatch, count);
        for (size_t k = i; k < j; ++k) {
            for (int at = mHeld[k].first; at < mHeld[k].end; ++at) mPoints[size_t(at)].patch = count;
        }
    }
}

void SoftStep::sharePatches(btScalar hertz, btScalar ratio, btScalar h) {
    // A face's stiffness is its four corners' springs, whatever the number of its points: each of
    // n points takes 4 / n of a corner's, its rate sqrt(4 / n) of the corner's. With every point
    // at the full rate a cap held on twelve stood three times as stiff, and a column of three
    // prisms on their caps rocked on its springs for good at 4-9 cm/s, as at twice the rate
    // (rates()).
    for (Point& p : mPoints) {
        if (!p.patch) continue;
        const btScalar rate = hertz * std::sqrt(btScalar(MANIFOLD_CACHE_SIZE) / btScalar(p.patch));
        const Softness f = p.soft ? soft(rate, ratio, h) : p.paired ? soft(rate, 2 * ratio, h) : soft(2 * rate, ratio, h);
        p.patchRate = f.biasRate, p.patchMass = f.massScale, p.patchImpulse = f.impulseScale;
    }
}

void SoftStep::holdLifted() {
    // The solve's friction rows held each point against the speeds its bodies had then, and the
    // pass has since stopped a load sinking into the lighter body under it: their impulses, held
    // against a sinking the move never takes, pushed the load along its other contacts. A box in
    // rubble resting on a lighter one crept at 3.5 mm/s, three of its four points at their cones'
    // bounds, and stopped once its warm starts or its points' slips were cleared.
    if (!mAnyLifted) return;
    // The points solved again decide anew whether they slide (dragAnchors()).
    mSliding.erase(std::remove_if(mSliding.begin(), mSliding.end(),
                                  [&](int i) {
                                      const Point& p = mPoints[size_t(i)];
                                      return mLifted[size_t(p.a)] || mLifted[size_t(p.b)];
                                  }),
                   mSliding.end());
    for (size_t i = 0; i < mPoints.size(); ++i) {
        Point& p = mPoints[i];
        if (!mLifted[size_t(p.a)] && !mLifted[size_t(p.b)]) continue;
        const Lanes& l = mLanes[i];
        State& A = *l.A;
        State& B = *l.B;
        solveFriction(int(i), p, l, A, B, quad(A.v), quad(A.w), quad(B.v), quad(B.w), true);
    }
}

void SoftStep::refineSlips(btScalar dt) {
    // A spring that holds a steady push f is stretched by f / k (anchorStiffness): finer than
    // its kept count, which says only in which cell its slip lies. Taken from the count alone, a
    // body held still by friction was pulled by the counts' rounding each step, moved, and the
    // move was rounded away at the next store: a box that had slid to a stop crept on at 0.3 um a
    // step. Only a point that holds still holds a steady push: one its bodies' speeds carry across
    // its cell within the step (struck, shoved, pressed) keeps its count, its push not its
    // spring's. A loose 10 kg board pressed 4-7 mm into the ground by a car's front wheels had its
    // corners' f / k outside their cells, some opposite their slips; pinned to the nearer edges,
    // each corner's slip moved by up to half a cell a step, and the car's paths over the board, as
    // where in a step its edge lay drew, lay further apart than one step's rise.
    for (Point& p : mPoints) {
        btScalar lo[2], hi[2];
        if (!p.kept || !slipCells(p.kept->m_prevRHS, lo, hi)) continue;
        const btScalar k = anchorStiffness(p.soft);
        const State& A = mStates[size_t(p.a)];
        const State& B = mStates[size_t(p.b)];
        const btVector3 apart = A.v + A.w.cross(p.ra) - B.v - B.w.cross(p.rb);
        const auto still = [&](const Row& r, int d) { return r.mass > 0 && std::fabs(apart.dot(r.dir)) * dt <= hi[d] - lo[d]; };
        if (still(p.t1, 0)) p.slip1 = btMax(btMin(-p.t1.impulse / (k * p.t1.mass), hi[0]), lo[0]);
        if (still(p.t2, 1)) p.slip2 = btMax(btMin(-p.t2.impulse / (k * p.t2.mass), hi[1]), lo[1]);
    }
}
void SoftStep::dragAnchors() {
    // A spring held at its slip e bears m k e of impulse a substep (k: anchorStiffness; its steady
    // push, the speed 0). A point that slides stores no more than what bears friction's limit:
    // the rest of its slip is gone, not owed back. Kept whole,
    // a crate sliding to a stop was pulled back by what it slid in its last substeps, 0.2-0.7 mm,
    // its friction doing work on it.
    for (const int i : mSliding) {
        Point& p = mPoints[size_t(i)];
        Lanes& l = mLanes[size_t(i)];
        const btScalar e1 = l.at[1], e2 = l.at[2];
        const btScalar b1 = p.t1.mass * e1, b2 = p.t2.mass * e2;
        const btScalar bears = anchorStiffness(p.soft) * std::sqrt(b1 * b1 + b2 * b2);
        if (bears <= p.sliding) continue;
        const btScalar keep = p.sliding / bears;
        p.slip1 -= e1 * (1 - keep);
        p.slip2 -= e2 * (1 - keep);
        l.at[1] = e1 * keep;
        l.at[2] = e2 * keep;
    }
}

void SoftStep::integrate(btScalar h) {
    for (State& s : mStates) {
        if (!s.rb) {
            // A kinematic body's move counts in its points' separation and slip (a platform carries
            // what stands on it); the step puts it where it ends.
            s.kp += s.v * h;
            s.kr += s.w * h;
            continue;
        }
        s.dp += s.v * h;
        const btVector3 turn = s.w * h;
        s.dr += turn;
        // First order in the turn, normalised: a quarter turn a step at most (the speed cap).
        s.q += btQuaternion(turn.x(), turn.y(), turn.z(), 0) * s.q * btScalar(0.5);
        s.q.normalize();
    }
}

void SoftStep::restitution() {
    for (Point& p : mPoints) {
        if (p.restitution == 0 || p.approach > -kBounceThreshold || p.maxPush == 0) continue;
        State& A = mStates[size_t(p.a)];
        State& B = mStates[size_t(p.b)];
        Row& n = p.normal;
        const btScalar vn = speed(n.dir, n.armA, n.armB, A.v, A.w, B.v, B.w);
        btScalar impulse = -n.mass * (vn + p.restitution * p.approach);
        const btScalar total = btMax(n.impulse + impulse, btScalar(0));
        impulse = total - n.impulse;
        n.impulse = total;
        push(A.v, A.w, B.v, B.w, A.invMass, B.invMass, A.linearFactor, B.linearFactor, n.dir, n.turnA, n.turnB, impulse);
    }
}

void SoftStep::store() {
    // Kept as a whole step's impulses, as Bullet's solver keeps them (the sleep rule weighs them).
    for (size_t i = 0; i < mPoints.size(); ++i) {
        const Point& p = mPoints[i];
        if (!p.kept) continue;
        btManifoldPoint& cp = *p.kept;
        cp.m_appliedImpulse = p.normal.impulse * btScalar(mSubsteps);
        cp.m_lateralFrictionDir1 = p.t1.dir;
        cp.m_lateralFrictionDir2 = p.t2.dir;
        cp.m_appliedImpulseLateral1 = p.t1.impulse * btScalar(mSubsteps);
        cp.m_appliedImpulseLateral2 = p.t2.impulse * btScalar(mSubsteps);
        cp.m_contactCFM = 0;  // twistOf's (Bullet reads it only when a point's flags ask)
        cp.m_contactERP = mLanes[i].at[0];  // separationOf's: as the last substep moved them
        // As the last substep moved them (and dragged them while the point slid).
        cp.m_prevRHS = packSlip(mLanes[i].at[1], mLanes[i].at[2]);
    }
    for (const Twist& t : mTwists) mPoints[size_t(t.first)].kept->m_contactCFM = t.impulse * btScalar(mSubsteps);
}

}  // namespace phys
