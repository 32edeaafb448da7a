#pragma once
// The solver the world gives Bullet in place of its own order and friction. Plain-Bullet
// comparisons in the tests and benchmarks use it too, so both sides do the same work. Each rule has
// a file of its own:
//   solver_settings.cpp    the world's solver settings (useSolverOrder)
//   island_order.cpp       an island's manifolds and joints in the order their bodies entered the world
//   row_shuffle.cpp        the rows' random order, drawn afresh each iteration from the seed and step
//   solver_rows.cpp        the rows solved in SSE2 with Bullet's own bits
//   contact_solver.cpp     the island's solve, calling each in turn
//   soft_step.cpp          the sub-stepped soft-contact solver, chosen per world (SolverKind)
//   soft_joints.cpp        the joints' rows in its substeps
#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "soft_joints.h"
#include "soft_step.h"

namespace phys {

/// Which solver a world's islands get: Bullet's sequential impulses with the rules below, or the
/// sub-stepped soft contacts and joints of soft_step.h.
enum class SolverKind { Impulses, SoftStep };

/// Sets the world up for ContactSolver: its base iterations, and Bullet's own random order and
/// batching of islands turned off (ContactSolver orders each island's rows itself).
void useSolverOrder(btDiscreteDynamicsWorld& world);

/// Bullet's sequential-impulse solver, each island solved on its own (what one island does never
/// depends on another) with the rules listed above.
class ContactSolver final : public btSequentialImpulseConstraintSolver {
public:
    /// The seed of the solver's order (0 in a new solver); runs with the same seed repeat.
    void setSeed(unsigned seed) { mSeed = seed; }
    /// Solve rows with Bullet's own scalar code instead of this solver's (which gives the same bits).
    void useBulletRows(bool bullet) { mBulletRows = bullet; }
    void setKind(SolverKind kind) { mKind = kind; }
    SolverKind kind() const { return mKind; }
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
    /// island_order.cpp: puts the island's manifolds and joints in the order their bodies entered
    /// the world.
    void orderIsland(btPersistentManifold** manifolds, int numManifolds, btTypedConstraint** constraints, int numConstraints);
    /// row_shuffle.cpp: starts the island's sequence from the seed and the step, and shuffles an
    /// order with it.
    void startSequence();
    void shuffle(btAlignedObjectArray<int>& order);
    /// solver_rows.cpp: one iteration of the island's rows.
    btScalar solveRows(int iteration, btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info);

    unsigned mSeed = 0;
    bool mBulletRows = false;
    SolverKind mKind = SolverKind::Impulses;
    SoftStep mSoftStep;
    SoftJoints mSoftJoints;
    uint32_t mOrder = 0;  // the island's sequence
    unsigned long mStep = 0;
    // Each contact's push after this iteration's contact rows (solveRows keeps it).
    std::vector<btScalar> mPush;
    // Scratch of orderIsland: the island's manifolds with their bodies' entries into the world.
    std::vector<std::pair<uint64_t, btPersistentManifold*>> mSorted, mSpare;
};

}  // namespace phys
