// An island's joints in the sub-stepped solver (see soft_joints.h).
#include "soft_joints.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace phys {

namespace {

// Steps' worth of islands (calls of begin) a joint's kept rows outlive its last solve.
constexpr unsigned long kKeptCalls = 4096;
// The least cosine between a row and the one it is warm started from (their Jacobians).
constexpr btScalar kSameRow = btScalar(0.9);

// getInfo2 of a joint at `fps` into `rows`, each set as Bullet's solver sets it first.
void rowsAt(btTypedConstraint& c, int count, btScalar fps, const btContactSolverInfo& info,
            btAlignedObjectArray<btSolverConstraint>& rows) {
    rows.resizeNoInitialize(count);
    for (int k = 0; k < count; ++k) {
        btSolverConstraint& r = rows[k];
        std::memset(static_cast<void*>(&r), 0, sizeof(r));
        r.m_lowerLimit = -SIMD_INFINITY;
        r.m_upperLimit = SIMD_INFINITY;
        r.m_cfm = info.m_globalCfm;
    }
    btTypedConstraint::btConstraintInfo2 in;
    in.fps = fps;
    in.erp = info.m_erp;
    in.m_J1linearAxis = rows[0].m_contactNormal1;
    in.m_J1angularAxis = rows[0].m_relpos1CrossNormal;
    in.m_J2linearAxis = rows[0].m_contactNormal2;
    in.m_J2angularAxis = rows[0].m_relpos2CrossNormal;
    in.rowskip = sizeof(btSolverConstraint) / sizeof(btScalar);
    in.m_constraintError = &rows[0].m_rhs;
    in.cfm = &rows[0].m_cfm;
    in.m_lowerLimit = &rows[0].m_lowerLimit;
    in.m_upperLimit = &rows[0].m_upperLimit;
    in.m_numIterations = info.m_numIterations;
    in.m_damping = info.m_damping;
    c.getInfo2(&in);
}

// A row's bounds are a whole step's impulses; each substep takes its share.
constexpr btScalar kBoundScale = btScalar(1) / SoftStep::kSubsteps;

btQuaternion turned(const btQuaternion& q, const btVector3& turn) {
    const btScalar angle = turn.length();
    return angle > SIMD_EPSILON ? (btQuaternion(turn / angle, angle) * q).normalized() : q;
}

}  // namespace

int SoftJoints::poseOf(SoftStep& step, btRigidBody* rb) {
    for (size_t i = 0; i < mPoses.size(); ++i) {
        if (mPoses[i].rb == rb) return int(i);
    }
    int state = step.stateOf(rb);
    if (state < 0) state = step.fixedState(rb);
    mPoses.push_back({rb, state, rb->getWorldTransform()});
    return int(mPoses.size()) - 1;
}

void SoftJoints::begin(SoftStep& step, btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info) {
    ++mCalls;
    mInfo = info;
    mJoints.clear();
    mPoses.clear();
    mRows.clear();
    mOld.clear();
    for (int i = 0; i < numConstraints; ++i) {
        btTypedConstraint* c = constraints[i];
        Joint j{};
        j.constraint = c;
        j.poseA = poseOf(step, &c->getRigidBodyA());
        j.poseB = poseOf(step, &c->getRigidBodyB());
        j.a = mPoses[size_t(j.poseA)].state;
        j.b = mPoses[size_t(j.poseB)].state;
        j.oldFirst = int(mOld.size());
        j.round = c->getUserConstraintType() == kRoundBoundJoint;
        j.anchored = false;
        j.anchor = btQuaternion::getIdentity();
        if (auto it = mKept.find(c); it != mKept.end()) {
            mOld.insert(mOld.end(), it->second.rows.begin(), it->second.rows.end());
            j.anchored = it->second.anchored;
            j.anchor = it->second.anchor;
        }
        j.oldCount = int(mOld.size()) - j.oldFirst;
        j.count = 0;
        mJoints.push_back(j);
    }
    prepare(step);
}

