// The soft-step solver's layered pass (see soft_step.h): where a body stands on a lighter one, the
// contacts that carry it, from the fixed bodies up, solved with the lower body held still.
#include "soft_step.h"

#include <algorithm>
#include <climits>

namespace phys {

namespace {

// A point bears a body when its normal, from the bearing body, is within this cosine of the way
// the body's weight pulls (37 degrees): there the push holds the weight up, where on a steeper
// face friction holds it, which the pass leaves to the solve (in rubble, 60 degrees left 15 % of
// drops restless against 5 %).
constexpr btScalar kBearing = 0.8f;
// Sweeps of the pass: a face's points move the body they push in turn.
constexpr int kSweeps = 2;
// The mass ratio from which a body's contacts with what bears it join the pass: their springs are
// set by the lighter body's mass, so a load twice as heavy sinks them twice as deep as the springs
// were made for (a column of like bodies keeps its springs).
constexpr btScalar kHeavier = 2;

}  // namespace

inline bool SoftStep::bears(const Point& p, bool firstBearsSecond) const {
    const State& upper = mStates[size_t(firstBearsSecond ? p.b : p.a)];
    const btScalar along = p.normal.dir.dot(upper.gravityStep) * (firstBearsSecond ? 1 : -1);
    return upper.invMass > 0 && along > 0 && along * along > kBearing * kBearing * upper.gravityStep.length2();
}

int SoftStep::depths() {
    if (mDeepest >= 0) return mDeepest;  // found this solve already (substeps() and layer() both ask)
    const size_t n = mStates.size();
    mDepth.assign(n, INT_MAX);
    // Each state's points with what it bears, as a list of the states it bears.
    mFirst.assign(n + 1, 0);
    mBearing.resize(mPoints.size());
    for (size_t i = 0; i < mPoints.size(); ++i) {
        const Point& p = mPoints[i];
        mBearing[i] = (bears(p, true) ? 1 : 0) | (bears(p, false) ? 2 : 0);
        if (mBearing[i] & 1) ++mFirst[size_t(p.a) + 1];
        if (mBearing[i] & 2) ++mFirst[size_t(p.b) + 1];
    }
    for (size_t i = 0; i < n; ++i) mFirst[i + 1] += mFirst[i];
    if (mFirst[n] == 0) return mDeepest = 0;
    mAcross.resize(size_t(mFirst[n]));
    mQueue.assign(mFirst.begin(), mFirst.end() - 1);  // where each state's next entry goes
    for (size_t i = 0; i < mPoints.size(); ++i) {
        const Point& p = mPoints[i];
        if (mBearing[i] & 1) mAcross[size_t(mQueue[size_t(p.a)]++)] = p.b;
        if (mBearing[i] & 2) mAcross[size_t(mQueue[size_t(p.b)]++)] = p.a;
    }
    // Breadth first up from every body that does not move.
    mQueue.clear();
    for (size_t i = 0; i < n; ++i) {
        if (mStates[i].invMass == 0 && mFirst[i + 1] > mFirst[i]) {
            mDepth[i] = 0;
            mQueue.push_back(int(i));
        }
    }
    int deepest = 0;
    for (size_t k = 0; k < mQueue.size(); ++k) {
        const int s = mQueue[k];
        for (int e = mFirst[size_t(s)]; e < mFirst[size_t(s) + 1]; ++e) {
            const int t = mAcross[size_t(e)];
            if (mDepth[size_t(t)] == INT_MAX) {
                mDepth[size_t(t)] = deepest = mDepth[size_t(s)] + 1;
                mQueue.push_back(t);
            }
        }
    }
    return mDeepest = deepest;
}

void SoftStep::layer() {
    mLayered.clear();
    // Most islands hold no body on a much lighter one.
    const auto heavier = [&](const State& upper, const State& lower) {
        return upper.invMass > 0 && kHeavier * upper.invMass <= lower.invMass;
    };
    if (std::none_of(mPoints.begin(), mPoints.end(), [&](const Point& p) {
            const State &A = mStates[size_t(p.a)], &B = mStates[size_t(p.b)];
            return heavier(A, B) || heavier(B, A);
        })) {
        return;
    }
    const size_t n = mStates.size();
    const int deepest = depths();
    if (mFirst[n] == 0) return;
    // The points where a body bears one a layer farther up, the lowest layer first, each layer in
    // the island's order.
    const auto lowerOf = [&](const Point& p) { return mDepth[size_t(p.a)] < mDepth[size_t(p.b)] ? p.a : p.b; };
    const auto between = [&](const Point& p) {
        const int a = mDepth[size_t(p.a)], b = mDepth[size_t(p.b)];
        return a < b ? bears(p, true) : b < a && bears(p, false);
    };
    mQueue.assign(size_t(deepest) + 2, 0);
    for (const Point& p : mPoints) {
        if (between(p)) ++mQueue[size_t(mDepth[size_t(lowerOf(p))]) + 1];
    }
    for (size_t d = 1; d < mQueue.size(); ++d) mQueue[d] += mQueue[d - 1];
    mLayered.resize(size_t(mQueue.back()));
    for (size_t i = 0; i < mPoints.size(); ++i) {
        if (between(mPoints[i])) mLayered[size_t(mQueue[size_t(mDepth[size_t(lowerOf(mPoints[i]))])]++)] = int(i);
    }
    // Kept: the points where a body stands on one at least kHeavier times lighter, and every point
    // carrying such a pair down to the fixed bodies; found top down.
    mCarries.assign(n, 0);
    size_t kept = mLayered.size();
    for (size_t k = mLayered.size(); k-- > 0;) {
        const Point& p = mPoints[size_t(mLayered[k])];
        const int lower = lowerOf(p), upper = lower == p.a ? p.b : p.a;
        if (mCarries[size_t(upper)] || heavier(mStates[size_t(upper)], mStates[size_t(lower)])) {
            mCarries[size_t(lower)] = 1;
            mLayered[--kept] = mLayered[k];
        }
    }
    mLayered.erase(mLayered.begin(), mLayered.begin() + std::ptrdiff_t(kept));
    for (const int i : mLayered) mPoints[size_t(i)].layered = true;
}

void SoftStep::propagate(bool useBias, btScalar h, bool last) {
    if (useBias) {
        for (const int i : mLayered) mPoints[size_t(i)].lifted = 0;
        mAnyLifted = false;
        if (!mLayered.empty()) mLifted.assign(mStates.size(), 0);
    }
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        for (const int i : mLayered) {
            Point& p = mPoints[size_t(i)];
            Row& n = p.normal;
            const State& A = mStates[size_t(p.a)];
            const State& B = mStates[size_t(p.b)];
            // The body farther from the fixed ones moves (the row pushes A along it, B against
            // it); the nearer one holds as the ground would.
            const bool upperIsA = mDepth[size_t(p.a)] > mDepth[size_t(p.b)];
            State& up = mStates[size_t(upperIsA ? p.a : p.b)];
            const bool onFixed = mStates[size_t(upperIsA ? p.b : p.a)].invMass == 0;
            const btScalar sign = upperIsA ? 1 : -1;
            const btVector3& turn = upperIsA ? n.turnA : n.turnB;
            const btScalar k = up.invMass * n.dir.dot(n.dir * up.linearFactor) + (upperIsA ? n.armA : n.armB).dot(turn);
            if (k <= 0) continue;
            // Before the move the upper body stops sinking into the lower (it may close a gap
            // within the substep) and is never pulled back; after it, it is held still on the
            // lower one, pulled back by at most what the solve and this pass pushed this substep.
            // Before the move the lower body has its spring's push-out, which the relaxations take
            // back from it alone: kept by the upper one, a 1,200 kg load on a 10 kg crate sunk 2 cm
            // into the ground leapt off it at up to 1.1 m/s. A point still apart holds nothing
            // still: a gap may close within a substep either way (held still at its gap, a body
            // falling onto a lighter one stopped in the air where its point was found ahead of the
            // touch, and came down at the pace of a substep's gravity).
            const btScalar s = separation(p, A, B);
            btScalar target = s > 0 ? -s / h : 0;
            // After the step's last move the velocity is what the step ends with, and what the
            // next step begins from: a point leaves or nears its lower body no faster than the move
            // took it. The relaxations left a load tipping or sinking at up to 0.03 rad/s or
            // 2 mm/s on points no push could pull back or apart by a gap, which the next
            // substep's pass took back before its move: the load never moved at the speed it
            // showed (a load on a lighter crate read 2-4 cm/s while it moved 3 mm in a second).
            // Not in an island with joints: there the pass follows the joints' rows (as with the
            // strike below).
            const bool ends = last && !mJointed;
            if (ends && s > 0) target = btMax(target, btMin(p.moved, btScalar(0)));
            const btScalar least = useBias ? 0 : -n.impulse - (onFixed ? 0 : p.lifted);
            // The lower body's turn lifting its point (past closing a gap) is no ground's: it
            // strikes the upper body, and both take the push that stops it before the lower one
            // holds still, so the strike keeps their momentum. Held still on the rising corners of
            // a 10 kg crate it had set tumbling, a car's chassis left at 6.4 m/s, struck at
            // 2.8 m/s, the crate keeping its turn; leaving the turn out alone, a 1,000 kg cube
            // stood on a rocking 1 kg one sank 25 mm into it. Not in an island with joints: the
            // pass follows the joints' rows, and a strike there moves parts they have just held
            // as if nothing held them (a figure's part in a pile of them flung at 2 m/s).
            const btScalar rising = (upperIsA ? n.armB.dot(B.w) : -n.armA.dot(A.w)) + btMin(target, btScalar(0));
            if (rising > 0 && !onFixed && !mJointed) {
                State& low = mStates[size_t(upperIsA ? p.b : p.a)];
                const btVector3& lowTurn = upperIsA ? n.turnB : n.turnA;
                const btScalar kLow = low.invMass * n.dir.dot(n.dir * low.linearFactor) + (upperIsA ? n.armB : n.armA).dot(lowTurn);
                const btScalar strike = rising / (k + kLow);
                up.v += n.dir * up.linearFactor * (up.invMass * strike * sign);
                up.w += turn * (strike * sign);
                low.v -= n.dir * low.linearFactor * (low.invMass * strike * sign);
                low.w -= lowTurn * (strike * sign);
                if (useBias) mLifted[size_t(&low - mStates.data())] = 1, mAnyLifted = true;
            }
            const btScalar vn = speed(n.dir, n.armA, n.armB, A.v, A.w, B.v, B.w);
            const btScalar most = ends ? btMin(least, (btMax(p.moved, target) - vn) / k) : least;
            const btScalar impulse = btMax((target - vn) / k, most);
            up.v += n.dir * up.linearFactor * (up.invMass * impulse * sign);
            up.w += turn * (impulse * sign);
            if (useBias && impulse != 0) mLifted[size_t(&up - mStates.data())] = 1, mAnyLifted = true;
            // Against a fixed body the push is the point's own, and its friction bears on it; a
            // lower body that moves never feels it, so neither may its warm start.
            if (onFixed) n.impulse += impulse;
            else p.lifted += impulse;
        }
    }
    if (useBias) {  // the speeds the move takes
        for (const int i : mLayered) {
            Point& p = mPoints[size_t(i)];
            const Row& n = p.normal;
            const State& A = mStates[size_t(p.a)];
            const State& B = mStates[size_t(p.b)];
            p.moved = speed(n.dir, n.armA, n.armB, A.v, A.w, B.v, B.w);
        }
    }
}

