// The solver order and the contact solver (see world_rules.h).
#include "world_rules.h"

#include "solver_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace phys {

namespace {

// Bullet's 10 left one ten-box stack in a hundred to creep and fall, by the order's luck.
constexpr int kSolverIterations = 15;
// A tall, narrow island's iterations per body of its depth (at 6 one column in 240 swayed, at 10
// none of 640), from which depth (ten boxes drifted when only longer chains had them), and at most
// (a column of 24 boxes; the cost of one island stays bounded, 16 times a plain island's).
constexpr int kIterationsPerLayer = 10, kShallowDepth = 8, kMostIterations = 240;
// m/s: an island with a body faster than this is no standing column (a standing column's boxes
// jitter at mm/s; falling columns, which would pay for iterations they do not need, pass this at
// once).
constexpr btScalar kStillSpeed = 1;

constexpr int kFixedFriction = SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_DISABLE_VELOCITY_DEPENDENT_FRICTION_DIRECTION;
// Iterations of an island with joints (a ragdoll): Bullet starts a joint's rows from nothing each
// step, and a 15-part figure dropped on flat ground kept moving 2-5 mm/s everywhere and 30-45 mm/s at
// a foot in 15 (20 for its joints, past its contacts); in 15 with its other rules, 1 of 20 drops
// and 12 of 20 on stairs slept late; in 60, every drop on flat ground by 4.7 s and 12 of 20 on stairs.
constexpr int kJointIslandIterations = 60;

// Whether a sphere touches anything in the island.
bool touchesSphere(btPersistentManifold* const* manifolds, int count) {
    for (int i = 0; i < count; ++i) {
        if (manifolds[i]->getBody0()->getCollisionShape()->getShapeType() == SPHERE_SHAPE_PROXYTYPE ||
            manifolds[i]->getBody1()->getCollisionShape()->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
            return true;
        }
    }
    return false;
}

// A light body between a heavy one and the ground (a crate under a car's chassis): an iteration
// hands the heavy body little more than the light one's share of the push it needs, so in 15
// iterations a 1,200 kg box dropped 12 cm onto 10 kg crates pressed them 39 mm into the ground, and
// a car's chassis landing on a crate held it 48 mm deep for a quarter of a second. An island of at
// most kMassIslandBodies bodies gets 15 iterations for each kHeldRatio of the largest mass ratio
// between two touching moving bodies (at most kMostIterations): that box then sinks 16-19 mm into
// crates 40 to 300 times lighter.
constexpr btScalar kHeldRatio = 40;  // 15 iterations: 18 mm into crates 40 times lighter (80 times: 31 mm)
// A car among a few dozen loose crates; a heap of a thousand boxes under one heavy body keeps its
// iterations (three times as many would cost it two more steps).
constexpr int kMassIslandBodies = 64;

int iterationsForMasses(btPersistentManifold* const* manifolds, int numManifolds, int numBodies, int iterations) {
    if (numBodies > kMassIslandBodies) return iterations;
    btScalar ratio = 1;
    for (int i = 0; i < numManifolds; ++i) {
        const btRigidBody* a = btRigidBody::upcast(manifolds[i]->getBody0());
        const btRigidBody* b = btRigidBody::upcast(manifolds[i]->getBody1());
        if (!a || !b || manifolds[i]->getNumContacts() == 0) continue;
        const btScalar ia = a->getInvMass(), ib = b->getInvMass();
        if (ia > 0 && ib > 0) ratio = std::max(ratio, std::max(ia, ib) / std::min(ia, ib));
    }
    if (ratio <= kHeldRatio) return iterations;
    const btScalar wanted = btScalar(kSolverIterations) * ratio / kHeldRatio;
    return std::max(iterations, wanted >= btScalar(kMostIterations) ? kMostIterations : int(wanted));
}

// When a body entered the world (its broadphase proxy's number, drawn in order), -1 for a body
// outside it (a joint's fixed body).
int entered(const btCollisionObject& o) {
    const btBroadphaseProxy* proxy = o.getBroadphaseHandle();
    return proxy ? proxy->m_uniqueId : -1;
}

// Two manifolds of one pair of bodies (two parts of a compound body meeting one body) in the
// order of their first points' parts.
bool partsBefore(const btPersistentManifold* x, const btPersistentManifold* y) {
    const auto parts = [](const btPersistentManifold* m) {
        if (m->getNumContacts() == 0) return std::array<int, 4>{-1, -1, -1, -1};
        const btManifoldPoint& p = m->getContactPoint(0);
        return std::array<int, 4>{p.m_partId0, p.m_index0, p.m_partId1, p.m_index1};
    };
    return parts(x) < parts(y);
}

// A joint's place in its island: its bodies, then its type (a ragdoll part's joint and its motor).
std::array<int, 3> constraintKey(const btTypedConstraint* c) {
    return {entered(c->getRigidBodyA()), entered(c->getRigidBodyB()), int(c->getConstraintType())};
}

// The rows of an island with joints: its joints and contacts solved together in more iterations,
// and two friction rows a point from the impulses of the last step. Bullet's one row along a
// point's sliding leaves it free across: the parts of a ragdoll lying on the ground crept sideways
// under their joints' corrections (with the fixed pair alone, 10 of 20 drops slept in time).
void fitJointIsland(btContactSolverInfo& info, int numConstraints) {
    if (numConstraints == 0) return;
    info.m_numIterations = std::max(info.m_numIterations, kJointIslandIterations);
    info.m_solverMode |= kFixedFriction;
}

}  // namespace

