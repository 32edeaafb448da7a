#pragma once
// What the flat-sided pairs stand bodies on: the part of a body facing a direction, and the part
// of it over a face.
#include <btBulletCollisionCommon.h>

namespace phys {

/// How far one side of a cylinder's rim may lie below the other for the cap to count as level.
constexpr btScalar kLevelRim = btScalar(1e-3);

/// Most corners clipToPolygon takes, those of the polygon and the face together.
constexpr int kMostClipped = 64;

/// Most points facingFeature gives: the cap of a prism of 32 corners.
constexpr int kMostFacing = kMostClipped / 2;

/// The part of a box, capsule, cylinder or hull facing along d: a box's or faced hull's face (its
/// corners in order; none for a face of more than kMostFacing), the line of a capsule's or a lying
/// cylinder's side (2 ends), a standing cylinder's end: 8 points of its rim in order from its
/// lowest along d, or, level within kLevelRim, 4 points fixed on the body. The count, 0 for other
/// shapes.
int facingFeature(const btCollisionShape* shape, const btTransform& t, const btVector3& d, btVector3 out[kMostFacing]);

/// The part of a polygon (or, of 2 points, a segment) inside the prism over the convex polygon
/// `face` of `corners` corners in order, along its normal n (either way); the count of points
/// written to out (room for count + corners).
int clipToPolygon(const btVector3* in, int count, const btVector3* face, int corners, const btVector3& n, btVector3* out);

/// Of the n points of a convex polygon (normal `normal`, point i at `at(i)`), four that span it
/// from point `first`: it, the point farthest from it (third) and the points farthest from their
/// line on either side (second and fourth). Their indices in that order, -1 where there is none.
template <class At>
void spanFrom(int first, int n, const btVector3& normal, At&& at, int chosen[4]) {
    int third = first;
    for (int i = 0; i < n; ++i) {
        if ((at(i) - at(first)).length2() > (at(third) - at(first)).length2()) third = i;
    }
    const btVector3 line = at(third) - at(first);
    int second = -1, fourth = -1;
    btScalar left = 0, right = 0;
    for (int i = 0; i < n; ++i) {
        const btScalar side = (at(i) - at(first)).cross(line).dot(normal);
        if (side > left) {
            left = side;
            second = i;
        } else if (-side > right) {
            right = -side;
            fourth = i;
        }
    }
    chosen[0] = first;
    chosen[1] = second;
    chosen[2] = third;
    chosen[3] = fourth;
}

}  // namespace phys
