#pragma once
// The frame of the world's own pair algorithms: one manifold kept for the pair's lifetime.
#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <new>

#include "contacts.h"

namespace phys {

class ManifoldPair : public btActivatingCollisionAlgorithm {
public:
    ManifoldPair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
                 const btCollisionObjectWrapper* b)
        : btActivatingCollisionAlgorithm(ci, a, b) {
        if (m_dispatcher->needsCollision(a->getCollisionObject(), b->getCollisionObject())) {
            mManifold = m_dispatcher->getNewManifold(a->getCollisionObject(), b->getCollisionObject());
        }
    }
    ~ManifoldPair() override {
        if (mManifold) m_dispatcher->releaseManifold(mManifold);
    }

    btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                   btManifoldResult*) override {
        return 1;
    }

    void getAllContactManifolds(btManifoldArray& manifolds) override {
        if (mManifold) manifolds.push_back(mManifold);
    }

protected:
    btPersistentManifold* mManifold = nullptr;
};

/// A pair whose manifold's points come from it alone (others may only remove them): it knows
/// whether it left the manifold empty, so a pair lying apart step after step does not read it.
class SoleWriterPair : public ManifoldPair {
public:
    SoleWriterPair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
                   const btCollisionObjectWrapper* b)
        : ManifoldPair(ci, a, b), mReach(mManifold ? mManifold->getContactBreakingThreshold() : 0) {}

protected:
    /// Empties the manifold of a pair lying apart.
    void leaveEmpty() {
        if (!mLeftEmpty && mManifold->getNumContacts() > 0) mManifold->clearManifold();
        mLeftEmpty = true;
    }

    const btScalar mReach;  // the manifold's breaking threshold as made
    bool mLeftEmpty = false;  // the manifold was empty when this pair last left it
};

// Makes a Pair in the dispatcher's algorithm pool, handing it `context`.
template <class Pair, class Context>
struct PairWithCreate final : btCollisionAlgorithmCreateFunc {
    explicit PairWithCreate(const Context& context) : context(context) {}
    const Context& context;
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override {
        return new (ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(Pair))) Pair(ci, a, b, context);
    }
};

// Makes a Pair in the dispatcher's algorithm pool.
template <class Pair>
struct PairCreate final : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override {
        return new (ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(Pair))) Pair(ci, a, b);
    }
};

/// Bullet's closest points of two convex shapes (within `reach` of touching), as its convex pair
/// finds them, handed to `out`.
inline void closestConvexPoints(const btConvexShape* a, const btConvexShape* b, const btTransform& ta, const btTransform& tb,
                                btScalar reach, const btDispatcherInfo& info, btDiscreteCollisionDetectorInterface::Result& out) {
    static btGjkEpaPenetrationDepthSolver epa;
    btVoronoiSimplexSolver simplex;
    btGjkPairDetector gjk(a, b, &simplex, &epa);
    btDiscreteCollisionDetectorInterface::ClosestPointInput input;
    const btScalar range = a->getMargin() + b->getMargin() + reach;
    input.m_maximumDistanceSquared = range * range;
    input.m_transformA = ta;
    input.m_transformB = tb;
    gjk.getClosestPoints(input, out, info.m_debugDraw);
}

/// A bound on how fast a point of one body moves against the other (m/s): their centres' speed
/// apart and each turn times the body's reach from its centre (`reachA`, `reachB`).
inline btScalar speedBound(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, btScalar reachA, btScalar reachB) {
    const btRigidBody* ra = btRigidBody::upcast(a->getCollisionObject());
    const btRigidBody* rb = btRigidBody::upcast(b->getCollisionObject());
    btVector3 v(0, 0, 0);
    btScalar turn = 0;
    if (ra) {
        v += ra->getLinearVelocity();
        turn += ra->getAngularVelocity().length() * reachA;
    }
    if (rb) {
        v -= rb->getLinearVelocity();
        turn += rb->getAngularVelocity().length() * reachB;
    }
    return v.length() + turn;
}

