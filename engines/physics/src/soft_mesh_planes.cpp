// The soft-step solver's points on meshes (see soft_step.h). A point's normal is the one the
// narrowphase found as the step began; a body moving over a curved mesh passes onto the triangles
// beside it within the step, each turned up a little from the last, while its point still holds it
// to the plane it began on: it sinks into the next triangle and, pushed out again, rises without
// paying for the rise (a ball swinging in a trough gained 2.8 % of its energy every half swing).
// So each point on a static mesh takes along the planes of the triangles beside it that face the
// body past its own (where the mesh curves up towards it) and that it can reach within the step,
// and at each substep the plane the body's point is deepest in, and over, holds it, taking over
// the push the last one bore: the point follows the mesh from triangle to triangle as it would a
// rigid one.
#include "soft_step.h"

#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btConvexShape.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>

#include <cmath>

namespace phys {

namespace {

// Planes whose normals are closer than this are the same plane (the flush triangles of a floor;
// a ball in a trough of 2,880 strips turns 0.06 degrees from one to the next, 1 - 6e-7).
constexpr btScalar kSamePlane = btScalar(1 - 2e-7);
// A plane beside a point turns from its normal by no more than this (cos 10 degrees): the mesh
// curving on, not a wall, which the narrowphase meets as a contact of its own.
constexpr btScalar kCone = btScalar(0.98480775);
constexpr btScalar kConeSine = btScalar(0.17364818);
// A cylinder's point whose normal is this near square to its axis (cos 84 degrees) lies on its
// round side.
constexpr btScalar kSide = btScalar(0.1);
// m: how far past a triangle's edges a point still counts as over it (rounding), and how far a
// body may move besides its speed in a step.
constexpr btScalar kOver = btScalar(1e-4);
constexpr btScalar kSlack = btScalar(0.001);
// m: a plane's separation while it holds nothing (its row closes no gap within a substep).
constexpr btScalar kAside = 1;

// How far p's foot on the plane of a triangle lies outside it, past the farthest of its edges (in
// the plane, each edge on its own: a sliver of a triangle leaves too few digits for the foot's
// barycentric coordinates).
btScalar outside(const btVector3& p, const btVector3* corners) {
    const btVector3 face = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
    btScalar farthest = 0;
    for (int k = 0; k < 3; ++k) {
        const btVector3& from = corners[k];
        const btVector3 inward = face.cross(corners[(k + 1) % 3] - from).normalized();
        farthest = btMax(farthest, -inward.dot(p - from));
    }
    return farthest;
}

// Whether two triangles lie in one plane, found in double from their corners: the flush triangles
// of a floor do to the last digit, where the strips of a trough curved finely turn from one to the
// next by less than a float normal's rounding (11,520 strips round a 5 m trough: 3.7e-8 off 1).
bool coplanar(const btVector3* a, const btVector3* b) {
    const auto normal = [](const btVector3* t, double* n) {
        const double u[3] = {double(t[1].x()) - t[0].x(), double(t[1].y()) - t[0].y(), double(t[1].z()) - t[0].z()};
        const double v[3] = {double(t[2].x()) - t[0].x(), double(t[2].y()) - t[0].y(), double(t[2].z()) - t[0].z()};
        n[0] = u[1] * v[2] - u[2] * v[1], n[1] = u[2] * v[0] - u[0] * v[2], n[2] = u[0] * v[1] - u[1] * v[0];
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k) n[k] /= length;
    };
    double na[3], nb[3];
    normal(a, na);
    normal(b, nb);
    const double along = std::fabs(na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2]);
    const double apart = na[0] * (double(b[0].x()) - a[0].x()) + na[1] * (double(b[0].y()) - a[0].y()) + na[2] * (double(b[0].z()) - a[0].z());
    return along > 1 - 1e-12 && std::fabs(apart) < 1e-9;
}

bool isStaticMesh(const btCollisionObject* o) {
    const btCollisionShape* s = o->getCollisionShape();
    return o->isStaticObject() && !o->isKinematicObject() && s->isConcave() && s->getShapeType() != STATIC_PLANE_PROXYTYPE;
}

}  // namespace

