// The soft-step solver's twist rows (see soft_step.h): friction against turning about a contact's
// normal. A point's two friction rows hold nothing against that turn, so a body resting on points
// turns on them freely: a ball spinning where it lies, a cylinder rolling on its rim along a wall,
// a prism on its rim leaning on a wall, turning to and fro about the line through its two points
// (in rubble, 3 of 20 drops still had one turning at 0.3-1 m/s after 6 s). A contact is a patch,
// not a point: friction spread evenly over a disc of radius a resists a turn about its normal up
// to 2/3 mu N a. One row a manifold, about its first point's normal, within the push of all its
// points (several points hold the turn by their own friction as well).
#include "soft_step.h"

namespace phys {

void SoftStep::addTwist(int first, int count) {
    const Point& p = mPoints[size_t(first)];
    const State& A = mStates[size_t(p.a)];
    const State& B = mStates[size_t(p.b)];
    Twist t;
    t.first = first;
    t.count = count;
    t.axis = p.normal.dir;
    t.turnA = (A.invInertia * t.axis) * A.angularFactor;
    t.turnB = (B.invInertia * t.axis) * B.angularFactor;
    const btScalar inverse = t.axis.dot(t.turnA) + t.axis.dot(t.turnB);
    t.mass = inverse > SIMD_EPSILON ? 1 / inverse : 0;
    t.friction = p.friction * btScalar(2.0 / 3.0) * kPatchRadius;
    t.impulse = 0;
    if (t.mass > 0 && t.friction > 0) mTwists.push_back(t);
}

void SoftStep::solveTwists() {
    const Point* const points = mPoints.data();
    const Lanes* const lanes = mLanes.data();
    for (Twist& t : mTwists) {
        const Point* p = points + t.first;
        State& A = *lanes[t.first].A;
        State& B = *lanes[t.first].B;
        btScalar push = 0;
        for (int k = 0; k < t.count; ++k) push += p[k].normal.impulse;
        const btScalar limit = t.friction * push;
        const btScalar total = btMax(btMin(t.impulse - t.mass * t.axis.dot(A.w - B.w), limit), -limit);
        const btScalar d = total - t.impulse;
        t.impulse = total;
        put(A.w, quad(A.w) + quad(t.turnA) * d);
        put(B.w, quad(B.w) - quad(t.turnB) * d);
    }
}

}  // namespace phys
