// Cylinders against boxes, hulls and other cylinders (see contacts.h).
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <LinearMath/btTransformUtil.h>

#include <algorithm>
#include <array>

#include "contacts.h"
#include "faces.h"
#include "manifold_pair.h"
#include "own_surface.h"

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
// two ends of its line. Two sides crossing touch where their axes pass nearest (sidesCrossing);
// other contacts (a rim on an edge, two lying cylinders nearly parallel) keep Bullet's point.

// A face is touched when the pair's normal is within about 3 degrees of its normal.
constexpr btScalar kTouchedFace = btScalar(0.9986);

// m: a rim point the step's turn brings lowest nearer than this to a point held already is that one.
constexpr btScalar kAheadApart = btScalar(1e-3);

// Room for a face's corners, and for a part clipped against a face.
constexpr int kMostPoints = 40;

// A point of a part clipped against a face, and its depth along the face's normal.
struct CylinderPairPoint {
    btVector3 at;
    btScalar depth;
};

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

// Where a flat part (a polygon of `count` corners in their order round it, or a cap, `round`: its
// rim's points) tilted over a disc lies lowest over the disc's rim where it is over it: its point
// there and its depth along the disc's normal, false where it is over none of the rim. A part
// tilted down across the rim (a cap leaning out over another's rim) lies lowest there, between
// the corners the clip finds where its edges cross the rim: a cylinder standing on another's cap,
// leaning out over its rim, was held 0.15 mm deep at those corners while its cap lay 4-8 mm into
// the rim under it, and the springs threw it up once the pair's normal turned to its cap's (its
// rocking grew by 0.01 J a swing).
bool lowOverRim(const btVector3* part, int count, bool round, const Face& disc, CylinderPairPoint& out) {
    const btVector3 m = (part[1] - part[0]).cross(part[2] - part[0]);
    const btScalar across = m.dot(disc.normal);
    if (!(btFabs(across) > SIMD_EPSILON)) return false;
    btVector3 slope = m - disc.normal * across;
    if (!(slope.length2() > SIMD_EPSILON * m.length2())) return false;  // level: its corners are lowest
    slope.normalize();
    // The height of the part's plane over a point x of the disc's plane, along its normal.
    const auto height = [&](const btVector3& x) { return (part[0] - x).dot(m) / across; };
    const btVector3 x0 = disc.centre + slope * disc.radius, x1 = disc.centre - slope * disc.radius;
    const btScalar h0 = height(x0), h1 = height(x1);
    const btVector3 x = h0 < h1 ? x0 : x1;
    const btScalar h = btMin(h0, h1);
    out = {x + disc.normal * h, h};
    if (round) {
        // Under a cap (its rim's points): within its radius of its centre. Where the rim's lowest
        // point is not, the rim under the cap is lowest at an end of its arc there, where the
        // cap's rim crosses it (its points' polygon crosses within its chords, 19 mm in at 45
        // degrees), found by halving.
        btVector3 centre(0, 0, 0);
        for (int i = 0; i < count; ++i) centre += part[i];
        centre /= btScalar(count);
        const btScalar r2 = (part[0] - centre).length2();
        const btVector3 e = (x - disc.centre) / disc.radius, f = disc.normal.cross(e);
        const auto rim = [&](btScalar a) { return disc.centre + (e * btCos(a) + f * btSin(a)) * disc.radius; };
        const auto under = [&](btScalar a) {
            const btVector3 p = rim(a);
            return (p + disc.normal * height(p) - centre).length2() <= r2;
        };
        if (under(0)) return true;
        const btVector3 toward = centre - disc.centre;
        const btScalar mid = btAtan2(toward.dot(f), toward.dot(e));
        if (!under(mid)) return false;
        bool found = false;
        for (const btScalar end : {btScalar(0), mid > 0 ? SIMD_2_PI : -SIMD_2_PI}) {
            btScalar in = mid, outside = end;
            for (int i = 0; i < 24; ++i) {
                const btScalar half = (in + outside) / 2;
                (under(half) ? in : outside) = half;
            }
            const btVector3 p = rim(in);
            const btScalar depth = height(p);
            if (!found || depth < out.depth) out = {p + disc.normal * depth, depth};
            found = true;
        }
        return true;
    }
    // Under the part: on the inner side of each of its edges, seen along the disc's normal.
    const btScalar turn = (part[1] - part[0]).cross(part[2] - part[1]).dot(disc.normal);
    for (int i = 0; i < count; ++i) {
        const btVector3& p = part[i];
        const btVector3& q = part[(i + 1) % count];
        if ((q - p).cross(x - p).dot(disc.normal) * turn < 0) return false;
    }
    return true;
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

// How far apart the own surfaces lie along the world direction `normal` (from b to a): a's least
// along it less b's most.
bool ownApartAlong(const OwnSurface& a, const OwnSurface& b, const btVector3& normal, btScalar& apart) {
    if (!a.known() || !b.known()) return false;
    apart = -a.support(-normal) - b.support(normal);
    return true;
}

// The point of segment p-q nearest the line through o along the unit direction u.
btVector3 nearestToLine(const btVector3& p, const btVector3& q, const btVector3& o, const btVector3& u) {
    const btVector3 d = q - p, w = p - o;
    const btVector3 dFlat = d - u * u.dot(d), wFlat = w - u * u.dot(w);
    const btScalar a = dFlat.length2();
    if (!(a > SIMD_EPSILON)) return p;
    return p + d * btClamped(-wFlat.dot(dFlat) / a, btScalar(0), btScalar(1));
}

// Cylinders whose axes cross at more than this (sine squared of about 10 degrees) touch side on
// side at one point; nearer parallel they lie along a line, which Bullet's points gather.
constexpr btScalar kCrossing = btScalar(0.03);

// Where two cylinders' axes cross and the nearest points of their lines lie on both straight parts,
// the sides touch there: along the line between those points, as far apart as it is long less
// both radii. False otherwise. Bullet's point on the rounded shapes lay up to 1.6 mm around the
// side from it: the push there turned the body, and a cylinder lying across two others rolled off
// from rest.
bool sidesCrossing(const OwnSurface& a, const OwnSurface& b, btVector3& normal, btVector3& pointOnB, btScalar& depth) {
    if (!a.isCylinder() || !b.isCylinder()) return false;
    const btVector3& ua = a.axis();
    const btVector3& ub = b.axis();
    const btScalar c = ua.dot(ub), across = 1 - c * c;
    if (!(across > kCrossing)) return false;
    const btVector3 w = a.transform().getOrigin() - b.transform().getOrigin();
    const btScalar da = ua.dot(w), db = ub.dot(w);
    const btScalar s = (c * db - da) / across, t = (db - c * da) / across;
    if (btFabs(s) > a.halfLength() || btFabs(t) > b.halfLength()) return false;
    const btVector3 onB = b.transform().getOrigin() + ub * t;
    const btVector3 between = a.transform().getOrigin() + ua * s - onB;
    const btScalar length = between.length();
    if (!(length > SIMD_EPSILON)) return false;
    normal = between / length;
    pointOnB = onB + normal * b.radius();
    depth = length - a.radius() - b.radius();
    return true;
}

// A cylinder's rim over another's side: the rim's point nearest the side's axis, with the side's
// normal there (radial from its axis, towards the rim) and the rim's depth in it (negative: apart).
struct RimOverSide {
    btVector3 normal, onSide, onRim;
    btScalar depth;
    bool rimOnA = false;  // for the pair: whether the rim is its a's
    btScalar end = 0;     // and which of its rims
};

// Of the rim at `end` (-1 or 1 along the axis) of cylinder `rim` over cylinder `side`'s straight
// part, each point nearest the side's axis whose body reaches no farther along the side's normal
// there (the rim's point, not its cap's or side's): along that normal the bodies lie exactly its
// depth apart. Found by the rim's angle: its squared distance from the axis is a sum of the angle's
// cosines and sines to the second order, whose minima are bracketed by sampling its slope and
// closed by Newton steps kept within their brackets. The direction search reached these only
// roughly: a cylinder rocking on a standing cylinder's rim was held up to 0.094 mm deeper than it
// lay, 4-8 mm along the rim from its nearest point. The count written (at most two).
int rimOverSide(const OwnSurface& rim, btScalar end, const OwnSurface& side, RimOverSide* out) {
    const btVector3& u = rim.axis();
    const btVector3& v = side.axis();
    const btVector3 o = side.transform().getOrigin();
    const btVector3 c = rim.transform().getOrigin() + u * (end * rim.halfLength());
    const btScalar r = rim.radius(), cross = u.dot(v);
    // None where the rim lies wholly past the side's ends along its axis, or the side's axis wholly
    // on the rim's body's side of its cap (the normal would enter the cap).
    const btScalar mid = (c - o).dot(v), reach = r * btSqrt(btMax(1 - cross * cross, btScalar(0)));
    if (mid - reach > side.halfLength() || mid + reach < -side.halfLength()) return 0;
    if ((o - c).dot(u) * end + side.halfLength() * btFabs(cross) < 0) return 0;
    btVector3 e1 = v - u * cross, e2;
    if (e1.length2() > SIMD_EPSILON) {
        e1.normalize();
        e2 = u.cross(e1);
    } else {
        btPlaneSpace1(u, e1, e2);
    }
    // Across the side's axis: the rim point at angle t lies at a + b1 cos t + b2 sin t from it.
    const auto flat = [&](const btVector3& x) { return x - v * v.dot(x); };
    const btVector3 a = flat(c - o), b1 = flat(e1) * r, b2 = flat(e2) * r;
    // Half the squared distance's slope: B sin t + C cos t + D sin 2t + E cos 2t.
    const btScalar B = -a.dot(b1), C = a.dot(b2), D = (b2.length2() - b1.length2()) / 2, E = b1.dot(b2);
    const auto slope = [&](btScalar c, btScalar s) { return B * s + C * c + D * 2 * s * c + E * (c * c - s * s); };
    const auto bend = [&](btScalar c, btScalar s) { return B * c - C * s + 2 * D * (c * c - s * s) - 4 * E * s * c; };
    // Its slope at the samples, from their cosines and sines.
    constexpr int kSamples = 16;
    static const auto sampled = [] {
        std::array<btVector3, kSamples> out;  // cos t, sin t, and t
        for (int k = 0; k < kSamples; ++k) {
            const btScalar t = SIMD_2_PI * btScalar(k) / kSamples;
            out[k].setValue(btCos(t), btSin(t), t);
        }
        return out;
    }();
    const auto slopeAt = [&](int k) { return slope(sampled[k % kSamples].x(), sampled[k % kSamples].y()); };
    int n = 0;
    btScalar s0 = slopeAt(0);
    for (int k = 1; k <= kSamples; ++k) {
        const btScalar t0 = sampled[k - 1].z(), t1 = SIMD_2_PI * btScalar(k) / kSamples, s1 = slopeAt(k);
        if (s0 < 0 && s1 >= 0) {
            btScalar lo = t0, hi = t1, t = (t0 + t1) / 2, cosT = btCos(t), sinT = btSin(t);
            for (int i = 0; i < 32; ++i) {
                const btScalar s = slope(cosT, sinT);
                (s < 0 ? lo : hi) = t;
                const btScalar b = bend(cosT, sinT);
                btScalar next = b > 0 ? t - s / b : (lo + hi) / 2;
                if (!(next > lo && next < hi)) next = (lo + hi) / 2;
                const bool done = btFabs(next - t) < btScalar(1e-6);
                t = next;
                cosT = btCos(t);
                sinT = btSin(t);
                if (done) break;
            }
            const btVector3 radial = e1 * cosT + e2 * sinT;
            const btVector3 p = c + radial * r;
            const btScalar along = v.dot(p - o);
            const btVector3 across = flat(p - o);
            const btScalar length = across.length();
            if (btFabs(along) <= side.halfLength() && length > SIMD_EPSILON) {
                const btVector3 normal = across / length;
                // The rim's body reaches farthest into the side at p: the normal leaves it through
                // its cap and its side both.
                if (normal.dot(u) * end <= 0 && normal.dot(radial) <= 0) {
                    out[n++] = {normal, o + v * along + normal * side.radius(), p, length - side.radius(), false, end};
                }
            }
        }
        s0 = s1;
    }
    return n;
}

// A cap leaning on its rim against a face and turning against it rolls round the rim: its lowest
// point at the step's end is another of the rim's, which comes down within the step while the
// point found at its start lifts off. Held only at that one, a cylinder wobbling 8 degrees on its
// rim at 1.8 rad/s ended each step with the next rim point 0.8 mm deep (the turn's chord, its
// radius times the turn squared over twice the lean), and the springs pushed it out, keeping its
// wobble against the damping. The rim point the step's turn, as the bodies turn now, brings lowest
// along d (from the cylinder into the face); false where the turn brings no other.
bool rimAhead(const btCollisionObjectWrapper* cylinder, const btCollisionObjectWrapper* under, const btVector3& d, btScalar dt,
              btVector3& out) {
    const btCylinderShape& shape = cylinderOf(cylinder->getCollisionShape());
    const btRigidBody* body = btRigidBody::upcast(cylinder->getCollisionObject());
    const btRigidBody* other = btRigidBody::upcast(under->getCollisionObject());
    btVector3 turn = body ? body->getAngularVelocity() : btVector3(0, 0, 0);
    if (other) turn -= other->getAngularVelocity();
    const btScalar angle = turn.length() * dt;
    if (!(angle > SIMD_EPSILON)) return false;
    const btVector3 ahead = quatRotate(btQuaternion(turn.normalized(), -angle), d);
    const btTransform& t = cylinder->getWorldTransform();
    const int up = shape.getUpAxis();
    const btVector3 axis = t.getBasis().getColumn(up);
    const btVector3 across = ahead - axis * axis.dot(ahead);
    if (!(across.length2() > SIMD_EPSILON)) return false;
    const btScalar h = shape.getHalfExtentsWithMargin()[up];
    out = t.getOrigin() + axis * (axis.dot(d) > 0 ? h : -h) + across.normalized() * shape.getRadius();
    return true;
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
    // surfaces lie nearer along Bullet's normal than the rounded ones, within the threshold,
    // takes its normal and depth from their own surfaces: the direction they lie farthest apart
    // along (convex bodies lie at most as far apart along any direction as they are), of Bullet's
    // normal, each body's own normal under the other's point deepest in it, a cylinder's normal
    // under a box's edge where the edge reaches deepest, and the pair's last; where that does not
    // settle it (a rim over a rim or an edge), turned by steps towards the line from one body's
    // deepest point to the other's and across it, halved where none gains. A rim over a side has
    // its normal where the side is under the rim's own lowest point, not under the rounded rim's;
    // along a normal merely near the best, a box's edge over a cylinder's rim lay 2 mm nearer than
    // it was, and the springs lifted it that much.
    btScalar edgeRounding(const btConvexShape* a, const btConvexShape* b) const override { return ownRounding(a) + ownRounding(b); }
    bool ownApart(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btVector3& normal,
                  btScalar& apart) const override {
        return ownApartAlong(OwnSurface(a), OwnSurface(b), normal, apart);
    }
    void onEdge(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, btVector3& normal, btVector3& pointOnB,
                btScalar& depth) override {
        // Nearer than the rounded shapes by less than this along Bullet's normal, their own
        // surfaces are the rounded ones there (a side on a side, a flat part on a rounded one).
        constexpr btScalar kRoundingMatters = btScalar(1e-4);
        mRimEnd = 0;
        const OwnSurface oa(a), ob(b);
        if (sidesCrossing(oa, ob, normal, pointOnB, depth)) {
            mLastOwnNormal = normal;
            return;
        }
        btScalar apart;
        if (!ownApartAlong(oa, ob, normal, apart) || apart >= depth - kRoundingMatters) return;
        // Farther apart than the threshold along it, they are farther apart still: no point is kept.
        const btScalar breaking = mManifold->getContactBreakingThreshold();
        if (apart > breaking) return;
        btVector3 best = normal;
        const auto tryAlong = [&](const btVector3& n) {
            btScalar along;
            if (!ownApartAlong(oa, ob, n, along) || !(along > apart)) return false;
            apart = along;
            best = n;
            return true;
        };
        for (const bool underA : {true, false}) {
            btVector3 n = normal, p, outward;
            btScalar reach, distance;
            for (int i = 0; i < 2; ++i) {
                const bool found = underA ? oa.reach(-n, reach, &p) && ob.distance(p, distance, outward)
                                          : ob.reach(n, reach, &p) && oa.distance(p, distance, outward);
                if (!found) break;
                n = underA ? outward : -outward;
                tryAlong(n);
            }
        }
        // A box's edge over a cylinder's side lies deepest at its point nearest the axis: of each
        // edge from the box's deepest corner, the cylinder's normal there.
        for (const bool boxA : {true, false}) {
            const OwnSurface& box = boxA ? oa : ob;
            const OwnSurface& round = boxA ? ob : oa;
            if (!box.isBox() || !round.isCylinder()) continue;
            const btTransform& t = box.transform();
            const btVector3 local = t.getBasis().transpose() * (boxA ? -best : best);
            const btVector3& e = box.halfExtents();
            const btVector3 corner(local.x() >= 0 ? e.x() : -e.x(), local.y() >= 0 ? e.y() : -e.y(), local.z() >= 0 ? e.z() : -e.z());
            const btVector3 axis = round.axis();
            for (int i = 0; i < 3; ++i) {
                btVector3 other = corner, outward;
                other[i] = -other[i];
                btScalar distance;
                if (round.distance(nearestToLine(t(corner), t(other), round.transform().getOrigin(), axis), distance, outward))
                    tryAlong(boxA ? outward : -outward);
            }
        }
        // A pair still touching where it was lies farthest apart near where it did the last step.
        if (!mLastOwnNormal.isZero()) tryAlong(mLastOwnNormal);
        if (apart > breaking) return;
        // A rim over a side lying farthest apart of the directions tried (within their rounding)
        // is the contact, its normal and depth exact; else each such one is a direction to try.
        if (oa.isCylinder() && ob.isCylinder()) {
            constexpr btScalar kRounding = btScalar(1e-6);
            RimOverSide rims[8];
            int count = 0, chosen = -1;
            for (const bool rimA : {true, false}) {
                for (const btScalar end : {btScalar(-1), btScalar(1)}) {
                    const int k = rimOverSide(rimA ? oa : ob, end, rimA ? ob : oa, rims + count);
                    for (int i = count; i < count + k; ++i) {
                        if (!rimA) rims[i].normal = -rims[i].normal;  // from b to a
                        rims[i].rimOnA = rimA;
                        rims[i].end = end;
                        if (chosen < 0 || rims[i].depth > rims[chosen].depth) chosen = i;
                    }
                    count += k;
                }
            }
            if (chosen >= 0 && rims[chosen].depth >= apart - kRounding) {
                const RimOverSide& rim = rims[chosen];
                mLastOwnNormal = rim.normal;
                if (rim.depth >= depth) return;  // the rounded shapes lie no farther apart
                normal = rim.normal;
                pointOnB = rim.rimOnA ? rim.onSide : rim.onRim;
                depth = rim.depth;
                mRimOnA = rim.rimOnA;
                mRimEnd = rim.end;
                mRimAt = rim.onRim;
                return;
            }
            for (int i = 0; i < count; ++i) tryAlong(rims[i].normal);
        }
        // Where one body's deepest point is its only one (a corner, a rim's point) and the other's
        // own normal at it is the direction found, or neither's is (an edge or a side over a side),
        // that direction is the one: else it is turned by steps while that gains, small ones
        // first, which end it where the best lies at a direction found.
        btScalar reachA, reachB;
        btVector3 pa, pb;
        bool sharpA, sharpB;
        oa.reach(-best, reachA, &pa, &sharpA);
        ob.reach(best, reachB, &pb, &sharpB);
        bool found = !sharpA && !sharpB;
        if (sharpA != sharpB) {
            btVector3 outward;
            btScalar distance;
            constexpr btScalar kSame = btScalar(1e-6);  // squared: a milliradian
            found = sharpA ? ob.distance(pa, distance, outward) && (outward - best).length2() < kSame
                           : oa.distance(pb, distance, outward) && (outward + best).length2() < kSame;
        }
        btScalar turn = found ? 0 : btScalar(0.002);  // radians
        for (int i = 0; i < 16 && turn > btScalar(2e-4); ++i) {
            btScalar reach;
            btVector3 pa, pb, across;
            oa.reach(-best, reach, &pa);
            ob.reach(best, reach, &pb);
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
            if (!gained) turn *= i == 0 ? 0 : btScalar(0.5);
            else if (i == 0) turn = btScalar(0.02);
        }
        mLastOwnNormal = best;
        if (apart >= depth) return;  // the rounded shapes lie no farther apart
        // The point: on the body whose deepest point is its only one (a rim's point, a corner), on
        // both where both are, else where Bullet found it.
        oa.reach(-best, reachA, &pa, &sharpA);
        ob.reach(best, reachB, &pb, &sharpB);
        const btVector3 at = sharpA && sharpB ? (pa + pb) * btScalar(0.5) : sharpA ? pa : sharpB ? pb : pointOnB;
        pointOnB = at + best * (reachB - at.dot(best));
        normal = best;
        depth = apart;
    }

    btVector3 mLastOwnNormal{0, 0, 0};  // along which the bodies' own surfaces lay farthest apart, found last

    // A rim lying over a side along its tangent (a cylinder lying across a standing one's rim, its
    // axis beside the rim) touches it where the rim and the side part slowly, and a small turn of
    // either runs that point a long way along the rim: rocking 5 degrees, a cylinder's point ran 12
    // cm along the rim it lay on, up to 1 cm a step. Held at the point found at the step's start,
    // which lifted off within the step, it was borne less than its weight while the rim ran in
    // deeper beside it, and pushed out at the next step's start: its rocking grew by 0.8 mJ a
    // swing. So the rim point nearest the side as the bodies, moving as they move now, stand at the
    // step's end is held too, at its gap now, beside the one found.
    void alongAhead(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, btManifoldResult& out) override {
        const btScalar end = mRimEnd;
        mRimEnd = 0;
        if (end == 0) return;
        const btCollisionObjectWrapper* rimBody = mRimOnA ? a : b;
        const btCollisionObjectWrapper* sideBody = mRimOnA ? b : a;
        const auto moved = [&](const btCollisionObjectWrapper* w) {
            btTransform t = w->getWorldTransform();
            if (const btRigidBody* body = btRigidBody::upcast(w->getCollisionObject())) {
                btTransformUtil::integrateTransform(w->getWorldTransform(), body->getLinearVelocity(), body->getAngularVelocity(), mTimeStep, t);
            }
            return t;
        };
        const btTransform rimThen = moved(rimBody), sideThen = moved(sideBody);
        RimOverSide then[2];
        const int count = rimOverSide(OwnSurface(rimBody->getCollisionShape(), rimThen), end, OwnSurface(sideBody->getCollisionShape(), sideThen), then);
        if (count == 0) return;
        const RimOverSide& deepest = then[count > 1 && then[1].depth < then[0].depth ? 1 : 0];
        // That rim point as the bodies stand now, and its gap to the side.
        const btVector3 p = rimBody->getWorldTransform() * rimThen.invXform(deepest.onRim);
        if ((p - mRimAt).length2() < kAheadApart * kAheadApart) return;
        const OwnSurface rim(rimBody), side(sideBody);
        const btVector3& axis = side.axis();
        const btVector3 o = side.transform().getOrigin();
        const btScalar along = (p - o).dot(axis);
        const btVector3 across = p - o - axis * along;
        const btScalar length = across.length();
        if (btFabs(along) > side.halfLength() || !(length > SIMD_EPSILON)) return;
        const btVector3 n = across / length;  // from the side
        const btVector3 fromCentre = p - rim.transform().getOrigin();
        if (n.dot(rim.axis()) * end > 0 || n.dot(fromCentre - rim.axis() * fromCentre.dot(rim.axis())) > 0) return;
        const btScalar gap = length - side.radius();
        btPersistentManifold& m = *mManifold;
        if (gap > m.getContactBreakingThreshold()) return;
        // Beside the point found (the manifold's nearest to it keeps its place), taking over the
        // nearest other within the threshold.
        const btVector3 found = m.getBody0()->getWorldTransform().invXform(mRimAt);
        int own = -1;
        btScalar nearest = BT_LARGE_FLOAT;
        for (int k = 0; k < m.getNumContacts(); ++k) {
            const btScalar d = (m.getContactPoint(k).m_localPointA - found).length2();
            if (d < nearest) nearest = d, own = k;
        }
        addPastHidden(m, [&](int k) { return k == own; }, [&] {
            if (mRimOnA) {
                out.addContactPoint(n, o + axis * along + n * side.radius(), gap);
            } else {
                out.addContactPoint(-n, p, gap);
            }
        });
    }

    // The rim over a side onEdge found this step (end 0: none): whether it is a's, which of its
    // rims, and its point.
    bool mRimOnA = false;
    btScalar mRimEnd = 0;
    btVector3 mRimAt{0, 0, 0};

    // A body turning about the point it touches brings another of its points down within the
    // step: a box's edge or a cylinder's side coming down along a lying cylinder, held at its near
    // end, was found at its far end only once that lay deepest, 10-13 mm in at 1-2 m/s. So of each
    // body's corners facing the other (a box's eight; a cylinder's two rims, each at its point
    // reaching farthest into the other), the nearest to the other that the manifold holds no point
    // of within its threshold is held as well where its gap is within that threshold (widened to
    // the step's travel), at its gap: the solver closes it within the substep it closes in.
    void landingAhead(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btVector3& normal,
                      btManifoldResult& out) override {
        const btPersistentManifold& m = *mManifold;
        const btScalar reach = m.getContactBreakingThreshold();
        const OwnSurface own[2] = {OwnSurface(a), OwnSurface(b)};
        const btCollisionObjectWrapper* w[2] = {a, b};
        // Turning less in the step than the manifold's own threshold at their farthest points,
        // no point of theirs other than the one found comes into touch that it does not hold.
        btScalar turn = 0;
        for (int i = 0; i < 2; ++i) {
            if (const btRigidBody* body = btRigidBody::upcast(w[i]->getCollisionObject())) turn += body->getAngularVelocity().length() * own[i].ball();
        }
        if (turn * mTimeStep < madeBreaking()) return;
        for (int i = 0; i < 2; ++i) {
            const OwnSurface& body = own[i];
            const OwnSurface& other = own[1 - i];
            const btVector3 towards = i == 0 ? -normal : normal;
            btVector3 corners[20];
            int count = 0;
            if (body.isBox()) {
                // The corners on its half facing the other; over a cylinder's side also the point
                // of each edge between them nearest the cylinder's axis, where an edge crossing it
                // reaches deepest.
                const btTransform& t = body.transform();
                const btVector3& e = body.halfExtents();
                const btVector3 local = t.getBasis().transpose() * towards;
                btVector3 at[8];
                bool facing[8];
                for (int k = 0; k < 8; ++k) {
                    const btVector3 c(k & 1 ? e.x() : -e.x(), k & 2 ? e.y() : -e.y(), k & 4 ? e.z() : -e.z());
                    at[k] = t(c);
                    facing[k] = c.dot(local) >= 0;
                    if (facing[k]) corners[count++] = at[k];
                }
                if (other.isCylinder()) {
                    for (int k = 0; k < 8; ++k) {
                        for (int bit = 1; bit < 8; bit <<= 1) {
                            if ((k & bit) || !(facing[k] && facing[k | bit])) continue;
                            corners[count++] = nearestToLine(at[k], at[k | bit], other.transform().getOrigin(), other.axis());
                        }
                    }
                }
            } else if (body.isCylinder()) {
                // Each rim's point reaching farthest along the normal into the other, then along the
                // other's normal under it.
                for (const btScalar end : {btScalar(-1), btScalar(1)}) {
                    btVector3 d = towards, at, n;
                    btScalar gap;
                    for (int k = 0; k < 2; ++k) {
                        if (!body.rimPoint(end, d, at) || !other.distance(at, gap, n)) break;
                        d = -n;
                    }
                    corners[count++] = at;
                }
            }
            const bool first = m.getBody0() == w[i]->getCollisionObject();
            int nearest = -1;
            btScalar gap = reach, distance;
            btVector3 n;
            for (int k = 0; k < count; ++k) {
                btVector3 outward;
                if (!other.distance(corners[k], distance, outward) || distance > gap) continue;
                // Held already: a point of the manifold on this body within its threshold of it.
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
        // Reaching ahead, a flat part over a disc lies lowest at the corners clipped or on the rim
        // between them.
        Point low;
        const bool round = other->getCollisionShape()->getShapeType() == CYLINDER_SHAPE_PROXYTYPE;
        if (reachesAhead() && face.count == 0 && count >= 3 && n < kMostPoints && lowOverRim(part, count, round, face, low) &&
            low.depth <= breaking) {
            points[n++] = low;
        }
        if (n == 0) return false;
        if (n > MANIFOLD_CACHE_SIZE) n = spreadFour(points, n, face.normal);
        // Reaching ahead, a leaning cap (its rim's points) also holds the rim point its turn brings
        // lowest in the step, in place of the kept point farthest from the face but the deepest.
        btVector3 ahead, over;
        if (reachesAhead() && count == 8 && other->getCollisionShape()->getShapeType() == CYLINDER_SHAPE_PROXYTYPE &&
            rimAhead(other, faceOfB ? b : a, -face.normal, mTimeStep, ahead) &&
            (face.count == 0 ? clipToDisc(&ahead, 1, face, &over) : clipToPolygon(&ahead, 1, face.corners, face.count, face.normal, &over)) == 1) {
            const btScalar depth = (ahead - face.centre).dot(face.normal);
            bool held = false;
            int deepest = 0;
            for (int i = 0; i < n; ++i) {
                held = held || (points[i].at - ahead).length2() < kAheadApart * kAheadApart;
                if (points[i].depth < points[deepest].depth) deepest = i;
            }
            if (!held && depth <= breaking) {
                int slot = n < MANIFOLD_CACHE_SIZE ? n++ : -1;
                if (slot < 0) {
                    for (int i = 0; i < n; ++i) {
                        if (i != deepest && (slot < 0 || points[i].depth > points[slot].depth)) slot = i;
                    }
                }
                points[slot] = {ahead, depth};
            }
        }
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

    using Point = CylinderPairPoint;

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
