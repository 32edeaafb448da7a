// The solver order and the contact solver (see world_rules.h).
#include "world_rules.h"

#include <algorithm>

namespace phys {

void useSolverOrder(btDiscreteDynamicsWorld& world) {
    world.getSolverInfo().m_solverMode |= SOLVER_RANDMIZE_ORDER;
}

btScalar ContactSolver::solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                             btPersistentManifold** manifolds, int numManifolds, btTypedConstraint** constraints,
                                             int numConstraints, const btContactSolverInfo& info, btIDebugDraw* debugDrawer) {
    btScalar residual = btSequentialImpulseConstraintSolver::solveSingleIteration(
        iteration, bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
    if (iteration >= info.m_numIterations) return residual;  // contacts are solved no more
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
