// The soft-step solver's rolling friction (see soft_step.h): two turning rows at a manifold's first
// point, within its friction times the push of all the manifold's points (a capsule lying on its two
// ends rolls against the push of both: held to its first point's, the share Bullet's points happen
// to carry, a chain of three capsules lying across a 10 degree ramp, which rolling friction holds up
// to 19.8 degrees, rolled off it). Each substep starts a roll from what it carried at the last, and
// each step from what the manifold's roll carried at the last step's end: rolling friction started
// from none let loose what it had balanced before the solve took it back (a hand on the ground,
// pressed by another figure's foot, spun at 150-340 rad/s within the substep and left the pile at
// 1 m/s; started from none each step, a capsule lying on an 8 degree ramp rolled on by 3-9 mm about
// once a second). And as friction holds a point where it began to stick, a spring like the
// contact's pulls a roll back to the turn it held at: a roll's rows alone let what moved it
// within a solve (a joint's rows, a slip) add up to a creep.
#include "soft_step.h"

namespace phys {

namespace {

// Solves (of solveIsland) a kept roll outlives its manifold's last solve: a sleeping island's
// rolls are found again when it wakes.
constexpr unsigned long kKeptCalls = 4096;

}  // namespace

void SoftStep::addRoll(const Point& p, btScalar friction, const btPersistentManifold& m) {
    const State& A = mStates[size_t(p.a)];
    const State& B = mStates[size_t(p.b)];
    Roll r;
    r.point = int(mPoints.size());
    r.count = 1;
    r.friction = friction;
    r.manifold = &m;
    const auto it = mKeptRolls.find(&m);
    const bool kept = it != mKeptRolls.end() && it->second.a == m.getBody0() && it->second.b == m.getBody1();
    for (int k = 0; k < 2; ++k) {
        const btVector3& axis = k == 0 ? p.t1.dir : p.t2.dir;
        r.axis[k] = axis;
        r.turnA[k] = (A.invInertia * axis) * A.angularFactor;
        r.turnB[k] = (B.invInertia * axis) * B.angularFactor;
        const btScalar inverse = axis.dot(r.turnA[k]) + axis.dot(r.turnB[k]);
        r.mass[k] = inverse > SIMD_EPSILON ? 1 / inverse : 0;
        // The last step's whole impulse (a substep's share once the substeps are known).
        r.impulse[k] = kept ? it->second.impulse.dot(axis) : 0;
        r.turned[k] = kept ? it->second.turned.dot(axis) : 0;
    }
    mRolls.push_back(r);
}

btScalar SoftStep::rollLimit(const Roll& r) const {
    const Point* p = mPoints.data() + r.point;
    btScalar push = 0;
    for (int k = 0; k < r.count; ++k) push += p[k].normal.impulse;
    return r.friction * push;
}

void SoftStep::warmStartRolls() {
    for (const Roll& r : mRolls) {
        const Point& p = mPoints[size_t(r.point)];
        State& A = mStates[size_t(p.a)];
        State& B = mStates[size_t(p.b)];
        A.w += r.turnA[0] * r.impulse[0] + r.turnA[1] * r.impulse[1];
        B.w -= r.turnB[0] * r.impulse[0] + r.turnB[1] * r.impulse[1];
    }
}

void SoftStep::solveRolls(bool useBias) {
    for (Roll& r : mRolls) {
        const Point& p = mPoints[size_t(r.point)];
        State& A = mStates[size_t(p.a)];
        State& B = mStates[size_t(p.b)];
        const btScalar limit = rollLimit(r);
        const btVector3 turn = A.dr + A.kr - B.dr - B.kr;  // since the step began
        for (int k = 0; k < 2; ++k) {
            const btScalar w = r.axis[k].dot(A.w - B.w);
            btScalar total;
            if (useBias) {
                const btScalar rate = p.soft ? mBiasRate : mFixedBiasRate;
                const btScalar massScale = p.soft ? mMassScale : mFixedMassScale;
                const btScalar impulseScale = p.soft ? mImpulseScale : mFixedImpulseScale;
                const btScalar e = r.turned[k] + r.axis[k].dot(turn);
                total = r.impulse[k] - r.mass[k] * massScale * (w + rate * e) - impulseScale * r.impulse[k];
            } else {
                total = r.impulse[k] - r.mass[k] * w;
            }
            total = btMax(btMin(total, limit), -limit);
            const btScalar d = total - r.impulse[k];
            r.impulse[k] = total;
            A.w += r.turnA[k] * d;
            B.w -= r.turnB[k] * d;
        }
    }
}

void SoftStep::keepRolls() {
    ++mCalls;
    for (const Roll& r : mRolls) {
        const Point& p = mPoints[size_t(r.point)];
        const State& A = mStates[size_t(p.a)];
        const State& B = mStates[size_t(p.b)];
        const btVector3 turn = A.dr + A.kr - B.dr - B.kr;
        const btScalar limit = rollLimit(r);
        KeptRoll& kept = mKeptRolls[r.manifold];
        kept.a = r.manifold->getBody0();
        kept.b = r.manifold->getBody1();
        kept.call = mCalls;
        kept.impulse = (r.axis[0] * r.impulse[0] + r.axis[1] * r.impulse[1]) * btScalar(mSubsteps);
        kept.turned.setZero();
        for (int k = 0; k < 2; ++k) {
            // A roll at its limit rolls on: it holds again where it is.
            if (btFabs(r.impulse[k]) < btScalar(0.98) * limit) kept.turned += r.axis[k] * (r.turned[k] + r.axis[k].dot(turn));
        }
    }
    if (mCalls % kKeptCalls == 0) {
        for (auto it = mKeptRolls.begin(); it != mKeptRolls.end();) it = mCalls - it->second.call > kKeptCalls ? mKeptRolls.erase(it) : std::next(it);
    }
}

}  // namespace phys
