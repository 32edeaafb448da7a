// Cylinders against boxes, hulls and other cylinders (see contacts.h).
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <LinearMath/btTransformUtil.h>

#include <algorithm>

#include "contacts.h"
#include "faces.h"
#include "manifold_pair.h"

namespace phys {

namespace {

// Bullet's convex pair finds one point a step, and for a cylinder whose cap rests on a face that
// point lies anywhere on the rim (every rim point is the cap's support along the face's normal):
// the manifold gathers points from step to step, the solver pushes on whichever it holds, and a
// column of cylinders creeps and falls; one lying on a box rocks about its side line and rolls
// away. Here, when the pair's closest points say a face of one body is touched (the normal within
// a few degrees of the face's), the part of the other body facing it (a box's or hull's face, a
// cylinder's cap or the line of its side) is clipped against that face and gives its points at
// their own depths, all along the face's normal: a level cap rests on four points fixed on its
// rim, a leaning one on its rim's lowest point (and those beside it within reach), a side on the
// two ends of its line. Other contacts (a rim on an edge, two lying cylinders) keep Bullet's point.

// A face is touched when the pair's normal is within about 3 degrees of its normal.
constexpr btScalar kTouchedFace = btScalar(0.9986);

// Room for a face's corners, and for a part clipped against a face.
constexpr int kMostPoints = 40;

// A face of one body: a convex polygon or a disc, with its outward normal.
struct Face {
    btVector3 normal, centre;
    btVector3 corners[kMostPoints / 2];
    int count = 0;        // 0: a disc
    btScalar radius = 0;  // of a disc
};

// The face of p whose outward normal lies nearest to d (in p's frame) and at least `least` along
// it; -1 when there is none or it has more than kMostPoints / 2 corners (a face beside it would
// stand in for it).
int nearestFace(const btConvexPolyhedron& p, const btVector3& d, btScalar least) {
    int best = -1;
    for (int f = 0; f < p.m_faces.size(); ++f) {
        const btScalar* plane = p.m_faces[f].m_plane;
        const btScalar along = btVector3(plane[0], plane[1], plane[2]).dot(d);
        if (along >= least) {
            least = along;
            best = f;
        }
    }
    return best >= 0 && p.m_faces[best].m_indices.size() <= kMostPoints / 2 ? best : -1;
}

const btCylinderShape& cylinderOf(const btCollisionShape* s) { return *static_cast<const btCylinderShape*>(s); }

// The face of a box, cylinder or faced hull whose outward normal is within kTouchedFace of d.
bool touchedFace(const btCollisionShape* shape, const btTransform& t, const btVector3& d, Face& out) {
    const btMatrix3x3& basis = t.getBasis();
    switch (shape->getShapeType()) {
        case BOX_SHAPE_PROXYTYPE: {
            int axis = 0;
            for (int i = 1; i < 3; ++i) {
                if (btFabs(basis.getColumn(i).dot(d)) > btFabs(basis.getColumn(axis).dot(d))) axis = i;
            }
            const btScalar along = basis.getColumn(axis).dot(d);
            if (btFabs(along) < kTouchedFace) return false;
            out.normal = basis.getColumn(axis) * (along > 0 ? btScalar(1) : btScalar(-1));
            out.count = facingFeature(shape, t, d, out.corners);
            out.centre = (out.corners[0] + out.corners[2]) * btScalar(0.5);
            return true;
        }
        case CYLINDER_SHAPE_PROXYTYPE: {
            const btCylinderShape& cylinder = cylinderOf(shape);
            const btVector3 axis = basis.getColumn(cylinder.getUpAxis());
            const btScalar along = axis.dot(d);
            if (btFabs(along) < kTouchedFace) return false;
            out.normal = along > 0 ? axis : -axis;
            out.centre = t.getOrigin() + out.normal * cylinder.getHalfExtentsWithMargin()[cylinder.getUpAxis()];
            out.radius = cylinder.getRadius();
            out.count = 0;
            return true;
        }
        case CONVEX_HULL_SHAPE_PROXYTYPE: {
            const btConvexPolyhedron* p = static_cast<const btConvexHullShape*>(shape)->getConvexPolyhedron();
            if (!p) return false;
            const int best = nearestFace(*p, basis.transpose() * d, kTouchedFace);
            if (best < 0) return false;
            const btFace& face = p->m_faces[best];
            out.normal = basis * btVector3(face.m_plane[0], face.m_plane[1], face.m_plane[2]);
            out.count = face.m_indices.size();
            out.centre.setZero();
            for (int i = 0; i < out.count; ++i) {
                out.corners[i] = t(p->m_vertices[face.m_indices[i]]);
                out.centre += out.corners[i];
            }
            out.centre /= btScalar(out.count);
            return true;
        }
        default:
            return false;
    }
}

// The points of the part of a box, cylinder or faced hull facing along d: a box's or hull's face,
// a cylinder's cap (points of its rim, see facingFeature) or side line. The count, 0 when there
// is none.
int facingPart(const btCollisionShape* shape, const btTransform& t, const btVector3& d, btVector3* out) {
    switch (shape->getShapeType()) {
        case BOX_SHAPE_PROXYTYPE:
        case CYLINDER_SHAPE_PROXYTYPE:
            return facingFeature(shape, t, d, out);
        case CONVEX_HULL_SHAPE_PROXYTYPE: {
            const btConvexPolyhedron* p = static_cast<const btConvexHullShape*>(shape)->getConvexPolyhedron();
            if (!p) return 0;
            const int best = nearestFace(*p, t.getBasis().transpose() * d, -BT_LARGE_FLOAT);
            if (best < 0) return 0;
            const btFace& face = p->m_faces[best];
            for (int i = 0; i < face.m_indices.size(); ++i) out[i] = t(p->m_vertices[face.m_indices[i]]);
            return face.m_indices.size();
        }
        default:
            return 0;
    }
}

// The part of a polygon (or segment, of 2 points) over a disc along its normal; polygon edges
// crossing the rim end at it. The count written to out (room for 2 * count).
int clipToDisc(const btVector3* in, int count, const Face& disc, btVector3* out) {
    const btScalar r2 = disc.radius * disc.radius * btScalar(1 + 1e-6);
    auto flat = [&](const btVector3& p) {
        const btVector3 q = p - disc.centre;
        return q - disc.normal * q.dot(disc.normal);
    };
    // Where segment p-q (q - p flat: dq) crosses the rim, as a share of the way from p.
    auto crossing = [&](const btVector3& fp, const btVector3& dq, bool entering) {
        const btScalar a = dq.length2(), b = fp.dot(dq), c = fp.length2() - disc.radius * disc.radius;
        const btScalar root = btSqrt(btMax(b * b - a * c, btScalar(0)));
        return btClamped(entering ? (-b - root) / a : (-b + root) / a, btScalar(0), btScalar(1));
    };
    int n = 0;
    const int edges = count == 2 ? 1 : count;
    for (int i = 0; i < edges; ++i) {
        const btVector3& p = in[i];
        const btVector3& q = in[(i + 1) % count];
        const btVector3 fp = flat(p), fq = flat(q);
        const bool pin = fp.length2() <= r2, qin = fq.length2() <= r2;
        if (pin) out[n++] = p;
        if (pin && !qin) {
            out[n++] = p + (q - p) * crossing(fp, fq - fp, false);
        } else if (!pin) {
            // Both ends outside: the segment may still pass over the disc.
            const btVector3 dq = fq - fp;
            const btScalar a = dq.length2();
            if (a > 0) {
                const btScalar b = fp.dot(dq), c = fp.length2() - disc.radius * disc.radius;
                if (b * b - a * c > 0) {
                    const btScalar s0 = crossing(fp, dq, true), s1 = crossing(fp, dq, false);
                    if (qin) {
                        out[n++] = p + (q - p) * s0;
                    } else if (s0 > 0 && s1 < 1 && s0 < s1) {
                        out[n++] = p + (q - p) * s0;
                        out[n++] = p + (q - p) * s1;
                    }
                }
            }
        }
        if (count == 2 && qin) out[n++] = q;
    }
    return n;
}

// How far a box's corners, a cylinder's rims or a hull's corners lie outside the shape Bullet
// rounds by its margin m, along any direction: m (|x| + |y| + |z| - 1) for a box (at most
// (sqrt 3 - 1) m), m (|along| + |across| - 1) for a cylinder (at most (sqrt 2 - 1) m), m for a
// hull (its points shrunk by it).
btScalar ownRounding(const btCollisionShape* shape) {
    const btScalar m = shape->getMargin();
    switch (shape->getShapeType()) {
        case BOX_SHAPE_PROXYTYPE:
            return (btSqrt(btScalar(3)) - 1) * m;
        case CYLINDER_SHAPE_PROXYTYPE:
            return (btSqrt(btScalar(2)) - 1) * m;
        default:
            return m;
    }
}

// How far a box, cylinder or faced hull reaches along the world direction d with its own surface
// (a box's corners, a cylinder's rims, a hull's points), not the rounded shape Bullet's closest
// points search. `at`, where given, is its point reaching farthest, and `sharp` whether that point
// is the only one (a box's corner, a point of a cylinder's rim; not a point of an edge, a face, a
// cap or a side line turned within about half a degree across d, nor a hull's). False for other
// shapes.
bool ownReach(const btCollisionShape* shape, const btTransform& t, const btVector3& d, btScalar& out, btVector3* at = nullptr,
              bool* sharp = nullptr) {
    constexpr btScalar kAcross = btScalar(0.01);
    const btVector3 local = t.getBasis().transpose() * d;
    btVector3 p;
    bool only = false;
    switch (shape->getShapeType()) {
        case BOX_SHAPE_PROXYTYPE: {
            const btVector3 e = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
            p.setValue(local.x() >= 0 ? e.x() : -e.x(), local.y() >= 0 ? e.y() : -e.y(), local.z() >= 0 ? e.z() : -e.z());
            only = local.absolute()[local.absolute().minAxis()] > kAcross;
            break;
        }
        case CYLINDER_SHAPE_PROXYTYPE: {
            const btCylinderShape& cylinder = cylinderOf(shape);
            const int up = cylinder.getUpAxis();
            btVector3 across = local;
            across[up] = 0;
            const btScalar length = across.length();
            p = length > 0 ? across * (cylinder.getRadius() / length) : btVector3(0, 0, 0);
            p[up] = local[up] >= 0 ? cylinder.getHalfExtentsWithMargin()[up] : -cylinder.getHalfExtentsWithMargin()[up];
            only = length > kAcross && btFabs(local[up]) > kAcross;
            break;
        }
        case CONVEX_HULL_SHAPE_PROXYTYPE: {
            const btConvexPolyhedron* hull = static_cast<const btConvexHullShape*>(shape)->getConvexPolyhedron();
            if (!hull || hull->m_vertices.size() == 0) return false;
            int best = 0;
            for (int i = 1; i < hull->m_vertices.size(); ++i) {
                if (hull->m_vertices[i].dot(local) > hull->m_vertices[best].dot(local)) best = i;
            }
            p = hull->m_vertices[best];
            break;
        }
        default:
            return false;
    }
    out = t.getOrigin().dot(d) + p.dot(local);
    if (at) *at = t(p);
    if (sharp) *sharp = only;
    return true;
}

bool ownReach(const btCollisionObjectWrapper* w, const btVector3& d, btScalar& out, btVector3* at = nullptr, bool* sharp = nullptr) {
    return ownReach(w->getCollisionShape(), w->getWorldTransform(), d, out, at, sharp);
}

// How far the world point p lies outside a box's or cylinder's own surface (negative: inside),
// and `n`, the outward normal there: at the surface's point nearest p, turned towards p where p
// lies outside (a rim's or an edge's normal there is the way to p); where p lies inside, that of
// the face, cap or side it is nearest. False for other shapes, or p on a rim, edge or axis where no
// way is told.
bool ownDistance(const btCollisionShape* shape, const btTransform& t, const btVector3& p, btScalar& distance, btVector3& n) {
    const btVector3 q = t.invXform(p);
    btVector3 local(0, 0, 0);
    switch (shape->getShapeType()) {
        case BOX_SHAPE_PROXYTYPE: {
            const btVector3 e = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
            const btVector3 in(btClamped(q.x(), -e.x(), e.x()), btClamped(q.y(), -e.y(), e.y()), btClamped(q.z(), -e.z(), e.z()));
            if (in == q) {
                const int axis = (e - q.absolute()).minAxis();
                local[axis] = q[axis] >= 0 ? 1 : -1;
                distance = q.absolute()[axis] - e[axis];
            } else {
                local = q - in;
                distance = local.length();
            }
            break;
        }
        case CYLINDER_SHAPE_PROXYTYPE: {
            const btCylinderShape& cylinder = cylinderOf(shape);
            const int up = cylinder.getUpAxis();
            const btScalar h = cylinder.getHalfExtentsWithMargin()[up], r = cylinder.getRadius();
            btVector3 across = q;
            across[up] = 0;
            const btScalar length = across.length();
            if (length <= r && btFabs(q[up]) <= h) {
                if (r - length < h - btFabs(q[up])) {
                    local = across;
                    distance = length - r;
                } else {
                    local[up] = q[up] >= 0 ? 1 : -1;
                    distance = btFabs(q[up]) - h;
                }
            } else {
                btVector3 in = length > r ? across * (r / length) : across;
                in[up] = btClamped(q[up], -h, h);
                local = q - in;
                distance = local.length();
            }
            break;
        }
        default:
            return false;
    }
    const btScalar length = local.length();
    if (!(length > SIMD_EPSILON)) return false;
    n = t.getBasis() * (local / length);
    return true;
}

bool outwardAt(const btCollisionObjectWrapper* w, const btVector3& p, btVector3& n) {
    btScalar distance;
    return ownDistance(w->getCollisionShape(), w->getWorldTransform(), p, distance, n);
}

// The point of segment p-q nearest the line through o along the unit direction u.
btVector3 nearestToLine(const btVector3& p, const btVector3& q, const btVector3& o, const btVector3& u) {
    const btVector3 d = q - p, w = p - o;
    const btVector3 dFlat = d - u * u.dot(d), wFlat = w - u * u.dot(w);
    const btScalar a = dFlat.length2();
    if (!(a > SIMD_EPSILON)) return p;
    return p + d * btClamped(-wFlat.dot(dFlat) / a, btScalar(0), btScalar(1));
}

// The cylinder pair. Bullet's closest points decide whether a face is touched; if so the other
// body's facing part is clipped against it.
class CylinderPair final : public FacePair {
public:
    using FacePair::FacePair;

private:
    // Bullet's closest points are those of the shapes rounded by their margin, whose rims and
    // corners lie inside the bodies' own (ownRounding: 21 mm for a cylinder's rim, 37 mm for a
    // box's corner at 5 cm): a rim or a corner coming down on a lying cylinder's side was found
    // only once its rounded shape touched, 12-37 mm deep, and the springs threw it out. The search
    // reaches past the rounded shapes by that much, and a point on no face where the bodies' own
    // surfaces lie nearer along Bullet's normal than the rounded ones takes its normal and depth
    // from their own surfaces: the direction they lie farthest apart along (convex bodies lie at
    // most as far apart along any direction as they are), sought from Bullet's normal, the normal
    // of each body's own surface at the other's point deepest in it, and then by steps turning it
    // towards the line from one body's deepest point to the other's and across it, halved where
    // none gains. A rim over a side has its normal where the side is under the rim's own lowest
    // point, not under the rounded rim's; along a normal merely near the best, a box's edge over
    // a cylinder's rim lay 2 mm nearer than it was, and the springs lifted it that much.
    btScalar edgeRounding(const btConvexShape* a, const btConvexShape* b) const override { return ownRounding(a) + ownRounding(b); }
    bool ownApart(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btVector3& normal,
                  btScalar& apart) const override {
        btScalar reachA, reachB;
        if (!ownReach(a, -normal, reachA) || !ownReach(b, normal, reachB)) return false;
        apart = -reachA - reachB;
        return true;
    }
    void onEdge(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, btVector3& normal, btVector3& pointOnB,
                btScalar& depth) override {
        // Nearer than the rounded shapes by less than this along Bullet's normal, their own
        // surfaces are the rounded ones there (a side on a side, a flat part on a rounded one).
        constexpr btScalar kRoundingMatters = btScalar(1e-4);
        btScalar apart;
        if (!ownApart(a, b, normal, apart) || apart >= depth - kRoundingMatters) return;
        btVector3 best = normal;
        const auto tryAlong = [&](const btVector3& n) {
            btScalar along;
            if (!ownApart(a, b, n, along) || !(along > apart)) return false;
            apart = along;
            best = n;
            return true;
        };
        for (const bool underA : {true, false}) {
            btVector3 n = normal, p, outward;
            btScalar reach;
            for (int i = 0; i < 2; ++i) {
                const bool found = underA ? ownReach(a, -n, reach, &p) && outwardAt(b, p, outward)
                                          : ownReach(b, n, reach, &p) && outwardAt(a, p, outward);
                if (!found) break;
                n = underA ? outward : -outward;
                tryAlong(n);
            }
        }
        btScalar turn = btScalar(0.05);  // radians
        for (int i = 0; i < 16 && turn > btScalar(1e-4); ++i) {
            btScalar reach;
            btVector3 pa, pb, across;
            ownReach(a, -best, reach, &pa);
            ownReach(b, best, reach, &pb);
            btVector3 toward = pa - pb;
            toward -= best * toward.dot(best);
            if (!(toward.length2() > SIMD_EPSILON * SIMD_EPSILON)) btPlaneSpace1(best, toward, across);
            toward.normalize();
            across = best.cross(toward);
            const btVector3 from = best;
            bool gained = false;
            for (const btVector3& d : {toward, -toward, across, -across}) gained |= tryAlong((from + d * turn).normalized());
            const btScalar diagonal = turn * SIMDSQRT12;
            for (const btVector3& d : {toward + across, toward - across, across - toward, -toward - across}) {
                if (!gained) gained = tryAlong((from + d * diagonal).normalized());
            }
            if (!gained) turn *= btScalar(0.5);
        }
        if (apart >= depth) return;  // the rounded shapes lie no farther apart
        // The point: on the body whose deepest point is its only one (a rim's point, a corner), on
        // both where both are, else where Bullet found it.
        btScalar reachA, reachB;
        btVector3 pa, pb;
        bool sharpA, sharpB;
        ownReach(a, -best, reachA, &pa, &sharpA);
        ownReach(b, best, reachB, &pb, &sharpB);
        const btVector3 at = sharpA && sharpB ? (pa + pb) * btScalar(0.5) : sharpA ? pa : sharpB ? pb : pointOnB;
        pointOnB = at + best * (reachB - at.dot(best));
        normal = best;
        depth = apart;
    }

