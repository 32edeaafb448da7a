// The solver order and the contact solver (see world_rules.h).
#include "world_rules.h"

#include <algorithm>
#include <cstdint>

namespace phys {

namespace {

// Bullet's 10 left one ten-box stack in a hundred to creep and fall, by the order's luck.
constexpr int kSolverIterations = 15;

constexpr int kFixedFriction = SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_DISABLE_VELOCITY_DEPENDENT_FRICTION_DIRECTION;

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

}  // namespace

void useSolverOrder(btDiscreteDynamicsWorld& world) {
    btContactSolverInfo& info = world.getSolverInfo();
    info.m_solverMode |= SOLVER_RANDMIZE_ORDER;
    info.m_minimumSolverBatchSize = 1;  // islands are not joined into batches
    info.m_numIterations = kSolverIterations;
}

void ContactSolver::prepareSolve(int, int) { ++mStep; }

btScalar ContactSolver::solveGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                                   btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info,
                                   btIDebugDraw* debugDrawer, btDispatcher* dispatcher) {
    // The island's rows in an order of its own: manifolds by their bodies' places in the world.
    std::sort(manifolds, manifolds + numManifolds, [](const btPersistentManifold* x, const btPersistentManifold* y) {
        const int x0 = x->getBody0()->getWorldArrayIndex(), y0 = y->getBody0()->getWorldArrayIndex();
        return x0 != y0 ? x0 < y0 : x->getBody1()->getWorldArrayIndex() < y->getBody1()->getWorldArrayIndex();
    });
    // A sequence of the island's own (splitmix64 of the seed and the step).
    uint64_t z = (uint64_t(mSeed) << 32 | (mStep & 0xFFFFFFFFu)) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    m_btSeed2 = (unsigned long)((z ^ (z >> 31)) & 0xFFFFFFFFu);
    if (numConstraints == 0 && touchesSphere(manifolds, numManifolds)) {
        btContactSolverInfo fixed = info;
        fixed.m_solverMode |= kFixedFriction;
        return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds, constraints, numConstraints,
                                                               fixed, debugDrawer, dispatcher);
    }
    return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds, constraints, numConstraints,
                                                           info, debugDrawer, dispatcher);
}

btScalar ContactSolver::solveGroupCacheFriendlySetup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                                                     int numManifolds, btTypedConstraint** constraints, int numConstraints,
                                                     const btContactSolverInfo& info, btIDebugDraw* debugDrawer) {
    const btScalar residual = btSequentialImpulseConstraintSolver::solveGroupCacheFriendlySetup(
        bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
    if ((info.m_solverMode & kFixedFriction) == kFixedFriction) warmStartFriction(info.m_warmstartingFactor);
    return residual;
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
    btScalar residual = btSequentialImpulseConstraintSolver::solveSingleIteration(
        iteration, bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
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
