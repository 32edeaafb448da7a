#pragma once
// Contacts at the seams between flush static boxes (tiles of a floor).
#include <btBulletCollisionCommon.h>

namespace phys {

/// A contact of a convex body (`other` at `otherAt`) with a static box at the box's rounded edge
/// or corner, where another static box continues a face of it flush past that edge: the contact
/// moves onto the face, its normal the face's and its depth the body's below the face's plane.
/// Normal from the box to the body, point on the box. False, nothing changed, for any other contact.
/// `ahead`: the pair holds points a gap apart as far as the bodies' speeds close within the step
/// (the soft solver's worlds); then only the faces whose rounding holds the contact make its edge.
bool acrossFlushSeam(btBroadphaseInterface* broadphase, const btCollisionObjectWrapper* box, const btConvexShape* other,
                     const btTransform& otherAt, btVector3& normal, btVector3& onBox, btScalar& depth, bool ahead = false);

}  // namespace phys
