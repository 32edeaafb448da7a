// Islands of touching bodies (see islands.h).
#include "islands.h"

#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>

#include <new>

#include "sleep_rule.h"
#include "soft_step.h"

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
        if (-partingSpeed(p, m) * dt >= p.getDistance()) return true;
    }
    return false;
}

// Whether the manifold's point bears up the body it is the first (`first`) or second of, against
// that body's gravity. The normal points from the second body to the first.
bool bearsUp(const btManifoldPoint& p, bool first, const btVector3& gravity) {
    const btVector3 normal = first ? p.m_normalWorldOnB : -p.m_normalWorldOnB;
    return -normal.dot(gravity) > kBearsUp * gravity.length();
}

// Whether an awake body has left a sleeper it bore: a point of theirs pushed the sleeper up at its
// last solve and has opened since (its gap, not the body's velocity, tells: the position correction
// moved a support down while its velocity pointed up). Points between two islands keep the impulse
// of some past step, so a point at a side counts for nothing: a ball that hit a wall and rolled on
// along its foot woke the wall. The sleeper wakes with its window restarted, as a body woken by a
// change: what held it has gone, and a body that kept its time would sleep again at once under the
// three seconds' rule for what nothing holds. A box asleep on one that slid off from under it hung
// against a wall with its support 6-10 mm below.
bool leftBehind(const btPersistentManifold& m) {
    const bool sleeps0 = m.getBody0()->getActivationState() == ISLAND_SLEEPING;
    if (sleeps0 == (m.getBody1()->getActivationState() == ISLAND_SLEEPING)) return false;
    btRigidBody* sleeper = btRigidBody::upcast(const_cast<btCollisionObject*>(sleeps0 ? m.getBody0() : m.getBody1()));
    if (!sleeper) return false;
    const btVector3 gravity = sleeper->getGravity();
    const btScalar weight = gravity.length();
    if (!(weight > 0)) return false;
    for (int i = 0; i < m.getNumContacts(); ++i) {
        const btManifoldPoint& p = m.getContactPoint(i);
        if (!(p.m_appliedImpulse > 0) || p.getDistance() <= kHoldingGap) continue;
        if (bearsUp(p, sleeps0, gravity)) {
            sleeper->setDeactivationTime(0);
            return true;
        }
    }
    return false;
}

