// Contact rules on top of Bullet's (see contacts.h).
#include "contacts.h"

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvexConcaveCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "manifold_pair.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>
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

// The face of box b that box a lies beyond; when a is nearer to it than `reach`, that face's
// normal (from b to a) times `reach`, else zero.
btVector3 nearGap(const btTransform& ta, const btTransform& tb, const btBoxBoxDetector& boxes, btScalar reach) {
    const btVector3 ha = boxes.m_box1->getHalfExtentsWithMargin(), hb = boxes.m_box2->getHalfExtentsWithMargin();
    const btVector3 d = tb.getBasis().transpose() * (ta.getOrigin() - tb.getOrigin());
    int axis = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::fabs(d[i]) / hb[i] > std::fabs(d[axis]) / hb[axis]) axis = i;
    }
    const btVector3 n = tb.getBasis().getColumn(axis) * (d[axis] < 0 ? btScalar(-1) : btScalar(1));
    btScalar extent = 0;
    for (int j = 0; j < 3; ++j) extent += std::fabs(n.dot(ta.getBasis().getColumn(j))) * ha[j];
    const btScalar gap = std::fabs(d[axis]) - hb[axis] - extent;
    return gap < reach ? n * reach : btVector3(0, 0, 0);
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
                input.m_transformA.getOrigin() -= lift;
                found.count = 0;
                detector.getClosestPoints(input, found, info.m_debugDraw);
            }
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
};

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

    void addContactPoint(const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) override {
        // The mesh's pair algorithm hands each triangle over in place of the mesh's own wrapper.
        const bool first = m_body0Wrap != mA;
        const btCollisionObjectWrapper* triangle = first ? m_body0Wrap : m_body1Wrap;
        const auto* shape = static_cast<const btTriangleShape*>(triangle->getCollisionShape());
        mHeld.push_back({normalOnB, pointOnB, depth, {shape->m_vertices1[0], shape->m_vertices1[1], shape->m_vertices1[2]},
                         shape->getMargin(), triangle->m_parent, triangle->getWorldTransform(), first ? m_partId0 : m_partId1,
                         first ? m_index0 : m_index1, first});
    }

    /// Holds the closest point of each triangle of `mesh` within `reach` of `convex`, as Bullet's pair
    /// would. Bullet's tests only the triangles touching the convex's bounding box: a box lying on a
    /// flat mesh a rounding error above it touches none, and it would fall freely for a step.
    void holdNear(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* mesh, btScalar reach) {
        struct Near final : btTriangleCallback {
            HeldMeshPoints& out;
            const btCollisionObjectWrapper *convex, *mesh;
            btScalar margin, reach;
            btVector3 lo, hi;  // the body's box grown by the reach, in the mesh's frame
            Near(HeldMeshPoints& out, const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* mesh, btScalar reach)
                : out(out), convex(convex), mesh(mesh), margin(mesh->getCollisionShape()->getMargin()), reach(reach) {
                const btTransform local = mesh->getWorldTransform().inverse() * convex->getWorldTransform();
                convex->getCollisionShape()->getAabb(local, lo, hi);
                const btVector3 grow(reach + margin, reach + margin, reach + margin);
                lo -= grow;
                hi += grow;
            }
            void processTriangle(btVector3* v, int part, int index) override {
                // A height field hands over every triangle under the box whatever its height; one
                // outside the box is beyond reach, and its test is skipped.
                btVector3 tlo = v[0], thi = v[0];
                for (int i = 1; i < 3; ++i) tlo.setMin(v[i]), thi.setMax(v[i]);
                if (!TestAabbAgainstAabb2(tlo, thi, lo, hi)) return;
                btTriangleShape triangle(v[0], v[1], v[2]);
                triangle.setMargin(margin);
                const btCollisionObjectWrapper wrap(mesh, &triangle, mesh->getCollisionObject(), mesh->getWorldTransform(), part, index);
                const auto* shape = static_cast<const btConvexShape*>(convex->getCollisionShape());
                static btGjkEpaPenetrationDepthSolver epa;
                btVoronoiSimplexSolver simplex;
                btGjkPairDetector gjk(shape, &triangle, &simplex, &epa);
                btDiscreteCollisionDetectorInterface::ClosestPointInput input;
                const btScalar range = shape->getMargin() + margin + reach;
                input.m_maximumDistanceSquared = range * range;
                input.m_transformA = convex->getWorldTransform();
                input.m_transformB = mesh->getWorldTransform();
                const bool first = out.mA != convex;  // the triangle takes the mesh's place
                if (first) {
                    out.setBody0Wrap(&wrap);
                    out.setShapeIdentifiersA(part, index);
                } else {
                    out.setBody1Wrap(&wrap);
                    out.setShapeIdentifiersB(part, index);
                }
                gjk.getClosestPoints(input, out, nullptr);
                out.setBody0Wrap(out.mA);
                out.setBody1Wrap(out.mB);
            }
        } near(*this, convex, mesh, reach);
        static_cast<const btConcaveShape*>(mesh->getCollisionShape())->processAllTriangles(&near, near.lo, near.hi);
    }

    /// Adds a point of held triangle h to the manifold through Bullet's path (edge correction and
    /// manifold rules).
    void add(const HeldPoint& h, const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) {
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
        btManifoldResult::addContactPoint(normalOnB, pointOnB, depth);
        setBody0Wrap(mA);
        setBody1Wrap(mB);
    }

    /// The normal a point of held triangle h gets from the contact callback (the internal-edge
    /// correction), as the manifold would have it.
    btVector3 correctedNormal(const HeldPoint& h, const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) const {
        const btCollisionObjectWrapper* convex = h.first ? mB : mA;
        const btCollisionObject* mesh = h.parent->getCollisionObject();
        if (!gContactAddedCallback ||
            !((convex->getCollisionObject()->getCollisionFlags() | mesh->getCollisionFlags()) &
              btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK)) {
            return normalOnB;
        }
        const btVector3 pointOnA = pointOnB + normalOnB * depth;
        btManifoldPoint cp(convex->getCollisionObject()->getWorldTransform().invXform(pointOnA),
                           mesh->getWorldTransform().invXform(pointOnB), normalOnB, depth);
        cp.m_positionWorldOnA = pointOnA;
        cp.m_positionWorldOnB = pointOnB;
        btTriangleShape shape(h.vertices[0], h.vertices[1], h.vertices[2]);
        shape.setMargin(h.margin);
        const btCollisionObjectWrapper triangle(h.parent, &shape, mesh, h.transform, h.part, h.index);
        gContactAddedCallback(cp, convex, 0, 0, &triangle, h.part, h.index);
        return cp.m_normalWorldOnB;
    }