void useSolverOrder(btDiscreteDynamicsWorld& world) {
    btContactSolverInfo& info = world.getSolverInfo();
    info.m_solverMode &= ~SOLVER_RANDMIZE_ORDER;  // ContactSolver shuffles the rows itself
    info.m_minimumSolverBatchSize = 1;  // islands are not joined into batches
    info.m_numIterations = kSolverIterations;
}

void ContactSolver::prepareSolve(int, int) { ++mStep; }

btScalar ContactSolver::solveGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                                   btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info,
                                   btIDebugDraw* debugDrawer, btDispatcher* dispatcher) {
    // The island's rows in an order of its own, whatever else the world holds: manifolds and
    // joints by when their bodies entered the world. A body's place in the world's list moves when
    // another body anywhere is removed, and Bullet hands an island its manifolds and joints in an
    // order sorted over the whole world.
    mSorted.resize(size_t(numManifolds));
    for (int i = 0; i < numManifolds; ++i) {
        const btPersistentManifold* m = manifolds[i];
        mSorted[size_t(i)] = {uint64_t(uint32_t(entered(*m->getBody0()))) << 32 | uint32_t(entered(*m->getBody1())), manifolds[i]};
    }
    std::sort(mSorted.begin(), mSorted.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : partsBefore(x.second, y.second);
    });
    for (int i = 0; i < numManifolds; ++i) manifolds[i] = mSorted[size_t(i)].second;
    std::sort(constraints, constraints + numConstraints, [](const btTypedConstraint* x, const btTypedConstraint* y) {
        return constraintKey(x) < constraintKey(y);
    });
    // A sequence of the island's own (splitmix64 of the seed and the step).
    uint64_t z = (uint64_t(mSeed) << 32 | (mStep & 0xFFFFFFFFu)) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    mOrder = uint32_t(z ^ (z >> 31));
    const int iterations = std::max(iterationsFor(bodies, numBodies, manifolds, numManifolds, info.m_numIterations),
                                    iterationsForMasses(manifolds, numManifolds, numBodies, info.m_numIterations));
    const bool fixedFriction = numConstraints == 0 && touchesSphere(manifolds, numManifolds);
    if (iterations == info.m_numIterations && !fixedFriction && numConstraints == 0) {
        return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds, constraints, numConstraints,
                                                               info, debugDrawer, dispatcher);
    }
    btContactSolverInfo own = info;
    own.m_numIterations = iterations;
    if (fixedFriction) own.m_solverMode |= kFixedFriction;
    fitJointIsland(own, numConstraints);
    return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds, constraints, numConstraints,
                                                           own, debugDrawer, dispatcher);
}

