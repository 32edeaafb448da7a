// The parts of bodies that the flat-sided pairs clip (see faces.h).
#include "faces.h"

#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>

namespace phys {

// Finds the world-space points of a shape that face a direction, and cuts such points to the prism
// over a convex polygon. The flat-sided rule calls the first with a triangle's reversed normal and
// passes the points on to the second, so they must come in order round their face. The direction d
// must have unit length: radii are multiplied by it and its products with the axes are read as
// cosines.
int facingFeature(const btCollisionShape* shape, const btTransform& t, const btVector3& d, btVector3 out[kMostFacing]) {
    const btMatrix3x3& basis = t.getBasis();
    const btVector3 c = t.getOrigin();
    switch (shape->getShapeType()) {
        case BOX_SHAPE_PROXYTYPE: {
            const btVector3 e = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
            int axis = 0;
            btScalar best = -1;
            for (int i = 0; i < 3; ++i) {
                // The absolute value judges both faces of an axis at once; the sign chooses
                // between them below.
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
            // The signs go round the face, so neighbouring points share an edge, as clipping
            // needs.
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
            const btVector3 across = d - axis * along;
            // The side line counts while the axis is more than 45 degrees from d. There across is
            // longer than 0.7, so normalizing it cannot divide by zero.
            if (btFabs(along) < SIMDSQRT12) {
                const btVector3 side = across.normalized() * radius;
                out[0] = c + axis * h + side;
                out[1] = c - axis * h + side;
                return 2;
            }
            const btVector3 end = c + axis * (along > 0 ? h : -h);
            // The length of across is the sine of the tilt: a radius of 0.5 is level below a sine
            // of 0.002. This also keeps a zero across, when d runs along the axis, from being
            // normalized below.
            if (radius * across.length() < kLevelRim) {
                // Level: four points fixed on the rim, so the points kept from step to step stay
                // where they are while the cap rocks by rounding errors (the rim's lowest point,
                // which these would follow, is anywhere on it).
                const btVector3 u = basis.getColumn((up + 1) % 3) * radius, v = axis.cross(u);
                out[0] = end + u;
                out[1] = end + v;
                out[2] = end - u;
                out[3] = end - v;
                return 4;
            }
            const btVector3 side = across.normalized(), other = axis.cross(side);
            for (int k = 0; k < 8; ++k) {
                const btScalar a = SIMD_PI / 4 * btScalar(k);
                out[k] = end + (side * btCos(a) + other * btSin(a)) * radius;
            }
            return 8;
        }
        case CONVEX_HULL_SHAPE_PROXYTYPE: {
            // The face whose outward normal lies nearest to d, in the points' own polyhedron.
            const btConvexPolyhedron* p = static_cast<const btConvexHullShape*>(shape)->getConvexPolyhedron();
            // Bullet builds the polyhedron only on request; without it the count is 0 and the rule
            // falls back on Bullet's point.
            if (!p) return 0;
            // The transpose of a rotation is its inverse, so d is turned into the hull's frame
            // once instead of every face normal into the world.
            const btVector3 local = basis.transpose() * d;
            int best = -1;
            btScalar most = -BT_LARGE_FLOAT;
            for (int f = 0; f < p->m_faces.size(); ++f) {
                const btScalar* plane = p->m_faces[f].m_plane;
                const btScalar along = btVector3(plane[0], plane[1], plane[2]).dot(local);
                if (along > most) {
                    most = along;
                    best = f;
                }
            }
            // The first test catches a polyhedron without faces, the second a face that would
            // overrun out.
            if (best < 0 || p->m_faces[best].m_indices.size() > kMostFacing) return 0;
            const btFace& face = p->m_faces[best];
            for (int i = 0; i < face.m_indices.size(); ++i) out[i] = t(p->m_vertices[face.m_indices[i]]);
            return face.m_indices.size();
        }
        default:
            return 0;
    }
}

// Cuts the points by one plane per polygon edge, each pass taking what the last one left.
int clipToPolygon(const btVector3* in, int count, const btVector3* v, int corners, const btVector3& n, btVector3* out) {
    // A plane adds at most one corner to a convex polygon, so count + corners bounds every pass: a
    // face of 32 points over a triangle needs 35.
    btAssert(count + corners <= kMostClipped);
    btVector3 a[kMostClipped], b[kMostClipped];
    int na = count;
    for (int i = 0; i < count; ++i) a[i] = in[i];
    btScalar perimeter = 0;
    for (int e = 0; e < corners; ++e) perimeter += (v[(e + 1) % corners] - v[e]).length();
    // Moves each plane outward in proportion to the polygon's size, so points on an edge are not
    // lost to rounding: a perimeter of 4 gives 4e-6.
    const btScalar slack = btScalar(1e-6) * perimeter;
    for (int e = 0; e < corners && na > 0; ++e) {
        btVector3 inward = n.cross(v[(e + 1) % corners] - v[e]).normalized();
        // The next corner of a convex polygon lies on the inner side of this edge, so neither the
        // winding nor the sign of n matters.
        if (inward.dot(v[(e + 2) % corners] - v[e]) < 0) inward = -inward;
        const btScalar at = inward.dot(v[e]) - slack;
        int nb = 0;
        const int edges = na == 2 ? 1 : na;  // a segment is one edge, not a closed loop
        // Taken as a loop, a segment with one end outside would be cut on the way out and again on
        // the way back, giving three points.
        if (na == 2) {
            const btScalar s0 = inward.dot(a[0]) - at, s1 = inward.dot(a[1]) - at;
            if (s0 >= 0 && s1 >= 0) {
                b[nb++] = a[0];
                b[nb++] = a[1];
            } else if (s0 >= 0 || s1 >= 0) {
                // Distances 3 and -1 cut at 3/4 of the way. The signs differ here, so the divisor
                // is not zero.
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
                // An edge that changes sides adds its crossing point after p, which keeps the
                // corners in order.
                if ((sp >= 0) != (sq >= 0)) b[nb++] = p + (q - p) * (sp / (sp - sq));
            }
        }
        na = nb;
        for (int i = 0; i < nb; ++i) a[i] = b[i];
    }
    for (int i = 0; i < na; ++i) out[i] = a[i];
    return na;
}

}  // namespace phys
