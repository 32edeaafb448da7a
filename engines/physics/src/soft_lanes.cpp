// The soft-step solver's rows side by side (see soft_step.h): a point's normal and two friction rows
// in the lanes of one vector, so the solve finds all three speeds, or separation and slips, in one
// pass over the bodies' velocities or moves. Each lane sums in the order a btVector3 does.
#include "soft_step.h"

namespace phys {

// A point's arms (ra x dir and rb x dir), turns and effective masses along three directions: the
// arms and turns with their x, y and z each side by side, the masses' inverses in k's lanes.
struct SoftStep::Arms {
    Quad armA[3], armB[3], turnA[3], turnB[3];
    Quad k;
};

void SoftStep::arms(const Quad* d, const btVector3& ra, const btVector3& rb, const State& A, const State& B, const Quad& moving, Arms& out) {
    const auto cross = [&](const btVector3& r, Quad* o) {  // r x dir
        const Quad x{r.x(), r.x(), r.x(), r.x()}, y{r.y(), r.y(), r.y(), r.y()}, z{r.z(), r.z(), r.z(), r.z()};
        o[0] = y * d[2] - z * d[1];
        o[1] = z * d[0] - x * d[2];
        o[2] = x * d[1] - y * d[0];
    };
    const auto turn = [](const State& s, const Quad* arm, Quad* o) {  // inverse inertia times arm, with the angular factor
        for (int c = 0; c < 3; ++c) o[c] = (s.inertia[3 * c] * arm[0] + s.inertia[3 * c + 1] * arm[1] + s.inertia[3 * c + 2] * arm[2]) * s.angular[c];
    };
    cross(ra, out.armA);
    cross(rb, out.armB);
    turn(A, out.armA, out.turnA);
    turn(B, out.armB, out.turnB);
    const auto dots = [](const Quad* a, const Quad* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    out.k = moving + dots(out.armA, out.turnA) + dots(out.armB, out.turnB);
}

SoftStep::Quad SoftStep::moving(const Quad* d, const State& A, const State& B) {
    const auto along = [&](const btVector3& f) { return d[0] * (d[0] * f.x()) + d[1] * (d[1] * f.y()) + d[2] * (d[2] * f.z()); };
    return A.invMass * along(A.linearFactor) + B.invMass * along(B.linearFactor);
}

void SoftStep::spread(State& s) {
    const auto every = [](btScalar x) { return Quad{x, x, x, x}; };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) s.inertia[3 * r + c] = every(s.invInertia[r][c]);
        s.angular[r] = every(s.angularFactor[r]);
    }
}

inline void SoftStep::keep(const Arms& a, Point& p, Lanes& l) {
    const Quad zero{};
    Quad rowArmA[3], rowArmB[3];
    transpose(a.armA[0], a.armA[1], a.armA[2], rowArmA);
    transpose(a.armB[0], a.armB[1], a.armB[2], rowArmB);
    transpose(a.turnA[0], a.turnA[1], a.turnA[2], l.turnA);
    transpose(a.turnB[0], a.turnB[1], a.turnB[2], l.turnB);
    Row* rows[3] = {&p.normal, &p.t1, &p.t2};
    for (int k = 0; k < 3; ++k) {
        rows[k]->mass = a.k[k] > 0 ? 1 / a.k[k] : 0;
        // What pack() makes of the rows: each row's arms side by side, the fourth lane 0.
        l.armA[k] = __builtin_shuffle(a.armA[k], zero, Mask{0, 1, 2, 4});
        l.armB[k] = __builtin_shuffle(a.armB[k], zero, Mask{0, 1, 2, 4});
    }
    put(p.normal.armA, rowArmA[0]);
    put(p.normal.armB, rowArmB[0]);
    put(p.normal.turnA, l.turnA[0]);
    put(p.normal.turnB, l.turnB[0]);
    l.arms[0] = rowArmA[0];
    l.arms[1] = rowArmB[0];
}