int ContactSolver::iterationsFor(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                                 int iterations) {
    if (numBodies <= kShallowDepth || numManifolds <= kShallowDepth) return iterations;
    // Breadth-first from the static and kinematic bodies the island touches, over its manifolds;
    // bodies are known by their places in the world. Links are kept as a list per body: mFirst
    // holds a body's first link, mNext a link's next one (link 2k leaves manifold k's first body,
    // 2k + 1 its second).
    auto place = [](const btCollisionObject* o) { return o->getWorldArrayIndex(); };
    int size = 0;
    for (int i = 0; i < numManifolds; ++i) {
        size = std::max({size, place(manifolds[i]->getBody0()) + 1, place(manifolds[i]->getBody1()) + 1});
    }
    for (int i = 0; i < numBodies; ++i) size = std::max(size, place(bodies[i]) + 1);
    if (int(mDepth.size()) < size) {
        mDepth.resize(size_t(size), -1);
        mFirst.resize(size_t(size), -1);
    }
    mNext.resize(size_t(2 * numManifolds));
    mQueue.clear();
    const auto reach = [&](const btCollisionObject* o, int depth) {
        if (mDepth[size_t(place(o))] >= 0) return;
        mDepth[size_t(place(o))] = depth;
        mQueue.push_back(place(o));
    };
    for (int i = 0; i < numManifolds; ++i) {
        const btCollisionObject* ends[2] = {manifolds[i]->getBody0(), manifolds[i]->getBody1()};
        for (int e = 0; e < 2; ++e) {
            const int at = place(ends[e]);
            mNext[size_t(2 * i + e)] = mFirst[size_t(at)];
            mFirst[size_t(at)] = 2 * i + e;
            if (ends[e]->isStaticOrKinematicObject()) reach(ends[e], 0);
        }
    }
    int deepest = 0;
    for (size_t q = 0; q < mQueue.size(); ++q) {
        const int at = mQueue[q];
        deepest = std::max(deepest, mDepth[size_t(at)]);
        for (int link = mFirst[size_t(at)]; link >= 0; link = mNext[size_t(link)]) {
            const btPersistentManifold* m = manifolds[link / 2];
            if (m->getNumContacts() > 0) reach(link % 2 ? m->getBody0() : m->getBody1(), mDepth[size_t(at)] + 1);
        }
    }
    // Leave the scratch as found: every body reached or linked is reset.
    for (const int at : mQueue) mDepth[size_t(at)] = -1;
    for (int i = 0; i < numManifolds; ++i) {
        mFirst[size_t(place(manifolds[i]->getBody0()))] = -1;
        mFirst[size_t(place(manifolds[i]->getBody1()))] = -1;
    }
    if (deepest <= kShallowDepth || numBodies > 2 * deepest) return iterations;
    for (int i = 0; i < numBodies; ++i) {
        const btRigidBody* body = btRigidBody::upcast(bodies[i]);
        if (body && body->getLinearVelocity().length2() > kStillSpeed * kStillSpeed) return iterations;
    }
    return std::max(iterations, std::min(kIterationsPerLayer * deepest, kMostIterations));
}

