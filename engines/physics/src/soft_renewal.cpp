// The soft-step solver's warm start across Bullet's renewal of a manifold's points (see soft_step.h).
#include "soft_step.h"

#include <bit>
#include <cstdint>

namespace phys {

namespace {

// Bullet's discrete world leaves a manifold's companion ids unused: the first keeps the push its
// points carried in the last step, as a float's bits (a new manifold's 0 reads as none).
static_assert(sizeof(btScalar) == sizeof(int32_t), "the kept push is a float's bits");
btScalar keptPush(const btPersistentManifold& m) {
    return std::bit_cast<btScalar>(int32_t(m.m_companionIdA));
}

// Bullet keeps a point's impulses when it finds the point again, and a point it adds in place of
// one (moved past its breaking threshold, or dropped to keep four) starts from none. One not yet
// touching bears nothing: pushed apart there, a heap's boxes kept rocking and slept late.
bool renewed(const btManifoldPoint& p) { return p.getLifeTime() <= 1 && p.getDistance() <= 0; }

}  // namespace

void SoftStep::inherit(btPersistentManifold& m, int first) {
    mHeld.push_back({&m, first, int(mPoints.size())});
    btScalar kept = 0;
    int fresh = 0;
    for (size_t i = size_t(first); i < mPoints.size(); ++i) {
        if (renewed(*mPoints[i].kept)) {
            ++fresh;
        } else {
            kept += mPoints[i].normal.impulse;
        }
    }
    const btScalar left = keptPush(m) - kept;  // a whole step's, as the points start
    if (fresh == 0 || !(left > 0)) return;
    for (size_t i = size_t(first); i < mPoints.size(); ++i) {
        if (renewed(*mPoints[i].kept)) mPoints[i].normal.impulse = left / btScalar(fresh);
    }
}

void SoftStep::keepPushes() {
    for (const Held& h : mHeld) {
        btScalar push = 0;
        for (int i = h.first; i < h.end; ++i) push += mPoints[size_t(i)].normal.impulse;
        h.manifold->m_companionIdA = std::bit_cast<int32_t>(push * btScalar(mSubsteps));
    }
}

}  // namespace phys