private:
    const btCollisionObjectWrapper* mA;
    const btCollisionObjectWrapper* mB;
    std::vector<HeldPoint>& mHeld;
};

// A bound on how fast any point of a convex body moves relative to a mesh near it (m/s).
btScalar motionBound(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* mesh) {
    const btRigidBody* body = btRigidBody::upcast(convex->getCollisionObject());
    const btRigidBody* ground = btRigidBody::upcast(mesh->getCollisionObject());
    btVector3 v(0, 0, 0), centre;
    btScalar turn = 0, radius = 0;
    convex->getCollisionShape()->getBoundingSphere(centre, radius);
    if (body) {
        v += body->getLinearVelocity();
        turn += body->getAngularVelocity().length() * (radius + centre.length());
    }
    if (ground) {
        v -= ground->getLinearVelocity();
        turn += ground->getAngularVelocity().length() *
                ((convex->getWorldTransform().getOrigin() - mesh->getWorldTransform().getOrigin()).length() + radius);
    }
    return v.length() + turn;
}

// Bullet's convex-mesh pair with the triangles' points held and handed to Rule::choose with the
// manifold's breaking threshold. With Rule::kGrowReach the threshold grows by how far the body
// can move in the step while Bullet's pair tests, so the points a sliding body carries along
// outlast Bullet's refresh until Rule::choose matches them.
template <class Rule>
class HeldMeshPair final : public btActivatingCollisionAlgorithm {
public:
    HeldMeshPair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
                 const btCollisionObjectWrapper* b, bool swapped)
        : btActivatingCollisionAlgorithm(ci, a, b), mPair(ci, a, b, swapped), mSwapped(swapped) {}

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

