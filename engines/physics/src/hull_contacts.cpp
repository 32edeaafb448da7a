// Pairs of a hull and a box, or of two hulls: Bullet's convex pair, clipping one face against the
// other when both shapes know their faces (boxes, and hulls of few points, see shape_build.cpp).
// Without the faces a hull touches a flat surface at one point a step, and a cube hull sliding on
// a box rocks from edge to edge. Bullet clips faces only where its separating-axis test is on, which
// for other pairs would also send box-on-triangle contacts through it; here it is on for these
// pairs alone.
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>

#include <new>

#include "contacts.h"

namespace phys {

namespace {

class FacedPair final : public btConvexConvexAlgorithm {
public:
    using btConvexConvexAlgorithm::btConvexConvexAlgorithm;
    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                          const btDispatcherInfo& info, btManifoldResult* out) override {
        btDispatcherInfo faced = info;
        faced.m_enableSatConvex = true;
        btConvexConvexAlgorithm::processCollision(a, b, faced, out);
    }
};

struct FacedCreate final : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override {
        static btGjkEpaPenetrationDepthSolver depth;
        void* at = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(FacedPair));
        return new (at) FacedPair(ci.m_manifold, ci, a, b, &depth, 0, 3);
    }
};

}  // namespace

void useHullPairs(btCollisionDispatcher& dispatcher) {
    static FacedCreate faced;
    dispatcher.registerCollisionCreateFunc(CONVEX_HULL_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, &faced);
    dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, CONVEX_HULL_SHAPE_PROXYTYPE, &faced);
    dispatcher.registerCollisionCreateFunc(CONVEX_HULL_SHAPE_PROXYTYPE, CONVEX_HULL_SHAPE_PROXYTYPE, &faced);
}

}  // namespace phys