void SoftJoints::place(SoftStep& step, bool moved) {
    for (const Pose& p : mPoses) {
        if (!moved) {
            p.rb->setWorldTransform(p.start);
            continue;
        }
        const SoftStep::State& s = step.mStates[size_t(p.state)];
        const btQuaternion q = s.rb ? s.q : turned(p.start.getRotation(), s.kr);
        p.rb->setWorldTransform(btTransform(q, p.start.getOrigin() + (s.rb ? s.dp : s.kp)));
    }
}

void SoftJoints::prepare(SoftStep& step) {
    // Each new row follows one of the last rows (or of the kept ones, at the step's start).
    if (!mRows.empty() || mOld.empty()) {
        mOld.clear();
        for (Joint& j : mJoints) {
            j.oldFirst = int(mOld.size());
            for (int k = 0; k < j.count; ++k) {
                const Row& r = mRows[size_t(j.first + k)];
                mOld.push_back(keptOf(r));
            }
            j.oldCount = j.count;
        }
    }
    mRows.clear();
    place(step, true);
    for (Joint& j : mJoints) {
        btTypedConstraint& c = *j.constraint;
        btTypedConstraint::btConstraintInfo1 counts{0, 0};
        if (c.isEnabled()) c.getInfo1(&counts);
        j.first = int(mRows.size());
        j.count = std::max(counts.m_numConstraintRows, 0);
        if (j.count == 0 && j.oldCount == 0) continue;
        // A row's right-hand side is its motor's target speed plus its error over the time the
        // joint is asked to close it in: two rates tell the two apart. That time is the step's, as
        // a joint's share of its error is a share a step: at the substeps' rate a limb held past
        // its limit (a foot pressed into the ground under a pile) was thrown back at 14 rad/s once
        // let go, and a figure hanging over a stair's edge from its joints rocked on for seconds.
        if (j.count > 0) {
            const btScalar fps = 1 / mInfo.m_timeStep;
            rowsAt(c, j.count, fps, mInfo, mScratch);
            rowsAt(c, j.count, 2 * fps, mInfo, mScratch2);
        }
        for (int k = 0; k < j.count; ++k) {
            const btSolverConstraint& one = mScratch[k];
            Row r = rowOf(one.m_contactNormal1, one.m_relpos1CrossNormal, one.m_contactNormal2, one.m_relpos2CrossNormal, j, step);
            r.bias = mScratch2[k].m_rhs - one.m_rhs;
            r.target = one.m_rhs - r.bias;
            r.cfm = one.m_cfm;
            r.lower = one.m_lowerLimit * kBoundScale;
            r.upper = one.m_upperLimit * kBoundScale;
            r.impulse = follow(r, j);
            r.given = true;
            mRows.push_back(r);
        }
        if (j.round) {
            roundBound(j);
            anchorRows(j, step);
        }
        // A limit the joint came back within in the last move still stops it going past again
        // for a substep: left to gravity alone for one, a part resting on its limit rattles on it.
        for (int k = 0; k < j.oldCount; ++k) {
            const Kept& o = mOld[size_t(j.oldFirst + k)];
            if (o.taken || !o.given || o.impulse == 0 || (o.lower != 0 && o.upper != 0)) continue;
            Row r = rowOf(o.linA, o.angA, o.linB, o.angB, j, step);
            r.bias = r.target = r.cfm = 0;
            r.lower = o.lower;
            r.upper = o.upper;
            r.impulse = o.impulse;
            r.given = false;
            mRows.push_back(r);
            ++j.count;
        }
    }
    place(step, false);
}

