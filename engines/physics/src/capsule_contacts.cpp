// Capsules against boxes, cylinders, hulls and other capsules (see contacts.h).
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>

#include <algorithm>

#include "contacts.h"
#include "manifold_pair.h"
#include "seams.h"

namespace phys {

namespace {

// Bullet's convex pair finds one point a step: for a capsule lying on a face, one of its two ends
// (which one changes from step to step). The solver pushes that end out alone, the capsule rocks
// about the face's normal and the other end sinks in by several millimetres; rolling, it wobbles
// and gains speed. Here each step finds the pair's closest points three times: for the whole
// capsule (its middle against an edge or a corner) and for the sphere at each end of its segment
// (a line contact's two ends), each kept when within the manifold's breaking threshold. Points
// kept from earlier steps and not found again are dropped: on a rolling capsule they stay on its
// surface, rise off the face and take the manifold's places from the ends' new points.

// Marks the manifold's points kept from earlier steps; a point found again takes the place of the
// kept one it matches, unmarked.
constexpr int kKeptFromEarlier = 1 << 30;

// Forwards points to the manifold. A full manifold makes room for a new point by dropping the kept
// point farthest from it (one that is still to be found again takes the place of its own): left to
// Bullet, a new point could take the place of another new one, and a rolling capsule was left
// standing on one end and sank by a millimetre.
// A point on a static box at the seam with a flush neighbour goes onto the face the neighbour
// continues (seams.h).
struct Forwarded final : btDiscreteCollisionDetectorInterface::Result {
    Forwarded(btManifoldResult& out, btPersistentManifold& manifold) : out(out), manifold(manifold) {}
    void setShapeIdentifiersA(int part, int index) override { out.setShapeIdentifiersA(part, index); }
    void setShapeIdentifiersB(int part, int index) override { out.setShapeIdentifiersB(part, index); }
    void addContactPoint(const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) override {
        if (box) {
            // From the box to the other body, on the box.
            btVector3 normal = boxIsB ? normalOnB : -normalOnB, onBox = boxIsB ? pointOnB : pointOnB + normalOnB * depth;
            if (acrossFlushSeam(broadphase, box, other, otherAt, normal, onBox, depth)) {
                add(boxIsB ? normal : -normal, boxIsB ? onBox : onBox + normal * depth, depth);
                return;
            }
        }
        add(normalOnB, pointOnB, depth);
    }
    void add(const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) {
        if (manifold.getNumContacts() == MANIFOLD_CACHE_SIZE && depth < manifold.getContactBreakingThreshold()) {
            int farthest = -1;
            btScalar far2 = -1;
            for (int i = 0; i < manifold.getNumContacts(); ++i) {
                const btManifoldPoint& p = manifold.getContactPoint(i);
                const btScalar d2 = std::min(p.m_positionWorldOnA.distance2(pointOnB), p.m_positionWorldOnB.distance2(pointOnB));
                if ((p.m_contactPointFlags & kKeptFromEarlier) && d2 > far2) {
                    far2 = d2;
                    farthest = i;
                }
            }
            if (farthest >= 0) manifold.removeContactPoint(farthest);
        }
        out.addContactPoint(normalOnB, pointOnB, depth);
    }
    btManifoldResult& out;
    btPersistentManifold& manifold;
    // The static box of the pair, if it is one, and the shape met in the current search.
    btBroadphaseInterface* broadphase = nullptr;
    const btCollisionObjectWrapper* box = nullptr;
    bool boxIsB = false;
    const btConvexShape* other = nullptr;
    btTransform otherAt;
};

class CapsuleConvexPair final : public ManifoldPair {
public:
    CapsuleConvexPair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
                      const btCollisionObjectWrapper* b, const ContactPairs& pairs)
        : ManifoldPair(ci, a, b), mPairs(pairs) {}

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                          const btDispatcherInfo& info, btManifoldResult* out) override {
        if (!mManifold) return;
        out->setPersistentManifold(mManifold);
        const auto* shapeA = static_cast<const btConvexShape*>(a->getCollisionShape());
        const auto* shapeB = static_cast<const btConvexShape*>(b->getCollisionShape());
        const bool capsuleIsA = shapeA->getShapeType() == CAPSULE_SHAPE_PROXYTYPE;
        const auto* capsule = static_cast<const btCapsuleShape*>(capsuleIsA ? shapeA : shapeB);
        const btScalar reach = mManifold->getContactBreakingThreshold() + out->m_closestPointDistanceThreshold;
        for (int i = 0; i < mManifold->getNumContacts(); ++i) mManifold->getContactPoint(i).m_contactPointFlags |= kKeptFromEarlier;
        Forwarded found(*out, *mManifold);
        const btCollisionObjectWrapper* other = capsuleIsA ? b : a;
        if (other->getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE && other->getCollisionObject()->isStaticObject()) {
            found.broadphase = mPairs.broadphase;
            found.box = other;
            found.boxIsB = capsuleIsA;
        }
        found.other = capsule;
        found.otherAt = (capsuleIsA ? a : b)->getWorldTransform();
        // The spheres at the capsule's ends lie within it, their margins its radius: shapes apart
        // by their test's reach leave none of the three tests anything to find.
        mReachA.of(shapeA);
        mReachB.of(shapeB);
        const btScalar ends = btMax(capsule->getMargin(), capsule->getRadius());
        const btScalar range = ends + (capsuleIsA ? shapeB : shapeA)->getMargin() + reach;
        const bool apart = convexApart(shapeA, shapeB, a->getWorldTransform(), b->getWorldTransform(), range, mReachA.ball, mReachB.ball);
        if (!apart) closestConvexPoints(shapeA, shapeB, a->getWorldTransform(), b->getWorldTransform(), reach, info, found);
        const btSphereShape end(capsule->getRadius());
        for (const btScalar side : {btScalar(1), btScalar(-1)}) {
            if (apart) break;
            btVector3 offset(0, 0, 0);
            offset[capsule->getUpAxis()] = side * capsule->getHalfHeight();
            btTransform ta = a->getWorldTransform(), tb = b->getWorldTransform();
            btTransform& at = capsuleIsA ? ta : tb;
            at.setOrigin(at * offset);
            found.other = &end;
            found.otherAt = at;
            closestConvexPoints(capsuleIsA ? static_cast<const btConvexShape*>(&end) : shapeA,
                                capsuleIsA ? shapeB : static_cast<const btConvexShape*>(&end), ta, tb, reach, info, found);
        }
        for (int i = mManifold->getNumContacts() - 1; i >= 0; --i) {
            if (mManifold->getContactPoint(i).m_contactPointFlags & kKeptFromEarlier) mManifold->removeContactPoint(i);
        }
        out->refreshContactPoints();
    }

private:
    const ContactPairs& mPairs;
    ShapeReach mReachA, mReachB;  // each shape's reach from its origin
};

}  // namespace

void useCapsulePairs(btCollisionDispatcher& dispatcher, ContactPairs& pairs) {
    auto& capsuleConvex = pairs.makers.emplace_back(std::make_unique<PairWithCreate<CapsuleConvexPair, ContactPairs>>(pairs));
    for (const int other : {BOX_SHAPE_PROXYTYPE, CYLINDER_SHAPE_PROXYTYPE, CAPSULE_SHAPE_PROXYTYPE, CONVEX_HULL_SHAPE_PROXYTYPE}) {
        dispatcher.registerCollisionCreateFunc(CAPSULE_SHAPE_PROXYTYPE, other, capsuleConvex.get());
        dispatcher.registerCollisionCreateFunc(other, CAPSULE_SHAPE_PROXYTYPE, capsuleConvex.get());
    }
}

}  // namespace phys
