#pragma once
// The islands the world solves and puts to sleep together, in place of Bullet's.
#include <btBulletDynamicsCommon.h>

#include "sleep_rule.h"

namespace phys {

/// Bullet's dynamics world with islands of touching bodies. Bullet joins two bodies into one
/// island while their bounds, grown by the contact margins, overlap: a ball rolling on along the
/// foot of a brick wall, 0-13 mm from it, kept the wall's 48 bricks (slow and held) awake with it
/// for as long as it rolled, and solved them with its own rules every step. Here two bodies are
/// joined only by a joint or by a contact point that can push this step: one within 0.1 mm (what
/// the sleep rule's held test counts), or one whose gap their speeds close within the step. What
/// lies near without pushing sleeps on its own, and wakes in the step a moving body's point with it
/// can push (points are found before the islands are), with its weight and its time towards sleep.
class DynamicsWorld final : public btDiscreteDynamicsWorld {
public:
    DynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, btConstraintSolver* solver,
                  btCollisionConfiguration* config);

    /// Under the soft-contact solver: a sleeper an awake body pushed at any side joins it as the
    /// body moves off it, its support asked anew without its held window, and a body about to sleep
    /// that its support test passed with a point bearing it up stays awake unless a point found
    /// since, within the rocking gap, can still bear it up (the windows found by `windowOf`; null:
    /// not at all).
    void wakeWhatLeansOnMovers(SleepWindowOf windowOf);

protected:
    /// Bullet's integration of what the solver left in place: a body the sub-stepped solver moved
    /// has its transform already.
    void integrateTransforms(btScalar timeStep) override;
};

/// Whether a manifold between the two bodies is solved: not when they lie in two islands (its
/// points push nothing this step). Bullet hands such a manifold to the first body's island, which
/// would take in the other body and move it a second time.
bool sameIsland(const btCollisionObject& a, const btCollisionObject& b);

/// How fast a manifold point's bodies part along its normal (negative: they close); a body that is
/// not a rigid body stands still.
btScalar partingSpeed(const btManifoldPoint& p, const btPersistentManifold& m);

}  // namespace phys
