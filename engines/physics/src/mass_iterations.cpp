// The iterations an island gets where a light body lies between a heavy one and the ground.
//
// An iteration hands the heavy body little more than the light one's share of the push it needs
// (a crate under a car's chassis), so in 15 iterations a 1,200 kg box dropped 12 cm onto 10 kg
// crates pressed them 39 mm into the ground, and a car's chassis landing on a crate held it 48 mm
// deep for a quarter of a second. An island of at most kMassIslandBodies bodies gets 15 iterations
// for each kHeldRatio of the largest mass ratio between two touching moving bodies (at most
// kMostIterations): that box then sinks 16-19 mm into crates 40 to 300 times lighter.
#include "contact_solver.h"

#include <algorithm>

namespace phys {

namespace {

// 15 iterations: 18 mm into crates 40 times lighter (80 times: 31 mm).
constexpr btScalar kHeldRatio = 40;
// Iterations for each kHeldRatio of the mass ratio: the world's 15.
constexpr int kIterationsPerRatio = 15;
// A car among a few dozen loose crates; a heap of a thousand boxes under one heavy body keeps its
// iterations (three times as many would cost it two more steps).
constexpr int kMassIslandBodies = 64;
// One island's cost stays bounded, 16 times a plain island's (as a standing column's).
constexpr int kMostIterations = 240;

}  // namespace

int ContactSolver::iterationsForMasses(btPersistentManifold* const* manifolds, int numManifolds, int numBodies, int iterations) {
    if (numBodies > kMassIslandBodies) return iterations;
    btScalar ratio = 1;
    for (int i = 0; i < numManifolds; ++i) {
        const btRigidBody* a = btRigidBody::upcast(manifolds[i]->getBody0());
        const btRigidBody* b = btRigidBody::upcast(manifolds[i]->getBody1());
        if (!a || !b || manifolds[i]->getNumContacts() == 0) continue;
        const btScalar ia = a->getInvMass(), ib = b->getInvMass();
        if (ia > 0 && ib > 0) ratio = std::max(ratio, std::max(ia, ib) / std::min(ia, ib));
    }
    if (ratio <= kHeldRatio) return iterations;
    const btScalar wanted = btScalar(kIterationsPerRatio) * ratio / kHeldRatio;
    return std::max(iterations, wanted >= btScalar(kMostIterations) ? kMostIterations : int(wanted));
}

}  // namespace phys
