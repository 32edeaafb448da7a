// The soft-step solver's rows side by side (see soft_step.h): a point's normal and two friction rows
// in the lanes of one vector, so the solve finds all three speeds, or separation and slips, in one
// pass over the bodies' velocities or moves. Each lane sums in the order a btVector3 does.
#include "soft_step.h"

namespace phys {

void SoftStep::pack() {
    const Quad zero{};
    const auto vec = [&](const btVector3& v) { return __builtin_shuffle(quad(v), zero, Mask{0, 1, 2, 4}); };
    // Only grown: a step's islands alternate between sizes, and each growth clears the new lanes.
    if (mLanes.size() < mPoints.size()) mLanes.resize(mPoints.size());
    for (size_t i = 0; i < mPoints.size(); ++i) {
        const Point& p = mPoints[i];
        Lanes& l = mLanes[i];
        const Row* rows[3] = {&p.normal, &p.t1, &p.t2};
        for (int k = 0; k < 3; ++k) {
            l.row[k] = vec(rows[k]->dir);
            l.turnA[k] = vec(rows[k]->turnA);
            l.turnB[k] = vec(rows[k]->turnB);
        }
        l.A = &mStates[size_t(p.a)];
        l.B = &mStates[size_t(p.b)];
        l.arms[0] = vec(p.normal.armA);
        l.arms[1] = vec(p.normal.armB);
        transpose(l.row[0], l.row[1], l.row[2], l.dir);
        transpose(quad(p.normal.armA), quad(p.t1.armA), quad(p.t2.armA), l.armA);
        transpose(quad(p.normal.armB), quad(p.t1.armB), quad(p.t2.armB), l.armB);
    }
}

void SoftStep::position(const Point& p, Lanes& l) {
    const State& A = *l.A;
    const State& B = *l.B;
    const Quad moved = quad(A.dp) + quad(A.kp) - quad(B.dp) - quad(B.kp);
    l.at = Quad{p.base, p.slip1, p.slip2, 0} + dot(l.dir, moved) + dot(l.armA, quad(A.dr) + quad(A.kr)) -
           dot(l.armB, quad(B.dr) + quad(B.kr));
}

void SoftStep::positions() {
    const size_t count = mPoints.size();
    for (size_t i = 0; i < count; ++i) position(mPoints[i], mLanes[i]);
}

void SoftStep::meshPositions() {
    for (const Beside& g : mBeside) {
        position(mPoints[size_t(g.point)], mLanes[size_t(g.point)]);
        for (int i = g.from; i < g.to; ++i) position(mPoints[size_t(i)], mLanes[size_t(i)]);
    }
}

}  // namespace phys