    // A body turning about the point it touches brings another of its points down within the
    // step: a box's edge or a cylinder's side coming down along a lying cylinder, held at its near
    // end, was found at its far end only once that lay deepest, 10-13 mm in at 1-2 m/s. So of each
    // body's corners (a box's eight; a cylinder's two rims, each at its point reaching farthest
    // into the other), the nearest to the other that the manifold holds no point of within its
    // threshold is held as well where its gap is within that threshold (widened to the step's
    // travel), at its gap: the solver closes it within the substep it closes in.
    void landingAhead(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btVector3& normal,
                      btManifoldResult& out) override {
        const btPersistentManifold& m = *mManifold;
        const btScalar reach = m.getContactBreakingThreshold();
        const btCollisionObjectWrapper* w[2] = {a, b};
        for (int i = 0; i < 2; ++i) {
            const btCollisionShape* shape = w[i]->getCollisionShape();
            const btCollisionShape* other = w[1 - i]->getCollisionShape();
            const btTransform& t = w[i]->getWorldTransform();
            const btTransform& to = w[1 - i]->getWorldTransform();
            btVector3 corners[20];
            int count = 0;
            if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
                const btVector3 e = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
                for (int k = 0; k < 8; ++k) corners[count++] = t(btVector3(k & 1 ? e.x() : -e.x(), k & 2 ? e.y() : -e.y(), k & 4 ? e.z() : -e.z()));
                // Over a cylinder's side an edge crossing it reaches deepest between its corners: at
                // its point nearest the cylinder's axis.
                if (other->getShapeType() == CYLINDER_SHAPE_PROXYTYPE) {
                    const btVector3 axis = to.getBasis().getColumn(cylinderOf(other).getUpAxis());
                    for (int k = 0; k < 8; ++k) {
                        for (int bit = 1; bit < 8; bit <<= 1) {
                            if (k & bit) continue;
                            corners[count++] = nearestToLine(corners[k], corners[k | bit], to.getOrigin(), axis);
                        }
                    }
                }
            } else if (shape->getShapeType() == CYLINDER_SHAPE_PROXYTYPE) {
                // Each rim's point reaching farthest along the normal into the other, then along the
                // other's normal under it.
                const btCylinderShape& cylinder = cylinderOf(shape);
                const int up = cylinder.getUpAxis();
                for (const btScalar end : {btScalar(-1), btScalar(1)}) {
                    btVector3 towards = i == 0 ? -normal : normal, at;
                    for (int k = 0; k < 2; ++k) {
                        btVector3 across = t.getBasis().transpose() * towards;
                        across[up] = 0;
                        if (!(across.length2() > SIMD_EPSILON)) break;
                        btVector3 local = across.normalized() * cylinder.getRadius();
                        local[up] = end * cylinder.getHalfExtentsWithMargin()[up];
                        at = t(local);
                        btScalar gap;
                        btVector3 n;
                        if (!ownDistance(other, to, at, gap, n)) break;
                        towards = -n;
                    }
                    corners[count++] = at;
                }
            }
            int nearest = -1;
            btScalar gap = reach, distance;
            btVector3 n, under;
            for (int k = 0; k < count; ++k) {
                btVector3 outward;
                if (!ownDistance(other, to, corners[k], distance, outward) || distance > gap) continue;
                // Held already: a point of the manifold on this body within its threshold of it.
                const bool first = m.getBody0() == w[i]->getCollisionObject();
                bool held = false;
                for (int c = 0; c < m.getNumContacts() && !held; ++c) {
                    const btManifoldPoint& cp = m.getContactPoint(c);
                    held = ((first ? cp.getPositionWorldOnA() : cp.getPositionWorldOnB()) - corners[k]).length2() < reach * reach;
                }
                if (held) continue;
                nearest = k;
                gap = distance;
                n = outward;
            }
            if (nearest < 0) continue;
            const btVector3& p = corners[nearest];
            if (i == 0) {
                out.addContactPoint(n, p - n * gap, gap);
            } else {
                out.addContactPoint(-n, p, gap);
            }
        }
    }

