// Two fixed friction rows a contact point, warm started, where a ball touches.
//
// In an island without joints where a sphere touches anything, every contact point has two friction
// rows along directions fixed by its normal, each starting from the impulse it ended the last step
// with (an island with joints has them by its own rule, joint_islands.cpp). Bullet's one row, along
// the point's sliding at the step's start (or a fixed direction below Bullet's own sliding
// threshold, √(float epsilon) = 0.35 mm/s), leaves the point free across it: a box holds by its
// face's other points, but a sphere touches at one point, and spheres in a pile slid 5-13 mm/s
// across their friction rows with the friction far inside its limit and crept for seconds after
// landing.
#include "contact_solver.h"

namespace phys {

bool ContactSolver::wantsFixedFriction(btPersistentManifold* const* manifolds, int numManifolds, int numConstraints) {
    if (numConstraints != 0) return false;
    for (int i = 0; i < numManifolds; ++i) {
        if (manifolds[i]->getBody0()->getCollisionShape()->getShapeType() == SPHERE_SHAPE_PROXYTYPE ||
            manifolds[i]->getBody1()->getCollisionShape()->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
            return true;
        }
    }
    return false;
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

}  // namespace phys