template <class Rule, bool Swapped>
struct HeldMeshCreate final : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override {
        using Pair = HeldMeshPair<Rule>;
        // Bullet's dispatcher serves pair algorithms from a pool sized for its own largest ones.
        static_assert(sizeof(Pair) <= std::max({sizeof(btConvexConvexAlgorithm), sizeof(btConvexConcaveCollisionAlgorithm),
                                                sizeof(btCompoundCollisionAlgorithm), sizeof(btCompoundCompoundCollisionAlgorithm)}));
        return new (ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(Pair))) Pair(ci, a, b, Swapped);
    }
};

// A sphere touches a mesh at one place: the triangles' points are added shallowest first, so the
// deepest is kept, and a point pressing along nearly the direction of a deeper one is dropped.
// Left to Bullet, a ball swinging in a curved mesh sank in for a step now and then and, pushed out
// again, lost up to 8 % more than the damping law over ten swings.
struct SphereRule {
    static constexpr bool kGrowReach = false;
    void choose(HeldMeshPoints& out, std::vector<HeldPoint>& held, const btCollisionObjectWrapper*, btPersistentManifold& m, btScalar) {
        std::stable_sort(held.begin(), held.end(), [](const HeldPoint& x, const HeldPoint& y) { return x.depth > y.depth; });
        for (const HeldPoint& h : held) out.add(h, h.normalOnB, h.pointOnB, h.depth);
        out.refreshContactPoints();
        // Each point pressing along nearly the direction of a deeper one goes (of two as deep, the
        // later one).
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
};

// The part of a box, capsule or cylinder facing along d: a box's face (4 corners in order), the
// line of a capsule's or a lying cylinder's side (2 ends), a standing cylinder's end (8 points of
// its rim in order). The count, 0 for other shapes.
int facingFeature(const btCollisionShape* shape, const btTransform& t, const btVector3& d, btVector3 out[8]) {
    const btMatrix3x3& basis = t.getBasis();
    const btVector3 c = t.getOrigin();
    switch (shape->getShapeType()) {
        case BOX_SHAPE_PROXYTYPE: {
            const btVector3 e = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
            int axis = 0;
            btScalar best = -1;
            for (int i = 0; i < 3; ++i) {
                const btScalar a = btFabs(basis.getColumn(i).dot(d));
                if (a > best) {
                    best = a;
                    axis = i;
                }
            }
            const btVector3 n = basis.getColumn(axis);
            const btVector3 u = basis.getColumn((axis + 1) % 3) * e[(axis + 1) % 3];
            const btVector3 v = basis.getColumn((axis + 2) % 3) * e[(axis + 2) % 3];
            const btVector3 f = c + n * (n.dot(d) > 0 ? e[axis] : -e[axis]);
            out[0] = f + u + v;
            out[1] = f - u + v;
            out[2] = f - u - v;
            out[3] = f + u - v;
            return 4;
        }
        case CAPSULE_SHAPE_PROXYTYPE: {
            const auto* capsule = static_cast<const btCapsuleShape*>(shape);
            const btVector3 u = basis.getColumn(capsule->getUpAxis()) * capsule->getHalfHeight();
            const btVector3 r = d * capsule->getRadius();
            out[0] = c + u + r;
            out[1] = c - u + r;
            return 2;
        }
        case CYLINDER_SHAPE_PROXYTYPE: {
            const auto* cylinder = static_cast<const btCylinderShape*>(shape);
            const int up = cylinder->getUpAxis();
            const btVector3 axis = basis.getColumn(up);
            const btScalar h = cylinder->getHalfExtentsWithMargin()[up], radius = cylinder->getRadius();
            const btScalar along = axis.dot(d);
            btVector3 side = d - axis * along;
            if (side.length2() < btScalar(1e-12)) side = basis.getColumn((up + 1) % 3);
            side.normalize();
            if (btFabs(along) < SIMDSQRT12) {
                out[0] = c + axis * h + side * radius;
                out[1] = c - axis * h + side * radius;
                return 2;
            }
            const btVector3 end = c + axis * (along > 0 ? h : -h), other = axis.cross(side);
            for (int k = 0; k < 8; ++k) {
                const btScalar a = SIMD_PI / 4 * btScalar(k);
                out[k] = end + (side * btCos(a) + other * btSin(a)) * radius;
            }
            return 8;
        }
        default:
            return 0;
    }
}

// The part of a polygon (or, of 2 points, a segment) inside the prism over triangle v along its
// face normal n (either way); the count of points written to out (room for count + 3).
int clipToTriangle(const btVector3* in, int count, const btVector3 v[3], const btVector3& n, btVector3* out) {
    btVector3 a[11], b[11];
    int na = count;
    for (int i = 0; i < count; ++i) a[i] = in[i];
    const btScalar slack = btScalar(1e-6) * ((v[1] - v[0]).length() + (v[2] - v[1]).length() + (v[0] - v[2]).length());
    for (int e = 0; e < 3 && na > 0; ++e) {
        btVector3 inward = n.cross(v[(e + 1) % 3] - v[e]).normalized();
        if (inward.dot(v[(e + 2) % 3] - v[e]) < 0) inward = -inward;
        const btScalar at = inward.dot(v[e]) - slack;
        int nb = 0;
        const int edges = na == 2 ? 1 : na;  // a segment is one edge, not a closed loop
        if (na == 2) {
            const btScalar s0 = inward.dot(a[0]) - at, s1 = inward.dot(a[1]) - at;
            if (s0 >= 0 && s1 >= 0) {
                b[nb++] = a[0];
                b[nb++] = a[1];
            } else if (s0 >= 0 || s1 >= 0) {
                const btVector3 cut = a[0] + (a[1] - a[0]) * (s0 / (s0 - s1));
                b[nb++] = s0 >= 0 ? a[0] : cut;
                b[nb++] = s0 >= 0 ? cut : a[1];
            }
        } else {
            for (int i = 0; i < edges; ++i) {
                const btVector3& p = a[i];
                const btVector3& q = a[(i + 1) % na];
                const btScalar sp = inward.dot(p) - at, sq = inward.dot(q) - at;
                if (sp >= 0) b[nb++] = p;
                if ((sp >= 0) != (sq >= 0)) b[nb++] = p + (q - p) * (sp / (sp - sq));
            }
        }
        na = nb;
        for (int i = 0; i < nb; ++i) a[i] = b[i];
    }
    for (int i = 0; i < na; ++i) out[i] = a[i];
    return na;
}

// A box, capsule or cylinder touches a mesh along a line or over a face, which one point per
// triangle cannot hold: left to Bullet, the manifold gathers points over successive steps, so a
// body moving more than a point's reach in a step stands on one point at a time (a capsule lying
// in a curved mesh sank 13-21 mm and spun at up to 4.6 rad/s about axes that get no torque; a box
// sliding down a mesh ramp lost a quarter of its acceleration and wobbled). Here each triangle
// gives the corners of the body's part facing it (a box's face, a side line, a cylinder's end)
// that lie over it, at their own depths, and a triangle the body is not over gives Bullet's
// point. Of the points along one direction at one place the deepest stays; Bullet's point goes
// where a corner presses along its direction; of more than four the manifold keeps the four that
// span the most area, starting from the deepest. The manifold then holds these points only, each
// taking over the kept point it matches with its impulse (the solver's warm start).
struct FlatSidedRule {
    struct Candidate {
        btVector3 normalOnB, pointOnB;
        btScalar depth;
        btVector3 normal;  // after the contact callback
        btVector3 onA;
        int held;
        bool facing;
    };
    static constexpr bool kGrowReach = true;
    // Scratch shared by every pair (pairs are tested one at a time), so the pair stays within the
    // size of Bullet's own pair algorithms.
    static inline std::vector<Candidate> found, kept;
    static inline std::vector<btVector3> directions;  // the kept points' normals, each once
    static inline std::unordered_multimap<uint64_t, uint32_t> places;  // kept points by cell
    static constexpr size_t kDirect = 16;  // kept points compared one by one up to this many

