// The world's solver settings (see contact_solver.h).
#include "contact_solver.h"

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

}  // namespace phys