void SoftStep::addMeshPlanes(const btCollisionObject* oa, const btCollisionObject* ob, size_t first, btScalar dt) {
    const size_t end = mPoints.size();
    if (first == end) return;
    const Point& any = mPoints[first];
    bool bodyFirst;
    if (mStates[size_t(any.a)].rb && isStaticMesh(ob)) {
        bodyFirst = true;
    } else if (mStates[size_t(any.b)].rb && isStaticMesh(oa)) {
        bodyFirst = false;
    } else {
        return;
    }
    const btCollisionObject* body = bodyFirst ? oa : ob;
    const btCollisionObject* mesh = bodyFirst ? ob : oa;
    if (!body->getCollisionShape()->isConvex()) return;
    const int bodyState = bodyFirst ? any.a : any.b;
    const State& S = mStates[size_t(bodyState)];
    // The body's surface lies its margin outside its core (a sphere's and a capsule's margin is
    // their radius, a cylinder's side is round by its radius): a point's core moves with the body
    // whichever way the normal turns.
    const btCollisionShape* shape = body->getCollisionShape();
    const btScalar margin = static_cast<const btConvexShape*>(shape)->getMargin();
    const auto roundingAt = [&](const btVector3& n) {
        if (shape->getShapeType() != CYLINDER_SHAPE_PROXYTYPE) return margin;
        const auto* cylinder = static_cast<const btCylinderShape*>(shape);
        const btVector3 axis = body->getWorldTransform().getBasis().getColumn(cylinder->getUpAxis());
        return btFabs(axis.dot(n)) < kSide ? cylinder->getRadius() : margin;
    };
    const btScalar meshMargin = mesh->getCollisionShape()->getMargin();
    btVector3 centre;
    btScalar radius;
    body->getCollisionShape()->getBoundingSphere(centre, radius);
    const btScalar reach = (S.v.length() + S.w.length() * (radius + centre.length()) + S.gravityStep.length()) * dt + kSlack;  // gravityStep: still the whole step's here
    // Seen from the mesh: the normal from it to the body, and the point on the body.
    const auto normalOf = [&](const Point& p) { return bodyFirst ? p.normal.dir : -p.normal.dir; };
    const auto coreOf = [&](const Point& p) {
        return (bodyFirst ? p.kept->getPositionWorldOnA() : p.kept->getPositionWorldOnB()) + normalOf(p) * roundingAt(normalOf(p));
    };

    // The mesh's triangles within reach of the points: of a plane within the cone, the foot of a
    // point's core lies within its rounding times the cone's sine of the point.
    const btTransform& meshAt = mesh->getWorldTransform();
    btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi = -lo;
    btScalar deepest = 0;
    for (size_t i = first; i < end; ++i) {
        const Point& p = mPoints[i];
        const btVector3 local = meshAt.invXform(bodyFirst ? p.kept->getPositionWorldOnA() : p.kept->getPositionWorldOnB());
        lo.setMin(local);
        hi.setMax(local);
        deepest = btMax(deepest, -p.base);
    }
    const btScalar grow = btMax(roundingAt(btVector3(0, 0, 0)), margin) * kConeSine + meshMargin + 2 * reach + deepest;
    lo -= btVector3(grow, grow, grow);
    hi += btVector3(grow, grow, grow);
    struct Gather final : btTriangleCallback {
        std::vector<btVector3>& out;
        std::vector<int>& ids;
        const btTransform& at;
        Gather(std::vector<btVector3>& out, std::vector<int>& ids, const btTransform& at) : out(out), ids(ids), at(at) {}
        void processTriangle(btVector3* v, int part, int index) override {
            const btVector3 a = at(v[0]), b = at(v[1]), c = at(v[2]);
            const btVector3 n = (b - a).cross(c - a);
            const btScalar length = n.length();
            if (!(length > SIMD_EPSILON)) return;
            out.insert(out.end(), {a, b, c, n / length});
            ids.insert(ids.end(), {part, index});
        }
    } gather(mFaces, mFaceIds, meshAt);
    mFaces.clear();
    mFaceIds.clear();
    static_cast<const btConcaveShape*>(mesh->getCollisionShape())->processAllTriangles(&gather, lo, hi);

    for (size_t i = first; i < end; ++i) {
        const size_t from = mPoints.size();
        // The triangle the point lies on, where the narrowphase named one among those gathered.
        const int ownPart = bodyFirst ? mPoints[i].kept->m_partId1 : mPoints[i].kept->m_partId0;
        const int ownIndex = bodyFirst ? mPoints[i].kept->m_index1 : mPoints[i].kept->m_index0;
        size_t own = mFaces.size();
        for (size_t f = 0; f < mFaces.size(); f += 4) {
            if (mFaceIds[f / 2] == ownPart && mFaceIds[f / 2 + 1] == ownIndex) own = f;
        }
        for (size_t f = 0; f < mFaces.size(); f += 4) {
            if (f == own) continue;
            const Point& p = mPoints[i];
            const btVector3 n0 = normalOf(p), core = coreOf(p);
            const btScalar rounding = roundingAt(n0);
            btVector3 n = mFaces[f + 3];
            if (n.dot(n0) < 0) n = -n;  // either winding
            const btScalar turn = n.dot(n0);
            if (turn < kCone) continue;
            if (turn > kSamePlane && (own == mFaces.size() || coplanar(&mFaces[own], &mFaces[f]))) continue;
            const btScalar gap = n.dot(core - mFaces[f]) - rounding - meshMargin;
            // Past the point's own plane (the mesh curving up to the body), within reach.
            if (gap <= p.base || gap > p.base + reach || outside(core, &mFaces[f]) > reach) continue;
            Point q = p;
            const btVector3 dir = bodyFirst ? n : -n;
            const btVector3 surface = core - n * rounding, onMesh = surface - n * gap;
            const btVector3 ra = (bodyFirst ? surface : onMesh) - oa->getWorldTransform().getOrigin();
            const btVector3 rb = (bodyFirst ? onMesh : surface) - ob->getWorldTransform().getOrigin();
            const State& A = mStates[size_t(q.a)];
            const State& B = mStates[size_t(q.b)];
            prepareRow(q.normal, dir, ra, rb, A, B);
            btVector3 t1, t2;
            btPlaneSpace1(dir, t1, t2);
            prepareRow(q.t1, t1, ra, rb, A, B);
            prepareRow(q.t2, t2, ra, rb, A, B);
            q.ra = ra, q.rb = rb;
            q.base = gap;
            q.slip1 = q.slip2 = 0;
            q.approach = speed(dir, q.normal.armA, q.normal.armB, A.v, A.w, B.v, B.w);
            q.maxPush = 0;
            q.kept = nullptr;
            mPoints.push_back(q);
            mPlanes.push_back({{mFaces[f], mFaces[f + 1], mFaces[f + 2]}, core, gap});
        }
        if (mPoints.size() > from) mBeside.push_back({int(i), int(from), int(mPoints.size()), bodyState, mPoints[i].base});
    }
}

