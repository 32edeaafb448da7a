// The iterations a standing column gets.
//
// An island gets the world's iterations, or 10 for each body of its deepest chain of contacts up
// from a static or kinematic body when that chain is longer than eight, the island holds at most
// two bodies for each body of it and none moves faster than 1 m/s (a standing column; at most
// 240). An iteration passes a push one body along the chain, and the share of a column's weight the
// warm start leaves out each step (15 %) must reach the ground within the step: in 15 iterations a
// column of 16 or 20 boxes sank and rose by up to 50 mm and most such columns swayed until they
// fell; at 6 per body one in 240 placed 2 mm off still swayed, at 10 none of 640 did, and all slept
// within 0.55 s; ten boxes placed 2 mm off drifted up to 73 mm when only chains longer than ten
// had it. Shallower, wider or moving islands (piles, heaps, stacks of eight, columns of falling
// boxes) keep their iterations: a heap of a thousand boxes is up to 16 deep, and the benchmark's
// falling columns of 16 cost 6 % more solved as standing ones. Islands of eight bodies or fewer are
// not searched.
#include "contact_solver.h"

#include <algorithm>

namespace phys {

namespace {

// Iterations per body of the chain's depth: a push crosses one body an iteration, and at 6 one
// column in 240 still swayed, at 10 none of 640.
constexpr int kIterationsPerLayer = 10;
// Chains up to this deep keep the world's iterations (which carry a push that far within the
// step); ten boxes placed 2 mm off drifted when only chains longer than ten had more.
constexpr int kShallowDepth = 8;
// A column of 24 boxes: one island's cost stays bounded, 16 times a plain island's.
constexpr int kMostIterations = 240;
// m/s: an island with a body faster than this is no standing column (a standing column's boxes
// jitter at mm/s; falling columns, which would pay for iterations they do not need, pass this at
// once).
constexpr btScalar kStillSpeed = 1;
// A column holds one body per layer; an island with more than this many bodies per layer of its
// depth is a pile or a heap, whose pushes spread sideways and reach the ground sooner.
constexpr int kBodiesPerLayer = 2;

}  // namespace

int ContactSolver::iterationsFor(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                                 int iterations) {
    if (numBodies <= kShallowDepth || numManifolds <= kShallowDepth) return iterations;
    // A moving island keeps its iterations whatever its depth: asked first, it spares the search.
    for (int i = 0; i < numBodies; ++i) {
        const btRigidBody* body = btRigidBody::upcast(bodies[i]);
        if (body && body->getLinearVelocity().length2() > kStillSpeed * kStillSpeed) return iterations;
    }
    // Breadth-first from the static and kinematic bodies the island touches, over its manifolds;
    // bodies are known by their places in the world. Links are kept as a list per body: mFirst
    // holds a body's first link, mNext a link's next one (link 2k leaves manifold k's first body,
    // 2k + 1 its second).
    auto place = [](const btCollisionObject* o) { return o->getWorldArrayIndex(); };
    int size = 0;
    for (int i = 0; i < numManifolds; ++i) {
        size = std::max({size, place(manifolds[i]->getBody0()) + 1, place(manifolds[i]->getBody1()) + 1});
    }
    for (int i = 0; i < numBodies; ++i) size = std::max(size, place(bodies[i]) + 1);
    if (int(mDepth.size()) < size) {
        mDepth.resize(size_t(size), -1);
        mFirst.resize(size_t(size), -1);
    }
    mNext.resize(size_t(2 * numManifolds));
    mQueue.clear();
    int moving = 0;  // bodies reached above the static ones
    const auto reach = [&](const btCollisionObject* o, int depth) {
        if (mDepth[size_t(place(o))] >= 0) return;
        mDepth[size_t(place(o))] = depth;
        mQueue.push_back(place(o));
        moving += depth > 0;
    };
    for (int i = 0; i < numManifolds; ++i) {
        const btCollisionObject* ends[2] = {manifolds[i]->getBody0(), manifolds[i]->getBody1()};
        for (int e = 0; e < 2; ++e) {
            const int at = place(ends[e]);
            mNext[size_t(2 * i + e)] = mFirst[size_t(at)];
            mFirst[size_t(at)] = 2 * i + e;
            if (ends[e]->isStaticOrKinematicObject()) reach(ends[e], 0);
        }
    }
    const auto column = [&](int depth) { return depth > kShallowDepth && numBodies <= kBodiesPerLayer * depth; };
    int deepest = 0;
    for (size_t q = 0; q < mQueue.size(); ++q) {
        const int at = mQueue[q];
        deepest = std::max(deepest, mDepth[size_t(at)]);
        // The search ends once no column can come of it: each body not yet reached adds at most
        // one to the deepest chain (a heap's search ends about halfway).
        if (moving <= numBodies && !column(mDepth[size_t(mQueue.back())] + numBodies - moving)) break;
        for (int link = mFirst[size_t(at)]; link >= 0; link = mNext[size_t(link)]) {
            const btPersistentManifold* m = manifolds[link / 2];
            if (m->getNumContacts() > 0) reach(link % 2 ? m->getBody0() : m->getBody1(), mDepth[size_t(at)] + 1);
        }
    }
    // Leave the scratch as found: every body reached or linked is reset.
    for (const int at : mQueue) mDepth[size_t(at)] = -1;
    for (int i = 0; i < numManifolds; ++i) {
        mFirst[size_t(place(manifolds[i]->getBody0()))] = -1;
        mFirst[size_t(place(manifolds[i]->getBody1()))] = -1;
    }
    if (!column(deepest)) return iterations;
    return std::max(iterations, std::min(kIterationsPerLayer * deepest, kMostIterations));
}

}  // namespace phys
