#pragma once
// An island's joints in the sub-stepped solver (soft_step.h). Each substep takes every joint's rows
// from its own getInfo1/getInfo2 where its bodies stand then (the joints' geometry, limits and
// motors stay Bullet's), so a limit acts within a substep of being passed. The rows are rigid, but
// for their error: the solve before the substep's move closes it by a spring as stiff and damped as
// a contact with a fixed body (the joint's share a step, at the springs' rate), the relaxations after
// it solve without that push (a motor keeps its target speed), so a correction moves the bodies
// without leaving them its speed. Closed by a rigid push, errors held open against contacts' springs
// (a hand pressed into another figure's) kept a pile of figures shaking awake and flung its parts. Every row starts from its impulse of the last substep (of the last
// step in the first), found by its direction.
#include "soft_step.h"

#include <unordered_map>
#include <vector>

namespace phys {

/// A joint of this user constraint type gives three angular rows about the world's axes, one bound
/// for all: the soft solver holds their impulses together within a ball of that bound, a torque of
/// that size whichever way it points, where the impulse solver bounds each row alone.
constexpr int kRoundBoundJoint = 0x726f756e;

class SoftJoints {
public:
    /// Takes the island's joints for a step of info.m_timeStep, and their rows where the step
    /// begins. A body of theirs outside the island gets a fixed state in `step`. Called before the
    /// substeps (they keep references into the states).
    void begin(SoftStep& step, btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info);
    /// Applies every row's impulse (each substep begins from the last one's).
    void warmStart(SoftStep& step);
    /// One pass over the rows: with their error correction (`useBias`) or without it.
    void solve(SoftStep& step, bool useBias);
    /// The rows again where the substep's move took the bodies, each keeping the impulse of the
    /// row it follows (the relaxations and the next substep solve these).
    void prepare(SoftStep& step);
    /// Keeps the rows' impulses for the joints' next step.
    void end();

private:
    struct Row {
        btVector3 linA, angA, linB, angB;      // the Jacobian, as getInfo2 gives it
        btVector3 moveA, turnA, moveB, turnB;  // each body's velocity change per unit of impulse
        btScalar mass, bias, target, cfm, lower, upper, impulse;
        bool given;  // by getInfo2 (not a limit kept from the last substep)
    };
    struct Joint {
        btTypedConstraint* constraint;
        int a, b;            // states of its bodies
        int poseA, poseB;    // entries of mPoses
        int first, count;    // its rows in mRows
        int oldFirst, oldCount;  // and in mOld
        bool round;          // its three rows bounded together (kRoundBoundJoint)
        bool anchored;       // a round joint holding still: its rows pulled back towards `anchor`
        btQuaternion anchor; // body B's rotation in body A's frame where it began to stick
    };
    struct Pose {
        btRigidBody* rb;
        int state;
        btTransform start;
    };
    struct Kept {
        btVector3 linA, angA, linB, angB;
        btScalar impulse, lower, upper;
        bool given, taken;
    };

    static Kept keptOf(const Row& r) { return {r.linA, r.angA, r.linB, r.angB, r.impulse, r.lower, r.upper, r.given, false}; }
    static void apply(const Row& r, SoftStep::State& A, SoftStep::State& B, btScalar impulse) {
        A.v += r.moveA * impulse;
        A.w += r.turnA * impulse;
        B.v += r.moveB * impulse;
        B.w += r.turnB * impulse;
    }
    int poseOf(SoftStep& step, btRigidBody* rb);
    /// Puts the joints' bodies where the substep's moves have taken them (or back where they began).
    void place(SoftStep& step, bool moved);
    /// The impulse of the old row `row` follows (the nearest in direction), within its bounds.
    btScalar follow(const Row& row, const Joint& joint);
    /// A round joint's three rows pulled back by springs towards its anchor, the anchor dragged
    /// along where those would hold more than the rows' bound (a joint that slips keeps no more).
    void anchorRows(Joint& j, SoftStep& step);
    /// A round joint's three rows solved as solve solves a row, then bounded together.
    void solveRound(const Joint& j, SoftStep::State& A, SoftStep::State& B, const SoftStep& step, bool useBias);
    /// Brings a round joint's three impulses (as the rows follow the last ones) within their ball.
    void roundBound(const Joint& j);
    Row rowOf(const btVector3& linA, const btVector3& angA, const btVector3& linB, const btVector3& angB, const Joint& j,
              const SoftStep& step) const;

    std::vector<Joint> mJoints;
    std::vector<Pose> mPoses;
    std::vector<Row> mRows;
    std::vector<Kept> mOld;  // the rows the new ones follow
    btAlignedObjectArray<btSolverConstraint> mScratch, mScratch2;
    btContactSolverInfo mInfo;
    // The rows each joint ended its last step with, and when (in calls of begin).
    struct KeptJoint {
        unsigned long call;
        std::vector<Kept> rows;
        bool anchored;
        btQuaternion anchor;
    };
    std::unordered_map<const btTypedConstraint*, KeptJoint> mKept;
    unsigned long mCalls = 0;
};

}  // namespace phys