    void choose(HeldMeshPoints& out, std::vector<HeldPoint>& held, const btCollisionObjectWrapper* convex, btPersistentManifold& m,
                btScalar reach) {
        found.clear();
        kept.clear();
        for (int i = 0; i < int(held.size()); ++i) gather(out, held, i, convex, reach);
        std::stable_sort(found.begin(), found.end(), [](const Candidate& x, const Candidate& y) { return x.depth < y.depth; });
        // Corners first (nearby ones found through a grid of cells the size of the reach once
        // there are many), then Bullet's points against the directions kept so far.
        places.clear();
        directions.clear();
        const btScalar cell = reach > 0 ? reach : btScalar(1e-3);
        for (const Candidate& c : found) {
            if (!c.facing || nearKept(c, reach, cell)) continue;
            keep(c, cell);
        }
        for (const Candidate& c : found) {
            if (c.facing) continue;
            const bool same = std::any_of(directions.begin(), directions.end(),
                                          [&](const btVector3& d) { return c.normal.dot(d) > kSameDirection; });
            if (!same) keep(c, cell);
        }
        if (kept.empty()) return;
        std::stable_sort(kept.begin(), kept.end(), [](const Candidate& x, const Candidate& y) { return x.depth < y.depth; });
        if (kept.size() > MANIFOLD_CACHE_SIZE) {
            spanMost(convex->getWorldTransform().getOrigin());
        } else {
            dropInnerPoints(reach);
        }
        replace(out, held, m);
        if (m.getNumContacts() == MANIFOLD_CACHE_SIZE) untwist(m);
    }

private:
    static uint64_t cellOf(const btVector3& p, btScalar cell, int dx = 0, int dy = 0, int dz = 0) {
        auto axis = [&](btScalar v, int d) { return uint64_t(int64_t(std::floor(v / cell)) + d) & 0x1FFFFF; };
        return axis(p.x(), dx) | axis(p.y(), dy) << 21 | axis(p.z(), dz) << 42;
    }

