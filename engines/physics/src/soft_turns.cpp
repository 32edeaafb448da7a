// The soft-step solver's rows following their bodies' turn within the step (see soft_step.h). A
// row's arms (its point from each body's centre) are set as the step begins. A body that turns
// through the step carries its points round with it, and rows left as they began measure and push
// its motion along directions it no longer has: each substep's solves take from it what those
// directions miss. A box swinging in a curved trough turns with its swing and lost 0.4 % of its
// energy every half swing so, 7-9 % over ten periods, whatever the substeps, the springs' damping
// or the mesh's strips (a ball or a capsule, which the mesh does not turn, lost none of it); with
// its rows following it, 0.7-2.5 %. Only a polyhedron's points are carried: its corners and edges
// are the body's own, where a round body's point (a ball's, a capsule's, a cylinder's side) stays
// under its centre as it rolls, and carried round with its turn, it sank in 2 mm a rolling step.
// Nor is a polyhedron's point under a round body: its face rolls on the round surface, the point
// moving over both, and carried round with the face's turn as a corner is, it bore friction along
// a slip the bodies never had: a box rocking across two lying capsules gained 2 mJ a second.
#include "soft_step.h"

namespace phys {

namespace {

// rad: a body turned less than this since the step began keeps its rows as they began. A row off
// by an angle a takes a share of about a^2 of the motion it measures each solve: a millionth here,
// and a body at rest (a heap's, a stack's) costs no work.
constexpr btScalar kTurn = btScalar(1e-3);

}  // namespace

void SoftStep::turnRows() {
    mTurns.resize(mStates.size());
    mTurned.assign(mStates.size(), 0);
    bool any = false;
    for (size_t i = 0; i < mStates.size(); ++i) {
        if (!mStates[i].rb || !mStates[i].rb->getCollisionShape()->isPolyhedral()) continue;
        const btVector3 turn = mStates[i].dr + mStates[i].kr;
        const btScalar angle = turn.length();
        if (!(angle > kTurn)) continue;
        mTurns[i].setRotation(btQuaternion(turn / angle, angle));
        mTurned[i] = 1;
        any = true;
    }
    if (!any) return;
    for (size_t i = 0; i < mPoints.size(); ++i) {
        Point& p = mPoints[i];
        const bool a = mTurned[size_t(p.a)], b = mTurned[size_t(p.b)];
        if ((!a && !b) || p.rolls) continue;
        const State& A = mStates[size_t(p.a)];
        const State& B = mStates[size_t(p.b)];
        const btVector3 ra = a ? mTurns[size_t(p.a)] * p.ra : p.ra;
        const btVector3 rb = b ? mTurns[size_t(p.b)] * p.rb : p.rb;
        // The points' moves go on from where the turns have taken them, along the turned arms.
        p.shift = ra - p.ra - (rb - p.rb) - (A.dr + A.kr).cross(ra) + (B.dr + B.kr).cross(rb);
        p.ta = ra, p.tb = rb;
        p.turned = true;
        turnArms(i, ra, rb);
        position(p, mLanes[i]);
    }
}

}  // namespace phys