SoftJoints::Row SoftJoints::rowOf(const btVector3& linA, const btVector3& angA, const btVector3& linB, const btVector3& angB,
                                   const Joint& j, const SoftStep& step) const {
    const SoftStep::State& A = step.mStates[size_t(j.a)];
    const SoftStep::State& B = step.mStates[size_t(j.b)];
    Row r;
    r.linA = linA;
    r.angA = angA;
    r.linB = linB;
    r.angB = angB;
    r.moveA = linA * A.linearFactor * A.invMass;
    r.turnA = (A.invInertia * angA) * A.angularFactor;
    r.moveB = linB * B.linearFactor * B.invMass;
    r.turnB = (B.invInertia * angB) * B.angularFactor;
    const btScalar inverse = linA.dot(r.moveA) + angA.dot(r.turnA) + linB.dot(r.moveB) + angB.dot(r.turnB);
    r.mass = inverse > SIMD_EPSILON ? 1 / inverse : 0;
    return r;
}

btScalar SoftJoints::follow(const Row& r, const Joint& j) {
    const btScalar n = r.linA.length2() + r.angA.length2() + r.linB.length2() + r.angB.length2();
    btScalar best = 0, impulse = 0;
    Kept* taken = nullptr;
    for (int k = 0; k < j.oldCount; ++k) {
        Kept& o = mOld[size_t(j.oldFirst + k)];
        const btScalar d = r.linA.dot(o.linA) + r.angA.dot(o.angA) + r.linB.dot(o.linB) + r.angB.dot(o.angB);
        const btScalar m = o.linA.length2() + o.angA.length2() + o.linB.length2() + o.angB.length2();
        if (d <= 0 || d * d < kSameRow * kSameRow * n * m) continue;
        const btScalar cosine = d * d / (n * m);
        if (cosine > best) best = cosine, impulse = o.impulse, taken = &o;
    }
    if (taken) taken->taken = true;
    return btMax(btMin(impulse, r.upper), r.lower);
}

void SoftJoints::roundBound(const Joint& j) {
    if (j.count != 3) return;
    Row* r = &mRows[size_t(j.first)];
    const btScalar bound = r[0].upper;
    const btScalar length2 = r[0].impulse * r[0].impulse + r[1].impulse * r[1].impulse + r[2].impulse * r[2].impulse;
    if (length2 <= bound * bound) return;
    const btScalar scale = bound / btSqrt(length2);
    for (int k = 0; k < 3; ++k) r[k].impulse *= scale;
}

void SoftJoints::anchorRows(Joint& j, SoftStep& step) {
    const btQuaternion a = j.constraint->getRigidBodyA().getWorldTransform().getRotation();
    const btQuaternion b = j.constraint->getRigidBodyB().getWorldTransform().getRotation();
    Row* r = &mRows[size_t(j.first)];
    // Only friction holds still: a driven joint (a target speed) starts anew where it stops.
    if (j.count != 3 || r[0].target != 0 || r[1].target != 0 || r[2].target != 0) {
        j.anchored = false;
        return;
    }
    if (!j.anchored) {
        j.anchored = true;
        j.anchor = (a.inverse() * b).normalized();
        return;
    }
    // The turn taking B from where it is to where the anchor holds it, about the world's axes.
    btQuaternion e = (a * j.anchor) * b.inverse();
    if (e.w() < 0) e = -e;
    const btVector3 axis(e.x(), e.y(), e.z());
    const btScalar s = axis.length();
    if (s <= SIMD_EPSILON) return;
    btVector3 turn = axis * (2 * btAtan2(s, e.w()) / s);
    // A spring held at turn e bears m k e of impulse a substep (as a friction point's anchor).
    const btScalar k = step.anchorStiffness(false);
    const btVector3 bears = k * btVector3(r[0].mass * turn.x(), r[1].mass * turn.y(), r[2].mass * turn.z());
    const btScalar most = bears.length();
    if (most > r[0].upper) {
        turn *= r[0].upper / most;
        j.anchor = (a.inverse() * (btQuaternion(turn.normalized(), turn.length()) * b)).normalized();
    }
    const btScalar dt = mInfo.m_timeStep;
    for (int row = 0; row < 3; ++row) r[row].bias = turn[row] / dt;
}