btScalar ContactSolver::solveGroupCacheFriendlySetup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                                                     int numManifolds, btTypedConstraint** constraints, int numConstraints,
                                                     const btContactSolverInfo& info, btIDebugDraw* debugDrawer) {
    const btScalar r = btSequentialImpulseConstraintSolver::solveGroupCacheFriendlySetup(
        bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
    // After Bullet's setup, which puts its own rows back whenever the solver mode changes.
    setConstraintRowSolverGeneric(mBulletRows ? getScalarConstraintRowSolverGeneric() : solveGenericRow);
    setConstraintRowSolverLowerLimit(mBulletRows ? getScalarConstraintRowSolverLowerLimit() : solveLowerLimitRow);
    if ((info.m_solverMode & kFixedFriction) == kFixedFriction) warmStartFriction(info.m_warmstartingFactor);
    return r;
}

void ContactSolver::shuffle(btAlignedObjectArray<int>& order) {
    // Fisher-Yates on a 32-bit congruential sequence, the range taken from its high bits by a
    // multiply: Bullet's own shuffle spent a tenth of a step of 1,000 boxes drawing numbers.
    int* rows = &order[0];
    uint32_t x = mOrder;
    for (int j = order.size() - 1; j > 0; --j) {
        x = x * 1664525u + 1013904223u;
        std::swap(rows[j], rows[int((uint64_t(x) * uint64_t(j + 1)) >> 32)]);
    }
    mOrder = x;
}

void ContactSolver::warmStartFriction(btScalar factor) {
    // Each contact row has its two friction rows at m_frictionIndex and the one after.
    for (int i = 0; i < m_tmpSolverContactConstraintPool.size(); ++i) {
        const btSolverConstraint& contact = m_tmpSolverContactConstraintPool[i];
        const auto& point = *static_cast<const btManifoldPoint*>(contact.m_originalContactPoint);
        const btScalar kept[2] = {point.m_appliedImpulseLateral1, point.m_appliedImpulseLateral2};
        for (int k = 0; k < 2; ++k) {
            if (kept[k] == 0) continue;
            btSolverConstraint& row = m_tmpSolverContactFrictionConstraintPool[contact.m_frictionIndex + k];
            row.m_appliedImpulse = kept[k] * factor;
            btSolverBody& a = m_tmpSolverBodyPool[row.m_solverBodyIdA];
            btSolverBody& b = m_tmpSolverBodyPool[row.m_solverBodyIdB];
            a.internalApplyImpulse(row.m_contactNormal1 * a.internalGetInvMass(), row.m_angularComponentA, row.m_appliedImpulse);
            b.internalApplyImpulse(row.m_contactNormal2 * b.internalGetInvMass(), row.m_angularComponentB, row.m_appliedImpulse);
        }
    }
}

btScalar ContactSolver::solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                             btPersistentManifold** manifolds, int numManifolds, btTypedConstraint** constraints,
                                             int numConstraints, const btContactSolverInfo& info, btIDebugDraw* debugDrawer) {
    if (m_orderNonContactConstraintPool.size() > 1) shuffle(m_orderNonContactConstraintPool);
    if (iteration < info.m_numIterations) {
        // The contact rows only: Bullet sizes this order for two friction rows a point.
        m_orderTmpConstraintPool.resizeNoInitialize(m_tmpSolverContactConstraintPool.size());
        if (m_orderTmpConstraintPool.size() > 1) shuffle(m_orderTmpConstraintPool);
        if (m_orderFrictionConstraintPool.size() > 1) shuffle(m_orderFrictionConstraintPool);
    }
    btScalar residual = mBulletRows || (info.m_solverMode & SOLVER_INTERLEAVE_CONTACT_AND_FRICTION_CONSTRAINTS)
                            ? btSequentialImpulseConstraintSolver::solveSingleIteration(
                                  iteration, bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer)
                            : solveRows(iteration, constraints, numConstraints, info);
    if (iteration >= info.m_numIterations) return residual;  // contacts are solved no more
    // In the first third a corner's push comes and goes with the order (a box in a stack leans on
    // one corner, then another); clearing there took the friction that held the stack's boxes.
    if (iteration < info.m_numIterations / 3) return residual;
    for (int i = 0; i < m_tmpSolverContactFrictionConstraintPool.size(); ++i) {
        btSolverConstraint& row = m_tmpSolverContactFrictionConstraintPool[i];
        if (row.m_appliedImpulse == 0 || m_tmpSolverContactConstraintPool[row.m_frictionIndex].m_appliedImpulse > 0) continue;
        row.m_lowerLimit = row.m_upperLimit = 0;
        const btScalar r = resolveSingleConstraintRowGeneric(m_tmpSolverBodyPool[row.m_solverBodyIdA], m_tmpSolverBodyPool[row.m_solverBodyIdB], row);
        residual = std::max(residual, r * r);
    }
    return residual;
}

}  // namespace phys