// Under the soft-contact solver, whether an awake body moves off a sleeper it pushed at any side:
// a point of theirs pushed the sleeper at its last solve, and the body's speed opens it past
// kHoldingGap within the step. The sleeper joins the body for the step, whose solve takes the
// point's push back, keeping its time towards sleep, and its support is asked anew without what
// held it before (the sleep rule's held window): held by the points it has left it sleeps again at
// once; a plank leaning on a block pushed away falls. Joined with its time and its held window
// kept, that plank tipped a hair in its one step with the block and slept again in the air; with
// its point 1.4 mm from the block it was never joined. A ball rolling on along a wall's foot opens
// nothing. A body about to sleep joins such a body too where it bore it up: its support test counts
// points within the rocking gap, and a cylinder lying across two capsules, one rolling out from
// under it at 6 cm/s, slept in the step that opened those points past 0.1 mm, borne on the other
// capsule alone, its centre 150 mm off that point.
bool movedOff(const btPersistentManifold& m, btScalar dt, SleepWindowOf windowOf) {
    const auto resting = [](const btCollisionObject& o) {
        const int state = o.getActivationState();
        return state == ISLAND_SLEEPING || state == WANTS_DEACTIVATION;
    };
    const bool sleeps0 = resting(*m.getBody0());
    if (sleeps0 == resting(*m.getBody1())) return false;
    const btRigidBody* a = btRigidBody::upcast(m.getBody0());
    const btRigidBody* b = btRigidBody::upcast(m.getBody1());
    if (!a || !b) return false;
    const btRigidBody& still = sleeps0 ? *a : *b;
    const bool asleep = still.getActivationState() == ISLAND_SLEEPING;
    const btVector3 gravity = still.getGravity();
    for (int i = 0; i < m.getNumContacts(); ++i) {
        const btManifoldPoint& p = m.getContactPoint(i);
        if (!(p.m_appliedImpulse > 0)) continue;
        // One about to sleep is joined only by a body that bore it up.
        if (!asleep && !bearsUp(p, sleeps0, gravity)) continue;
        const btScalar parting = partingSpeed(p, m);
        if (parting > 0 && p.getDistance() + parting * dt > kHoldingGap) {
            if (SleepWindow* w = windowOf(still)) w->heldHere = false;
            return true;
        }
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
            const btScalar dt = world->getDispatchInfo().m_timeStep;
            // A point that can push does not spare the test for a body moved off: it joins them too.
            bool joins = mWindowOf && movedOff(m, dt, mWindowOf);
            joins = pushes(m, dt) || joins;
            if (joins || leftBehind(m)) unions.unite(a.getIslandTag(), b.getIslandTag());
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
        if (mWindowOf) keepUnborneAwake(*world);
        for (int i = 0; i < objects.size(); ++i) {
            btCollisionObject& o = *objects[i];
            if (o.getIslandTag() < 0 || o.getActivationState() != ISLAND_SLEEPING || !mAwake[o.getIslandTag()]) continue;
            o.setActivationState(WANTS_DEACTIVATION);
            if (btRigidBody* rb = btRigidBody::upcast(&o)) rb->applyGravity();
        }
    }

    SleepWindowOf mWindowOf = nullptr;  // set where sleepers join an awake body moving off them (movedOff)

private:
    // Under the soft-contact solver, a body about to sleep (its island's bodies all want to) whose
    // support test passed it with a point bearing it up sleeps on the points found since, after the
    // step's move: only where one of them within the rocking gap can still bear it up. A prism of a
    // heap, pushed up 3.4 mm off the prism under it in the step that passed it (that point found
    // 5.8 mm deep, then 3.7 mm apart), slept on its side's two points on a bin's wall, whose friction
    // bore a quarter of its weight; the point it had left pushed nothing, so the prism under it
    // crept on and it never woke. Kept awake with its island, it is asked again at the step's end
    // with the points it lies on.
    void keepUnborneAwake(btCollisionWorld& world) {
        btCollisionObjectArray& objects = world.getCollisionObjectArray();
        // By the body's place in the world: 0, not asked; 1, asked and not borne yet; 2, borne.
        mBorne.resize(objects.size());
        bool any = false;
        for (int i = 0; i < objects.size(); ++i) {
            const btCollisionObject& o = *objects[i];
            const btRigidBody* rb = btRigidBody::upcast(&o);
            const bool about = rb && !o.isStaticOrKinematicObject() && o.getIslandTag() >= 0 && !mAwake[o.getIslandTag()] &&
                               o.getActivationState() == WANTS_DEACTIVATION;
            const SleepWindow* w = about ? mWindowOf(*rb) : nullptr;
            const bool asked = w && w->borneUp;
            mBorne[i] = asked ? 1 : 0;
            any = any || asked;
        }
        if (!any) return;
        btDispatcher& dispatcher = *world.getDispatcher();
        for (int i = 0; i < dispatcher.getNumManifolds(); ++i) {
            const btPersistentManifold& m = *dispatcher.getManifoldByIndexInternal(i);
            for (int side = 0; side < 2; ++side) {
                const btCollisionObject& o = side == 0 ? *m.getBody0() : *m.getBody1();
                const int at = o.getWorldArrayIndex();
                if (at < 0 || at >= mBorne.size() || mBorne[at] != 1) continue;
                const btVector3 gravity = static_cast<const btRigidBody&>(o).getGravity();
                for (int k = 0; k < m.getNumContacts(); ++k) {
                    const btManifoldPoint& p = m.getContactPoint(k);
                    if (p.getDistance() <= kRockingGap && bearsUp(p, side == 0, gravity)) {
                        mBorne[at] = 2;
                        break;
                    }
                }
            }
        }
        for (int i = 0; i < objects.size(); ++i) {
            if (mBorne[i] != 1) continue;
            objects[i]->setActivationState(ACTIVE_TAG);
            mAwake[objects[i]->getIslandTag()] = 1;
        }
    }

    btAlignedObjectArray<char> mAwake;
    btAlignedObjectArray<char> mBorne;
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

void DynamicsWorld::wakeWhatLeansOnMovers(SleepWindowOf windowOf) { static_cast<ContactIslands*>(m_islandManager)->mWindowOf = windowOf; }

void DynamicsWorld::integrateTransforms(btScalar timeStep) {
    btTransform predicted;
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
        btRigidBody* body = m_nonStaticRigidBodies[i];
        body->setHitFraction(1);
        if (SoftStep::takeMoved(*body)) continue;
        if (!body->isActive() || body->isStaticOrKinematicObject()) continue;
        // Bullet's own, without its continuous collision (no body of the world asks for it).
        body->predictIntegratedTransform(timeStep, predicted);
        body->proceedToTransform(predicted);
    }
}

btScalar partingSpeed(const btManifoldPoint& p, const btPersistentManifold& m) {
    const btRigidBody* a = btRigidBody::upcast(m.getBody0());
    const btRigidBody* b = btRigidBody::upcast(m.getBody1());
    const btVector3 va = a ? a->getVelocityInLocalPoint(p.getPositionWorldOnA() - a->getCenterOfMassPosition()) : btVector3(0, 0, 0);
    const btVector3 vb = b ? b->getVelocityInLocalPoint(p.getPositionWorldOnB() - b->getCenterOfMassPosition()) : btVector3(0, 0, 0);
    // The normal points from the second body to the first.
    return (va - vb).dot(p.m_normalWorldOnB);
}

bool sameIsland(const btCollisionObject& a, const btCollisionObject& b) {
    const int ta = a.getIslandTag(), tb = b.getIslandTag();
    return ta < 0 || tb < 0 || ta == tb;
}

}  // namespace phys
