// The solver order and the sleep rule (see world_rules.h).
#include "world_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace phys {

namespace {

constexpr btScalar kSleepSpeed = 0.03f;  // m/s
constexpr btScalar kWindow = 0.5f;       // s, Bullet's gDeactivationTime while a world lives
constexpr btScalar kStray = kSleepSpeed * kWindow;
constexpr btScalar kCheck = 0.1f;  // s, over which a body's recent speed is averaged
// Bullet's 10 left one ten-box stack in a hundred to creep and fall, by the order's luck.
constexpr int kSolverIterations = 15;

// How far any point of a body of the given radius lies from where it was at `from`.
btScalar strayed(const btTransform& from, const btTransform& to, btScalar radius) {
    const btScalar d = std::fabs(from.getRotation().dot(to.getRotation()));
    const btScalar turn = 2 * std::sqrt(std::max(btScalar(0), 1 - d * d));  // at least the angle's sine
    return (to.getOrigin() - from.getOrigin()).length() + radius * turn;
}

// After Bullet's own activation pass of each step. Bullet counts a body's deactivation time up
// every step (its thresholds are out of reach) and restarts it when something wakes the body; here
// it restarts too when the body strays from its window, and the body may only sleep while slow.
void afterStep(btDynamicsWorld* world, btScalar dt) {
    const auto windowOf = reinterpret_cast<SleepWindowOf>(world->getWorldUserInfo());
    btAlignedObjectArray<btRigidBody*>& moving = static_cast<btDiscreteDynamicsWorld*>(world)->getNonStaticRigidBodies();
    for (int i = 0; i < moving.size(); ++i) {
        btRigidBody& rb = *moving[i];
        const int state = rb.getActivationState();
        if (state == ISLAND_SLEEPING || state == DISABLE_DEACTIVATION) continue;
        SleepWindow* w = windowOf(rb);
        if (!w) continue;
        const btTransform& now = rb.getWorldTransform();
        // Woken (or new) since the last step, or strayed from its window: a window starts here.
        const bool woken = rb.getDeactivationTime() <= dt * btScalar(1.5);
        if (woken || strayed(w->start, now, w->radius) > kStray) {
            w->start = w->recent = now;
            w->recentAge = 0;
            w->slow = false;
            if (!woken) rb.setDeactivationTime(0);
            if (state == WANTS_DEACTIVATION) rb.setActivationState(ACTIVE_TAG);
            continue;
        }
        w->recentAge += dt;
        if (w->recentAge >= kCheck) {
            w->slow = strayed(w->recent, now, w->radius) <= kSleepSpeed * w->recentAge;
            w->recent = now;
            w->recentAge = 0;
        }
        if (state == WANTS_DEACTIVATION && !w->slow) rb.setActivationState(ACTIVE_TAG);
    }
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
    return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds, constraints, numConstraints,
                                                           info, debugDrawer, dispatcher);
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

void useSleepRule(btDiscreteDynamicsWorld& world, SleepWindowOf windowOf) {
    world.setInternalTickCallback(afterStep, reinterpret_cast<void*>(windowOf));
}

void fitSleepRule(btRigidBody& body, SleepWindow& window, btScalar radius) {
    window.radius = radius;
    window.start = window.recent = body.getWorldTransform();
    window.recentAge = 0;
    window.slow = false;
    body.setSleepingThresholds(BT_LARGE_FLOAT, BT_LARGE_FLOAT);
}

}  // namespace phys
