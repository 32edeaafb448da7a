#pragma once
// The sub-stepped soft-contact solver: an island's step split into substeps, each integrating
// velocities, solving contacts as stiff damped springs (pushing out at a capped speed), moving the
// bodies and relaxing the contacts without the springs' push. A point's separation follows its
// bodies' moves within the step, so a stack is stiff at any step rate. Two friction rows a point,
// their impulse held within a round cone, hold static friction in every direction on the plane.
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace phys {

class SoftJoints;

class SoftStep {
public:
    /// Solves an island (its manifolds and joints in their solve order; the joints' rows through
    /// `joints`) for one step of info.m_timeStep and moves its awake bodies: their velocities and
    /// transforms are final, and each is marked (takeMoved) so the world's integration leaves it.
    void solveIsland(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                     btTypedConstraint** constraints, int numConstraints, SoftJoints& joints, const btContactSolverInfo& info);

    /// Whether the last solve moved the body this step; clears the mark.
    static bool takeMoved(btCollisionObject& body);

    /// The substeps of a step (an island with joints always takes these: its joints' rows share
    /// their bounds among them), and the most an island with a deep stack takes.
    static constexpr int kSubsteps = 4;
    static constexpr int kMostSubsteps = 8;
    /// m: the radius of the patch a contact's twist row brakes over (soft_twist.cpp).
    static constexpr btScalar kPatchRadius = 0.005f;

    /// The turn about its normal the last solve's twist row gave the point's first body over the
    /// step (the second took minus it): kept at the first point solved of each manifold, 0 elsewhere.
    static btScalar twistOf(const btManifoldPoint& cp) { return cp.m_contactCFM; }
    /// The point's separation where the last solve left its bodies at the step's end, their moves
    /// within the step as the solve measured them: a body pushed and stopped by friction within the
    /// step has moved though its speed at the end is nil. Kept in a number Bullet reads only when a
    /// point's flags ask; a point the solve did not see keeps what an earlier solve left.
    static btScalar separationOf(const btManifoldPoint& cp) { return cp.m_contactERP; }

    /// std::lround's result (halves away from zero), inline for the floats whose fraction a long
    /// holds exactly (the library call for the others): the points' kept slips and pushes are
    /// rounded to their steps at every step.
    static long roundToLong(btScalar x) {
        if (!(x < btScalar(8388608) && x > btScalar(-8388608))) return std::lround(x);  // 2^23: whole from here
        const long whole = long(x);  // towards zero
        const btScalar rest = x - btScalar(whole);  // exact
        return whole + (rest >= btScalar(0.5)) - (rest <= btScalar(-0.5));
    }

private:
    friend class SoftJoints;
    /// Four floats side by side: a point's three rows (normal, first and second friction row) in
    /// its lanes, or a vector's x, y and z (the fourth unused).
    typedef btScalar Quad __attribute__((vector_size(16)));
    typedef int32_t Mask __attribute__((vector_size(16)));  // lanes picked by __builtin_shuffle
    struct State {
        btVector3 v, w;          // velocities
        btVector3 dp, dr;        // position and rotation (as a vector) moved since the step began
        btVector3 kp, kr;        // a kinematic body's move since the step began
        btVector3 gravityStep;   // external linear velocity change per substep
        btVector3 torqueStep;    // external angular velocity change per substep
        btMatrix3x3 invInertia;  // world frame, as the step began
        btScalar invMass;
        btVector3 linearFactor, angularFactor;
        btQuaternion q;
        btRigidBody* rb;
        Quad inertia[9], angular[3];  // invInertia's and angularFactor's numbers, each in every lane (spread())
    };
    /// Fills the state's spread numbers (arms() turns three rows at once with them).
    static void spread(State& s);
    struct Row {
        btVector3 dir;            // on the first body; minus it on the second
        btVector3 armA, armB;     // r x dir on each body (a manifold point's friction rows:
        btVector3 turnA, turnB;   // in its lanes alone); inverse inertia times arm, with each
                                  // body's angular factor
        btScalar mass;            // effective mass along the row
        btScalar impulse;         // accumulated this substep
    };
    struct Point {
        Row normal, t1, t2;
        btScalar base;            // separation as the step began
        btScalar slip1, slip2;    // how far the points slid apart along t1, t2 while friction held
        btScalar friction, restitution, approach, maxPush;
        btScalar lifted;          // the layered pass's push on the upper body this substep, its lower
                                  // body moving (soft_layers.cpp)
        btScalar moved;           // the layered pass's: its normal speed in the substep's move
        btScalar sliding;         // the friction cone's bound where the biased solve held the point's
                                  // friction at it (the point slides; listed in mSliding)
        int a, b;                 // states (the static state for a body that does not move)
        bool soft;                // spring of a contact with a body that moves (not with a fixed one)
        bool paired;              // its normal spring at the rate of one between bodies that move (rates();
                                  // against a fixed body damped as the fixed body's spring)
        int patch = 0;            // the points of the face patch it is one of, where more than a
                                  // manifold's four (else 0): its spring is theirs shared (sharePatches())
        btScalar patchRate = 0, patchMass = 1, patchImpulse = 0;  // then its spring's softness
        bool layered = false;     // one of the layered pass's (mLayered)
        btManifoldPoint* kept;    // none for a plane beside a point on a mesh
        btVector3 ra, rb;         // the point on each body from its centre as the step began
        bool turned;              // its rows' arms turned with its bodies (turnRows): its moves
                                  // are measured from ta and tb, not from the rows' arms
        bool rolls = false;       // a round surface's point (a ball's, a capsule's, a cylinder's
                                  // side or rim): it moves over both bodies as they roll (turnRows)
        btVector3 ta, tb, shift;  // then: ra and rb turned, and what the turns moved the points
                                  // besides what ta and tb give
    };

    struct Lanes {                // a point's rows as the solve reads them, packed once a step
        Quad dir[3], armA[3], armB[3];    // the rows' x, y and z side by side
        Quad row[3], turnA[3], turnB[3];  // each row's direction and turns as vectors
        Quad arms[2];             // the normal row's armA and armB as vectors
        Quad at;                  // separation, slip1 and slip2 now (positions())
        Quad moving;              // the rows' inverse masses from the bodies' moves (moving())
        State *A, *B;             // the point's states (pack() runs once the island's are all made)
    };

    struct Roll {                 // rolling friction: two turning rows at a manifold's first point
        int point, count;         // the manifold's points in mPoints: its push is theirs
        btScalar friction;
        btVector3 axis[2], turnA[2], turnB[2];
        btScalar mass[2], impulse[2];
        btScalar turned[2];       // how far the bodies turned against each other about each axis
                                  // since the roll began to hold, until the step began
        const btPersistentManifold* manifold;
    };
    struct KeptRoll {             // a manifold's roll between steps, in the world's frame
        const btCollisionObject *a, *b;
        btVector3 impulse, turned;
        unsigned long call;       // the solve (count of solveIsland) that kept it
    };

    struct Held {                 // a manifold and its points in mPoints (not the planes beside them)
        btPersistentManifold* manifold;
        int first, end;
    };

    struct Twist {                // friction against turning about a manifold's normal
        int first, count;         // its points
        btVector3 axis, turnA, turnB;
        btScalar friction, mass, impulse;
    };

    // Inline: the joints' rows (soft_joints.cpp) find their bodies' states too.
    int stateOf(const btCollisionObject* o) const {
        const int id = o->getCompanionId();
        if (id >= 0 && size_t(id) < mStates.size() && mStates[size_t(id)].rb == o) return id;
        return -1;
    }
    /// A new state for a body that does not move: a static one, or a kinematic one moving at its
    /// velocities from where it stands as the step begins.
    int fixedState(const btCollisionObject* o) {
        State s;
        const btRigidBody* rb = btRigidBody::upcast(o);
        s.v = rb ? rb->getLinearVelocity() : btVector3(0, 0, 0);
        s.w = rb ? rb->getAngularVelocity() : btVector3(0, 0, 0);
        s.dp = s.dr = s.kp = s.kr = s.gravityStep = s.torqueStep = btVector3(0, 0, 0);
        s.invMass = 0;
        s.linearFactor = s.angularFactor = btVector3(0, 0, 0);
        s.invInertia.setValue(0, 0, 0, 0, 0, 0, 0, 0, 0);
        s.q = btQuaternion::getIdentity();
        s.rb = nullptr;
        spread(s);
        mStates.push_back(s);
        return int(mStates.size()) - 1;
    }
    /// The planes beside the manifold's points (from `first` on) where a convex body meets a static
    /// mesh, each a point of its own (soft_mesh_planes.cpp).
    void addMeshPlanes(const btCollisionObject* oa, const btCollisionObject* ob, size_t first, btScalar dt);
    /// At each substep's start, of a point on a mesh and its planes beside it, the one the body is
    /// deepest in and over holds it; the others hold nothing in that substep.
    void followMeshes();
    /// The impulses of a point's planes kept as the point's own (the next step's warm start, the
    /// sleep rule's weight).
    void gatherMeshes();
    // Inline: the planes beside points on meshes (soft_mesh_planes.cpp) prepare rows too.
    void prepareRow(Row& r, const btVector3& dir, const btVector3& ra, const btVector3& rb, const State& A, const State& B) {
        r.dir = dir;
        r.armA = ra.cross(dir);
        r.armB = rb.cross(dir);
        r.turnA = (A.invInertia * r.armA) * A.angularFactor;
        r.turnB = (B.invInertia * r.armB) * B.angularFactor;
        const btScalar k = A.invMass * dir.dot(dir * A.linearFactor) + B.invMass * dir.dot(dir * B.linearFactor) +
                           r.armA.dot(r.turnA) + r.armB.dot(r.turnB);
        r.mass = k > 0 ? 1 / k : 0;
        r.impulse = 0;
    }
    /// prepareRow() of the point's normal and friction rows along `dirs`, side by side, for the
    /// point added next to mPoints, packed into its lanes as it goes (pack() then only finds its
    /// states). The friction rows' arms and turns are kept in the lanes alone.
    void prepareRows(Point& p, const btVector3* dirs, const btVector3& ra, const btVector3& rb, const State& A, const State& B);
    /// prepareRows() of a packed point whose arms turned to ra and rb (turnRows): its rows'
    /// directions and impulses stay.
    void turnArms(size_t point, const btVector3& ra, const btVector3& rb);
    struct Arms;
    /// The arms, turns and effective masses of rows along the directions whose x, y and z lie side
    /// by side in d (the fourth lanes 0); `moving` is moving()'s for them (the arms leave it).
    static void arms(const Quad* d, const btVector3& ra, const btVector3& rb, const State& A, const State& B, const Quad& moving, Arms& out);
    /// Keeps arms() of a point's rows in them and its lanes (the normal row's arms and turns as
    /// vectors too).
    static void keep(const Arms& a, Point& p, Lanes& l);
    /// The part of the rows' inverse masses the bodies' moves (not their turns) give, in the
    /// rows' lanes.
    static Quad moving(const Quad* d, const State& A, const State& B);
    /// Each point's rows into mLanes (soft_lanes.cpp).
    void pack();
    void pack(size_t point);
    /// The x, y and z of three vectors, each side by side (the fourth lane 0).
    static void transpose(const Quad& a, const Quad& b, const Quad& c, Quad* out) {
        const Quad zero{};
        const Quad xy = __builtin_shuffle(a, b, Mask{0, 4, 1, 5}), xy0 = __builtin_shuffle(c, zero, Mask{0, 4, 1, 5});
        const Quad z = __builtin_shuffle(a, b, Mask{2, 6, 3, 7}), z0 = __builtin_shuffle(c, zero, Mask{2, 6, 3, 7});
        out[0] = __builtin_shuffle(xy, xy0, Mask{0, 1, 4, 5});
        out[1] = __builtin_shuffle(xy, xy0, Mask{2, 3, 6, 7});
        out[2] = __builtin_shuffle(z, z0, Mask{0, 1, 4, 5});
    }
    /// Each point's separation and slips (how far its bodies slid apart along each friction row
    /// since it began to stick) as its bodies have moved so far: they change only as the bodies
    /// move and the mesh planes follow, not within a solve.
    void positions();
    static void position(const Point& p, Lanes& l);
    /// positions() of the points on meshes and the planes beside them, once followMeshes() has
    /// set which of them holds.
    void meshPositions();
    static Quad quad(const btVector3& v) {
        Quad q;
        std::memcpy(&q, v.m_floats, sizeof q);
        return q;
    }
    static void put(btVector3& v, const Quad& q) { std::memcpy(v.m_floats, &q, sizeof q); }
    /// The rows' components (x, y and z side by side) against v: each lane's sum in dot()'s order.
    static Quad dot(const Quad* rows, const Quad& v) { return rows[0] * v[0] + rows[1] * v[1] + rows[2] * v[2]; }
    /// speed() along the normal alone: its four products' sums side by side.
    static btScalar normalSpeed(const Lanes& l, const Quad& va, const Quad& wa, const Quad& vb, const Quad& wb) {
        const Quad a = l.row[0] * va, b = l.arms[0] * wa, c = l.row[0] * vb, d = l.arms[1] * wb;
        const Quad abxy = __builtin_shuffle(a, b, Mask{0, 4, 1, 5}), cdxy = __builtin_shuffle(c, d, Mask{0, 4, 1, 5});
        const Quad abz = __builtin_shuffle(a, b, Mask{2, 6, 3, 7}), cdz = __builtin_shuffle(c, d, Mask{2, 6, 3, 7});
        const Quad sums = __builtin_shuffle(abxy, cdxy, Mask{0, 1, 4, 5}) + __builtin_shuffle(abxy, cdxy, Mask{2, 3, 6, 7}) +
                          __builtin_shuffle(abz, cdz, Mask{0, 1, 4, 5});
        return sums[0] + sums[1] - sums[2] - sums[3];
    }
    /// speed() along the point's three rows.
    static Quad speeds(const Lanes& l, const Quad& va, const Quad& wa, const Quad& vb, const Quad& wb) {
        return dot(l.dir, va) + dot(l.armA, wa) - dot(l.dir, vb) - dot(l.armB, wb);
    }
    void warmStart();
    void solve(bool useBias, btScalar h);
    /// The point's friction rows (the `i`th point; va to wb its bodies' velocities after its normal
    /// row), within the round cone of its push; with `useBias`, springs pull it towards its anchors.
    void solveFriction(int i, Point& p, const Lanes& l, State& A, State& B, const Quad& va, const Quad& wa, const Quad& vb,
                       const Quad& wb, bool useBias);
    /// Rolling friction at the manifold's first point, p (impulses within `friction` times the
    /// push of the manifold's points), starting from what the manifold's roll kept.
    void addRoll(const Point& p, btScalar friction, const btPersistentManifold& m);
    /// With `useBias`, each roll is pulled back, as a spring like the contact's, towards where it
    /// began to hold (soft_rolls.cpp).
    void solveRolls(bool useBias);
    btScalar rollLimit(const Roll& r) const;
    /// Keeps each manifold's roll (its impulse and its turn while it held) for the next step.
    void keepRolls();
    /// Re-applies the rolling friction's impulses of the last substep, as the points' are
    /// (soft_rolls.cpp).
    void warmStartRolls();
    /// A manifold's twist row for its points from `first` on (soft_twist.cpp), solved from none
    /// each substep within its patch's friction times their push.
    void addTwist(int first, int count);
    void solveTwists();
    /// Each point's rows from its anchors turned with its bodies since the step began, where a
    /// body has turned more than kTurn (soft_turns.cpp); its impulses kept. Not in an island with
    /// joints: its contacts' springs, damped ten times past critical, take a turning part's motion
    /// anyway, and its figures land as they did (turned, one of ten figures dropped on stairs
    /// landed with an arm hanging free, swinging past the 12 s its test waits for it to sleep).
    void turnRows();
    void integrate(btScalar h);
    /// Drags the anchor of each point that slid in the substep's biased solve along with it, so
    /// that its slip holds no more than what its spring bears at friction's limit.
    void dragAnchors();
    /// The impulse a substep a friction anchor's spring bears at rest, per unit of its row's
    /// effective mass and per metre of slip (against a body that moves, or a fixed one).
    btScalar anchorStiffness(bool soft) const {
        // The friction rows' pull at rest: massScale (rate e) less the impulseScale share of the push.
        return soft ? mMassScale * mBiasRate / mImpulseScale : mFixedMassScale * mFixedBiasRate / mFixedImpulseScale;
    }
    /// Each kept point's slip from the push its spring held, within what its kept count says,
    /// where the point held still over the last step (`dt`).
    void refineSlips(btScalar dt);
    void restitution();
    void store();
    /// The manifold's points from `first` on that Bullet found anew this step (it drops a point's
    /// impulses when it replaces the point) start from the push its kept points no longer carry,
    /// shared out, and then all bear it where it bore (bearAsBefore): a woken column whose points
    /// were renewed kept its weight (soft_renewal.cpp).
    void inherit(btPersistentManifold& m, int first);
    /// Moves the pushes of the manifold's points from `first` on by the least plane over them that
    /// makes them bear where its push bore in the last step. Bullet's box pair, measuring from one
    /// box's face and then the other's where two lie nearly flush, renews points elsewhere every
    /// step or two: shared evenly, the push jumped across the face and a heap's box rattled in
    /// place at up to 0.2 m/s for seconds.
    void bearAsBefore(const btPersistentManifold& m, int first);
    /// Keeps each manifold's push, and where it bore, with it for the next step's renewed points.
    void keepPushes();
    /// What keepPushes() keeps of a manifold none of whose points the solve takes: no push.
    static void keepNone(btPersistentManifold& m);
    /// Each state's depth in the contacts that bear it from the fixed bodies, and the points that
    /// carry a body standing on a much lighter one, from the bottom up (soft_layers.cpp).
    void layer();
    /// Each point's normal spring rate (paired): twice the rate against a fixed body only where its
    /// body alone yields to it: a polyhedron bearing no other body that moves, a round body, or one
    /// carrying a heavier one in the layered pass (soft_layers.cpp).
    void rates();
    /// Whether the point's first body bears the second (its normal, from the bearing body, within
    /// 37 degrees of the way the borne body's weight pulls), or the second the first.
    bool bears(const Point& p, bool firstBearsSecond) const;
    /// Each state's depth in the contacts that bear it from the fixed bodies (mDepth); the deepest.
    int depths();
    /// The substeps the island needs for its deepest stack to sink at most kStackSag (soft_step.cpp).
    int substeps(btScalar dt);
    /// One solve of those points' pushes, bottom up, each moving only its upper body: before the
    /// move (useBias: it closes gaps within the substep) and after it.
    void propagate(bool useBias, btScalar h, bool last = false);  // last: after the step's last move
    /// The friction rows of the points of the bodies the layered pass moved before the move
    /// (mLifted), solved again against the speeds the move takes.
    void holdLifted();
    /// Marks the points of a face patch held in more than one manifold of a pair (mHeld).
    void markPatches();
    /// The relaxing solves a face of `patch` points takes (0: a manifold's own, kRelaxations).
    static int relaxations(int patch);
    /// Their springs, sharing the stiffness of a manifold's four points (after rates()).
    void sharePatches(btScalar hertz, btScalar ratio, btScalar h);
    /// How fast the first body moves along the row against the second.
    static btScalar speed(const btVector3& dir, const btVector3& armA, const btVector3& armB, const btVector3& va,
                          const btVector3& wa, const btVector3& vb, const btVector3& wb) {
        return dir.dot(va) + armA.dot(wa) - dir.dot(vb) - armB.dot(wb);
    }
    /// How far the turned point (p.turned) on the first body moved against the point on the
    /// second since the step began: their turns exactly until the rows last turned, then to first
    /// order.
    static btVector3 moved(const Point& p, const State& A, const State& B) {
        return A.dp + A.kp + (A.dr + A.kr).cross(p.ta) - B.dp - B.kp - (B.dr + B.kr).cross(p.tb) + p.shift;
    }
    /// The point's separation now: as the step began, moved by what each body moved since.
    static btScalar separation(const Point& p, const State& A, const State& B) {
        const Row& n = p.normal;
        if (p.turned) return p.base + n.dir.dot(moved(p, A, B));
        return p.base + n.dir.dot(A.dp + A.kp - B.dp - B.kp) + n.armA.dot(A.dr + A.kr) - n.armB.dot(B.dr + B.kr);
    }

    std::vector<State> mStates;  // the island's bodies, then one for every fixed body
    std::vector<Point> mPoints;
    std::vector<int> mSliding;  // the points whose friction the substep's biased solve held at its bound
    std::vector<Lanes> mLanes;    // one for each point (and more: it only grows)
    std::vector<Quad> mMoves;     // positions()': each state's move and turn (it only grows)
    std::vector<Roll> mRolls;
    std::unordered_map<const btPersistentManifold*, KeptRoll> mKeptRolls;
    unsigned long mCalls = 0;  // of solveIsland
    std::vector<Held> mHeld;
    int mWidestPatch = 0;  // the most points a face patch of the island holds (markPatches())
    int mPatchPass = 0;    // solve(): past kRelaxations, the relaxing pass over the faces that take it
    std::vector<Twist> mTwists;
    struct Beside {               // a point on a mesh and the points of the planes beside it
        int point, from, to, body;
        btScalar base;
    };
    struct Plane {                // the triangle of a plane beside a point, and the body's core there
        btVector3 corners[3], core;
        btScalar base;
    };
    std::vector<Beside> mBeside;
    std::vector<Plane> mPlanes;   // one for each point of mBeside's ranges, in their order
    std::vector<btVector3> mFaces;  // addMeshPlanes()'s: each triangle's corners and normal
    std::vector<int> mFaceIds;      // and its part and index
    std::vector<int> mDepth, mFirst, mAcross, mQueue, mLayered, mCarries;  // layer()'s
    std::vector<unsigned char> mYields;  // rates()': each state bears another that moves
    std::vector<unsigned char> mLifted;  // propagate()'s before the move: the states it moved
    bool mAnyLifted = false;
    std::vector<btMatrix3x3> mTurns;  // turnRows()': each state's turn since the step began
    std::vector<unsigned char> mTurned;  // and whether it passed kTurn
    std::vector<unsigned char> mBearing;  // depths()': a point's bears(p, true) | bears(p, false) << 1
    int mDeepest = -1;  // depths()' result for this solve, -1 until found
    int mSubsteps = kSubsteps;  // this solve's
    bool mJointed = false;      // whether this solve's island has joints
    btScalar mBiasRate = 0, mMassScale = 1, mImpulseScale = 0;
    btScalar mFixedBiasRate = 0, mFixedMassScale = 1, mFixedImpulseScale = 0;
    btScalar mLoadedBiasRate = 0, mLoadedMassScale = 1, mLoadedImpulseScale = 0;  // see rates()
};

}  // namespace phys