    // Whether a face of either body is touched along `normal` (from b to a); if so, the manifold
    // holds the points of the other body's part over it.
    bool onFace(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btVector3& normal, btScalar breaking,
                btManifoldResult& out) override {
        Face fa, fb;
        const bool onA = touchedFace(a->getCollisionShape(), a->getWorldTransform(), -normal, fa);
        const bool onB = touchedFace(b->getCollisionShape(), b->getWorldTransform(), normal, fb);
        if (!onA && !onB) return false;
        // The other body's part is clipped against the face: a polygon's edges, or a disc's rim
        // where the part crosses it. So a disc is the face only against a smaller disc, or
        // when the other body's face is not touched.
        bool faceOfB = onB;
        if (onA && onB) faceOfB = fb.count > 0 || (fa.count == 0 && fb.radius >= fa.radius);
        const Face& face = faceOfB ? fb : fa;
        const btCollisionObjectWrapper* other = faceOfB ? a : b;
        btVector3 part[kMostPoints / 2], clipped[kMostPoints];
        const int count = facingPart(other->getCollisionShape(), other->getWorldTransform(), -face.normal, part);
        if (count == 0) return false;
        const int inside = face.count == 0 ? clipToDisc(part, count, face, clipped)
                                           : clipToPolygon(part, count, face.corners, face.count, face.normal, clipped);
        Point points[kMostPoints];
        int n = 0;
        for (int i = 0; i < inside; ++i) {
            const btScalar depth = (clipped[i] - face.centre).dot(face.normal);
            if (depth <= breaking) points[n++] = {clipped[i], depth};
        }
        if (n == 0) return false;
        if (n > MANIFOLD_CACHE_SIZE) n = spreadFour(points, n, face.normal);
        // The manifold's normal points from b to a: b's point of a contact on b's face is below
        // a's, and a's point of one on a's face is above b's.
        const bool aFirst = mManifold->getBody0() == a->getCollisionObject();
        btVector3 onFirst[MANIFOLD_CACHE_SIZE];
        for (int i = 0; i < n; ++i) {
            const btVector3 moved = points[i].at - face.normal * points[i].depth;
            onFirst[i] = faceOfB == aFirst ? points[i].at : moved;
        }
        holdOnly(*mManifold, onFirst, n, [&](int i) {
            const Point& p = points[i];
            if (faceOfB) {
                out.addContactPoint(face.normal, p.at - face.normal * p.depth, p.depth);
            } else {
                out.addContactPoint(-face.normal, p.at, p.depth);
            }
        }, mAhead);
        return true;
    }

