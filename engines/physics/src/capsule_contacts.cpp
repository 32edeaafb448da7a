// Capsules against boxes, cylinders, hulls and other capsules (see contacts.h).
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>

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

// A capsule lying on a cylinder's cap touches it along a line: Bullet's one point wanders along it,
// and the cap rocks on the two capsules' points of a cylinder standing on two capsules, landing on
// the side it tips to only once it has sunk in there by millimetres (the spring then gave it back
// more than it had). The depth of the capsule's line under the cap's plane changes linearly along
// it, so the ends of its part over the disc are its deepest and shallowest points: both are held.
// A point of the line deeper than half the capsule's radius under the cap's plane is not taken
// from the cap: out to there the cap's normal is the shortest way out of the cylinder for a ball
// of the capsule even on the rim; deeper, the capsule may touch the cylinder's side.
constexpr btScalar kDeepestOnCap = btScalar(0.5);

// A capsule lying beside a cylinder's side, nearly parallel to it, touches it along a line too: the
// whole capsule's closest point wanders along that line from step to step, and an end ball past a
// cap meets only the rim's rounding, so the line's deepest point, where it leaves the side's
// straight part, was held only now and then, and a capsule pressed sideways on two cylinders crept
// off them. Where the line passes a cap's plane beside the side, the capsule's ball there is
// tested as its end balls are.

// The ends of segment p0-p1 over the disc of radius r about the origin in the plane normal to n
// (the segment's shares along it, s0 <= s1); false when it passes beside the disc.
bool chordOverDisc(const btVector3& p0, const btVector3& p1, const btVector3& n, btScalar r, btScalar& s0, btScalar& s1) {
    const btVector3 f0 = p0 - n * p0.dot(n), d = (p1 - p0) - n * (p1 - p0).dot(n);
    const btScalar a = d.length2(), b = f0.dot(d), c = f0.length2() - r * r;
    if (a <= SIMD_EPSILON) {
        s0 = 0;
        s1 = 1;
        return c <= 0;
    }
    const btScalar disc = b * b - a * c;
    if (disc <= 0) return false;
    const btScalar root = btSqrt(disc);
    s0 = btMax((-b - root) / a, btScalar(0));
    s1 = btMin((-b + root) / a, btScalar(1));
    return s0 <= s1;
}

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
            if (acrossFlushSeam(broadphase, box, other, otherAt, normal, onBox, depth, reaching)) {
                add(boxIsB ? normal : -normal, boxIsB ? onBox : onBox + normal * depth, depth);
                return;
            }
        }
        add(normalOnB, pointOnB, depth);
    }
    void add(const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) {
        if (depth > manifold.getContactBreakingThreshold()) return;
        if (manifold.getNumContacts() == MANIFOLD_CACHE_SIZE) {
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
        // Reaching ahead, a point found this step takes the place of another found this step
        // only within the threshold the manifold was made with: the ends' points of a capsule
        // moving farther than its length in a step stay two.
        if (!ahead || manifold.getNumContacts() == MANIFOLD_CACHE_SIZE) {  // a full manifold sorts its points by where they lie
            out.addContactPoint(normalOnB, pointOnB, depth);
            return;
        }
        // Where Bullet's result keeps the new point for matching (in either order of the pair).
        const btVector3 local = manifold.getBody0()->getWorldTransform().invXform(pointOnB + normalOnB * depth);
        addPastHidden(
            manifold,
            [&](int i) {
                const btManifoldPoint& p = manifold.getContactPoint(i);
                return !(p.m_contactPointFlags & kKeptFromEarlier) && p.m_localPointA.distance2(local) > made * made;
            },
            [&] { out.addContactPoint(normalOnB, pointOnB, depth); });
    }
    btManifoldResult& out;
    btPersistentManifold& manifold;
    // The static box of the pair, if it is one, and the shape met in the current search.
    btBroadphaseInterface* broadphase = nullptr;
    const btCollisionObjectWrapper* box = nullptr;
    bool boxIsB = false;
    const btConvexShape* other = nullptr;
    btTransform otherAt;
    // Reaching ahead (`reaching`), and past `made`, the manifold's breaking threshold as made.
    bool reaching = false, ahead = false;
    btScalar made = 0;
};

