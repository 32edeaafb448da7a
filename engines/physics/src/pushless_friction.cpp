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

btScalar ContactSolver::clearPushlessFriction(int iteration, const btContactSolverInfo& info, btScalar residual, bool pushesKnown) {
    if (iteration >= info.m_numIterations) return residual;  // contacts are solved no more
    if (iteration < info.m_numIterations / kUnclearedShare) return residual;
    const int contactCount = m_tmpSolverContactConstraintPool.size(), frictionCount = m_tmpSolverContactFrictionConstraintPool.size();
    if (contactCount == 0) return residual;
    if (!pushesKnown) {
        mPush.resize(size_t(contactCount));
        for (int i = 0; i < contactCount; ++i) mPush[size_t(i)] = m_tmpSolverContactConstraintPool[i].m_appliedImpulse;
    }
    // A contact's friction rows follow each other from its m_frictionIndex up to the next
    // contact's (Bullet adds them with it), so the rows are met in their pool's order.
    for (int i = 0; i < contactCount; ++i) {
        if (mPush[size_t(i)] > 0) continue;
        const int end = i + 1 < contactCount ? m_tmpSolverContactConstraintPool[i + 1].m_frictionIndex : frictionCount;
        for (int f = m_tmpSolverContactConstraintPool[i].m_frictionIndex; f < end; ++f) {
            btSolverConstraint& row = m_tmpSolverContactFrictionConstraintPool[f];
            if (row.m_appliedImpulse == 0) continue;
            row.m_lowerLimit = row.m_upperLimit = 0;
            const btScalar r = resolveSingleConstraintRowGeneric(m_tmpSolverBodyPool[row.m_solverBodyIdA], m_tmpSolverBodyPool[row.m_solverBodyIdB], row);
            residual = std::max(residual, r * r);
        }
    }
    return residual;
}

}  // namespace phys
