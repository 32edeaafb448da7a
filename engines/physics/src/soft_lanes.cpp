// The soft-step solver's rows side by side (see soft_step.h): a point's normal and two friction rows
// in the lanes of one vector, so the solve finds all three speeds, or separation and slips, in one
// pass over the bodies' velocities or moves. Each lane sums in the order a btVector3 does.
#include "soft_step.h"

namespace phys {

void SoftStep::prepareRows(Point& p, const btVector3* dirs, const btVector3& ra, const btVector3& rb, const State& A, const State& B) {
    Quad d[3];
    transpose(quad(dirs[0]), quad(dirs[1]), quad(dirs[2]), d);
    const auto cross = [&](const btVector3& r, Quad* out) {  // r x dir
        out[0] = r.y() * d[2] - r.z() * d[1];
        out[1] = r.z() * d[0] - r.x() * d[2];
        out[2] = r.x() * d[1] - r.y() * d[0];
    };
    const auto turn = [](const State& s, const Quad* arm, Quad* out) {  // inverse inertia times arm, with the angular factor
        for (int c = 0; c < 3; ++c) out[c] = (s.invInertia[c].x() * arm[0] + s.invInertia[c].y() * arm[1] + s.invInertia[c].z() * arm[2]) * s.angularFactor[c];
    };
    const auto along = [&](const btVector3& f) { return d[0] * (d[0] * f.x()) + d[1] * (d[1] * f.y()) + d[2] * (d[2] * f.z()); };
    Quad armA[3], armB[3], turnA[3], turnB[3];
    cross(ra, armA);
    cross(rb, armB);
    turn(A, armA, turnA);
    turn(B, armB, turnB);
    const auto dots = [](const Quad* a, const Quad* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const Quad k = A.invMass * along(A.linearFactor) + B.invMass * along(B.linearFactor) + dots(armA, turnA) + dots(armB, turnB);
    Quad rowArmA[3], rowArmB[3], rowTurnA[3], rowTurnB[3];
    transpose(armA[0], armA[1], armA[2], rowArmA);
    transpose(armB[0], armB[1], armB[2], rowArmB);
    transpose(turnA[0], turnA[1], turnA[2], rowTurnA);
    transpose(turnB[0], turnB[1], turnB[2], rowTurnB);
    Row* rows[3] = {&p.normal, &p.t1, &p.t2};
    for (int i = 0; i < 3; ++i) {
        Row& r = *rows[i];
        r.dir = dirs[i];
        put(r.armA, rowArmA[i]);
        put(r.armB, rowArmB[i]);
        put(r.turnA, rowTurnA[i]);
        put(r.turnB, rowTurnB[i]);
        r.mass = k[i] > 0 ? 1 / k[i] : 0;
        r.impulse = 0;
    }
}

void SoftStep::pack(size_t i) {
    const Quad zero{};
    const auto vec = [&](const btVector3& v) { return __builtin_shuffle(quad(v), zero, Mask{0, 1, 2, 4}); };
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

void SoftStep::pack() {
    // Only grown: a step's islands alternate between sizes, and each growth clears the new lanes.
    if (mLanes.size() < mPoints.size()) mLanes.resize(mPoints.size());
    for (size_t i = 0; i < mPoints.size(); ++i) pack(i);
}

void SoftStep::position(const Point& p, Lanes& l) {
    const State& A = *l.A;
    const State& B = *l.B;
    if (p.turned) {  // measured from its turned arms (turnRows)
        const Quad m = quad(moved(p, A, B));
        l.at = Quad{p.base, p.slip1, p.slip2, 0} + dot(l.dir, m);
        return;
    }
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
