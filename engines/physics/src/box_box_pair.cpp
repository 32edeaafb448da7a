// Box-box pairs (see contacts.h).
#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <cmath>

#include "contacts.h"
#include "manifold_pair.h"

namespace phys {

namespace {

// A point found with the boxes moved together counts only when it presses within about 45 degrees
// of the move.
constexpr btScalar kAlongMove = 0.7f;

// A bound on how fast any point of one box moves relative to the other (m/s).
btScalar relativeSpeed(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b) {
    const btRigidBody* ra = btRigidBody::upcast(a->getCollisionObject());
    const btRigidBody* rb = btRigidBody::upcast(b->getCollisionObject());
    const auto* boxA = static_cast<const btBoxShape*>(a->getCollisionShape());
    const auto* boxB = static_cast<const btBoxShape*>(b->getCollisionShape());
    btVector3 v(0, 0, 0);
    btScalar turn = 0;
    if (ra) {
        v += ra->getLinearVelocity();
        turn += ra->getAngularVelocity().length() * boxA->getHalfExtentsWithMargin().length();
    }
    if (rb) {
        v -= rb->getLinearVelocity();
        turn += rb->getAngularVelocity().length() * boxB->getHalfExtentsWithMargin().length();
    }
    return v.length() + turn;
}

// The points of one box-box test, held until the pair decides which test to keep.
struct HeldPoints final : btDiscreteCollisionDetectorInterface::Result {
    struct Point {
        btVector3 normalOnB, pointOnB;
        btScalar depth;
    };
    Point points[4];
    int count = 0;
    void setShapeIdentifiersA(int, int) override {}
    void setShapeIdentifiersB(int, int) override {}
    void addContactPoint(const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) override {
        if (count < 4) points[count++] = {normalOnB, pointOnB, depth};
    }
};

// Whether a point of the manifold has slid along the surfaces by more than half its breaking
// threshold since it was last found (a point breaks at the whole threshold).
bool keptPointsSlid(const btPersistentManifold& m) {
    const btTransform& ta = m.getBody0()->getWorldTransform();
    const btTransform& tb = m.getBody1()->getWorldTransform();
    const btScalar reach = m.getContactBreakingThreshold() * btScalar(0.5);
    for (int i = 0; i < m.getNumContacts(); ++i) {
        const btManifoldPoint& p = m.getContactPoint(i);
        const btVector3 d = ta(p.m_localPointA) - tb(p.m_localPointB);
        const btVector3 slide = d - p.m_normalWorldOnB * d.dot(p.m_normalWorldOnB);
        if (slide.length2() > reach * reach) return true;
    }
    return false;
}

// The face, of either box, that separates them most; when they are nearer than `reach` along it,
// its normal (from b to a) times `reach`, else zero. Only b's faces were asked once, by where a's
// centre lies: a box on a long ramp, seen from the box, lies beyond its side, and the move found
// nothing (a box placed exactly on a turned box away from its middle fell freely for a step).
btVector3 nearGap(const btTransform& ta, const btTransform& tb, const btBoxBoxDetector& boxes, btScalar reach) {
    const btVector3 ha = boxes.m_box1->getHalfExtentsWithMargin(), hb = boxes.m_box2->getHalfExtentsWithMargin();
    const btVector3 d = ta.getOrigin() - tb.getOrigin();
    btScalar widest = -BT_LARGE_FLOAT;
    btVector3 n(0, 0, 0);
    // Whether a face of `own` separates the boxes by `reach` or more (most pairs tested are that far).
    auto apart = [&](const btMatrix3x3& own, const btVector3& half, const btMatrix3x3& other, const btVector3& otherHalf) {
        for (int i = 0; i < 3; ++i) {
            const btVector3 axis = own.getColumn(i);
            const btScalar along = d.dot(axis);
            btScalar extent = half[i];
            for (int j = 0; j < 3; ++j) extent += std::fabs(axis.dot(other.getColumn(j))) * otherHalf[j];
            const btScalar gap = std::fabs(along) - extent;
            if (gap >= reach) return true;
            if (gap > widest) {
                widest = gap;
                n = along < 0 ? -axis : axis;
            }
        }
        return false;
    };
    if (apart(tb.getBasis(), hb, ta.getBasis(), ha) || apart(ta.getBasis(), ha, tb.getBasis(), hb)) return btVector3(0, 0, 0);
    return n * reach;
}

// Bullet's box-box pair, with the contact points of a sliding box kept up to date. Left to Bullet,
// a box sliding on another loses its points and tips (and a slow slide loses speed each time) in
// two ways: the exact test reports only corners that press in, so the kept points of corners
// riding a hair above stay where they were until they break; and a new point takes over a kept
// one only within the breaking threshold, so a box sliding farther than that in a step gets fresh
// points beside its kept ones and loses most of them. Here, when the test finds fewer points than
// the manifold holds and a kept point has slid half way to breaking, the boxes are tested again
// with the first moved onto the second along the manifold's normal by its breaking threshold
// (every corner found is reported at its true distance), and the reach of a new point grows by how
// far the boxes move in the step. Boxes at rest on each other keep their points without the
// second test.
class BoxBoxPair final : public ManifoldPair {
public:
    using ManifoldPair::ManifoldPair;

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                          const btDispatcherInfo& info, btManifoldResult* out) override {
        if (!mManifold) return;
        out->setPersistentManifold(mManifold);
        btDiscreteCollisionDetectorInterface::ClosestPointInput input;
        input.m_maximumDistanceSquared = BT_LARGE_FLOAT;
        input.m_transformA = a->getWorldTransform();
        input.m_transformB = b->getWorldTransform();
        btBoxBoxDetector detector(static_cast<const btBoxShape*>(a->getCollisionShape()),
                                  static_cast<const btBoxShape*>(b->getCollisionShape()));
        HeldPoints found;
        detector.getClosestPoints(input, found, info.m_debugDraw);
        btVector3 lift(0, 0, 0);
        bool onlyAlong = false;  // keep only points pressing along the move
        if (found.count < mManifold->getNumContacts() && mManifold->getBody0() == a->getCollisionObject() &&
            keptPointsSlid(*mManifold)) {
            // The manifold's normal points from b to a.
            lift = mManifold->getContactPoint(0).m_normalWorldOnB * mManifold->getContactBreakingThreshold();
            input.m_transformA.getOrigin() -= lift;
            found.count = 0;
            detector.getClosestPoints(input, found, info.m_debugDraw);
        } else if (found.count < 4 && mManifold->getNumContacts() == 0) {
            // Boxes placed exactly touching in a turned frame miss some or all corners by rounding
            // errors, and the box tips or falls freely for a step; test them again moved together.
            lift = nearGap(input.m_transformA, input.m_transformB, detector, mManifold->getContactBreakingThreshold());
            if (!lift.isZero()) {
                onlyAlong = true;
                input.m_transformA.getOrigin() -= lift;
                found.count = 0;
                detector.getClosestPoints(input, found, info.m_debugDraw);
            }
        }
        // The manifold matches new points to kept ones within its breaking threshold.
        const btScalar breaking = mManifold->getContactBreakingThreshold();
        mManifold->setContactBreakingThreshold(breaking + info.m_timeStep * relativeSpeed(a, b));
        const btScalar liftLength = onlyAlong ? lift.length() : btScalar(0);
        for (int i = 0; i < found.count; ++i) {
            const HeldPoints::Point& p = found.points[i];
            const btScalar along = p.normalOnB.dot(lift);
            // Moved together, boxes side by side a few millimetres apart overlap across the move
            // too where one stands a little higher: a point pressing across the move is made by
            // the move alone (it held a cube over a gap between two others in the air).
            if (liftLength > 0 && along < kAlongMove * liftLength) continue;
            const btScalar depth = p.depth + along;
            if (depth <= breaking) out->addContactPoint(p.normalOnB, p.pointOnB, depth);
        }
        mManifold->setContactBreakingThreshold(breaking);
        out->refreshContactPoints();
    }
};

}  // namespace

void useBoxBoxPair(btCollisionDispatcher& dispatcher) {
    static PairCreate<BoxBoxPair> boxBox;
    dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, &boxBox);
}

}  // namespace phys