void SoftStep::rates() {
    // A contact with a fixed body takes twice the rate of one between bodies that move, as only its
    // body yields to it. A polyhedron bearing another body that moves yields with its load: at twice
    // the rate a substep turns the spring half a period, the load's push reaches the body a row or a
    // substep after the fixed body's row stopped it, and coming back out of phase it feeds a rocking
    // of the two (columns of prisms or cubes on a slab rocked so for good). There the spring takes
    // the pair's rate, keeping the fixed spring's dashpot (2 zeta m omega) so that a sway far slower
    // than the spring still loses to it. A round body's points stay under its centre or axis as it
    // turns, and a body carrying a heavier one in the layered pass holds it as the ground does (its
    // spring bears both by its own mass: at the pair's rate a 1,200 kg load on a 10 kg crate sank
    // 11-13 mm): both keep twice the rate.
    mYields.assign(mStates.size(), 0);
    const auto rocks = [&](int s) {
        const btRigidBody* rb = mStates[size_t(s)].rb;
        return rb && rb->getCollisionShape()->isPolyhedral();
    };
    for (const Point& p : mPoints) {
        if (!p.soft) continue;
        if (bears(p, true) && rocks(p.a)) mYields[size_t(p.a)] = 1;
        if (bears(p, false) && rocks(p.b)) mYields[size_t(p.b)] = 1;
    }
    const bool layered = !mLayered.empty();
    const auto shares = [&](int s) { return mYields[size_t(s)] && !(layered && mCarries[size_t(s)]); };
    for (Point& p : mPoints) p.paired = p.soft || shares(p.a) || shares(p.b);
}

}  // namespace phys
