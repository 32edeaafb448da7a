// Internal-edge correction flags of mesh contacts (see contacts.h).
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>

#include "contacts.h"

namespace phys {

// Rotates the triangle's own winding normal into world space and compares it with the contact
// normal. Only the sign counts, so the normal is not normalized; a product of 0 gives no flag.
int edgeCorrectionFlags(const btManifoldPoint& cp, const btCollisionObjectWrapper* triangle) {
    const auto* t = static_cast<const btTriangleShape*>(triangle->getCollisionShape());
    const btVector3 face = (t->m_vertices1[1] - t->m_vertices1[0]).cross(t->m_vertices1[2] - t->m_vertices1[0]);
    const bool back = (triangle->getWorldTransform().getBasis() * face).dot(cp.m_normalWorldOnB) < 0;
    return back ? BT_TRIANGLE_CONVEX_BACKFACE_MODE : 0;
}

}  // namespace phys
