#pragma once
// The convex-mesh pairs' frame: Bullet's convex-mesh pair with each triangle's point held until
// every triangle was tested, then handed to a rule that chooses what the manifold keeps (the
// sphere rule, the flat-sided rule).
#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvexConcaveCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>

#include <algorithm>
#include <new>
#include <vector>

namespace phys {

// A convex body on a mesh touches the triangles near it at once: the one under it and, within the
// breaking threshold, the ones beside it, whose edge contacts the internal-edge correction turns
// to their faces' normals while keeping the edges' larger distances. Bullet gives each triangle
// one point and feeds them to the pair's one manifold of four points in the mesh tree's order; a
// new point takes over the kept one nearest to it, so the contact under the body is often lost to
// an edge contact beside it, and points that remain press along (nearly) the same direction at
// distances a tenth of a millimetre apart, which the solver cannot reconcile in its iterations.
// The pairs below hold every triangle's point until all were tested, then choose what the
// manifold keeps.

// Points whose normals are closer than this (about 2 degrees) press along the same direction.
constexpr btScalar kSameDirection = btScalar(0.9994);

struct HeldPoint {
    btVector3 normalOnB, pointOnB;
    btScalar depth;
    btVector3 vertices[3];
    btScalar margin;
    const btCollisionObjectWrapper* parent;
    btTransform transform;
    int part, index;
    bool first;
};

class HeldMeshPoints final : public btManifoldResult {
public:
    HeldMeshPoints(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btManifoldResult& out,
                   std::vector<HeldPoint>& held)
        : btManifoldResult(a, b), mA(a), mB(b), mHeld(held) {
        mHeld.clear();
        m_closestPointDistanceThreshold = out.m_closestPointDistanceThreshold;
    }

    void addContactPoint(const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) override;

    /// Holds the closest point of each triangle of `mesh` within `reach` of `convex`, as Bullet's pair
    /// would. Bullet's tests only the triangles touching the convex's bounding box: a box lying on a
    /// flat mesh a rounding error above it touches none, and it would fall freely for a step.
    void holdNear(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* mesh, btScalar reach);

    /// Adds a point of held triangle h to the manifold through Bullet's path (edge correction and
    /// manifold rules).
    void add(const HeldPoint& h, const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth);

    /// The normal a point of held triangle h gets from the contact callback (the internal-edge
    /// correction), as the manifold would have it.
    btVector3 correctedNormal(const HeldPoint& h, const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) const;

private:
    const btCollisionObjectWrapper* mA;
    const btCollisionObjectWrapper* mB;
    std::vector<HeldPoint>& mHeld;
};

// A bound on how fast any point of a convex body moves relative to a mesh near it (m/s).
btScalar motionBound(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* mesh);

// Bullet's convex-mesh pair with the triangles' points held and handed to Rule::choose with the
// manifold's breaking threshold. With Rule::kGrowReach the threshold grows by how far the body
// can move in the step while Bullet's pair tests, so the points a sliding body carries along
// outlast Bullet's refresh until Rule::choose matches them.
template <class Rule>
class HeldMeshPair final : public btActivatingCollisionAlgorithm {
public:
    HeldMeshPair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
                 const btCollisionObjectWrapper* b, bool swapped, const Rule& rule)
        : btActivatingCollisionAlgorithm(ci, a, b), mPair(ci, a, b, swapped), mRule(rule), mSwapped(swapped) {}

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                          const btDispatcherInfo& info, btManifoldResult* out) override {
        HeldMeshPoints held(a, b, *out, mHeld);
        const btCollisionObjectWrapper* convex = mSwapped ? b : a;
        btManifoldArray manifolds;
        mPair.getAllContactManifolds(manifolds);
        if (manifolds.size() == 0) return;
        btPersistentManifold& m = *manifolds[0];
        const btScalar breaking = m.getContactBreakingThreshold();
        if (Rule::kGrowReach) m.setContactBreakingThreshold(breaking + info.m_timeStep * motionBound(convex, mSwapped ? a : b));
        mPair.processCollision(a, b, info, &held);
        // A body placed exactly on a flat mesh, or sliding on it, may touch no triangle's box in
        // Bullet's test: it would fall freely for a step.
        if (Rule::kGrowReach && mHeld.empty()) held.holdNear(convex, mSwapped ? a : b, breaking);
        mRule.choose(held, mHeld, convex, m, breaking);
        m.setContactBreakingThreshold(breaking);
        if (Rule::kGrowReach) held.refreshContactPoints();
    }

    btScalar calculateTimeOfImpact(btCollisionObject* a, btCollisionObject* b, const btDispatcherInfo& info,
                                   btManifoldResult* out) override {
        return mPair.calculateTimeOfImpact(a, b, info, out);
    }

    void getAllContactManifolds(btManifoldArray& manifolds) override { mPair.getAllContactManifolds(manifolds); }

private:
    btConvexConcaveCollisionAlgorithm mPair;
    std::vector<HeldPoint> mHeld;
    Rule mRule;
    bool mSwapped;
};

// Makes HeldMeshPair<Rule>s, each with a copy of `rule`.
template <class Rule, bool Swapped>
struct HeldMeshCreate final : btCollisionAlgorithmCreateFunc {
    explicit HeldMeshCreate(const Rule& rule = Rule()) : rule(rule) {}
    Rule rule;
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override {
        using Pair = HeldMeshPair<Rule>;
        // Bullet's dispatcher serves pair algorithms from a pool sized for its own largest ones.
        static_assert(sizeof(Pair) <= std::max({sizeof(btConvexConvexAlgorithm), sizeof(btConvexConcaveCollisionAlgorithm),
                                                sizeof(btCompoundCollisionAlgorithm), sizeof(btCompoundCompoundCollisionAlgorithm)}));
        return new (ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(Pair))) Pair(ci, a, b, Swapped, rule);
    }
};

/// The mesh shapes whose pairs with convex bodies hold their points.
constexpr int kHeldMeshTypes[] = {TRIANGLE_MESH_SHAPE_PROXYTYPE, SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE, FAST_CONCAVE_MESH_PROXYTYPE};

}  // namespace phys
