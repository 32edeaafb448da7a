// Contact rules on top of Bullet's (see contacts.h).
#include "contacts.h"

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionDispatch/btConvexConcaveCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace phys {

btScalar bulletDamping(btScalar d, btScalar dt) {
    const double keep = std::max(0.0, 1.0 - double(d) * double(dt));
    return btScalar(std::min(1.0, std::max(0.0, 1.0 - std::pow(keep, 1.0 / double(dt)))));
}

int edgeCorrectionFlags(const btManifoldPoint& cp, const btCollisionObjectWrapper* triangle) {
    const auto* t = static_cast<const btTriangleShape*>(triangle->getCollisionShape());
    const btVector3 face = (t->m_vertices1[1] - t->m_vertices1[0]).cross(t->m_vertices1[2] - t->m_vertices1[0]);
    const bool back = (triangle->getWorldTransform().getBasis() * face).dot(cp.m_normalWorldOnB) < 0;
    return back ? BT_TRIANGLE_CONVEX_BACKFACE_MODE : 0;
}

namespace {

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
class BoxBoxPair final : public btActivatingCollisionAlgorithm {
public:
    BoxBoxPair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
               const btCollisionObjectWrapper* b)
        : btActivatingCollisionAlgorithm(ci, a, b) {
        if (m_dispatcher->needsCollision(a->getCollisionObject(), b->getCollisionObject())) {
            mManifold = m_dispatcher->getNewManifold(a->getCollisionObject(), b->getCollisionObject());
        }
    }
    ~BoxBoxPair() override {
        if (mManifold) m_dispatcher->releaseManifold(mManifold);
    }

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
        if (found.count < mManifold->getNumContacts() && mManifold->getBody0() == a->getCollisionObject() &&
            keptPointsSlid(*mManifold)) {
            // The manifold's normal points from b to a.
            lift = mManifold->getContactPoint(0).m_normalWorldOnB * mManifold->getContactBreakingThreshold();
            input.m_transformA.getOrigin() -= lift;
            found.count = 0;
            detector.getClosestPoints(input, found, info.m_debugDraw);
        }
        // The manifold matches new points to kept ones within its breaking threshold.
        const btScalar breaking = mManifold->getContactBreakingThreshold();
        mManifold->setContactBreakingThreshold(breaking + info.m_timeStep * relativeSpeed(a, b));
        for (int i = 0; i < found.count; ++i) {
            const HeldPoints::Point& p = found.points[i];
            const btScalar depth = p.depth + p.normalOnB.dot(lift);
            if (depth <= breaking) out->addContactPoint(p.normalOnB, p.pointOnB, depth);
        }
        mManifold->setContactBreakingThreshold(breaking);
        out->refreshContactPoints();
    }

    btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                   btManifoldResult*) override {
        return 1;
    }

    void getAllContactManifolds(btManifoldArray& manifolds) override {
        if (mManifold) manifolds.push_back(mManifold);
    }

private:
    btPersistentManifold* mManifold = nullptr;
};

struct BoxBoxCreate final : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override {
        return new (ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(BoxBoxPair))) BoxBoxPair(ci, a, b);
    }
};

