// Spheres on meshes (see contacts.h).
#include "contacts.h"
#include "held_mesh_pair.h"

namespace phys {

namespace {

// A point not yet touching whose normal is within this of a deeper point's (atan 0.2, 11.3
// degrees) is the edge of a triangle beside the contact: a ball reaches 0.02 of its radius (the
// manifold's breaking threshold) past where it touches, so such an edge lies up to 0.2 radii
// aside, and its point's normal leans towards the ball's centre by up to this.
constexpr btScalar kBeside = btScalar(0.98058068);  // cos(atan 0.2) = 1 / sqrt(1.04)

// A sphere touches a mesh at one place: the triangles' points are added shallowest first, so the
// deepest is kept, and a point pressing along nearly the direction of a deeper one is dropped.
// Left to Bullet, a ball swinging in a curved mesh sank in for a step now and then and, pushed out
// again, lost up to 8 % more than the damping law over ten swings. The edges of the triangles
// beside the contact are within reach too, their points' normals leaning towards the ball: kept,
// they caught a ball rolling over a UV bowl's bottom, where hundreds of thin triangles meet, and
// it lost a quarter of its energy in ten swings.
struct SphereRule {
    static constexpr bool kGrowReach = false;
    void choose(HeldMeshPoints& out, std::vector<HeldPoint>& held, const btCollisionObjectWrapper*, btPersistentManifold& m, btScalar) {
        std::stable_sort(held.begin(), held.end(), [](const HeldPoint& x, const HeldPoint& y) { return x.depth > y.depth; });
        for (const HeldPoint& h : held) out.add(h, h.normalOnB, h.pointOnB, h.depth);
        out.refreshContactPoints();
        // Each point pressing along nearly the direction of a deeper one goes (of two as deep, the
        // later one), and each point not yet touching within kBeside of a deeper one.
        for (int i = m.getNumContacts() - 1; i >= 0; --i) {
            const btManifoldPoint& p = m.getContactPoint(i);
            for (int j = 0; j < m.getNumContacts(); ++j) {
                const btManifoldPoint& q = m.getContactPoint(j);
                const bool deeper = q.m_distance1 < p.m_distance1 || (q.m_distance1 == p.m_distance1 && j < i);
                const btScalar same = p.m_distance1 > 0 ? kBeside : kSameDirection;
                if (j != i && deeper && p.m_normalWorldOnB.dot(q.m_normalWorldOnB) > same) {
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
