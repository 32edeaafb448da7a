// Path, nearest point, raycast, random points and debug triangles on one mesh.
#include "nav_internal.h"

#include <core/guarded.h>

#include <algorithm>
#include <cmath>

namespace cnav {
namespace {

constexpr float kDefaultExt[3] = {2.0f, 4.0f, 2.0f};
// A corridor that needs more polygons is cut off here, and findPath then reports it as partial.
constexpr int kMaxPathPolys = 512;
constexpr int kMaxRayPolys = 64;
constexpr int kCircleDraws = 8;

// Detour takes the random source as a plain function without a context argument, so the state has
// to live outside it. One state per thread keeps parallel calls from disturbing each other's
// sequence.
thread_local uint32_t g_rng = 1;

/// xorshift32 (13, 17, 5); the top 24 bits as a fraction in [0, 1).
float frand() {
    uint32_t x = g_rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Zero would map to itself for ever, so the state is kept away from it.
    g_rng = x ? x : 1;
    // A float holds 24 bits exactly, so the largest result is 16777215 / 16777216, still below 1.
    // Converting all 32 bits could round up to 1.
    return float(x >> 8) * (1.0f / 16777216.0f);
}

// Built anew for each query, so a changed area cost takes effect on the next call.
dtQueryFilter makeFilter(const cnavMesh* mesh, uint16_t include, uint16_t exclude) {
    dtQueryFilter filter;
    for (int i = 0; i < CNAV_AREA_COUNT; ++i) filter.setAreaCost(i, mesh->areaCosts[i]);
    filter.setIncludeFlags(include);
    filter.setExcludeFlags(exclude);
    return filter;
}

/// The caller's half extents when usable (finite, not negative), else the default.
const float* extentsOr(const float* ext) {
    // One bad component replaces all three; the extents are not mixed with the defaults.
    if (!usable3(ext) || ext[0] < 0 || ext[1] < 0 || ext[2] < 0) return kDefaultExt;
    return ext;
}

/// The polygon nearest to a usable point within ext, 0 when none.
dtPolyRef snap(const cnavMesh* mesh, const float* point, const float* ext, const dtQueryFilter& filter,
               float* nearest) {
    // A null or unusable point gives 0 and leaves nearest unwritten.
    if (!usable3(point)) return 0;
    float box[3];
    clampExtents(mesh, ext, box);
    dtPolyRef ref = 0;
    mesh->query->findNearestPoly(point, box, &filter, &ref, nearest);
    return ref;
}

void copy3(float* to, const float* from) { std::copy(from, from + 3, to); }

float horizontalDistance(const float* a, const float* b) {
    const float dx = a[0] - b[0], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dz * dz);
}

int32_t findPath(const cnavMesh* mesh, const float* start, const float* end, const float* ext,
                 uint16_t include, uint16_t exclude, float* out, int32_t maxCorners, bool* partialOut) {
    // Cleared ahead of the checks, so the flag is defined on every early return.
    if (partialOut) *partialOut = false;
    // A path consists of at least its start and its end.
    if (maxCorners < 2) {
        setError("maxCorners must be at least 2");
        return 0;
    }
    if (!mesh || !out) return 0;
    const dtQueryFilter filter = makeFilter(mesh, include, exclude);
    ext = extentsOr(ext);
    float startPt[3], endPt[3];
    // Both ends are snapped before either is judged; when both miss, the text names the start.
    const dtPolyRef startRef = snap(mesh, start, ext, filter, startPt);
    const dtPolyRef endRef = snap(mesh, end, ext, filter, endPt);
    if (!startRef) {
        setError("start is not near the navmesh");
        return 0;
    }
    if (!endRef) {
        setError("target is not near the navmesh");
        return 0;
    }
    dtPolyRef path[kMaxPathPolys];
    int pathCount = 0;
    const dtStatus status =
        mesh->query->findPath(startRef, endRef, startPt, endPt, &filter, path, &pathCount, kMaxPathPolys);
    if (dtStatusFailed(status) || pathCount == 0) {
        setError("no path");
        return 0;
    }
    // The corridor can stop short because the target cannot be reached or because path is full.
    // Comparing its last polygon with the wanted one covers both cases.
    const bool partial = (status & DT_PARTIAL_RESULT) || path[pathCount - 1] != endRef;
    if (partial) {
        float closest[3];
        // Pulls the end back onto the last polygon reached, so the corners finish at a place the
        // corridor contains and not at the unreachable target.
        if (dtStatusSucceed(mesh->query->closestPointOnPoly(path[pathCount - 1], endPt, closest, nullptr)))
            copy3(endPt, closest);
    }
    if (partialOut) *partialOut = partial;
    // The funnel adds a corner only when its apex moves on to a later polygon, so a corridor of n
    // polygons gives at most n + 1 corners: the work arrays never need more than n + 2.
    const int room = std::min(maxCorners, pathCount + 2);
    // With maxCorners 100 and a corridor of 3 polygons, room is 5. It cannot exceed kMaxPathPolys
    // + 2, the size of these arrays, however large the caller's limit is.
    float corners[(kMaxPathPolys + 2) * 3];
    unsigned char flags[kMaxPathPolys + 2];
    dtPolyRef refs[kMaxPathPolys + 2];
    int count = 0;
    const dtStatus straight =
        mesh->query->findStraightPath(startPt, endPt, path, pathCount, corners, flags, refs, &count, room, 0);
    if (dtStatusFailed(straight) || count == 0) {
        setError("findStraightPath failed");
        return 0;
    }
    std::copy(corners, corners + size_t(count) * 3, out);
    return count;
}

bool randomPoint(const cnavMesh* mesh, const float* centre, float radius, uint32_t seed, uint16_t include,
                 uint16_t exclude, float* out) {
    if (!mesh || !out) return false;
    const dtQueryFilter filter = makeFilter(mesh, include, exclude);
    // Seeding on every call makes the result repeatable for the same mesh, filter and arguments.
    // Seed 0 is swapped for a fixed value because the generator cannot leave zero.
    g_rng = seed ? seed : 0x9E3779B9u;
    dtPolyRef ref = 0;
    float point[3];
    // Without a centre the point is drawn from the whole mesh, and radius is ignored.
    if (!centre) {
        if (dtStatusFailed(mesh->query->findRandomPoint(&filter, frand, &ref, point)) || !ref) {
            setError("no random point");
            return false;
        }
        copy3(out, point);
        return true;
    }
    float snapped[3];
    const dtPolyRef centreRef = snap(mesh, centre, kDefaultExt, filter, snapped);
    if (!centreRef) {
        setError("center is not near the navmesh");
        return false;
    }
    // An infinite or NaN radius is treated as 0.
    if (!std::isfinite(radius)) radius = 0;
    float best[3];
    float bestDistance = 1e30f;
    bool found = false;
    // Detour picks among polygons that touch the circle, so a point can lie outside it. Up to
    // eight draws are made: the first inside ends the loop, otherwise the nearest is kept. With
    // radius 5, draws at 9, 6.5 and 4 stop at the third; had all missed, the closest of them would
    // be returned.
    for (int i = 0; i < kCircleDraws; ++i) {
        const dtStatus status =
            mesh->query->findRandomPointAroundCircle(centreRef, snapped, radius, &filter, frand, &ref, point);
        if (dtStatusFailed(status) || !ref) continue;
        const float d = horizontalDistance(point, snapped);
        if (d < bestDistance) {
            bestDistance = d;
            copy3(best, point);
            found = true;
        }
        // A draw inside the circle is also the best so far, since any earlier one was outside, so
        // best already holds it.
        if (d <= radius) break;
    }
    if (!found) {
        setError("no random point");
        return false;
    }
    copy3(out, best);
    return true;
}

}  // namespace
}  // namespace cnav

