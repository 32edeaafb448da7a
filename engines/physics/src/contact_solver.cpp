// The island's solve: each rule of contact_solver.h in turn.
#include "contact_solver.h"

#include "solver_rows.h"

#include <algorithm>

namespace phys {

// Takes an island from Bullet, puts its manifolds and joints in a fixed order, then hands it to
// the soft-step solver or to Bullet's own solve. On the second path Bullet's solveGroup calls back
// into the setup and iteration overrides below, which choose the row code and reshuffle the rows.
// The step count raised here feeds startSequence, so it must change before a step's islands are
// solved.
void ContactSolver::prepareSolve(int, int) { ++mStep; }

btScalar ContactSolver::solveGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                                   btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info,
                                   btIDebugDraw* debugDrawer, btDispatcher* dispatcher) {
    // Sorts the arrays in place before the branch, so both solver kinds meet the same order.
    orderIsland(manifolds, numManifolds, constraints, numConstraints);
    if (mKind == SolverKind::SoftStep) {
        mSoftStep.solveIsland(bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, mSoftJoints, info);
        return 0;
    }
    // Restarted for each island, so the draws one island makes can't shift another's.
    startSequence();
    return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info,
                                                           debugDrawer, dispatcher);
}

btScalar ContactSolver::solveGroupCacheFriendlySetup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                                                     int numManifolds, btTypedConstraint** constraints, int numConstraints,
                                                     const btContactSolverInfo& info, btIDebugDraw* debugDrawer) {
    const btScalar r = btSequentialImpulseConstraintSolver::solveGroupCacheFriendlySetup(
        bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
    // After Bullet's setup, which puts its own rows back whenever the solver mode changes.
    setConstraintRowSolverGeneric(mBulletRows ? getScalarConstraintRowSolverGeneric() : solveGenericRow);
    // These two also serve Bullet's own iteration when solveSingleIteration falls back to it for
    // interleaving.
    setConstraintRowSolverLowerLimit(mBulletRows ? getScalarConstraintRowSolverLowerLimit() : solveLowerLimitRow);
    return r;
}

btScalar ContactSolver::solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                             btPersistentManifold** manifolds, int numManifolds, btTypedConstraint** constraints,
                                             int numConstraints, const btContactSolverInfo& info, btIDebugDraw* debugDrawer) {
    if (m_orderNonContactConstraintPool.size() > 1) shuffle(m_orderNonContactConstraintPool);
    // A joint may ask for more iterations than this: with m_numIterations 10, iteration 10
    // shuffles the joint rows alone.
    if (iteration < info.m_numIterations) {
        // The contact rows only: Bullet sizes this order for two friction rows a point.
        m_orderTmpConstraintPool.resizeNoInitialize(m_tmpSolverContactConstraintPool.size());
        // With 3 contacts and two friction directions the order had 6 entries; cut to 3, the
        // shuffle permutes just 0, 1 and 2.
        if (m_orderTmpConstraintPool.size() > 1) shuffle(m_orderTmpConstraintPool);
        if (m_orderFrictionConstraintPool.size() > 1) shuffle(m_orderFrictionConstraintPool);
    }
    // Interleaving solves each contact together with its friction, so that mode goes to Bullet's
    // iteration even when mBulletRows is false.
    const bool bulletRows = mBulletRows || (info.m_solverMode & SOLVER_INTERLEAVE_CONTACT_AND_FRICTION_CONSTRAINTS);
    return bulletRows ? btSequentialImpulseConstraintSolver::solveSingleIteration(iteration, bodies, numBodies, manifolds, numManifolds,
                                                                                  constraints, numConstraints, info, debugDrawer)
                      : solveRows(iteration, constraints, numConstraints, info);
}

}  // namespace phys
