#pragma once
// The frame of the world's own pair algorithms: one manifold kept for the pair's lifetime.
#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>

#include <new>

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

// Makes a Pair in the dispatcher's algorithm pool.
template <class Pair>
struct PairCreate final : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override {
        return new (ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(Pair))) Pair(ci, a, b);
    }
};

}  // namespace phys