void SoftJoints::warmStart(SoftStep& step) {
    for (const Joint& j : mJoints) {
        SoftStep::State& A = step.mStates[size_t(j.a)];
        SoftStep::State& B = step.mStates[size_t(j.b)];
        for (int k = 0; k < j.count; ++k) {
            const Row& r = mRows[size_t(j.first + k)];
            apply(r, A, B, r.impulse);
        }
    }
}

void SoftJoints::solve(SoftStep& step, bool useBias) {
    for (const Joint& j : mJoints) {
        SoftStep::State& A = step.mStates[size_t(j.a)];
        SoftStep::State& B = step.mStates[size_t(j.b)];
        if (j.round && j.count == 3) {
            solveRound(j, A, B, step, useBias);
            continue;
        }
        for (int k = 0; k < j.count; ++k) {
            Row& r = mRows[size_t(j.first + k)];
            const btScalar speed = r.linA.dot(A.v) + r.angA.dot(A.w) + r.linB.dot(B.v) + r.angB.dot(B.w);
            // A row's error is closed as a contact with a fixed body closes its overlap: by a spring
            // of the contact's rate and damping, not by a rigid push at the joint's own rate.
            const bool spring = useBias && r.bias != 0;
            const btScalar goal = spring ? r.target + r.bias * step.mFixedBiasRate * mInfo.m_timeStep : r.target;
            const btScalar massScale = spring ? step.mFixedMassScale : 1, leak = spring ? step.mFixedImpulseScale : 0;
            const btScalar total =
                btMax(btMin(r.impulse + r.mass * massScale * (goal - speed) - leak * r.impulse - r.cfm * r.impulse, r.upper), r.lower);
            const btScalar d = total - r.impulse;
            r.impulse = total;
            apply(r, A, B, d);
        }
    }
}

void SoftJoints::solveRound(const Joint& j, SoftStep::State& A, SoftStep::State& B, const SoftStep& step, bool useBias) {
    // Each row as solve's, unbounded, then the three brought within their ball together.
    Row* r = &mRows[size_t(j.first)];
    btScalar held[3];
    for (int k = 0; k < 3; ++k) {
        Row& row = r[k];
        const btScalar speed = row.linA.dot(A.v) + row.angA.dot(A.w) + row.linB.dot(B.v) + row.angB.dot(B.w);
        const bool spring = useBias && row.bias != 0;
        const btScalar goal = spring ? row.target + row.bias * step.mFixedBiasRate * mInfo.m_timeStep : row.target;
        const btScalar massScale = spring ? step.mFixedMassScale : 1, leak = spring ? step.mFixedImpulseScale : 0;
        held[k] = row.impulse + row.mass * massScale * (goal - speed) - leak * row.impulse - row.cfm * row.impulse;
        apply(row, A, B, held[k] - row.impulse);
    }
    const btScalar bound = r[0].upper, length2 = held[0] * held[0] + held[1] * held[1] + held[2] * held[2];
    const btScalar scale = length2 > bound * bound ? bound / btSqrt(length2) : 1;
    for (int k = 0; k < 3; ++k) {
        const btScalar total = held[k] * scale;
        if (scale != 1) apply(r[k], A, B, total - held[k]);
        r[k].impulse = total;
    }
}

void SoftJoints::end() {
    for (const Joint& j : mJoints) {
        KeptJoint& kept = mKept[j.constraint];
        kept.call = mCalls;
        kept.rows.clear();
        for (int k = 0; k < j.count; ++k) {
            const Row& r = mRows[size_t(j.first + k)];
            kept.rows.push_back(keptOf(r));
        }
        kept.anchored = j.anchored;
        kept.anchor = j.anchor;
    }
    if (mCalls % kKeptCalls == 0) {
        for (auto it = mKept.begin(); it != mKept.end();) it = mCalls - it->second.call > kKeptCalls ? mKept.erase(it) : std::next(it);
    }
}

}  // namespace phys
