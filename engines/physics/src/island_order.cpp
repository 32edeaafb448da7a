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

// Islands of at most this many manifolds are sorted by insertion.
constexpr size_t kFewManifolds = 32;

// A joint's place in its island: its bodies, then its type (a ragdoll part's joint and its motor).
std::array<int, 3> constraintKey(const btTypedConstraint* c) {
    return {entered(c->getRigidBodyA()), entered(c->getRigidBodyB()), int(c->getConstraintType())};
}

}  // namespace

void ContactSolver::orderIsland(btPersistentManifold** manifolds, int numManifolds, btTypedConstraint** constraints,
                                int numConstraints) {
    const size_t n = size_t(numManifolds);
    mSorted.resize(n);
    uint64_t someHave = 0, allHave = ~uint64_t(0);
    for (size_t i = 0; i < n; ++i) {
        const btPersistentManifold* m = manifolds[i];
        const uint64_t key = uint64_t(uint32_t(entered(*m->getBody0()))) << 32 | uint32_t(entered(*m->getBody1()));
        mSorted[i] = {key, manifolds[i]};
        someHave |= key;
        allHave &= key;
    }
    // By their bodies' entries, a byte at a time from the lowest (a stable radix sort), skipping
    // the bytes every key shares: a heap's thousands of manifolds sorted by comparisons cost more
    // than the rest of the island's setup. A few manifolds are sorted in place as stably: each
    // radix pass walks its 256 counts, and a falling heap is a hundred islands of a body or two a
    // step (that walk was 5 % of a heap's step). Then two manifolds of one pair by their parts.
    if (n <= kFewManifolds) {
        for (size_t i = 1; i < n; ++i) {
            for (size_t j = i; j > 0 && mSorted[j - 1].first > mSorted[j].first; --j) std::swap(mSorted[j - 1], mSorted[j]);
        }
    } else {
        mSpare.resize(n);
        for (int shift = 0; shift < 64; shift += 8) {
            if (((someHave ^ allHave) >> shift & 0xFF) == 0) continue;
            size_t start[257] = {};
            for (const auto& e : mSorted) ++start[(e.first >> shift & 0xFF) + 1];
            for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
            for (const auto& e : mSorted) mSpare[start[e.first >> shift & 0xFF]++] = e;
            mSorted.swap(mSpare);
        }
    }
    for (size_t i = 0, j = 0; i < n; i = j) {
        for (j = i + 1; j < n && mSorted[j].first == mSorted[i].first;) ++j;
        if (j - i > 1) std::sort(mSorted.begin() + long(i), mSorted.begin() + long(j), [](const auto& x, const auto& y) { return partsBefore(x.second, y.second); });
    }
    for (size_t i = 0; i < n; ++i) manifolds[i] = mSorted[i].second;
    std::sort(constraints, constraints + numConstraints, [](const btTypedConstraint* x, const btTypedConstraint* y) {
        return constraintKey(x) < constraintKey(y);
    });
}

}  // namespace phys
