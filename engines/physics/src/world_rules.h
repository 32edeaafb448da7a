#pragma once
// The solver the world gives Bullet: its row order and its friction at pushless points. Plain-Bullet
// comparisons in the tests and benchmarks use them too, so both sides do the same work.
#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace phys {

/// The solver takes its rows in a new random order each iteration. In Bullet's fixed order the same
/// corner of each box in a stack takes the first share of every iteration's impulse, the boxes tip
/// the same way step after step and a tall stack creeps sideways until it falls. Each island is
/// solved on its own (see ContactSolver), so what one island does never depends on another, in 15
/// iterations, or more in a tall island (see ContactSolver::iterationsFor).
void useSolverOrder(btDiscreteDynamicsWorld& world);

/// Bullet's solver, with no friction left at a contact point that ends an iteration pushing with
/// nothing. Bullet skips a point's friction row while the point's push is zero, so the friction
/// it had from earlier iterations or the last step's warm start stays whole: in the random order
/// one corner of a box sliding on its face often ends with no push, and its friction slowed a box
/// sliding down a 35-degree ramp of friction 0.6 by 15-20 % and tipped it at 0.2 rad/s. The
/// friction is cleared after the first third of the iterations only.
///
/// Each island's random order starts afresh every step from the seed and the step's number, and
/// its manifolds and joints are taken in the order their bodies entered the world: left to Bullet,
/// one sequence runs through every row solved anywhere in the world, so a stack stood or fell by
/// what else the world held; sorted by the bodies' places in the world's list, an island changed
/// its order whenever a body anywhere was removed (the last body takes the removed one's place).
///
/// In an island where a sphere touches anything, and in an island with joints, every contact point
/// has two friction rows along directions fixed by its normal, each starting from the impulse it
/// ended the last step with. An island with joints (a ragdoll) is solved in 60 iterations, its joints
/// with its contacts: Bullet starts a joint's rows from nothing each step, and in 15 a lying figure
/// never came to rest.
/// Bullet's one row, along the point's sliding at the step's start (or a fixed direction below
/// 0.3 mm/s), leaves the point free across it: a box holds by its face's other points, but a sphere
/// touches at one point, and spheres in a pile slid 5-13 mm/s across their friction rows with the
/// friction far inside its limit and crept for seconds after landing.
class ContactSolver final : public btSequentialImpulseConstraintSolver {
public:
    /// The seed of the solver's order (0 in a new solver); runs with the same seed repeat.
    void setSeed(unsigned seed) { mSeed = seed; }
    /// Solve rows with Bullet's own scalar code instead of this solver's (which gives the same bits).
    void useBulletRows(bool bullet) { mBulletRows = bullet; }
    void prepareSolve(int bodies, int manifolds) override;
    btScalar solveGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                        btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info,
                        btIDebugDraw* debugDrawer, btDispatcher* dispatcher) override;

protected:
    btScalar solveGroupCacheFriendlySetup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                                          int numManifolds, btTypedConstraint** constraints, int numConstraints,
                                          const btContactSolverInfo& info, btIDebugDraw* debugDrawer) override;
    btScalar solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                                  int numManifolds, btTypedConstraint** constraints, int numConstraints,
                                  const btContactSolverInfo& info, btIDebugDraw* debugDrawer) override;

private:
    btScalar solveRows(int iteration, btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info);
    void shuffle(btAlignedObjectArray<int>& order);
    /// The iterations an island gets: `iterations`, or 10 for each body of its deepest chain of
    /// contacts up from a static or kinematic body when that chain is longer than eight, the island
    /// holds at most two bodies for each body of it and none moves faster than 1 m/s (a standing
    /// column; at most 240). An iteration passes a push one body along the chain, and the share of
    /// a column's weight the warm start leaves out each step (15 %) must reach the ground within
    /// the step: in 15 iterations a column of 16 or 20 boxes sank and rose by up to 50 mm and most
    /// such columns swayed until they fell; at 6 per body one in 240 placed 2 mm off still swayed,
    /// at 10 none of 640 did, and all slept within 0.55 s; ten boxes placed 2 mm off drifted up to
    /// 73 mm when only chains longer than ten had it. Shallower, wider or moving islands (piles,
    /// heaps, stacks of eight, columns of falling boxes) keep their iterations: a heap of a
    /// thousand boxes is up to 16 deep, and the benchmark's falling columns of 16 cost 6 % more
    /// solved as standing ones. Islands of eight bodies or fewer are not searched.
    int iterationsFor(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds, int iterations);
    /// Gives each friction row the impulse its point ended the last step with, times `factor`.
    void warmStartFriction(btScalar factor);

    unsigned mSeed = 0;
    bool mBulletRows = false;
    uint32_t mOrder = 0;  // the island's sequence
    unsigned long mStep = 0;
    // Scratch of iterationsFor: each body's chain length and neighbours (by its place in the
    // world), and the search's queue.
    std::vector<int> mDepth, mFirst, mNext, mQueue;
    // Scratch of solveGroup: the island's manifolds with their bodies' entries into the world.
    std::vector<std::pair<uint64_t, btPersistentManifold*>> mSorted;
};

}  // namespace phys
