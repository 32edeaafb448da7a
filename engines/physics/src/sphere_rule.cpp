// Spheres on meshes (see contacts.h).
#include "contacts.h"
#include "held_mesh_pair.h"

namespace phys {

namespace {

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

}  // namespace

void useSphereMeshPairs(btCollisionDispatcher& dispatcher) {
    static HeldMeshCreate<SphereRule, false> sphereMesh;
    static HeldMeshCreate<SphereRule, true> meshSphere;
    for (const int mesh : kHeldMeshTypes) {
        dispatcher.registerCollisionCreateFunc(SPHERE_SHAPE_PROXYTYPE, mesh, &sphereMesh);
        dispatcher.registerCollisionCreateFunc(mesh, SPHERE_SHAPE_PROXYTYPE, &meshSphere);
    }
}

}  // namespace phys
