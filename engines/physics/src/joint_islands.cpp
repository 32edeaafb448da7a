// The rows of an island with joints (a ragdoll).
//
// Its joints and contacts are solved together in more iterations, with two friction rows a point
// from the impulses of the last step. Bullet starts a joint's rows from nothing each step, and a
// 15-part figure dropped on flat ground kept moving 2-5 mm/s everywhere and 30-45 mm/s at a foot in
// 15 iterations (20 for its joints, past its contacts); Bullet's one friction row along a point's
// sliding leaves it free across, and the parts crept sideways under their joints' corrections
// (with the fixed pair alone, 10 of 20 drops slept in time).
#include "contact_solver.h"

#include <algorithm>

namespace phys {

namespace {

// In 15 with its other rules, 1 of 20 drops on flat ground and 12 of 20 on stairs slept late; in
// 60, every drop on flat ground by 4.7 s.
constexpr int kJointIslandIterations = 60;

}  // namespace

void ContactSolver::fitJointIsland(btContactSolverInfo& info, int numConstraints) {
    if (numConstraints == 0) return;
    info.m_numIterations = std::max(info.m_numIterations, kJointIslandIterations);
    info.m_solverMode |= kFixedFriction;
}

}  // namespace phys