// A sphere on a mesh touches the triangles near it at once: the one under it and, within the
// breaking threshold, the ones beside it, whose edge contacts the internal-edge correction turns
// to their faces' normals while keeping the edges' larger distances. Bullet feeds these to the
// pair's one manifold of four points in the mesh tree's order, and a new point takes over the
// kept one nearest to it on the sphere, so the contact under the sphere is often lost to an edge
// contact beside it; points that remain press along (nearly) the same direction at distances a
// tenth of a millimetre apart, which the solver cannot reconcile in its iterations. Either way the
// sphere sinks in for a step and, pushed out again, loses energy (a ball swinging in a curved
// mesh lost up to 8 % more than the damping law over ten swings). Here the triangles' points are
// held until every triangle was tested, then added shallowest first, so the deepest is kept, and
// a point pressing along nearly the direction of a deeper one is dropped.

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

    void addContactPoint(const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) override {
        // The mesh's pair algorithm hands each triangle over in place of the mesh's own wrapper.
        const bool first = m_body0Wrap != mA;
        const btCollisionObjectWrapper* triangle = first ? m_body0Wrap : m_body1Wrap;
        const auto* shape = static_cast<const btTriangleShape*>(triangle->getCollisionShape());
        mHeld.push_back({normalOnB, pointOnB, depth, {shape->m_vertices1[0], shape->m_vertices1[1], shape->m_vertices1[2]},
                         shape->getMargin(), triangle->m_parent, triangle->getWorldTransform(), first ? m_partId0 : m_partId1,
                         first ? m_index0 : m_index1, first});
    }

    void addHeld() {
        std::stable_sort(mHeld.begin(), mHeld.end(), [](const HeldPoint& x, const HeldPoint& y) { return x.depth > y.depth; });
        for (const HeldPoint& h : mHeld) {
            btTriangleShape shape(h.vertices[0], h.vertices[1], h.vertices[2]);
            shape.setMargin(h.margin);
            const btCollisionObjectWrapper triangle(h.parent, &shape, h.parent->getCollisionObject(), h.transform, h.part, h.index);
            if (h.first) {
                setBody0Wrap(&triangle);
                setShapeIdentifiersA(h.part, h.index);
            } else {
                setBody1Wrap(&triangle);
                setShapeIdentifiersB(h.part, h.index);
            }
            btManifoldResult::addContactPoint(h.normalOnB, h.pointOnB, h.depth);
            setBody0Wrap(mA);
            setBody1Wrap(mB);
        }
    }

private:
    const btCollisionObjectWrapper* mA;
    const btCollisionObjectWrapper* mB;
    std::vector<HeldPoint>& mHeld;
};

// Drops each point that presses along nearly the direction of a deeper one (of two as deep, the
// later one).
void dropRedundantPoints(btPersistentManifold& m) {
    for (int i = m.getNumContacts() - 1; i >= 0; --i) {
        const btManifoldPoint& p = m.getContactPoint(i);
        for (int j = 0; j < m.getNumContacts(); ++j) {
            const btManifoldPoint& q = m.getContactPoint(j);
            const bool deeper = q.m_distance1 < p.m_distance1 || (q.m_distance1 == p.m_distance1 && j < i);
            if (j != i && deeper && p.m_normalWorldOnB.dot(q.m_normalWorldOnB) > kSameDirection) {
                m.removeContactPoint(i);
                break;
            }
        }
    }
}

// Bullet's sphere-mesh pair, with the manifold fed and pruned as above.
class SphereMeshPair final : public btActivatingCollisionAlgorithm {
public:
    SphereMeshPair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
                   const btCollisionObjectWrapper* b, bool swapped)
        : btActivatingCollisionAlgorithm(ci, a, b), mPair(ci, a, b, swapped) {}

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                          const btDispatcherInfo& info, btManifoldResult* out) override {
        HeldMeshPoints held(a, b, *out, mHeld);
        mPair.processCollision(a, b, info, &held);
        held.addHeld();
        if (btPersistentManifold* m = held.getPersistentManifold()) {
            held.refreshContactPoints();
            dropRedundantPoints(*m);
        }
    }

    btScalar calculateTimeOfImpact(btCollisionObject* a, btCollisionObject* b, const btDispatcherInfo& info,
                                   btManifoldResult* out) override {
        return mPair.calculateTimeOfImpact(a, b, info, out);
    }

    void getAllContactManifolds(btManifoldArray& manifolds) override { mPair.getAllContactManifolds(manifolds); }

private:
    btConvexConcaveCollisionAlgorithm mPair;
    std::vector<HeldPoint> mHeld;
};

template <bool Swapped>
struct SphereMeshCreate final : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override {
        return new (ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(SphereMeshPair))) SphereMeshPair(ci, a, b, Swapped);
    }
};

}  // namespace

void useContactPairs(btCollisionDispatcher& dispatcher) {
    static BoxBoxCreate boxBox;
    dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, &boxBox);
    static SphereMeshCreate<false> sphereMesh;
    static SphereMeshCreate<true> meshSphere;
    for (const int mesh : {TRIANGLE_MESH_SHAPE_PROXYTYPE, SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE, FAST_CONCAVE_MESH_PROXYTYPE}) {
        dispatcher.registerCollisionCreateFunc(SPHERE_SHAPE_PROXYTYPE, mesh, &sphereMesh);
        dispatcher.registerCollisionCreateFunc(mesh, SPHERE_SHAPE_PROXYTYPE, &meshSphere);
    }
}

}  // namespace phys