    struct Point {
        btVector3 at;
        btScalar depth;
    };

    // Four of the points of a convex polygon that span most of it: the deepest, the farthest from
    // it and the farthest from their line on either side. The count kept.
    static int spreadFour(Point* p, int n, const btVector3& normal) {
        int first = 0;
        for (int i = 1; i < n; ++i) {
            if (p[i].depth < p[first].depth) first = i;
        }
        int span[4];
        spanFrom(first, n, normal, [p](int i) { return p[i].at; }, span);
        Point chosen[4];
        int k = 0;
        for (const int i : span) {
            if (i >= 0) chosen[k++] = p[i];
        }
        std::copy(chosen, chosen + k, p);
        return k;
    }
};

}  // namespace

void useCylinderPairs(btCollisionDispatcher& dispatcher, ContactPairs& pairs) {
    auto& cylinder = pairs.makers.emplace_back(std::make_unique<PairWithCreate<CylinderPair, ContactPairs>>(pairs));
    for (const int other : {BOX_SHAPE_PROXYTYPE, CYLINDER_SHAPE_PROXYTYPE, CONVEX_HULL_SHAPE_PROXYTYPE}) {
        dispatcher.registerCollisionCreateFunc(CYLINDER_SHAPE_PROXYTYPE, other, cylinder.get());
        dispatcher.registerCollisionCreateFunc(other, CYLINDER_SHAPE_PROXYTYPE, cylinder.get());
    }
}

}  // namespace phys
