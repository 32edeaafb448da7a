// Sphere-sphere pairs (see contacts.h).
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>

#include "contacts.h"
#include "manifold_pair.h"

namespace phys {

namespace {

// Two spheres touch at one point, kept from step to step while they are within the manifold's
// breaking threshold of each other. Bullet's sphere pair empties its manifold every step and adds a
// point only while the spheres overlap: no point kept its impulse for the next step's warm start,
// a sphere riding a hair above another had no contact with it at all, and a resting contact ended
// and began again every step. Spheres in a pile pressed 1-4 mm into each other and never came to rest.
class SpherePair final : public ManifoldPair {
public:
    SpherePair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b)
        : ManifoldPair(ci, a, b), mReach(mManifold ? mManifold->getContactBreakingThreshold() : 0) {}

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btDispatcherInfo&,
                          btManifoldResult* out) override {
        if (!mManifold) return;
        out->setPersistentManifold(mManifold);
        const btScalar ra = static_cast<const btSphereShape*>(a->getCollisionShape())->getRadius();
        const btScalar rb = static_cast<const btSphereShape*>(b->getCollisionShape())->getRadius();
        const btVector3 d = a->getWorldTransform().getOrigin() - b->getWorldTransform().getOrigin();
        const btScalar length = d.length(), gap = length - ra - rb;
        // Most pairs tested lie apart; one this pair left empty is not read.
        if (gap > mReach) {
            if (!mLeftEmpty && mManifold->getNumContacts() > 0) mManifold->clearManifold();
            mLeftEmpty = true;
            return;
        }
        mLeftEmpty = false;
        const btVector3 normal = length > SIMD_EPSILON ? d / length : btVector3(1, 0, 0);
        out->addContactPoint(normal, b->getWorldTransform().getOrigin() + normal * rb, gap);
        // The manifold matches the new point to the kept one within its breaking threshold, on the
        // first sphere; a sphere turning farther than that in a step gets a second point: it takes
        // the kept one's impulses and place.
        if (mManifold->getNumContacts() > 1) {
            btManifoldPoint& kept = mManifold->getContactPoint(0);
            btManifoldPoint& fresh = mManifold->getContactPoint(1);
            fresh.m_appliedImpulse = kept.m_appliedImpulse;
            fresh.m_appliedImpulseLateral1 = kept.m_appliedImpulseLateral1;
            fresh.m_appliedImpulseLateral2 = kept.m_appliedImpulseLateral2;
            fresh.m_lifeTime = kept.m_lifeTime;
            mManifold->removeContactPoint(0);
        }
        out->refreshContactPoints();
    }

private:
    const btScalar mReach;  // the manifold's breaking threshold
    // The manifold was empty when this pair last left it. Its points come from this pair alone
    // (others may only remove them), so it is empty still.
    bool mLeftEmpty = false;
};

}  // namespace

void useSpherePair(btCollisionDispatcher& dispatcher) {
    static PairCreate<SpherePair> spheres;
    dispatcher.registerCollisionCreateFunc(SPHERE_SHAPE_PROXYTYPE, SPHERE_SHAPE_PROXYTYPE, &spheres);
}

}  // namespace phys