    // Whether a kept point presses along c's direction within the reach of c's place.
    bool nearKept(const Candidate& c, btScalar reach, btScalar cell) const {
        auto near = [&](const Candidate& k) {
            return c.normal.dot(k.normal) > kSameDirection && (c.onA - k.onA).length2() < reach * reach;
        };
        if (kept.size() <= kDirect) return std::any_of(kept.begin(), kept.end(), near);
        for (int d = 0; d < 27; ++d) {
            const auto [from, to] = places.equal_range(cellOf(c.onA, cell, d % 3 - 1, d / 3 % 3 - 1, d / 9 - 1));
            for (auto it = from; it != to; ++it) {
                if (near(kept[it->second])) return true;
            }
        }
        return false;
    }

    void keep(const Candidate& c, btScalar cell) {
        kept.push_back(c);
        if (kept.size() == kDirect + 1) {
            for (size_t i = 0; i < kept.size(); ++i) places.emplace(cellOf(kept[i].onA, cell), uint32_t(i));
        } else if (kept.size() > kDirect + 1) {
            places.emplace(cellOf(c.onA, cell), uint32_t(kept.size() - 1));
        }
        const bool known = std::any_of(directions.begin(), directions.end(),
                                       [&](const btVector3& d) { return c.normal.dot(d) > btScalar(1 - 1e-7); });
        if (!known) directions.push_back(c.normal);
    }