void SoftStep::followMeshes() {
    size_t plane = 0;
    for (const Beside& g : mBeside) {
        const State& S = mStates[size_t(g.body)];
        const btVector3 origin = S.rb->getWorldTransform().getOrigin();
        // Each plane's separation now (its point's, less what the last substep set it aside by).
        const auto now = [&](int i, btScalar base) {
            const Point& p = mPoints[size_t(i)];
            return base + separation(p, mStates[size_t(p.a)], mStates[size_t(p.b)]) - p.base;
        };
        int deepest = g.point;
        btScalar depth = now(g.point, g.base);
        for (int i = g.from; i < g.to; ++i, ++plane) {
            const Plane& pl = mPlanes[plane];
            const btScalar s = now(i, pl.base);
            if (s >= depth) continue;
            const btVector3 core = pl.core + S.dp + S.dr.cross(pl.core - origin);
            if (outside(core, pl.corners) <= kOver) deepest = i, depth = s;
        }
        // The push follows the plane that holds: only the one that held in the last substep bears
        // one (the others, set aside, solve to none). A plane taking over from none let a ball dip
        // at each strip it crossed and the damped spring push it out, and the finer the strips the
        // more it lost (3.7 % over ten periods in a trough of 11,520).
        Point& holder = mPoints[size_t(deepest)];
        btScalar push = 0;
        btVector3 slide(0, 0, 0);
        const auto take = [&](Point& p) {
            if (&p == &holder) return;
            push += p.normal.impulse;
            slide += p.t1.dir * p.t1.impulse + p.t2.dir * p.t2.impulse;
            p.normal.impulse = p.t1.impulse = p.t2.impulse = 0;
        };
        take(mPoints[size_t(g.point)]);
        for (int i = g.from; i < g.to; ++i) take(mPoints[size_t(i)]);
        holder.normal.impulse += push;
        holder.t1.impulse += slide.dot(holder.t1.dir);
        holder.t2.impulse += slide.dot(holder.t2.dir);
        mPoints[size_t(g.point)].base = g.base + (deepest == g.point ? 0 : kAside);
        for (int i = g.from; i < g.to; ++i) mPoints[size_t(i)].base = mPlanes[plane - size_t(g.to - i)].base + (deepest == i ? 0 : kAside);
    }
}

void SoftStep::gatherMeshes() {
    for (const Beside& g : mBeside) {
        Point& p = mPoints[size_t(g.point)];
        for (int i = g.from; i < g.to; ++i) {
            const Point& q = mPoints[size_t(i)];
            p.normal.impulse += q.normal.impulse;
            p.t1.impulse += q.t1.impulse;
            p.t2.impulse += q.t2.impulse;
        }
    }
}

}  // namespace phys