/// A shape's radii about its origin, found for the last shape asked (Bullet finds its angular
/// motion disc from the shape's bounds, a hull's by its support along each axis: that was a tenth
/// of a step of a heap of hulls).
class ShapeReach {
public:
    void of(const btCollisionShape* shape) {
        if (shape == mShape) return;
        mShape = shape;
        disc = shape->getAngularMotionDisc();
        ball = disc;
        if (shape->getShapeType() == CONVEX_HULL_SHAPE_PROXYTYPE) {
            const auto* hull = static_cast<const btConvexHullShape*>(shape);
            btScalar farthest = 0;
            for (int i = 0; i < hull->getNumPoints(); ++i) farthest = btMax(farthest, hull->getScaledPoint(i).length());
            ball = btMin(ball, farthest + hull->getMargin());
        }
    }
    btScalar disc = 0;  // Bullet's angular motion disc
    btScalar ball = 0;  // the radius of a ball that holds the shape and its margin

private:
    const btCollisionShape* mShape = nullptr;
};

/// Whether two convex shapes, each held by a ball of radius `ballA`, `ballB` about its origin, lie
/// farther apart than `range` by a slack that covers rounding: their balls do, or each shape's
/// farthest point towards the other along the line between their origins does. Bullet's closest
/// points of two such shapes find none within range (most pairs a heap's bounds bring together
/// lie so, and cost Bullet's test as much as those that touch).
inline bool convexApart(const btConvexShape* a, const btConvexShape* b, const btTransform& ta, const btTransform& tb, btScalar range,
                    btScalar ballA, btScalar ballB) {
    const btVector3 d = ta.getOrigin() - tb.getOrigin();  // from b to a
    const btScalar length = d.length();
    const btScalar gap = range + btScalar(1e-3) + btScalar(1e-5) * (ta.getOrigin().length() + tb.getOrigin().length());
    if (length - ballA - ballB > gap) return true;
    if (!(length > 0)) return false;
    const btVector3 n = d / length;
    const btScalar towardB = a->localGetSupportVertexWithoutMarginNonVirtual(-n * ta.getBasis()).dot(-n * ta.getBasis()) + a->getMargin();
    const btScalar towardA = b->localGetSupportVertexWithoutMarginNonVirtual(n * tb.getBasis()).dot(n * tb.getBasis()) + b->getMargin();
    return length - towardB - towardA > gap;
}

/// A pair that stands a body on a face where the closest points of the two convex shapes say one
/// is touched, and keeps Bullet's one closest point otherwise.
class FacePair : public ManifoldPair {
public:
    FacePair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
             const btCollisionObjectWrapper* b, const ContactPairs& pairs)
        : ManifoldPair(ci, a, b), mPairs(pairs), mBreaking(mManifold ? mManifold->getContactBreakingThreshold() : 0) {}

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                          const btDispatcherInfo& info, btManifoldResult* out) override {
        if (!mManifold) return;
        out->setPersistentManifold(mManifold);
        const auto* shapeA = static_cast<const btConvexShape*>(a->getCollisionShape());
        const auto* shapeB = static_cast<const btConvexShape*>(b->getCollisionShape());
        // Reaching ahead, the manifold holds, and keeps until the next step, the points as far
        // apart as the bodies may close in the step: found only once within the breaking
        // threshold, two bodies meeting at 2.5 m/s were 33 mm deep at their first point.
        mReachA.of(shapeA);
        mReachB.of(shapeB);
        mTimeStep = info.m_timeStep;
        if (mPairs.reachAhead) {
            const btScalar reachA = btRigidBody::upcast(a->getCollisionObject()) ? mReachA.disc : 0;
            const btScalar reachB = btRigidBody::upcast(b->getCollisionObject()) ? mReachB.disc : 0;
            const btScalar travel = info.m_timeStep * speedBound(a, b, reachA, reachB);
            mManifold->setContactBreakingThreshold(mBreaking + travel);
            mAhead = travel > mBreaking;
        }
        const btScalar breaking = mManifold->getContactBreakingThreshold();
        // The bodies' own edges and corners reach past their rounded shapes' by up to a margin each
        // (where their faces meet at 60 degrees or more): closest points that far apart are found, and
        // kept only where the bodies' own surfaces lie within the breaking threshold.
        const btScalar rounding = mPairs.reachAhead ? edgeRounding(shapeA, shapeB) : 0;
        const btScalar reach = breaking + out->m_closestPointDistanceThreshold + rounding;
        ClosestPoint closest;
        const btScalar range = shapeA->getMargin() + shapeB->getMargin() + reach;  // as closestConvexPoints asks
        if (!convexApart(shapeA, shapeB, a->getWorldTransform(), b->getWorldTransform(), range, mReachA.ball, mReachB.ball) &&
            !(rounding > 0 && ownApartAlongLast(a, b, reach - rounding))) {
            closestConvexPoints(shapeA, shapeB, a->getWorldTransform(), b->getWorldTransform(), reach, info, closest);
            if (rounding > 0 && closest.found) mLastNormal = closest.normalOnB;
        }
        if (closest.found && !onFace(a, b, closest.normalOnB, breaking, *out)) {
            if (mPairs.reachAhead) onEdge(a, b, closest.normalOnB, closest.pointOnB, closest.depth);
            out->addContactPoint(closest.normalOnB, closest.pointOnB, closest.depth);
            if (mPairs.reachAhead) alongAhead(a, b, *out);
            if (mAhead) landingAhead(a, b, closest.normalOnB, *out);
        }
        out->refreshContactPoints();
    }

