#include "height_field.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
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

// Bullet's edge utility reads the angles from the triangle-info map of the colliding object's mesh
// shape; an empty mesh shape stands in for the height field to carry them.
struct HeightFieldShape::EdgeCache {
    btTriangleIndexVertexArray noTriangles;
    btBvhTriangleMeshShape holder{&noTriangles, false, false};
    btCollisionObject object;
    btTriangleInfoMap angles;
    std::unordered_set<int> done;  // triangles whose angles were worked out (a lone one has none)
    uint32_t revision = 0;
    EdgeCache() {
        holder.setTriangleInfoMap(&angles);
        object.setCollisionShape(&holder);
    }
};

const btCollisionObject* HeightFieldShape::edgeInfoFor(int index) const {
    if (!mEdges) mEdges = std::make_shared<EdgeCache>();
    EdgeCache& c = *mEdges;
    if (c.revision != mData->revision) {
        c.angles.clear();
        c.done.clear();
        c.revision = mData->revision;
    }
    if (!c.done.insert(index).second) return &c.object;
    // The triangle and its neighbours as a small mesh of their own, for Bullet to work the angles
    // out on; the triangle's entry is then kept under its index in the height field.
    const HeightData& d = *mData;
    const uint32_t cell = uint32_t(index) / 2, x = cell % d.n, z = cell / d.n;
    if (z + 1 >= d.n || x + 1 >= d.n) return &c.object;
    btVector3 lo(float(x) * d.cellSize, d.minHeight, float(z) * d.cellSize);
    btVector3 hi(float(x + 1) * d.cellSize, d.maxHeight, float(z + 1) * d.cellSize);
    lo *= mScale;
    hi *= mScale;
    const btVector3 a = lo, b = hi;
    lo.setMin(b);
    hi.setMax(a);
    std::vector<float> vertices;
    int self = -1;
    forEachTriangle(lo, hi, [&](const btVector3& v0, const btVector3& v1, const btVector3& v2, int i) {
        if (i == index) self = int(vertices.size() / 9);
        for (const btVector3* v : {&v0, &v1, &v2}) vertices.insert(vertices.end(), {v->x(), v->y(), v->z()});
    });
    if (self < 0) return &c.object;
    std::vector<int> indices(vertices.size() / 3);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = int(i);
    btTriangleIndexVertexArray patch(int(indices.size() / 3), indices.data(), 3 * sizeof(int),
                                     int(indices.size()), vertices.data(), 3 * sizeof(float));
    btBvhTriangleMeshShape patchShape(&patch, true, true);
    btTriangleInfoMap patchAngles;
    btGenerateInternalEdgeInfo(&patchShape, &patchAngles);
    if (const btTriangleInfo* info = patchAngles.find(btHashInt(self))) c.angles.insert(btHashInt(index), *info);
    return &c.object;
}

void HeightFieldShape::calculateLocalInertia(btScalar mass, btVector3& inertia) const {
    btVector3 lo, hi;
    localBounds(lo, hi);
    const btVector3 e = hi - lo;
    inertia = btVector3(e.y() * e.y() + e.z() * e.z(), e.x() * e.x() + e.z() * e.z(),
                        e.x() * e.x() + e.y() * e.y()) * (mass / 12.0f);
}

}  // namespace phys
