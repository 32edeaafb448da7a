// The solver's rows (see solver_rows.h).
#include "solver_rows.h"

#include "contact_solver.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>

namespace phys {

namespace {

inline __m128 load(const btVector3& v) { return _mm_loadu_ps(v.m_floats); }

/// x0 * x1 + y0 * y1 + z0 * z1, added left to right as btVector3::dot does.
inline float dot(__m128 u, __m128 v) {
    const __m128 p = _mm_mul_ps(u, v);
    const __m128 xy = _mm_add_ss(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(_mm_add_ss(xy, _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2))));
}

/// The row's velocity error as an impulse: its target less what the bodies' changes so far give.
inline float impulseWanted(const btSolverBody& a, const btSolverBody& b, const btSolverConstraint& row) {
    float delta = row.m_rhs - float(row.m_appliedImpulse) * row.m_cfm;
    const float va = dot(load(row.m_contactNormal1), load(a.m_deltaLinearVelocity)) +
                     dot(load(row.m_relpos1CrossNormal), load(a.m_deltaAngularVelocity));
    const float vb = dot(load(row.m_contactNormal2), load(b.m_deltaLinearVelocity)) +
                     dot(load(row.m_relpos2CrossNormal), load(b.m_deltaAngularVelocity));
    delta -= va * row.m_jacDiagABInv;
    delta -= vb * row.m_jacDiagABInv;
    return delta;
}

/// btSolverBody::internalApplyImpulse with linear part normal * inverse mass.
inline void apply(btSolverBody& body, const btVector3& normal, const btVector3& angular, float impulse) {
    if (!body.m_originalBody) return;
    const __m128 magnitude = _mm_set1_ps(impulse);
    const __m128 linear = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(load(normal), load(body.m_invMass)), magnitude),
                                     load(body.m_linearFactor));
    _mm_storeu_ps(body.m_deltaLinearVelocity.m_floats, _mm_add_ps(load(body.m_deltaLinearVelocity), linear));
    const __m128 turn = _mm_mul_ps(load(angular), _mm_mul_ps(magnitude, load(body.m_angularFactor)));
    _mm_storeu_ps(body.m_deltaAngularVelocity.m_floats, _mm_add_ps(load(body.m_deltaAngularVelocity), turn));
}

inline btScalar finish(btSolverBody& a, btSolverBody& b, const btSolverConstraint& row, float delta) {
    apply(a, row.m_contactNormal1, row.m_angularComponentA, delta);
    apply(b, row.m_contactNormal2, row.m_angularComponentB, delta);
    // A row neither body can move along (a joint row between two fixed parts) has no effective
    // mass and changes nothing; Bullet's residual for it (a product with 1 / 0) only keeps its
    // iterations going, as its residual threshold of 0 does anyway.
    if (row.m_jacDiagABInv == 0) return 0;
    return btScalar(double(delta) * (1. / double(row.m_jacDiagABInv)));  // in double, as Bullet's
}

__attribute__((always_inline)) inline btScalar lowerLimitRow(btSolverBody& a, btSolverBody& b, const btSolverConstraint& row) {
    float delta = impulseWanted(a, b, row);
    const float sum = float(row.m_appliedImpulse) + delta;
    if (sum < row.m_lowerLimit) {
        delta = row.m_lowerLimit - row.m_appliedImpulse;
        row.m_appliedImpulse = row.m_lowerLimit;
    } else {
        row.m_appliedImpulse = sum;
    }
    return finish(a, b, row, delta);
}

__attribute__((always_inline)) inline btScalar genericRow(btSolverBody& a, btSolverBody& b, const btSolverConstraint& row) {
    float delta = impulseWanted(a, b, row);
    const float sum = float(row.m_appliedImpulse) + delta;
    if (sum < row.m_lowerLimit) {
        delta = row.m_lowerLimit - row.m_appliedImpulse;
        row.m_appliedImpulse = row.m_lowerLimit;
    } else if (sum > row.m_upperLimit) {
        delta = row.m_upperLimit - row.m_appliedImpulse;
        row.m_appliedImpulse = row.m_upperLimit;
    } else {
        row.m_appliedImpulse = sum;
    }
    return finish(a, b, row, delta);
}

// How many rows ahead of the one being solved a row is fetched into the cache; its bodies are
// fetched half that far ahead, once the row that names them has arrived. The pools are larger than
// the cache in a heap (160 bytes a row, 256 a body, taken in a random order), and a row's work is
// short next to a fetch from memory (4 and 16 rows ahead measured no better).
constexpr int kFetchAhead = 8;

inline void fetch(const void* p, int bytes) {
    for (int at = 0; at < bytes; at += 64) _mm_prefetch(static_cast<const char*>(p) + at, _MM_HINT_T0);
    _mm_prefetch(static_cast<const char*>(p) + bytes - 1, _MM_HINT_T0);
}

