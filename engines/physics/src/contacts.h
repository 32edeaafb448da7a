#pragma once
// Contact rules the world adds to Bullet's, and the damping it gives Bullet. Plain-Bullet
// comparisons in the tests and benchmarks use them too, so both sides do the same work.
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <btBulletCollisionCommon.h>

#include <memory>
#include <vector>

namespace phys {

/// The Bullet damping that scales a velocity by 1 - d * dt each step of dt seconds (Bullet's own
/// rule scales it by (1 - damping)^dt), for a damping of d per second.
btScalar bulletDamping(btScalar d, btScalar dt);

/// Bullet's internal-edge correction flags for a contact on a mesh triangle: the back-face mode
/// when the contact's normal points out of the triangle's back (a mesh may be wound either way).
int edgeCorrectionFlags(const btManifoldPoint& cp, const btCollisionObjectWrapper* triangle);

/// The velocity of the point `at` (in the world) of `o`: none for an object that is no rigid body.
inline btVector3 pointVelocity(const btCollisionObject* o, const btVector3& at) {
    const btRigidBody* rb = btRigidBody::upcast(o);
    return rb ? rb->getVelocityInLocalPoint(at - rb->getCenterOfMassPosition()) : btVector3(0, 0, 0);
}

/// The dispatcher's pair algorithms from here on: box-box pairs keep the contact points of a box
/// sliding on another up to date (Bullet's own lose them when the box moves fast or rides a hair
/// above, and the box tips); sphere-sphere pairs keep their one point from step to step; a sphere
/// meets a box at the box's point nearest its centre, found in the box's frame (Bullet's convex
/// pair leans the normal on large boxes);
/// sphere-mesh pairs keep the contact with the triangle under the sphere and no others pressing
/// the same way (Bullet's may swap it for an edge contact beside it, and the sphere sinks in for a
/// step); box, capsule, cylinder and hull pairs with meshes and height
/// fields stand the body on the corners of its face or side line over the triangles under it,
/// found afresh each step (Bullet's gather one point a step, and a moving body stands on one).
/// `pairs` holds what the pairs share and outlives the dispatcher's use of it.
class ContactPairs;
void useContactPairs(btCollisionDispatcher& dispatcher, ContactPairs& pairs);

/// Capsule pairs with boxes, cylinders, hulls and capsules find the closest points of the capsule
/// and of the spheres at its two ends every step (Bullet's find one point, and a capsule lying on
/// a face rocks and sinks at its other end). Part of useContactPairs.
void useCapsulePairs(btCollisionDispatcher& dispatcher, ContactPairs& pairs);
/// Cylinder pairs with boxes, hulls and cylinders stand a cylinder's cap or side on a face it
/// touches, on four points of its rim or the two ends of its side line (Bullet's convex pair finds
/// one point a step, anywhere on the rim of a cap lying on a face, and a column of cylinders
/// creeps and falls). Part of useContactPairs.
void useCylinderPairs(btCollisionDispatcher& dispatcher, ContactPairs& pairs);
/// Hulls meet boxes and each other face to face where both shapes know their faces (Bullet's
/// convex pair finds one point a step, and a cube hull sliding on a box rocks from edge to edge).
/// Part of useContactPairs.
void useHullPairs(btCollisionDispatcher& dispatcher, ContactPairs& pairs);
/// Box-box pairs (box_box_pair.cpp). Part of useContactPairs.
void useBoxBoxPair(btCollisionDispatcher& dispatcher, ContactPairs& pairs);
/// Sphere-mesh pairs (sphere_rule.cpp). Part of useContactPairs.
void useSphereMeshPairs(btCollisionDispatcher& dispatcher);
/// Sphere-sphere and sphere-box pairs (sphere_pair.cpp). Part of useContactPairs.
void useSpherePair(btCollisionDispatcher& dispatcher, ContactPairs& pairs);
/// Box, capsule, cylinder and hull pairs with meshes (flat_sided_rule.cpp). Part of useContactPairs.
void useFlatSidedMeshPairs(btCollisionDispatcher& dispatcher, ContactPairs& pairs);

/// A world's own pair makers and the scratch its pairs share (pairs are tested one at a time, on the
/// world's thread).
class ContactPairs {
public:
    ContactPairs();
    ~ContactPairs();
    ContactPairs(const ContactPairs&) = delete;
    ContactPairs& operator=(const ContactPairs&) = delete;
    struct FlatSided;  // flat_sided_rule.cpp
    std::unique_ptr<FlatSided> flatSided;
    /// Makers of pairs that ask the world about their bodies' neighbours (seams.h).
    std::vector<std::unique_ptr<btCollisionAlgorithmCreateFunc>> makers;
    /// Where those pairs find a static box's neighbours; none are looked for while it is null.
    btBroadphaseInterface* broadphase = nullptr;
    /// Whether hull, cylinder and box-box pairs also hold the points a gap their bodies' speeds may close
    /// within the step keeps apart (for a solver that pushes at a gap only what closes it), and not
    /// only those within the manifold's breaking threshold; and box pairs keep the points of boxes
    /// overlapping edge on edge (box_box_pair.cpp).
    bool reachAhead = false;
    /// Whether a capsule lying on a cylinder's cap holds the two ends of its line over the cap, and
    /// one beside its side the point where its line leaves the side's straight part, not only
    /// Bullet's one point somewhere along it (capsule_contacts.cpp).
    bool capsuleChords = false;
};

}  // namespace phys