    void gather(HeldMeshPoints& out, const std::vector<HeldPoint>& held, int i, const btCollisionObjectWrapper* convex, btScalar reach) {
        const HeldPoint& h = held[i];
        const btVector3 v[3] = {h.transform(h.vertices[0]), h.transform(h.vertices[1]), h.transform(h.vertices[2])};
        btVector3 n = (v[1] - v[0]).cross(v[2] - v[0]);
        const btScalar area2 = n.length2();
        const size_t before = found.size();
        if (area2 > btScalar(1e-16)) {
            // The face's normal on the body's side: Bullet's can be some degrees off it when the body
            // lies flat on the face.
            n /= btSqrt(area2);
            if (n.dot(h.normalOnB) < 0) n = -n;
            btVector3 feature[8], clipped[11];
            const int count = facingFeature(convex->getCollisionShape(), convex->getWorldTransform(), -n, feature);
            const int inside = count > 0 ? clipToTriangle(feature, count, v, n, clipped) : 0;
            for (int k = 0; k < inside; ++k) {
                const btScalar depth = (clipped[k] - v[0]).dot(n) - h.margin;
                if (depth > reach) continue;
                const btVector3 onB = clipped[k] - n * depth;
                found.push_back({n, onB, depth, out.correctedNormal(h, n, onB, depth), clipped[k], i, true});
            }
        }
        if (found.size() == before && h.depth <= reach) {
            found.push_back({h.normalOnB, h.pointOnB, h.depth, out.correctedNormal(h, h.normalOnB, h.pointOnB, h.depth),
                             h.pointOnB + h.normalOnB * h.depth, i, false});
        }
    }

    // Drops each kept point lying between two others pressing along its direction (within the
    // reach of the segment joining them): a capsule's or a cylinder's side line over two triangles
    // of one strip gives a point where it crosses the diagonal too, and three points in a line
    // share the load in any way the solver's order happens to give, rocking the body.
    static void dropInnerPoints(btScalar reach) {
        for (size_t i = kept.size(); i-- > 0;) {
            const Candidate& p = kept[i];
            bool inner = false;
            for (size_t j = 0; j < kept.size() && !inner; ++j) {
                for (size_t k = j + 1; k < kept.size() && !inner; ++k) {
                    if (j == i || k == i) continue;
                    const Candidate &q = kept[j], &r = kept[k];
                    if (p.normal.dot(q.normal) <= kSameDirection || p.normal.dot(r.normal) <= kSameDirection) continue;
                    const btVector3 line = r.onA - q.onA;
                    const btScalar length2 = line.length2();
                    if (length2 <= reach * reach) continue;
                    const btScalar t = (p.onA - q.onA).dot(line) / length2;
                    inner = t > 0 && t < 1 && (q.onA + line * t - p.onA).length2() < reach * reach;
                }
            }
            if (inner) kept.erase(kept.begin() + std::ptrdiff_t(i));
        }
    }

    // Keeps the four kept points that span the most area: the deepest (of those within a tenth of
    // a millimetre of it, the farthest from the body's centre), the farthest from it, the farthest
    // from the line of these two and the one adding the most area to their triangle.
    void spanMost(const btVector3& centre) {
        const btScalar deepest = kept[0].depth;
        size_t first = 0;
        for (size_t i = 1; i < kept.size() && kept[i].depth < deepest + btScalar(1e-4); ++i) {
            if ((kept[i].onA - centre).length2() > (kept[first].onA - centre).length2()) first = i;
        }
        auto best = [&](auto&& score) {
            size_t at = 0;
            btScalar top = -1;
            for (size_t i = 0; i < kept.size(); ++i) {
                const btScalar s = score(kept[i].onA);
                if (s > top) {
                    top = s;
                    at = i;
                }
            }
            return std::make_pair(at, top);
        };
        const btVector3 p0 = kept[first].onA;
        const size_t second = best([&](const btVector3& p) { return (p - p0).length2(); }).first;
        const btVector3 p1 = kept[second].onA;
        auto area = [](const btVector3& a, const btVector3& b, const btVector3& c) { return (b - a).cross(c - a).length(); };
        const auto [third, spread] = best([&](const btVector3& p) { return area(p0, p1, p); });
        Candidate chosen[4] = {kept[first], kept[second], kept[third]};
        size_t n = spread > btScalar(1e-8) ? 3 : 2;
        if (n == 3) {
            const btVector3 p2 = kept[third].onA;
            const btScalar base = area(p0, p1, p2);
            const auto [fourth, gain] = best([&](const btVector3& p) { return area(p0, p1, p) + area(p1, p2, p) + area(p2, p0, p) - base; });
            if (gain > btScalar(1e-8)) chosen[n++] = kept[fourth];
        }
        kept.assign(chosen, chosen + n);
    }