protected:
    /// Whether a face of either body is touched along `normal` (from b to a); if so, the manifold
    /// holds the points standing the other body on it.
    virtual bool onFace(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btVector3& normal,
                        btScalar breaking, btManifoldResult& out) = 0;
    bool reachesAhead() const { return mPairs.reachAhead; }
    /// The manifold's breaking threshold as made.
    btScalar madeBreaking() const { return mBreaking; }
    /// How far the shapes' own edges and corners may lie outside Bullet's rounded shapes, together.
    virtual btScalar edgeRounding(const btConvexShape* /*a*/, const btConvexShape* /*b*/) const { return 0; }
    /// Where the closest point found on no face (`normal` from b to a, the point on b and its
    /// depth) lies on the bodies' own surfaces, where the shapes' rounding differs from them; the
    /// normal too where Bullet's is not theirs.
    virtual void onEdge(const btCollisionObjectWrapper* /*a*/, const btCollisionObjectWrapper* /*b*/, btVector3& /*normal*/,
                        btVector3& /*pointOnB*/, btScalar& /*depth*/) {}

    /// Reaching ahead, after the closest point found on no face (as onEdge left it): the point the
    /// bodies' motion in the step brings the contact to, where it runs along them faster than they move.
    virtual void alongAhead(const btCollisionObjectWrapper* /*a*/, const btCollisionObjectWrapper* /*b*/, btManifoldResult& /*out*/) {}

    /// Reaching ahead, with the bodies moving farther in the step than the threshold, after the
    /// closest point found on no face (`normal` from b to a): the points of theirs other than it
    /// that the step may bring into touch.
    virtual void landingAhead(const btCollisionObjectWrapper* /*a*/, const btCollisionObjectWrapper* /*b*/, const btVector3& /*normal*/,
                              btManifoldResult& /*out*/) {}

    /// How far apart the bodies' own corners lie along the world direction `normal` (from b to a):
    /// A's least along it less B's most. False where a shape has no such corners.
    virtual bool ownApart(const btCollisionObjectWrapper* /*a*/, const btCollisionObjectWrapper* /*b*/, const btVector3& /*normal*/,
                          btScalar& /*apart*/) const {
        return false;
    }

    /// The manifold's breaking threshold as made: within it a new point takes a kept one's place.
    btScalar breakingAsMade() const { return mBreaking; }
    /// Reaching ahead, whether the bodies may move farther in the step than the manifold's
    /// threshold as made (within which its points are matched to new ones).
    bool mAhead = false;
    /// The step the pair's points are found for.
    btScalar mTimeStep = 0;

private:
    // Whether the bodies' own corners lie farther apart than `reach` along the normal of their last
    // closest points: if so no point of theirs is within reach, and the search, which widened by the
    // shapes' rounding runs for every pair of a heap lying within that of each other, finds nothing
    // that is kept. A pair at rest keeps its normal, so this holds for as long as it lies apart.
    bool ownApartAlongLast(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, btScalar reach) const {
        btScalar apart;
        return !mLastNormal.isZero() && ownApart(a, b, mLastNormal, apart) && apart > reach;
    }

    const ContactPairs& mPairs;
    const btScalar mBreaking;  // the manifold's breaking threshold as made
    btVector3 mLastNormal{0, 0, 0};  // of the last closest points found (from b to a), searched widened
    ShapeReach mReachA, mReachB;  // each shape's reach from its origin
    struct ClosestPoint final : btDiscreteCollisionDetectorInterface::Result {
        void setShapeIdentifiersA(int, int) override {}
        void setShapeIdentifiersB(int, int) override {}
        void addContactPoint(const btVector3& n, const btVector3& p, btScalar d) override {
            normalOnB = n;
            pointOnB = p;
            depth = d;
            found = true;
        }
        btVector3 normalOnB, pointOnB;
        btScalar depth = 0;
        bool found = false;
    };
};