/// The rows of one pool taken in `order`, each row's line fetched kFetchAhead rows ahead and its
/// bodies' lines (the velocities, factors and inverse mass, and the body pointer) half as far.
template <class Solve>
inline void eachRow(btSolverConstraint* pool, const int* order, int count, const btSolverBody* bodies, Solve&& solve) {
    constexpr int bodyBytes = int(sizeof(btSolverBody)) - int(offsetof(btSolverBody, m_deltaLinearVelocity));
    for (int j = 0; j < count; ++j) {
        if (j + kFetchAhead < count) fetch(&pool[order[j + kFetchAhead]], int(sizeof(btSolverConstraint)));
        if (j + kFetchAhead / 2 < count) {
            const btSolverConstraint& next = pool[order[j + kFetchAhead / 2]];
            fetch(&bodies[next.m_solverBodyIdA].m_deltaLinearVelocity, bodyBytes);
            fetch(&bodies[next.m_solverBodyIdB].m_deltaLinearVelocity, bodyBytes);
        }
        solve(pool[order[j]]);
    }
}

}  // namespace

btScalar solveLowerLimitRow(btSolverBody& a, btSolverBody& b, const btSolverConstraint& row) {
    return lowerLimitRow(a, b, row);
}

btScalar solveGenericRow(btSolverBody& a, btSolverBody& b, const btSolverConstraint& row) {
    return genericRow(a, b, row);
}

// Bullet's iteration with its rows solved in line: joint rows, then contacts, then friction and
// rolling friction within their contacts' pushes, each pool in its order.
btScalar ContactSolver::solveRows(int iteration, btTypedConstraint** constraints, int numConstraints,
                                  const btContactSolverInfo& info) {
    btScalar residual = 0;
    btSolverBody* bodies = m_tmpSolverBodyPool.size() ? &m_tmpSolverBodyPool[0] : nullptr;
    const auto keep = [&](btScalar r) { residual = btMax(residual, r * r); };
    if (const int n = m_tmpSolverNonContactConstraintPool.size()) {
        eachRow(&m_tmpSolverNonContactConstraintPool[0], &m_orderNonContactConstraintPool[0], n, bodies, [&](btSolverConstraint& c) {
            if (iteration < c.m_overrideNumSolverIterations) keep(genericRow(bodies[c.m_solverBodyIdA], bodies[c.m_solverBodyIdB], c));
        });
    }
    if (iteration >= info.m_numIterations) return residual;
    for (int j = 0; j < numConstraints; ++j) {
        if (!constraints[j]->isEnabled()) continue;
        const int a = getOrInitSolverBody(constraints[j]->getRigidBodyA(), info.m_timeStep);
        const int b = getOrInitSolverBody(constraints[j]->getRigidBodyB(), info.m_timeStep);
        constraints[j]->solveConstraintObsolete(m_tmpSolverBodyPool[a], m_tmpSolverBodyPool[b], info.m_timeStep);
        bodies = &m_tmpSolverBodyPool[0];
    }
    const int contactCount = m_tmpSolverContactConstraintPool.size();
    if (contactCount == 0) return residual;
    // Each contact's push as the contact rows leave it, where the friction rows (in an order of
    // their own) find it without fetching the contact row again.
    mPush.resize(size_t(contactCount));
    btSolverConstraint* contacts = &m_tmpSolverContactConstraintPool[0];
    eachRow(contacts, &m_orderTmpConstraintPool[0], contactCount, bodies, [&](btSolverConstraint& c) {
        keep(lowerLimitRow(bodies[c.m_solverBodyIdA], bodies[c.m_solverBodyIdB], c));
        mPush[size_t(&c - contacts)] = c.m_appliedImpulse;
    });
    if (const int n = m_tmpSolverContactFrictionConstraintPool.size()) {
        eachRow(&m_tmpSolverContactFrictionConstraintPool[0], &m_orderFrictionConstraintPool[0], n, bodies, [&](btSolverConstraint& c) {
            const btScalar push = mPush[size_t(c.m_frictionIndex)];
            if (!(push > btScalar(0))) return;
            c.m_lowerLimit = -(c.m_friction * push);
            c.m_upperLimit = c.m_friction * push;
            keep(genericRow(bodies[c.m_solverBodyIdA], bodies[c.m_solverBodyIdB], c));
        });
    }
    for (int j = 0; j < m_tmpSolverContactRollingFrictionConstraintPool.size(); ++j) {
        btSolverConstraint& c = m_tmpSolverContactRollingFrictionConstraintPool[j];
        const btScalar push = mPush[size_t(c.m_frictionIndex)];
        if (!(push > btScalar(0))) continue;
        btScalar most = c.m_friction * push;
        if (most > c.m_friction) most = c.m_friction;
        c.m_lowerLimit = -most;
        c.m_upperLimit = most;
        keep(genericRow(bodies[c.m_solverBodyIdA], bodies[c.m_solverBodyIdB], c));
    }
    return residual;
}

}  // namespace phys