    // Four points can carry a load that twists them against each other (more on one diagonal,
    // less on the other) without pushing the body; the solver cannot remove it in its
    // iterations, so a warm start would keep it from step to step, and on a curved mesh, whose
    // normals differ from point to point, it turns a body about an axis the mesh cannot turn it
    // about (a box lying in a trough yawed at 0.3 rad/s). It is dropped from the warm start: of
    // the loads that push the same, the least one (impulses staying at least 0).
    static void untwist(btPersistentManifold& m) {
        btVector3 normal(0, 0, 0);
        for (int i = 0; i < 4; ++i) normal += m.getContactPoint(i).m_normalWorldOnB;
        auto at = [&](int i) { return m.getContactPoint(i).m_positionWorldOnA; };
        auto area = [&](int a, int b, int c) { return (at(b) - at(a)).cross(at(c) - at(a)).dot(normal); };
        const btScalar v[4] = {area(1, 2, 3), -area(0, 2, 3), area(0, 1, 3), -area(0, 1, 2)};
        btScalar vv = 0, lv = 0;
        for (int i = 0; i < 4; ++i) {
            vv += v[i] * v[i];
            lv += v[i] * m.getContactPoint(i).m_appliedImpulse;
        }
        if (!(vv > btScalar(1e-12))) return;
        btScalar s = lv / vv;
        for (int i = 0; i < 4; ++i) {
            const btScalar l = m.getContactPoint(i).m_appliedImpulse;
            if (l - s * v[i] < 0) s = l / v[i];
        }
        for (int i = 0; i < 4; ++i) m.getContactPoint(i).m_appliedImpulse -= s * v[i];
    }

    void replace(HeldMeshPoints& out, const std::vector<HeldPoint>& held, btPersistentManifold& m) {
        const btTransform& ta = m.getBody0()->getWorldTransform();
        bool matched[MANIFOLD_CACHE_SIZE] = {};
        bool any = false;
        for (const Candidate& c : kept) {
            btManifoldPoint probe;
            probe.m_localPointA = ta.invXform(c.onA);
            const int at = m.getCacheEntry(probe);
            if (at >= 0) matched[at] = any = true;
        }
        // Unmatched kept points go, from the last, so every index still to visit keeps its point;
        // while none is matched the first stays until a new point is in, so the contact never ends.
        for (int i = m.getNumContacts() - 1; i >= (any ? 0 : 1); --i) {
            if (!matched[i]) m.removeContactPoint(i);
        }
        size_t next = 0;
        if (!any && m.getNumContacts() > 0) {
            const Candidate& c = kept[next++];
            out.add(held[c.held], c.normalOnB, c.pointOnB, c.depth);
            m.removeContactPoint(0);
        }
        for (; next < kept.size(); ++next) {
            const Candidate& c = kept[next];
            out.add(held[c.held], c.normalOnB, c.pointOnB, c.depth);
        }
    }
};

}  // namespace

void useContactPairs(btCollisionDispatcher& dispatcher) {
    useCapsulePairs(dispatcher);
    useHullPairs(dispatcher);
    static PairCreate<BoxBoxPair> boxBox;
    dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, &boxBox);
    static HeldMeshCreate<SphereRule, false> sphereMesh;
    static HeldMeshCreate<SphereRule, true> meshSphere;
    static HeldMeshCreate<FlatSidedRule, false> flatMesh;
    static HeldMeshCreate<FlatSidedRule, true> meshFlat;
    for (const int mesh : {TRIANGLE_MESH_SHAPE_PROXYTYPE, SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE, FAST_CONCAVE_MESH_PROXYTYPE}) {
        dispatcher.registerCollisionCreateFunc(SPHERE_SHAPE_PROXYTYPE, mesh, &sphereMesh);
        dispatcher.registerCollisionCreateFunc(mesh, SPHERE_SHAPE_PROXYTYPE, &meshSphere);
        for (const int flat : {BOX_SHAPE_PROXYTYPE, CAPSULE_SHAPE_PROXYTYPE, CYLINDER_SHAPE_PROXYTYPE}) {
            dispatcher.registerCollisionCreateFunc(flat, mesh, &flatMesh);
            dispatcher.registerCollisionCreateFunc(mesh, flat, &meshFlat);
        }
    }
}

}  // namespace phys