/// Calls `add()`, which adds one point to `m`, with the kept points `hide(k)` names out of reach of
/// Bullet's matching, so the new point takes none of their places; puts them back after. A place
/// the new point took all the same (a full manifold sorts its points by where they lie) keeps it.
template <class Hide, class Add>
void addPastHidden(btPersistentManifold& m, Hide&& hide, Add&& add) {
    const int held = m.getNumContacts();
    btVector3 at[MANIFOLD_CACHE_SIZE];
    for (int k = 0; k < held; ++k) {
        btManifoldPoint& p = m.getContactPoint(k);
        at[k] = p.m_localPointA;
        if (hide(k)) p.m_localPointA.setValue(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
    }
    add();
    for (int k = 0; k < held && k < m.getNumContacts(); ++k) {
        btManifoldPoint& p = m.getContactPoint(k);
        if (p.m_localPointA.x() == BT_LARGE_FLOAT) p.m_localPointA = at[k];
    }
}

/// Makes the manifold hold `count` new points only, given by where they lie on its first body:
/// each kept point a new one matches is taken over by it with its impulse (the solver's warm
/// start), the others go. `add(i)` adds new point i. While none is matched the first kept point
/// stays until a new one is in, so the contact never ends.
/// With `ahead` (the manifold's threshold widened to the bodies' travel in the step, which may
/// span the body), each kept point is taken over by one new point at most, the nearest, and a new
/// point none matched is added beside those held: the manifold gives a new point the place of the
/// point nearest it within its threshold, and the rim points of a cylinder's cap landing at 8-15
/// m/s became one or two, the cap tipped about them and its rim sank up to 17 mm.
template <class Add>
void holdOnly(btPersistentManifold& m, const btVector3* onBody0, int count, Add&& add, bool ahead = false) {
    const btTransform& t0 = m.getBody0()->getWorldTransform();
    bool matched[MANIFOLD_CACHE_SIZE] = {};
    int takenBy[MANIFOLD_CACHE_SIZE] = {-1, -1, -1, -1};
    bool any = false;
    for (int i = 0; i < count; ++i) {
        btManifoldPoint probe;
        probe.m_localPointA = t0.invXform(onBody0[i]);
        if (!ahead) {
            const int at = m.getCacheEntry(probe);
            if (at >= 0) matched[at] = any = true;
            continue;
        }
        int nearest = -1;
        btScalar shortest = m.getContactBreakingThreshold() * m.getContactBreakingThreshold();
        for (int k = 0; k < m.getNumContacts(); ++k) {
            const btScalar d = (m.getContactPoint(k).m_localPointA - probe.m_localPointA).length2();
            if (takenBy[k] < 0 && d < shortest) {
                shortest = d;
                nearest = k;
            }
        }
        if (nearest >= 0) takenBy[nearest] = i, matched[nearest] = any = true;
    }
    // Unmatched kept points go, from the last, so every index still to visit keeps its point (the
    // manifold moves its last point into the place of one removed, and a new point added later may
    // take the last place: it owns nothing).
    for (int i = m.getNumContacts() - 1; i >= (any ? 0 : 1); --i) {
        if (matched[i]) continue;
        const int last = m.getNumContacts() - 1;
        takenBy[i] = takenBy[last];
        takenBy[last] = -1;
        m.removeContactPoint(i);
    }
    int next = 0;
    if (!any && m.getNumContacts() > 0 && count > 0) {
        add(next++);
        m.removeContactPoint(0);
    }
    if (!ahead || !any) {
        for (; next < count; ++next) add(next);
        return;
    }
    // Each new point is shown only the kept point it takes over, where it lies.
    for (; next < count; ++next) {
        int own = -1;
        for (int k = 0; k < m.getNumContacts(); ++k) {
            if (takenBy[k] == next) own = k;
        }
        if (own >= 0) m.getContactPoint(own).m_localPointA = t0.invXform(onBody0[next]);
        addPastHidden(m, [&](int k) { return k != own; }, [&] { add(next); });
    }
}

}  // namespace phys
