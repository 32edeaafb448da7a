// Sphere-sphere and sphere-box pairs (see contacts.h).
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>

#include "contacts.h"
#include "manifold_pair.h"
#include "seams.h"

namespace phys {

namespace {

// A manifold given a second point (one farther on its first body than the breaking threshold from
// the kept one) keeps the new one only: it takes the kept one's impulses and place.
void keepOnePoint(btPersistentManifold& m) {
    if (m.getNumContacts() < 2) return;
    btManifoldPoint& kept = m.getContactPoint(0);
    btManifoldPoint& fresh = m.getContactPoint(1);
    fresh.m_appliedImpulse = kept.m_appliedImpulse;
    fresh.m_appliedImpulseLateral1 = kept.m_appliedImpulseLateral1;
    fresh.m_appliedImpulseLateral2 = kept.m_appliedImpulseLateral2;
    fresh.m_lifeTime = kept.m_lifeTime;
    m.removeContactPoint(0);
}

// The gap within which a pair keeps a ball's point: the breaking threshold the manifold was made
// with (`made`), or, reaching ahead (ContactPairs::reachAhead), as far as the bodies' speeds may
// close within the step, the manifold holding it until the next step. Found only within the
// threshold (2 mm for a ball of 0.1 m), a ball falling at 3-15 m/s lay as deep as a step's travel
// (up to 0.2 m) at its first point, and the springs pushed it out with the energy of that step.
btScalar reachAhead(const ContactPairs& pairs, btPersistentManifold& m, btScalar made, const btCollisionObjectWrapper* a,
                    const btCollisionObjectWrapper* b, const btDispatcherInfo& info) {
    if (!pairs.reachAhead) return made;
    // A ball's turn moves no point of its surface towards another body.
    const btScalar reach = btMax(made, info.m_timeStep * speedBound(a, b, 0, 0));
    m.setContactBreakingThreshold(reach);
    return reach;
}

// Two spheres touch at one point, kept from step to step while they are within the manifold's
// breaking threshold of each other. Bullet's sphere pair empties its manifold every step and adds a
// point only while the spheres overlap: no point kept its impulse for the next step's warm start,
// a sphere riding a hair above another had no contact with it at all, and a resting contact ended
// and began again every step. Spheres in a pile pressed 1-4 mm into each other and never came to rest.
class SpherePair final : public SoleWriterPair {
public:
    SpherePair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
               const btCollisionObjectWrapper* b, const ContactPairs& pairs)
        : SoleWriterPair(ci, a, b), mPairs(pairs) {}

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btDispatcherInfo& info,
                          btManifoldResult* out) override {
        if (!mManifold) return;
        out->setPersistentManifold(mManifold);
        const btScalar ra = static_cast<const btSphereShape*>(a->getCollisionShape())->getRadius();
        const btScalar rb = static_cast<const btSphereShape*>(b->getCollisionShape())->getRadius();
        const btVector3 d = a->getWorldTransform().getOrigin() - b->getWorldTransform().getOrigin();
        const btScalar length = d.length(), gap = length - ra - rb;
        // Most pairs tested lie apart; one this pair left empty is not read.
        if (gap > reachAhead(mPairs, *mManifold, mReach, a, b, info)) {
            leaveEmpty();
            return;
        }
        mLeftEmpty = false;
        const btVector3 normal = length > SIMD_EPSILON ? d / length : btVector3(1, 0, 0);
        out->addContactPoint(normal, b->getWorldTransform().getOrigin() + normal * rb, gap);
        // The manifold matches the new point to the kept one within its breaking threshold, on the
        // first sphere; a sphere turning farther than that in a step gets a second point.
        keepOnePoint(*mManifold);
        out->refreshContactPoints();
    }

private:
    const ContactPairs& mPairs;
};

