// A convex body's own surface, not the shape rounded by its margin that Bullet's closest points
// search.
#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>

namespace phys {

// A box's, cylinder's or faced hull's own surface (a box's corners, a cylinder's rims, a hull's
// points), not the rounded shape Bullet's closest points search, where it stands.
class OwnSurface {
public:
    OwnSurface(const btCollisionShape* shape, const btTransform& t) : mT(t), mBasisT(t.getBasis().transpose()) {
        switch (shape->getShapeType()) {
            case BOX_SHAPE_PROXYTYPE:
                mKind = Kind::Box;
                mE = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
                break;
            case CYLINDER_SHAPE_PROXYTYPE: {
                const btCylinderShape& cylinder = *static_cast<const btCylinderShape*>(shape);
                mKind = Kind::Cylinder;
                mUp = cylinder.getUpAxis();
                mE = cylinder.getHalfExtentsWithMargin();
                mR = cylinder.getRadius();
                mAxis = t.getBasis().getColumn(mUp);
                break;
            }
            case CONVEX_HULL_SHAPE_PROXYTYPE:
                mHull = static_cast<const btConvexHullShape*>(shape)->getConvexPolyhedron();
                if (mHull && mHull->m_vertices.size() > 0) mKind = Kind::Hull;
                break;
            default:
                break;
        }
    }
    explicit OwnSurface(const btCollisionObjectWrapper* w) : OwnSurface(w->getCollisionShape(), w->getWorldTransform()) {}

    // How far it reaches along the world direction d (reach, without the point).
    btScalar support(const btVector3& d) const {
        switch (mKind) {
            case Kind::Box: {
                const btMatrix3x3& m = mT.getBasis();
                return mT.getOrigin().dot(d) + btFabs(m[0][0] * d.x() + m[1][0] * d.y() + m[2][0] * d.z()) * mE.x() +
                       btFabs(m[0][1] * d.x() + m[1][1] * d.y() + m[2][1] * d.z()) * mE.y() +
                       btFabs(m[0][2] * d.x() + m[1][2] * d.y() + m[2][2] * d.z()) * mE.z();
            }
            case Kind::Cylinder: {
                const btScalar along = mAxis.dot(d);
                return mT.getOrigin().dot(d) + btFabs(along) * mE[mUp] + btSqrt(btMax(d.length2() - along * along, btScalar(0))) * mR;
            }
            default: {
                btScalar out = 0;
                reach(d, out);
                return out;
            }
        }
    }
    bool known() const { return mKind != Kind::None; }
    // The radius of the ball about its origin that holds a box or cylinder (0 for other shapes).
    btScalar ball() const { return mKind == Kind::Box ? mE.length() : mKind == Kind::Cylinder ? btSqrt(mR * mR + mE[mUp] * mE[mUp]) : 0; }

    const btTransform& transform() const { return mT; }
    bool isBox() const { return mKind == Kind::Box; }
    bool isCylinder() const { return mKind == Kind::Cylinder; }
    const btVector3& halfExtents() const { return mE; }
    const btVector3& axis() const { return mAxis; }  // a cylinder's
    btScalar radius() const { return mR; }           // a cylinder's
    btScalar halfLength() const { return mE[mUp]; }  // a cylinder's, along its axis

