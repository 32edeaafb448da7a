// An island's manifolds and joints in the order their bodies entered the world.
//
// Left to Bullet, an island's manifolds and joints come in an order sorted over the whole world, so
// a stack stood or fell by what else the world held; sorted by the bodies' places in the world's
// list, an island changed its order whenever a body anywhere was removed (the last body takes the
// removed one's place). The order a body entered the world never changes while it lives.
#include "contact_solver.h"

#include <algorithm>
#include <array>

namespace phys {

namespace {

// When a body entered the world (its broadphase proxy's number, drawn in order), -1 for a body
// outside it (a joint's fixed body).
int entered(const btCollisionObject& o) {
    const btBroadphaseProxy* proxy = o.getBroadphaseHandle();
    return proxy ? proxy->m_uniqueId : -1;
}

// Two manifolds of one pair of bodies (two parts of a compound body meeting one body) in the
// order of their first points' parts.
bool partsBefore(const btPersistentManifold* x, const btPersistentManifold* y) {
    const auto parts = [](const btPersistentManifold* m) {
        if (m->getNumContacts() == 0) return std::array<int, 4>{-1, -1, -1, -1};
        const btManifoldPoint& p = m->getContactPoint(0);
        return std::array<int, 4>{p.m_partId0, p.m_index0, p.m_partId1, p.m_index1};
    };
    return parts(x) < parts(y);
}

// A joint's place in its island: its bodies, then its type (a ragdoll part's joint and its motor).
std::array<int, 3> constraintKey(const btTypedConstraint* c) {
    return {entered(c->getRigidBodyA()), entered(c->getRigidBodyB()), int(c->getConstraintType())};
}

}  // namespace

void ContactSolver::orderIsland(btPersistentManifold** manifolds, int numManifolds, btTypedConstraint** constraints,
                                int numConstraints) {
    mSorted.resize(size_t(numManifolds));
    for (int i = 0; i < numManifolds; ++i) {
        const btPersistentManifold* m = manifolds[i];
        mSorted[size_t(i)] = {uint64_t(uint32_t(entered(*m->getBody0()))) << 32 | uint32_t(entered(*m->getBody1())), manifolds[i]};
    }
    std::sort(mSorted.begin(), mSorted.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : partsBefore(x.second, y.second);
    });
    for (int i = 0; i < numManifolds; ++i) manifolds[i] = mSorted[size_t(i)].second;
    std::sort(constraints, constraints + numConstraints, [](const btTypedConstraint* x, const btTypedConstraint* y) {
        return constraintKey(x) < constraintKey(y);
    });
}

}  // namespace phys
