// Islands of touching bodies (see islands.h).
#include "islands.h"

#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>

#include <new>

#include "sleep_rule.h"

namespace phys {

namespace {

// Whether a point of the manifold can push this step: within kHoldingGap whatever the bodies'
// motion (the sleep rule's held test counts such a point, so a body and what holds it share an
// island), or a gap its bodies' speeds close within the step. The solver's row at a wider gap
// pushes nothing; a ball rolling along a wall's foot a few mm away closes nothing. Gravity is left
// out: with it, points 2.7 mm apart along gravity joined, and a pile of 100 balls settled half a
// second later in 3 of 20 drops (a body falling onto another closes the gap the step after it
// starts to fall).
bool pushes(const btPersistentManifold& m, btScalar dt) {
    const btRigidBody* a = btRigidBody::upcast(m.getBody0());
    const btRigidBody* b = btRigidBody::upcast(m.getBody1());
    for (int i = 0; i < m.getNumContacts(); ++i) {
        const btManifoldPoint& p = m.getContactPoint(i);
        if (p.getDistance() <= kHoldingGap) return true;
        if (!a || !b) continue;
        // The normal points from the second body to the first.
        const btVector3 va = a->getVelocityInLocalPoint(p.getPositionWorldOnA() - a->getCenterOfMassPosition());
        const btVector3 vb = b->getVelocityInLocalPoint(p.getPositionWorldOnB() - b->getCenterOfMassPosition());
        if (-(va - vb).dot(p.m_normalWorldOnB) * dt >= p.getDistance()) return true;
    }
    return false;
}

// Bullet's island manager, its bodies joined by the manifolds with a point that can push in place
// of the broadphase's pairs. Tags as Bullet's own (static and kinematic bodies join nothing), so its
// storeIslandActivationState and island building read them as ever.
class ContactIslands final : public btSimulationIslandManager {
public:
    void updateActivationState(btCollisionWorld* world, btDispatcher* dispatcher) override {
        btCollisionObjectArray& objects = world->getCollisionObjectArray();
        int index = 0;
        for (int i = 0; i < objects.size(); ++i) {
            btCollisionObject& o = *objects[i];
            if (!o.isStaticOrKinematicObject()) o.setIslandTag(index++);
            o.setCompanionId(-1);
            o.setHitFraction(btScalar(1));
        }
        initUnionFind(index);
        btUnionFind& unions = getUnionFind();
        for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
            const btPersistentManifold& m = *dispatcher->getManifoldByIndexInternal(i);
            const btCollisionObject& a = *m.getBody0();
            const btCollisionObject& b = *m.getBody1();
            if (!a.mergesSimulationIslands() || !b.mergesSimulationIslands()) continue;
            if (pushes(m, world->getDispatchInfo().m_timeStep)) unions.unite(a.getIslandTag(), b.getIslandTag());
        }
    }

    // Wakes the sleepers of an island with an awake body before Bullet's island pass does. Bullet
    // wakes them there with their time towards sleep restarted and without their weight (gravity
    // was applied to awake bodies before the step), while their contacts start from the impulses
    // that bore it: a heap of 1,000 boxes woken so by a column beside it was thrown up at g dt,
    // and each wake restarted its half second. Here they keep their time (the sleep rule restarts
    // it for any that strays) and get their weight.
    void storeIslandActivationState(btCollisionWorld* world) override {
        btSimulationIslandManager::storeIslandActivationState(world);
        btCollisionObjectArray& objects = world->getCollisionObjectArray();
        mAwake.resize(objects.size());
        for (int i = 0; i < objects.size(); ++i) mAwake[i] = 0;
        for (int i = 0; i < objects.size(); ++i) {
            const btCollisionObject& o = *objects[i];
            const int state = o.getActivationState();
            if (o.getIslandTag() >= 0 && (state == ACTIVE_TAG || state == DISABLE_DEACTIVATION)) mAwake[o.getIslandTag()] = 1;
        }
        for (int i = 0; i < objects.size(); ++i) {
            btCollisionObject& o = *objects[i];
            if (o.getIslandTag() < 0 || o.getActivationState() != ISLAND_SLEEPING || !mAwake[o.getIslandTag()]) continue;
            o.setActivationState(WANTS_DEACTIVATION);
            if (btRigidBody* rb = btRigidBody::upcast(&o)) rb->applyGravity();
        }
    }

private:
    btAlignedObjectArray<char> mAwake;
};

}  // namespace

DynamicsWorld::DynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, btConstraintSolver* solver,
                             btCollisionConfiguration* config)
    : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, config) {
    // The world owns its manager and frees it as Bullet allocated it.
    m_islandManager->~btSimulationIslandManager();
    btAlignedFree(m_islandManager);
    m_islandManager = new (btAlignedAlloc(sizeof(ContactIslands), 16)) ContactIslands();
}

bool sameIsland(const btCollisionObject& a, const btCollisionObject& b) {
    const int ta = a.getIslandTag(), tb = b.getIslandTag();
    return ta < 0 || tb < 0 || ta == tb;
}

}  // namespace phys