    // How far it reaches along the world direction d. `at`, where given, is its point reaching
    // farthest, and `sharp` whether that point is the only one (a box's corner, a point of a
    // cylinder's rim; not a point of an edge, a face, a cap or a side line turned within about
    // half a degree across d, nor a hull's). False for other shapes.
    bool reach(const btVector3& d, btScalar& out, btVector3* at = nullptr, bool* sharp = nullptr) const {
        constexpr btScalar kAcross = btScalar(0.01);
        const btVector3 local = mBasisT * d;
        btVector3 p;
        bool only = false;
        switch (mKind) {
            case Kind::Box:
                p.setValue(local.x() >= 0 ? mE.x() : -mE.x(), local.y() >= 0 ? mE.y() : -mE.y(), local.z() >= 0 ? mE.z() : -mE.z());
                only = local.absolute()[local.absolute().minAxis()] > kAcross;
                break;
            case Kind::Cylinder: {
                btVector3 across = local;
                across[mUp] = 0;
                const btScalar length = across.length();
                p = length > 0 ? across * (mR / length) : btVector3(0, 0, 0);
                p[mUp] = local[mUp] >= 0 ? mE[mUp] : -mE[mUp];
                only = length > kAcross && btFabs(local[mUp]) > kAcross;
                break;
            }
            case Kind::Hull: {
                int best = 0;
                for (int i = 1; i < mHull->m_vertices.size(); ++i) {
                    if (mHull->m_vertices[i].dot(local) > mHull->m_vertices[best].dot(local)) best = i;
                }
                p = mHull->m_vertices[best];
                break;
            }
            case Kind::None:
                return false;
        }
        out = mT.getOrigin().dot(d) + p.dot(local);
        if (at) *at = mT(p);
        if (sharp) *sharp = only;
        return true;
    }

    // How far the world point p lies outside a box's or cylinder's surface (negative: inside), and
    // `n`, the outward normal there: at the surface's point nearest p, turned towards p where p lies
    // outside (a rim's or an edge's normal there is the way to p); where p lies inside, that of the
    // face, cap or side it is nearest. False for other shapes, or p on a rim, edge or axis where no
    // way is told.
    bool distance(const btVector3& p, btScalar& out, btVector3& n) const {
        const btVector3 q = mBasisT * (p - mT.getOrigin());
        btVector3 local(0, 0, 0);
        if (mKind == Kind::Box) {
            const btVector3 in(btClamped(q.x(), -mE.x(), mE.x()), btClamped(q.y(), -mE.y(), mE.y()), btClamped(q.z(), -mE.z(), mE.z()));
            if (in == q) {
                const int axis = (mE - q.absolute()).minAxis();
                local[axis] = q[axis] >= 0 ? 1 : -1;
                out = q.absolute()[axis] - mE[axis];
            } else {
                local = q - in;
                out = local.length();
            }
        } else if (mKind == Kind::Cylinder) {
            const btScalar h = mE[mUp];
            btVector3 across = q;
            across[mUp] = 0;
            const btScalar length = across.length();
            if (length <= mR && btFabs(q[mUp]) <= h) {
                if (mR - length < h - btFabs(q[mUp])) {
                    local = across;
                    out = length - mR;
                } else {
                    local[mUp] = q[mUp] >= 0 ? 1 : -1;
                    out = btFabs(q[mUp]) - h;
                }
            } else {
                btVector3 in = length > mR ? across * (mR / length) : across;
                in[mUp] = btClamped(q[mUp], -h, h);
                local = q - in;
                out = local.length();
            }
        } else {
            return false;
        }
        const btScalar length = local.length();
        if (!(length > SIMD_EPSILON)) return false;
        n = mT.getBasis() * (local / length);
        return true;
    }

    // A cylinder's point of its rim at `end` (-1 or 1 along its axis) reaching farthest along d.
    bool rimPoint(btScalar end, const btVector3& d, btVector3& out) const {
        btVector3 across = mBasisT * d;
        across[mUp] = 0;
        if (!(across.length2() > SIMD_EPSILON)) return false;
        btVector3 local = across.normalized() * mR;
        local[mUp] = end * mE[mUp];
        out = mT(local);
        return true;
    }

private:
    enum class Kind { None, Box, Cylinder, Hull };
    Kind mKind = Kind::None;
    const btTransform& mT;
    const btMatrix3x3 mBasisT;
    btVector3 mE{0, 0, 0};  // a box's half extents, a cylinder's with its radius across
    btScalar mR = 0;        // a cylinder's radius
    int mUp = 1;            // a cylinder's axis
    btVector3 mAxis{0, 0, 0};  // a cylinder's axis in the world
    const btConvexPolyhedron* mHull = nullptr;
};

}  // namespace phys
