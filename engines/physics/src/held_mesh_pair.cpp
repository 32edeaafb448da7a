// Held points of convex-mesh pairs (see held_mesh_pair.h).
#include "held_mesh_pair.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

namespace phys {

// Overrides the step where Bullet would write to the manifold, so a point found by its pair or by
// holdNear only goes into mHeld until add is called for it.
void HeldMeshPoints::addContactPoint(const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) {
    // The mesh's pair algorithm hands each triangle over in place of the mesh's own wrapper.
    const bool first = m_body0Wrap != mA;
    const btCollisionObjectWrapper* triangle = first ? m_body0Wrap : m_body1Wrap;
    const auto* shape = static_cast<const btTriangleShape*>(triangle->getCollisionShape());
    // The triangle's shape and wrapper are temporaries of the caller, so vertices, margin and
    // transform are copied. The parent stays a pointer, so a held point is usable only while the
    // mesh's wrapper lives.
    mHeld.push_back({normalOnB, pointOnB, depth, {shape->m_vertices1[0], shape->m_vertices1[1], shape->m_vertices1[2]},
                     shape->getMargin(), triangle->m_parent, triangle->getWorldTransform(), first ? m_partId0 : m_partId1,
                     first ? m_index0 : m_index1, first});
}

// Runs GJK on each nearby triangle with this object as the result, so the points arrive through
// addContactPoint. `convex` and `mesh` must be the two wrappers given to the constructor, because
// the swap below compares pointers.
void HeldMeshPoints::holdNear(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* mesh, btScalar reach) {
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
            // Both margins count towards the limit, which the detector takes squared: margins of
            // 0.04 each and a reach of 0.02 give 0.1, passed as 0.01.
            const btScalar range = shape->getMargin() + margin + reach;
            input.m_maximumDistanceSquared = range * range;
            // The convex body is shape A and the triangle B in either pair order, so the held
            // normal points from the mesh towards the body.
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
            // `wrap` dies with this call, and addContactPoint tells the triangle's side by which
            // wrapper differs from the original, so both are put back.
            out.setBody0Wrap(out.mA);
            out.setBody1Wrap(out.mB);
        }
    } near(*this, convex, mesh, reach);
    static_cast<const btConcaveShape*>(mesh->getCollisionShape())->processAllTriangles(&near, near.lo, near.hi);
}

// Rebuilds the triangle from its copy and puts it in the mesh's place, so the contact callback
// sees the shape, part and index the point came from.
void HeldMeshPoints::add(const HeldPoint& h, const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) {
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
    // The qualified call reaches Bullet's own version; a virtual call would push the point back
    // into mHeld.
    btManifoldResult::addContactPoint(normalOnB, pointOnB, depth);
    setBody0Wrap(mA);
    setBody1Wrap(mB);
}

// Runs the contact callback on a scratch point and reads back its normal, leaving the manifold
// untouched.
btVector3 HeldMeshPoints::correctedNormal(const HeldPoint& h, const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) const {
    const btCollisionObjectWrapper* convex = h.first ? mB : mA;
    const btCollisionObject* mesh = h.parent->getCollisionObject();
    // Bullet calls the callback only when one is set and either object carries the flag; otherwise
    // the normal stays as found.
    if (!gContactAddedCallback ||
        !((convex->getCollisionObject()->getCollisionFlags() | mesh->getCollisionFlags()) &
          btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK)) {
        return normalOnB;
    }
    // Depth is negative when the shapes overlap: with normal (0, 1, 0), pointOnB at height 0 and
    // depth -0.01, pointOnA lies at -0.01.
    const btVector3 pointOnA = pointOnB + normalOnB * depth;
    btManifoldPoint cp(convex->getCollisionObject()->getWorldTransform().invXform(pointOnA),
                       mesh->getWorldTransform().invXform(pointOnB), normalOnB, depth);
    // The constructor fills only the local points, so the world positions a callback may read are
    // set here.
    cp.m_positionWorldOnA = pointOnA;
    cp.m_positionWorldOnB = pointOnB;
    btTriangleShape shape(h.vertices[0], h.vertices[1], h.vertices[2]);
    shape.setMargin(h.margin);
    const btCollisionObjectWrapper triangle(h.parent, &shape, mesh, h.transform, h.part, h.index);
    gContactAddedCallback(cp, convex, 0, 0, &triangle, h.part, h.index);
    return cp.m_normalWorldOnB;
}

btScalar motionBound(const btCollisionObjectWrapper* convex, const btCollisionObjectWrapper* mesh) {
    // upcast gives null for an object that is not a rigid body, which then counts as still.
    const btRigidBody* body = btRigidBody::upcast(convex->getCollisionObject());
    const btRigidBody* ground = btRigidBody::upcast(mesh->getCollisionObject());
    btVector3 v(0, 0, 0), centre;
    btScalar turn = 0, radius = 0;
    convex->getCollisionShape()->getBoundingSphere(centre, radius);
    if (body) {
        v += body->getLinearVelocity();
        // No point of the body lies farther from its origin than the sphere's radius plus its
        // centre's offset: at radius 0.5, no offset and 4 rad/s, turning adds 2 m/s.
        turn += body->getAngularVelocity().length() * (radius + centre.length());
    }
    if (ground) {
        v -= ground->getLinearVelocity();
        // A turning mesh sweeps faster the farther the body is from its origin: 10 m away with
        // radius 0.5, 0.2 rad/s adds 2.1 m/s.
        turn += ground->getAngularVelocity().length() *
                ((convex->getWorldTransform().getOrigin() - mesh->getWorldTransform().getOrigin()).length() + radius);
    }
    // Linear velocities are subtracted as vectors, so a body carried along by its mesh adds
    // nothing, while turning is added as plain speed, whatever its direction.
    return v.length() + turn;
}

}  // namespace phys
