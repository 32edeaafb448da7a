// An island's manifolds and joints in the order their bodies entered the world.
//
// Left to Bullet, an island's manifolds and joints come in an order sorted over the whole world, so
// a stack stood or fell by what else the world held; sorted by the bodies' places in the world's
// list, an island changed its order whenever a body anywhere was removed (the last body takes the
// removed one's place). The order a body entered the world never changes while it lives.
#include "contact_solver.h"

#include <algorithm>
#include <array>
#include <bit>

namespace phys {

namespace {

// When a body entered the world (its broadphase proxy's number, drawn in order), -1 for a body
// outside it (a joint's fixed body).
int entered(const btCollisionObject& o) {
    const btBroadphaseProxy* proxy = o.getBroadphaseHandle();
    return proxy ? proxy->m_uniqueId : -1;
}

// Two manifolds of one pair of bodies (two parts of a compound body meeting one body, or a face
// patch held in more than one) in the order of their first points' parts, then of where those lie
// on the first body.
bool partsBefore(const btPersistentManifold* x, const btPersistentManifold* y) {
    const auto parts = [](const btPersistentManifold* m) {
        if (m->getNumContacts() == 0) return std::array<int, 4>{-1, -1, -1, -1};
        const btManifoldPoint& p = m->getContactPoint(0);
        return std::array<int, 4>{p.m_partId0, p.m_index0, p.m_partId1, p.m_index1};
    };
    const auto px = parts(x), py = parts(y);
    if (px != py || x->getNumContacts() == 0 || y->getNumContacts() == 0) return px < py;
    const btVector3& a = x->getContactPoint(0).m_localPointA;
    const btVector3& b = y->getContactPoint(0).m_localPointA;
    return std::array<btScalar, 3>{a.x(), a.y(), a.z()} < std::array<btScalar, 3>{b.x(), b.y(), b.z()};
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
    uint32_t seconds = 0;
    for (size_t i = 0; i < n; ++i) {
        const btPersistentManifold* m = manifolds[i];
        const uint32_t second = uint32_t(entered(*m->getBody1()));
        mSorted[i] = {uint64_t(uint32_t(entered(*m->getBody0()))) << 32 | second, manifolds[i]};
        seconds |= second;
    }
    // By their bodies' entries (a stable radix sort from the lowest digit), then two manifolds of
    // one pair by their parts. A few manifolds are sorted in place as stably: each radix pass walks
    // its digit's counts, and a falling heap is a hundred islands of a body or two a step (that
    // walk was 5 % of a heap's step). The keys are packed tight, the first body's entry just above
    // the bits the second's take, and only the bits in which they differ are sorted by: a heap of
    // 1,000 takes two passes of 11-bit digits where bytes took four.
    if (n <= kFewManifolds) {
        for (size_t i = 1; i < n; ++i) {
            for (size_t j = i; j > 0 && mSorted[j - 1].first > mSorted[j].first; --j) std::swap(mSorted[j - 1], mSorted[j]);
        }
    } else {
        const int secondBits = std::bit_width(seconds);
        uint64_t someHave = 0, allHave = ~uint64_t(0);
        for (auto& e : mSorted) {
            e.first = (e.first >> 32) << secondBits | (e.first & 0xFFFFFFFFu);
            someHave |= e.first;
            allHave &= e.first;
        }
        const uint64_t differ = someHave ^ allHave;
        const int from = differ ? std::countr_zero(differ) : 0, span = differ ? std::bit_width(differ) - from : 0;
        // Wider digits for many manifolds, whose walk of their counts costs little beside them.
        const int widest = n >= 1024 ? 11 : 8;
        const int passes = (span + widest - 1) / widest, digit = passes ? (span + passes - 1) / passes : 0;
        const uint64_t mask = (uint64_t(1) << digit) - 1;
        mSpare.resize(n);
        for (int pass = 0; pass < passes; ++pass) {
            const int shift = from + pass * digit;
            uint32_t start[(1 << 11) + 1];
            std::fill(start, start + mask + 2, 0u);
            for (const auto& e : mSorted) ++start[(e.first >> shift & mask) + 1];
            for (uint64_t d = 0; d <= mask; ++d) start[d + 1] += start[d];
            for (const auto& e : mSorted) mSpare[start[e.first >> shift & mask]++] = e;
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