void SoftStep::prepareRows(Point& p, const btVector3* dirs, const btVector3& ra, const btVector3& rb, const State& A, const State& B) {
    // Packed as pack() would pack them: the lanes of the point added next.
    const size_t i = mPoints.size();
    if (mLanes.size() <= i) mLanes.resize(i + 1);
    Lanes& l = mLanes[i];
    const Quad zero{};
    const auto vec = [&](const btVector3& v) { return __builtin_shuffle(quad(v), zero, Mask{0, 1, 2, 4}); };
    transpose(quad(dirs[0]), quad(dirs[1]), quad(dirs[2]), l.dir);
    l.moving = moving(l.dir, A, B);
    Arms a;
    arms(l.dir, ra, rb, A, B, l.moving, a);
    Row* rows[3] = {&p.normal, &p.t1, &p.t2};
    for (int k = 0; k < 3; ++k) {
        rows[k]->dir = dirs[k];
        rows[k]->impulse = 0;
        l.row[k] = vec(dirs[k]);
    }
    keep(a, p, l);
}

void SoftStep::turnArms(size_t i, const btVector3& ra, const btVector3& rb) {
    Point& p = mPoints[i];
    Lanes& l = mLanes[i];
    Arms a;
    arms(l.dir, ra, rb, *l.A, *l.B, l.moving, a);  // the directions as packed: they do not turn
    keep(a, p, l);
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
    l.moving = moving(l.dir, *l.A, *l.B);
    transpose(quad(p.normal.armA), quad(p.t1.armA), quad(p.t2.armA), l.armA);
    transpose(quad(p.normal.armB), quad(p.t1.armB), quad(p.t2.armB), l.armB);
}

void SoftStep::pack() {
    // Only grown: a step's islands alternate between sizes, and each growth clears the new lanes.
    if (mLanes.size() < mPoints.size()) mLanes.resize(mPoints.size());
    for (size_t i = 0; i < mPoints.size(); ++i) {
        if (!mPoints[i].kept) {  // a plane beside a point on a mesh
            pack(i);
            continue;
        }
        // The manifolds' points were packed as their rows were prepared; now their states stay put.
        mLanes[i].A = &mStates[size_t(mPoints[i].a)];
        mLanes[i].B = &mStates[size_t(mPoints[i].b)];
    }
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
    // Each state's move and turn summed once for all its points. A body that moves has no
    // kinematic move and a fixed one no move of its own, and none of them is ever -0 (each starts
    // at +0 and only grows by sums), so a's move less b's is what position() finds term by term.
    const size_t states = mStates.size();
    if (mMoves.size() < 2 * states) mMoves.resize(2 * states);
    for (size_t s = 0; s < states; ++s) {
        const State& S = mStates[s];
        mMoves[2 * s] = quad(S.dp) + quad(S.kp);
        mMoves[2 * s + 1] = quad(S.dr) + quad(S.kr);
    }
    const Point* const points = mPoints.data();
    Lanes* const lanes = mLanes.data();
    const Quad* const moves = mMoves.data();
    const size_t count = mPoints.size();
    for (size_t i = 0; i < count; ++i) {
        const Point& p = points[i];
        Lanes& l = lanes[i];
        if (p.turned) {
            position(p, l);
            continue;
        }
        const Quad* a = moves + 2 * size_t(p.a);
        const Quad* b = moves + 2 * size_t(p.b);
        l.at = Quad{p.base, p.slip1, p.slip2, 0} + dot(l.dir, a[0] - b[0]) + dot(l.armA, a[1]) - dot(l.armB, b[1]);
    }
}

void SoftStep::meshPositions() {
    for (const Beside& g : mBeside) {
        position(mPoints[size_t(g.point)], mLanes[size_t(g.point)]);
        for (int i = g.from; i < g.to; ++i) position(mPoints[size_t(i)], mLanes[size_t(i)]);
    }
}

}  // namespace phys
