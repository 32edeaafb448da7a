#pragma once
// The solver's rows in SSE2.
#include <btBulletDynamicsCommon.h>

namespace phys {

/// A contact row (impulse at least its lower limit) and a friction or joint row (between its
/// limits), with the arithmetic of Bullet's own scalar rows in the same order, so a step is bit for
/// bit what Bullet's would be. Debian's Bullet is built without its SIMD rows, and its scalar rows
/// spent a third of the step of 1,000 boxes on three-float vector arithmetic.
btScalar solveLowerLimitRow(btSolverBody& a, btSolverBody& b, const btSolverConstraint& row);
btScalar solveGenericRow(btSolverBody& a, btSolverBody& b, const btSolverConstraint& row);

}  // namespace phys