using namespace cnav;

extern "C" {

int32_t cnavFindPath(const cnavMesh* mesh, const float start[3], const float end[3], const float* halfExtents,
                     uint16_t include, uint16_t exclude, float* out, int32_t maxCorners, bool* partial) {
    return core::guardedWith([](const char*, const char* what) { setError("out of memory (%s)", what); },
                             "cnavFindPath", int32_t(0), [&] {
                                 return findPath(mesh, start, end, halfExtents, include, exclude, out,
                                                 maxCorners, partial);
                             });
}

bool cnavNearest(const cnavMesh* mesh, const float point[3], const float* halfExtents, uint16_t include,
                 uint16_t exclude, float out[3]) {
    if (!mesh || !out) return false;
    const dtQueryFilter filter = makeFilter(mesh, include, exclude);
    float nearest[3];
    // A miss leaves out unchanged and adds no error text.
    if (!snap(mesh, point, extentsOr(halfExtents), filter, nearest)) return false;
    copy3(out, nearest);
    return true;
}

bool cnavRaycast(const cnavMesh* mesh, const float start[3], const float end[3], uint16_t include,
                 uint16_t exclude, float hitPoint[3], float hitNormal[3]) {
    // True means the ray was stopped, and arguments that cannot be used count as stopped. On this
    // path nothing is written to the outputs.
    if (!mesh || !start || !end || !hitPoint || !hitNormal) return true;
    const dtQueryFilter filter = makeFilter(mesh, include, exclude);
    float snapped[3];
    // The end goes to Detour unsnapped, so it has to pass the same check that snap applies to the
    // start. On failure the hit is reported at the start with a zero normal.
    const dtPolyRef startRef = usable3(end) ? snap(mesh, start, kDefaultExt, filter, snapped) : 0;
    if (!startRef) {
        copy3(hitPoint, start);
        std::fill(hitNormal, hitNormal + 3, 0.0f);
        return true;
    }
    float t = 0;
    float normal[3] = {0, 0, 0};
    dtPolyRef path[kMaxRayPolys];
    int pathCount = 0;
    // The visited polygons are not read afterwards. A ray crossing more than kMaxRayPolys of them
    // does not fail; only the list is cut.
    const dtStatus status =
        mesh->query->raycast(startRef, snapped, end, &filter, &t, normal, path, &pathCount, kMaxRayPolys);
    if (dtStatusFailed(status)) {
        copy3(hitPoint, start);
        copy3(hitNormal, normal);
        return true;
    }
    // Detour sets t to the largest float when the ray meets no wall, so 1 or more means the end
    // was reached. The caller's end is returned as given, without fitting its height to the
    // surface.
    if (std::isnan(t) || t >= 1.0f) {
        copy3(hitPoint, end);
        std::fill(hitNormal, hitNormal + 3, 0.0f);
        return false;
    }
    // Runs from the snapped start, because t is measured from there. With snapped (0, 0, 0), end
    // (10, 0, 4) and t 0.25 the hit is (2.5, 0, 1).
    for (int i = 0; i < 3; ++i) hitPoint[i] = snapped[i] + (end[i] - snapped[i]) * t;
    copy3(hitNormal, normal);
    return true;
}

bool cnavRandomPoint(const cnavMesh* mesh, const float* centre, float radius, uint32_t seed, uint16_t include,
                     uint16_t exclude, float out[3]) {
    return randomPoint(mesh, centre, radius, seed, include, exclude, out);
}

// Returns the number of corners there are, even when out is null or too small, so a first call
// with null gives the size. Each corner takes three floats, and maxVerts counts corners, not
// floats.
int32_t cnavDebugTriangles(const cnavMesh* mesh, float* out, int32_t maxVerts) {
    if (!mesh) return 0;
    const dtNavMesh* nav = mesh->nav.get();
    int64_t k = 0;
    for (int ti = 0; ti < nav->getMaxTiles(); ++ti) {
        const dtMeshTile* tile = nav->getTile(ti);
        if (!tile || !tile->header) continue;
        for (int pi = 0; pi < tile->header->polyCount; ++pi) {
            const dtPoly& poly = tile->polys[pi];
            // Off-mesh connections are links between two points and have no surface to draw.
            if (poly.getType() == DT_POLYTYPE_OFFMESH_CONNECTION) continue;
            const dtPolyDetail& detail = tile->detailMeshes[pi];
            for (int t = 0; t < detail.triCount; ++t) {
                // Detour stores four bytes per detail triangle: three corner indices and one of
                // edge flags, hence the step of 4.
                const unsigned char* tri = &tile->detailTris[(detail.triBase + t) * 4];
                for (int c = 0; c < 3; ++c, ++k) {
                    // continue still advances k, so corners that are not written are counted as
                    // well.
                    if (!out || k >= maxVerts) continue;
                    // Indices below vertCount name the polygon's own corners, the rest the detail
                    // vertices that follow. With vertCount 5, vertBase 10 and index 6, the corner
                    // is detail vertex 10 + 6 - 5 = 11.
                    const float* v = tri[c] < poly.vertCount
                                         ? &tile->verts[poly.verts[tri[c]] * 3]
                                         : &tile->detailVerts[(detail.vertBase + tri[c] - poly.vertCount) * 3];
                    copy3(out + k * 3, v);
                }
            }
        }
    }
    // Counted in 64 bits and capped here, so a huge mesh cannot produce a negative count.
    return int32_t(std::min<int64_t>(k, INT32_MAX));
}

}  // extern "C"
