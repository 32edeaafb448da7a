// The soft-step solver's warm start across Bullet's renewal of a manifold's points (see soft_step.h).
#include "soft_step.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

namespace phys {

namespace {

// Bullet's discrete world leaves a manifold's companion ids unused: the first keeps the push its
// points carried in the last step, as a float's bits (a new manifold's 0 reads as none).
static_assert(sizeof(btScalar) == sizeof(int32_t), "the kept push is a float's bits");
btScalar keptPush(const btPersistentManifold& m) {
    return std::bit_cast<btScalar>(int32_t(m.m_companionIdA));
}

// The second keeps where that push bore: across the normal (along the tangents of the manifold's
// first point) from the centre of the body that moves (the first one's, or the second's where the
// first does not move: a body rolling on the ground keeps its push under its own centre), as two
// counts of kCentreStep in 16 bits each.
constexpr btScalar kCentreStep = btScalar(0.0005);  // m
constexpr int32_t kNoCentre = int32_t(0x80008000u);  // the least count in both halves
int32_t packCentre(btScalar u, btScalar v) {
    const long cu = SoftStep::roundToLong(u / kCentreStep), cv = SoftStep::roundToLong(v / kCentreStep);
    if (cu <= INT16_MIN || cu > INT16_MAX || cv <= INT16_MIN || cv > INT16_MAX) return kNoCentre;
    return int32_t(uint32_t(uint16_t(int16_t(cu))) | uint32_t(uint16_t(int16_t(cv))) << 16);
}
bool unpackCentre(int32_t kept, btScalar& u, btScalar& v) {
    const int16_t cu = int16_t(uint32_t(kept) & 0xffff), cv = int16_t(uint32_t(kept) >> 16);
    if (cu == INT16_MIN || cv == INT16_MIN) return false;
    u = btScalar(cu) * kCentreStep;
    v = btScalar(cv) * kCentreStep;
    return true;
}
btVector3 centreOf(const btPersistentManifold& m) {
    const btCollisionObject* o = m.getBody0()->isStaticOrKinematicObject() ? m.getBody1() : m.getBody0();
    return o->getWorldTransform().getOrigin();
}
// Whether a body of the manifold is held by joints too: their rows, solved after the contacts,
// share its weight, so where its contact bore alone says little of where it bears now (placed
// there, a figure dropped on stairs slept at 16 s where it sleeps by 12 s).
bool jointed(const btPersistentManifold& m) {
    for (const btCollisionObject* o : {m.getBody0(), m.getBody1()}) {
        const btRigidBody* rb = btRigidBody::upcast(o);
        if (rb && rb->getNumConstraintRefs() > 0) return true;
    }
    return false;
}
// m^2 a point: points spread less than about 1 mm across a line lie on it.
constexpr btScalar kSpread = btScalar(1e-6);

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
    bearAsBefore(m, first);
}

void SoftStep::bearAsBefore(const btPersistentManifold& m, int first) {
    const int n = int(mPoints.size()) - first;
    btScalar cu, cv;
    if (n < 2 || n > MANIFOLD_CACHE_SIZE || jointed(m) || !unpackCentre(int32_t(m.m_companionIdB), cu, cv)) return;
    // A contact struck this step (approaching faster than its weight would bring it in a step)
    // bears where the blow lands, not where it bore.
    for (int k = 0; k < n; ++k) {
        const Point& p = mPoints[size_t(first + k)];
        if (p.approach < -btMax(mStates[size_t(p.a)].gravityStep.length(), mStates[size_t(p.b)].gravityStep.length())) return;
    }
    // Each point across the normal, their middle, and the push and where it bears as they start.
    const Point& lead = mPoints[size_t(first)];
    const btVector3 origin = centreOf(m);
    btScalar u[MANIFOLD_CACHE_SIZE], v[MANIFOLD_CACHE_SIZE];
    btScalar mu = 0, mv = 0, push = 0, pu = 0, pv = 0;
    for (int k = 0; k < n; ++k) {
        const Point& p = mPoints[size_t(first + k)];
        const btVector3 r = p.kept->getPositionWorldOnA() - origin;
        u[k] = r.dot(lead.t1.dir);
        v[k] = r.dot(lead.t2.dir);
        mu += u[k], mv += v[k];
        push += p.normal.impulse;
        pu += p.normal.impulse * u[k], pv += p.normal.impulse * v[k];
    }
    if (!(push > 0)) return;
    mu /= btScalar(n), mv /= btScalar(n);
    // The least change that bears there: a plane g . d over the points (d from their middle), the
    // total kept, with (sum d d^T) g = push (c - middle) - sum push d. Only points that span a
    // patch (a face on a face): a line of points rocks about itself and its push may move across.
    btScalar suu = 0, suv = 0, svv = 0;
    for (int k = 0; k < n; ++k) {
        const btScalar du = u[k] - mu, dv = v[k] - mv;
        suu += du * du, suv += du * dv, svv += dv * dv;
    }
    const btScalar ru = push * cu - pu, rv = push * cv - pv;
    const btScalar least = (suu + svv) / 2 - std::sqrt((suu - svv) * (suu - svv) / 4 + suv * suv);
    if (!(least > kSpread * btScalar(n))) return;
    const btScalar det = suu * svv - suv * suv;
    const btScalar gu = (svv * ru - suv * rv) / det, gv = (suu * rv - suv * ru) / det;
    // No point pulls: where one would, the others bear the whole push.
    btScalar total = 0;
    for (int k = 0; k < n; ++k) {
        Row& row = mPoints[size_t(first + k)].normal;
        row.impulse = btMax(row.impulse + gu * (u[k] - mu) + gv * (v[k] - mv), btScalar(0));
        total += row.impulse;
    }
    if (!(total > 0)) return;
    for (int k = 0; k < n; ++k) mPoints[size_t(first + k)].normal.impulse *= push / total;
}

void SoftStep::keepPushes() {
    for (const Held& h : mHeld) {
        btScalar push = 0, pu = 0, pv = 0;
        if (h.end > h.first) {
            const Point& lead = mPoints[size_t(h.first)];
            const btVector3 origin = centreOf(*h.manifold);
            for (int i = h.first; i < h.end; ++i) {
                const Point& p = mPoints[size_t(i)];
                const btVector3 r = p.kept->getPositionWorldOnA() - origin;
                push += p.normal.impulse;
                pu += p.normal.impulse * r.dot(lead.t1.dir);
                pv += p.normal.impulse * r.dot(lead.t2.dir);
            }
        }
        h.manifold->m_companionIdA = std::bit_cast<int32_t>(push * btScalar(mSubsteps));
        h.manifold->m_companionIdB = push > 0 ? packCentre(pu / push, pv / push) : kNoCentre;
    }
}

void SoftStep::keepNone(btPersistentManifold& m) {
    m.m_companionIdA = 0;  // a push of 0
    m.m_companionIdB = kNoCentre;
}

}  // namespace phys
