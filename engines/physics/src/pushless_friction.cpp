// No friction left at a contact point that ends an iteration pushing with nothing.
//
// Bullet skips a point's friction row while the point's push is zero, so the friction it had from
// earlier iterations or the last step's warm start stays whole: in the random order one corner of a
// box sliding on its face often ends with no push, and its friction slowed a box sliding down a
// 35-degree ramp of friction 0.6 by 15-20 % and tipped it at 0.2 rad/s.
#include "contact_solver.h"

#include <algorithm>

namespace phys {

namespace {

// The share of the iterations before clearing starts: in the first third a corner's push comes and
// goes with the order (a box in a stack leans on one corner, then another), and clearing there took
// the friction that held the stack's boxes.
constexpr int kUnclearedShare = 3;

}  // namespace

btScalar ContactSolver::clearPushlessFriction(int iteration, const btContactSolverInfo& info, btScalar residual) {
    if (iteration >= info.m_numIterations) return residual;  // contacts are solved no more
    if (iteration < info.m_numIterations / kUnclearedShare) return residual;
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