// A sphere touches a box at the point of the box nearest its centre, found in the box's frame: on
// a face the normal is the face's own and the point lies straight under the centre. Bullet meets a
// sphere and a box with its convex pair, whose search runs over the box's corners: on a 1,000 m
// ground box they lie 500 m away, the normal leaned up to 1e-4 rad, mostly the way the ball rolled,
// and a rolling ball kept 4-8 % more speed over 10 s than the damping leaves it.
// At the seam between flush static boxes the face goes on past the box's rounded edge (seams.h).
class SphereBoxPair final : public SoleWriterPair {
public:
    SphereBoxPair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
                  const btCollisionObjectWrapper* b, const ContactPairs& pairs)
        : SoleWriterPair(ci, a, b), mPairs(pairs) {}

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btDispatcherInfo& info,
                          btManifoldResult* out) override {
        if (!mManifold) return;
        out->setPersistentManifold(mManifold);
        const bool sphereFirst = a->getCollisionShape()->getShapeType() == SPHERE_SHAPE_PROXYTYPE;
        const btCollisionObjectWrapper* sphereAt = sphereFirst ? a : b;
        const btCollisionObjectWrapper* boxAt = sphereFirst ? b : a;
        const btScalar radius = static_cast<const btSphereShape*>(sphereAt->getCollisionShape())->getRadius();
        const btBoxShape& box = *static_cast<const btBoxShape*>(boxAt->getCollisionShape());
        const btTransform& t = boxAt->getWorldTransform();
        const btVector3& centre = sphereAt->getWorldTransform().getOrigin();
        const btVector3 local = t.invXform(centre), half = box.getHalfExtentsWithoutMargin();
        // The centre's signed distance from the box's core (negative inside) and the way out.
        btVector3 normal(0, 0, 0);
        btScalar distance = 0;
        btVector3 nearest = local;
        nearest.setMax(-half);
        nearest.setMin(half);
        const btVector3 outside = local - nearest;
        if (outside.length2() > 0) {
            distance = outside.length();
            normal = outside / distance;
        } else {
            // Inside: out through the nearest face.
            const btVector3 room = half - local.absolute();
            const int axis = room.minAxis();
            distance = -room[axis];
            normal[axis] = local[axis] < 0 ? -1 : 1;
        }
        btScalar gap = distance - radius - box.getMargin();
        if (gap > reachAhead(mPairs, *mManifold, mReach, a, b, info)) {
            leaveEmpty();
            return;
        }
        mLeftEmpty = false;
        normal = t.getBasis() * normal;
        // The point on the second body, with the normal pointing from it to the first.
        btVector3 onBox = centre - normal * (distance - box.getMargin());
        acrossFlushSeam(mPairs.broadphase, boxAt, static_cast<const btConvexShape*>(sphereAt->getCollisionShape()),
                        sphereAt->getWorldTransform(), normal, onBox, gap, mPairs.reachAhead);
        if (sphereFirst) out->addContactPoint(normal, onBox, gap);
        else out->addContactPoint(-normal, onBox + normal * gap, gap);
        keepOnePoint(*mManifold);
        out->refreshContactPoints();
    }

private:
    const ContactPairs& mPairs;
};

}  // namespace

void useSpherePair(btCollisionDispatcher& dispatcher, ContactPairs& pairs) {
    auto& spheres = pairs.makers.emplace_back(std::make_unique<PairWithCreate<SpherePair, ContactPairs>>(pairs));
    dispatcher.registerCollisionCreateFunc(SPHERE_SHAPE_PROXYTYPE, SPHERE_SHAPE_PROXYTYPE, spheres.get());
    auto& sphereBox = pairs.makers.emplace_back(std::make_unique<PairWithCreate<SphereBoxPair, ContactPairs>>(pairs));
    dispatcher.registerCollisionCreateFunc(SPHERE_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, sphereBox.get());
    dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, SPHERE_SHAPE_PROXYTYPE, sphereBox.get());
}

}  // namespace phys
