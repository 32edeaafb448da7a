// The solver order and the contact solver (see world_rules.h).
#include "world_rules.h"

#include "solver_rows.h"

#include <algorithm>
#include <cstdint>

namespace phys {

namespace {

// Bullet's 10 left one ten-box stack in a hundred to creep and fall, by the order's luck.
constexpr int kSolverIterations = 15;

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
    // The island's rows in an order of its own: manifolds by their bodies' places in the world.
    std::sort(manifolds, manifolds + numManifolds, [](const btPersistentManifold* x, const btPersistentManifold* y) {
        const int x0 = x->getBody0()->getWorldArrayIndex(), y0 = y->getBody0()->getWorldArrayIndex();
        return x0 != y0 ? x0 < y0 : x->getBody1()->getWorldArrayIndex() < y->getBody1()->getWorldArrayIndex();
    });
    // A sequence of the island's own (splitmix64 of the seed and the step).
    uint64_t z = (uint64_t(mSeed) << 32 | (mStep & 0xFFFFFFFFu)) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    mOrder = uint32_t(z ^ (z >> 31));
    return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds, constraints, numConstraints,
                                                           info, debugDrawer, dispatcher);
}

btScalar ContactSolver::solveGroupCacheFriendlySetup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                                                     int numManifolds, btTypedConstraint** constraints, int numConstraints,
                                                     const btContactSolverInfo& info, btIDebugDraw* debugDrawer) {
    const btScalar r = btSequentialImpulseConstraintSolver::solveGroupCacheFriendlySetup(
        bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
    // After Bullet's setup, which puts its own rows back whenever the solver mode changes.
    setConstraintRowSolverGeneric(mBulletRows ? getScalarConstraintRowSolverGeneric() : solveGenericRow);
    setConstraintRowSolverLowerLimit(mBulletRows ? getScalarConstraintRowSolverLowerLimit() : solveLowerLimitRow);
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
