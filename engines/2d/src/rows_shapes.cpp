/*
 * Turns script arrays with unsigned lengths into c2d calls that take signed counts of points,
 * vertices or bones. The path calls compare the caller's own count with the floats held and drop
 * the call on a mismatch. The verb and mesh calls derive their counts from the array lengths, and
 * the mesh calls hand a short array on as null.
 */
#include "rows_shapes.h"

#include <c2d/c2d.h>
#include <core/log.h>

#include <algorithm>
#include <climits>

namespace {

/// Whether count x, y pairs are within the floats held; one line when not.
bool pointsHeld(const char* row, int32_t entity, uint32_t floatCount, int32_t count) {
    // Doubled in 64 bits, as a large count times two would overflow int32_t. Three points need 6
    // floats, so 5 held floats refuse them.
    if (count >= 0 && uint64_t(count) * 2 <= floatCount) return true;
    pkgPrintf("[vuvozi-2d] %s: %d points for an array of %u floats on entity %d — ignored\n", row, count, floatCount,
              entity);
    return false;
}

// A plain cast of a length above INT32_MAX would come out negative; the clamp can only understate
// the array.
int32_t clampCount(uint32_t n) { return int32_t(std::min<uint32_t>(n, INT32_MAX)); }

}  // namespace

void c2dRowSetPath(int32_t entity, const float* points, uint32_t floatCount, int32_t count, bool closed) {
    if (pointsHeld("setPath", entity, floatCount, count)) c2dSetPath(entity, points, count, closed);
}

void c2dRowPathAddHole(int32_t entity, const float* points, uint32_t floatCount, int32_t count) {
    if (pointsHeld("pathAddHole", entity, floatCount, count)) c2dPathAddHole(entity, points, count);
}

void c2dRowSetPathVerbs(int32_t entity, const uint8_t* verbs, uint32_t verbCount, const float* coords,
                        uint32_t coordCount, bool closed, float tolerance) {
    c2dSetPathVerbs(entity, verbs, clampCount(verbCount), coords, clampCount(coordCount), closed, tolerance);
}

void c2dRowMeshGeometry(int32_t entity, const float* positions, uint32_t positionCount, const float* uvs,
                        uint32_t uvCount, const uint16_t* indices, uint32_t indexCount) {
    // An odd trailing float is dropped: 7 floats make 3 vertices, which then need 6 uv floats.
    const int32_t vertices = clampCount(positionCount / 2);
    if (uint64_t(uvCount) < 2 * uint64_t(vertices)) uvs = nullptr;
    c2dMeshGeometry(entity, positions, uvs, vertices, indices, clampCount(indexCount));
}

void c2dRowMeshSkin(int32_t entity, const uint32_t* bones, uint32_t boneCount, const float* binds, uint32_t bindCount,
                    const uint8_t* joints, uint32_t jointCount, const float* weights, uint32_t weightCount) {
    // The weights set the vertex count, four to a vertex; joints are measured against it below.
    const int32_t count = clampCount(boneCount), vertices = clampCount(weightCount / 4);
    // An empty array counts as binds not given, so the length test below doesn't take it for a
    // short one.
    if (bindCount == 0) binds = nullptr;
    // Short arrays: the skin is refused as one whose joints are missing.
    if ((binds && uint64_t(bindCount) < 6 * uint64_t(count)) || uint64_t(jointCount) < 4 * uint64_t(vertices)) {
        binds = nullptr;
        joints = nullptr;
    }
    c2dMeshSkin(entity, reinterpret_cast<const int32_t*>(bones), count, binds, joints, weights, vertices);
}
