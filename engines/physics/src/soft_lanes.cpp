// The soft-step solver's rows side by side (see soft_step.h): a point's normal and two friction rows
// in the lanes of one vector, so the solve finds all three speeds, or separation and slips, in one
// pass over the bodies' velocities or moves. Each lane sums in the order a btVector3 does.
#include "soft_step.h"

namespace phys {

void SoftStep::pack() {
    const auto vec = [](const btVector3& v) { return Quad{v.x(), v.y(), v.z(), 0}; };
    mLanes.resize(mPoints.size());
    for (size_t i = 0; i < mPoints.size(); ++i) {
        const Point& p = mPoints[i];
        Lanes& l = mLanes[i];
        const Row* rows[3] = {&p.normal, &p.t1, &p.t2};
        for (int c = 0; c < 3; ++c) {
            l.dir[c] = Quad{rows[0]->dir[c], rows[1]->dir[c], rows[2]->dir[c], 0};
            l.armA[c] = Quad{rows[0]->armA[c], rows[1]->armA[c], rows[2]->armA[c], 0};
            l.armB[c] = Quad{rows[0]->armB[c], rows[1]->armB[c], rows[2]->armB[c], 0};
            l.row[c] = vec(rows[c]->dir);
            l.turnA[c] = vec(rows[c]->turnA);
            l.turnB[c] = vec(rows[c]->turnB);
        }
    }
}

void SoftStep::position(const Point& p, const State* states, Lanes& l) {
    const State& A = states[p.a];
    const State& B = states[p.b];
    const Quad moved = quad(A.dp) + quad(A.kp) - quad(B.dp) - quad(B.kp);
    l.at = Quad{p.base, p.slip1, p.slip2, 0} + dot(l.dir, moved) + dot(l.armA, quad(A.dr) + quad(A.kr)) -
           dot(l.armB, quad(B.dr) + quad(B.kr));
}

void SoftStep::positions() {
    const size_t count = mPoints.size();
    for (size_t i = 0; i < count; ++i) position(mPoints[i], mStates.data(), mLanes[i]);
}

void SoftStep::meshPositions() {
    for (const Beside& g : mBeside) {
        position(mPoints[size_t(g.point)], mStates.data(), mLanes[size_t(g.point)]);
        for (int i = g.from; i < g.to; ++i) position(mPoints[size_t(i)], mStates.data(), mLanes[size_t(i)]);
    }
}

}  // namespace phys
