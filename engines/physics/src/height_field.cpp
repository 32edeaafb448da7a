#include "height_field.h"

#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <LinearMath/btAabbUtil2.h>

namespace phys {

HeightFieldShape::HeightFieldShape(std::shared_ptr<HeightData> data, const btVector3& scale)
    : mData(std::move(data)), mScale(scale) {
    // A concave type Bullet gives no special treatment. Its "custom concave" type is taken to be
    // a signed-distance shape by the convex-concave algorithm, and the terrain type to be its own
    // terrain by the ray test.
    m_shapeType = FAST_CONCAVE_MESH_PROXYTYPE;
}

void HeightFieldShape::localBounds(btVector3& lo, btVector3& hi) const {
    const HeightData& d = *mData;
    const btVector3 a(0.0f, d.minHeight * mScale.y(), 0.0f);
    const float side = float(d.n - 1) * d.cellSize;
    const btVector3 b(side * mScale.x(), d.maxHeight * mScale.y(), side * mScale.z());
    lo = a;
    lo.setMin(b);
    hi = a;
    hi.setMax(b);
}

void HeightFieldShape::getAabb(const btTransform& t, btVector3& aabbMin, btVector3& aabbMax) const {
    btVector3 lo, hi;
    localBounds(lo, hi);
    btTransformAabb(lo, hi, getMargin(), t, aabbMin, aabbMax);
}

void HeightFieldShape::processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                                           const btVector3& aabbMax) const {
    forEachTriangle(aabbMin, aabbMax, [&](const btVector3& a, const btVector3& b, const btVector3& c,
                                          int index) {
        btVector3 tri[3] = {a, b, c};
        callback->processTriangle(tri, 0, index);
    });
}

void HeightFieldShape::calculateLocalInertia(btScalar mass, btVector3& inertia) const {
    btVector3 lo, hi;
    localBounds(lo, hi);
    const btVector3 e = hi - lo;
    inertia = btVector3(e.y() * e.y() + e.z() * e.z(), e.x() * e.x() + e.z() * e.z(),
                        e.x() * e.x() + e.y() * e.y()) * (mass / 12.0f);
}

}  // namespace phys
