#pragma once
// A height field as a Bullet concave shape of our own: sample (0, 0) at the local origin, heights
// kept exactly, hole cells reported to no query. Bullet's terrain shape centres itself on its
// bounding box and has no holes, so it does not serve.
#include "module.h"

#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>

#include <unordered_set>

namespace phys {

class HeightFieldShape final : public btConcaveShape {
public:
    HeightFieldShape(std::shared_ptr<HeightData> data, const btVector3& scale);

    void getAabb(const btTransform& t, btVector3& aabbMin, btVector3& aabbMax) const override;
    void processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                             const btVector3& aabbMax) const override;
    void calculateLocalInertia(btScalar mass, btVector3& inertia) const override;
    void setLocalScaling(const btVector3& scaling) override { mScale = scaling; }
    const btVector3& getLocalScaling() const override { return mScale; }
    const char* getName() const override { return "HeightField"; }

    /// Calls f(v0, v1, v2, index) for every solid triangle whose cell overlaps the local box.
    template <class F>
    void forEachTriangle(const btVector3& boxMin, const btVector3& boxMax, F&& f) const;

    /// A collision object whose mesh shape carries the internal-edge angles of triangle `index`
    /// in its triangle-info map, for Bullet's edge utility. Angles are worked out for each
    /// triangle the first time a contact asks, and forgotten when the samples are rewritten.
    const btCollisionObject* edgeInfoFor(int index) const;

private:
    struct EdgeCache;
    void localBounds(btVector3& lo, btVector3& hi) const;
    std::shared_ptr<HeightData> mData;
    btVector3 mScale;
    mutable std::shared_ptr<EdgeCache> mEdges;  // made on the first contact
};

template <class F>
void HeightFieldShape::forEachTriangle(const btVector3& boxMin, const btVector3& boxMax, F&& f) const {
    const HeightData& d = *mData;
    // Grid coordinates of the box (the scale may be negative, so sort each pair).
    auto range = [&](float lo, float hi, float s, uint32_t& first, uint32_t& last) {
        float a = lo / (s * d.cellSize), b = hi / (s * d.cellSize);
        if (a > b) std::swap(a, b);
        if (!(b >= 0.0f) || !(a <= float(d.n - 1))) return false;
        // A bound exactly on a grid line also takes the cell beyond it: the line's edge belongs to
        // both, and one of them may be open.
        const float top = float(d.n - 1);
        const float from = std::floor(a) == a ? a - 1.0f : std::floor(a);
        const float to = std::floor(b) == b ? b + 1.0f : std::ceil(b);
        first = from <= 0.0f ? 0u : uint32_t(from);
        last = to >= top ? d.n - 1 : uint32_t(to);
        return first < last;
    };
    uint32_t x0, x1, z0, z1;
    if (!range(boxMin.x(), boxMax.x(), mScale.x(), x0, x1)) return;
    if (!range(boxMin.z(), boxMax.z(), mScale.z(), z0, z1)) return;
    auto vertex = [&](uint32_t x, uint32_t z) {
        return btVector3(x * d.cellSize * mScale.x(), d.at(x, z) * mScale.y(),
                         z * d.cellSize * mScale.z());
    };
    for (uint32_t z = z0; z < z1; ++z) {
        for (uint32_t x = x0; x < x1; ++x) {
            // Split along (x, z)-(x+1, z+1); each triangle is solid when its three samples are.
            if (d.hole(x, z) || d.hole(x + 1, z + 1)) continue;
            const btVector3 v00 = vertex(x, z), v11 = vertex(x + 1, z + 1);
            const int cell = int(z * d.n + x) * 2;
            if (!d.hole(x, z + 1)) f(v00, vertex(x, z + 1), v11, cell);
            if (!d.hole(x + 1, z)) f(v00, v11, vertex(x + 1, z), cell + 1);
        }
    }
}

}  // namespace phys