class CapsuleConvexPair final : public ManifoldPair {
public:
    CapsuleConvexPair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
                      const btCollisionObjectWrapper* b, const ContactPairs& pairs)
        : ManifoldPair(ci, a, b), mPairs(pairs), mBreaking(mManifold ? mManifold->getContactBreakingThreshold() : 0) {}

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                          const btDispatcherInfo& info, btManifoldResult* out) override {
        if (!mManifold) return;
        out->setPersistentManifold(mManifold);
        const auto* shapeA = static_cast<const btConvexShape*>(a->getCollisionShape());
        const auto* shapeB = static_cast<const btConvexShape*>(b->getCollisionShape());
        const bool capsuleIsA = shapeA->getShapeType() == CAPSULE_SHAPE_PROXYTYPE;
        const auto* capsule = static_cast<const btCapsuleShape*>(capsuleIsA ? shapeA : shapeB);
        // Reaching ahead, the manifold holds, and keeps until the next step, the points as far
        // apart as the bodies may close in the step, as the box, hull and cylinder pairs do: found
        // only once within the breaking threshold (5 mm for a capsule 0.5 m long), a capsule
        // falling at 10 m/s lay up to a step's travel (0.17 m) deep at its first point, and the
        // springs pushed it out with the energy of that fall's last step.
        mReachA.of(shapeA);
        mReachB.of(shapeB);
        btScalar travel = 0;
        if (mPairs.reachAhead) {
            const btScalar reachA = btRigidBody::upcast(a->getCollisionObject()) ? mReachA.disc : 0;
            const btScalar reachB = btRigidBody::upcast(b->getCollisionObject()) ? mReachB.disc : 0;
            travel = info.m_timeStep * speedBound(a, b, reachA, reachB);
            mManifold->setContactBreakingThreshold(btMax(mBreaking, travel));
        }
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
        found.reaching = mPairs.reachAhead;
        found.ahead = travel > mBreaking;
        found.made = mBreaking;
        // The spheres at the capsule's ends lie within it, their margins its radius: shapes apart
        // by their test's reach leave none of the three tests anything to find.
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
        if (!apart && mPairs.capsuleChords) {
            const btCollisionObjectWrapper* cylinder = capsuleIsA ? b : a;
            if (cylinder->getCollisionShape()->getShapeType() == CYLINDER_SHAPE_PROXYTYPE) {
                const auto& shape = *static_cast<const btCylinderShape*>(cylinder->getCollisionShape());
                onCap(shape, cylinder->getWorldTransform(), *capsule, (capsuleIsA ? a : b)->getWorldTransform(), capsuleIsA, reach, found);
                btVector3 ends[2];
                const int n = besideSide(shape, cylinder->getWorldTransform(), *capsule, (capsuleIsA ? a : b)->getWorldTransform(), ends);
                for (int i = 0; i < n; ++i) {
                    btTransform ta = a->getWorldTransform(), tb = b->getWorldTransform();
                    btTransform& at = capsuleIsA ? ta : tb;
                    at.setOrigin(ends[i]);
                    found.other = &end;
                    found.otherAt = at;
                    closestConvexPoints(capsuleIsA ? static_cast<const btConvexShape*>(&end) : shapeA,
                                        capsuleIsA ? shapeB : static_cast<const btConvexShape*>(&end), ta, tb, reach, info, found);
                }
            }
        }
        for (int i = mManifold->getNumContacts() - 1; i >= 0; --i) {
            if (mManifold->getContactPoint(i).m_contactPointFlags & kKeptFromEarlier) mManifold->removeContactPoint(i);
        }
        out->refreshContactPoints();
    }

private:
    // Where the capsule's line leaves the straight part of the cylinder's side (the plane of either
    // cap's core, past which the rim is rounded), passing beside the side rather than through the
    // cap: the centres of the capsule's balls there, written to out; their count.
    static int besideSide(const btCylinderShape& cylinder, const btTransform& at, const btCapsuleShape& capsule, const btTransform& capsuleAt,
                          btVector3* out) {
        const int up = cylinder.getUpAxis();
        const btVector3 axis = at.getBasis().getColumn(up);
        btVector3 end(0, 0, 0);
        end[capsule.getUpAxis()] = capsule.getHalfHeight();
        const btVector3 p0 = capsuleAt * end, p1 = capsuleAt * -end;
        const btScalar t0 = (p0 - at.getOrigin()).dot(axis), t1 = (p1 - at.getOrigin()).dot(axis);
        const btScalar core = cylinder.getHalfExtentsWithoutMargin()[up], rim = cylinder.getHalfExtentsWithoutMargin()[(up + 1) % 3];
        int n = 0;
        for (const btScalar plane : {-core, core}) {
            if ((t0 - plane) * (t1 - plane) >= 0) continue;
            const btVector3 q = p0.lerp(p1, (plane - t0) / (t1 - t0));
            if ((q - at.getOrigin() - axis * plane).length2() > rim * rim) out[n++] = q;
        }
        return n;
    }

    // The ends of the capsule's line over the cap facing it, each within reach of the cap's plane.
    static void onCap(const btCylinderShape& cylinder, const btTransform& at, const btCapsuleShape& capsule, const btTransform& capsuleAt,
                      bool capsuleIsA, btScalar reach, Forwarded& found) {
        const int up = cylinder.getUpAxis();
        btVector3 axis = at.getBasis().getColumn(up);
        btVector3 end(0, 0, 0);
        end[capsule.getUpAxis()] = capsule.getHalfHeight();
        const btVector3 p0 = capsuleAt * end, p1 = capsuleAt * -end;
        if ((p0 + p1 - at.getOrigin() * 2).dot(axis) < 0) axis = -axis;
        const btScalar radius = capsule.getRadius();
        const btVector3 cap = at.getOrigin() + axis * cylinder.getHalfExtentsWithMargin()[up];
        const btScalar h0 = (p0 - cap).dot(axis), h1 = (p1 - cap).dot(axis);
        if (btMin(h0, h1) - radius > reach || btMax(h0, h1) < (1 - kDeepestOnCap) * radius) return;
        btScalar s0, s1;
        // Bullet's cylinder is its margin rounder than its dimensions: its cap is flat within its
        // core's radius, its rim rounded by the margin beyond.
        const btScalar rim = cylinder.getHalfExtentsWithoutMargin()[(up + 1) % 3];
        if (!chordOverDisc(p0 - cap, p1 - cap, axis, rim, s0, s1)) return;
        for (const btScalar s : {s0, s1}) {
            const btVector3 centre = p0.lerp(p1, s);
            const btScalar depth = h0 + (h1 - h0) * s - radius;
            if (depth > reach || depth < -kDeepestOnCap * radius) continue;
            // On the cylinder's cap, the normal from the cylinder to the capsule; Bullet's pairs
            // give the normal on B pointing from B to A.
            const btVector3 onCylinder = centre - axis * (radius + depth);
            if (capsuleIsA) {
                found.add(axis, onCylinder, depth);
            } else {
                found.add(-axis, onCylinder + axis * depth, depth);
            }
        }
    }

    const ContactPairs& mPairs;
    const btScalar mBreaking;  // the manifold's breaking threshold as made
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
