/*
 * Answers path, ray, random point and crowd questions by calling Detour directly, so that the
 * results can serve as reference values. The point queries first snap their input to a polygon,
 * and a reference of 0 ends them early; only a random point without a centre needs no snapping.
 * The query object keeps search state even though the methods are const, and the random generator
 * is one global that randomPoint reseeds on entry, so calls must not overlap across threads.
 */
#include "oracle.h"

#include <recastnavigation/DetourCommon.h>

#include <cmath>

namespace navtest {
namespace {

// Half sizes: the search box is 4 x 8 x 4 units around the point.
constexpr float kExt[3] = {2, 4, 2};

// Global because Detour takes the random source as a plain function pointer, with no room for
// context.
uint32_t g_state = 1;
float nextRand() {
    uint32_t x = g_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_state = x ? x : 1;
    // The top 24 bits fit a float exactly, so the result is in [0, 1) and never rounds up to 1.
    // State 1 steps to 270369, which gives 1056 / 16777216.
    return float(x >> 8) * (1.0f / 16777216.0f);
}

}  // namespace

dtQueryFilter rawFilter(uint16_t include, uint16_t exclude, float markedCost) {
    dtQueryFilter f;
    for (int i = 0; i < 64; ++i) f.setAreaCost(i, 1);
    // Must follow the loop, which would reset this cost to 1.
    f.setAreaCost(kAreaMarked, markedCost);
    f.setIncludeFlags(include);
    f.setExcludeFlags(exclude);
    return f;
}

dtCrowdAgentParams defaultAgentParams() {
    dtCrowdAgentParams p{};
    p.radius = 0.4f;
    p.height = 1.8f;
    p.maxAcceleration = 8;
    p.maxSpeed = 3;
    p.collisionQueryRange = 4.8f;
    p.pathOptimizationRange = 12;
    p.separationWeight = 2;
    p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION |
                    DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO;
    // Indexes the table in crowd(): 2 selects {7, 2, 3}.
    p.obstacleAvoidanceType = 2;
    return p;
}

Oracle::Oracle(const NavScene& scene) : mNav(rawMesh(scene)), mQuery(dtAllocNavMeshQuery()) {
    // 65535 is the largest node pool Detour accepts.
    mQuery->init(mNav.get(), 65535);
}

std::vector<float> Oracle::path(const float* s, const float* e, const dtQueryFilter& filter, int maxCorners,
                                bool& partial) const {
    dtPolyRef sRef = 0, eRef = 0;
    float sp[3], ep[3];
    mQuery->findNearestPoly(s, kExt, &filter, &sRef, sp);
    mQuery->findNearestPoly(e, kExt, &filter, &eRef, ep);
    // Returning here or after a failed search leaves partial as the caller set it.
    if (!sRef || !eRef) return {};
    dtPolyRef corridor[512];
    int n = 0;
    const dtStatus st = mQuery->findPath(sRef, eRef, sp, ep, &filter, corridor, &n, 512);
    if (dtStatusFailed(st) || !n) return {};
    partial = (st & DT_PARTIAL_RESULT) || corridor[n - 1] != eRef;
    if (partial) {
        float c[3];
        // Moves the end onto the last polygon reached, so the corners stop there instead of aiming
        // at an unreachable target.
        if (dtStatusSucceed(mQuery->closestPointOnPoly(corridor[n - 1], ep, c, nullptr))) dtVcopy(ep, c);
    }
    std::vector<float> corners(static_cast<size_t>(maxCorners) * 3);
    std::vector<unsigned char> flags(static_cast<size_t>(maxCorners));
    std::vector<dtPolyRef> refs(static_cast<size_t>(maxCorners));
    int count = 0;
    mQuery->findStraightPath(sp, ep, corridor, n, corners.data(), flags.data(), refs.data(), &count, maxCorners, 0);
    corners.resize(static_cast<size_t>(count) * 3);
    return corners;
}

bool Oracle::raycast(const float* s, const float* e, const dtQueryFilter& filter, float* hit, float* normal) const {
    dtPolyRef ref = 0;
    float snapped[3];
    mQuery->findNearestPoly(s, kExt, &filter, &ref, snapped);
    dtVset(normal, 0, 0, 0);
    if (!ref) {
        dtVcopy(hit, s);
        return true;
    }
    float t = 0;
    dtPolyRef polys[64];
    int n = 0;
    mQuery->raycast(ref, snapped, e, &filter, &t, normal, polys, &n, 64);
    // Detour reports a huge t when nothing is hit. Otherwise t is a fraction: 0.25 between x = 8
    // and x = 12 gives 9.
    if (t >= 1.0f) {
        dtVcopy(hit, e);
        dtVset(normal, 0, 0, 0);
        return false;
    }
    for (int i = 0; i < 3; ++i) hit[i] = snapped[i] + (e[i] - snapped[i]) * t;
    return true;
}

bool Oracle::randomPoint(uint32_t seed, const float* centre, float radius, const dtQueryFilter& filter,
                         float* out) const {
    g_state = seed ? seed : 0x9E3779B9u;
    dtPolyRef ref = 0;
    if (!centre) return dtStatusSucceed(mQuery->findRandomPoint(&filter, nextRand, &ref, out)) && ref;
    dtPolyRef centreRef = 0;
    float snapped[3], p[3];
    mQuery->findNearestPoly(centre, kExt, &filter, &centreRef, snapped);
    if (!centreRef) return false;
    float best = 1e30f;
    bool found = false;
    // Detour picks polygons that touch the circle, so a point can lie outside it. With radius 2,
    // distances 3.1, 2.4 and 1.7 stop at the third draw; if none fits, the closest of 8 wins.
    for (int i = 0; i < 8; ++i) {
        if (dtStatusFailed(mQuery->findRandomPointAroundCircle(centreRef, snapped, radius, &filter, nextRand, &ref, p)) ||
            !ref)
            continue;
        const float d = std::hypot(p[0] - snapped[0], p[2] - snapped[2]);
        if (d < best) {
            best = d;
            dtVcopy(out, p);
            found = true;
        }
        if (d <= radius) break;
    }
    return found;
}

std::unique_ptr<dtCrowd, RawFree> Oracle::crowd(int maxAgents, float maxAgentRadius) const {
    std::unique_ptr<dtCrowd, RawFree> c(dtAllocCrowd());
    c->init(maxAgents, maxAgentRadius, mNav.get());
    // Copies the defaults, so only the bias and the three sampling fields differ.
    dtObstacleAvoidanceParams base = *c->getObstacleAvoidanceParams(0);
    base.velBias = 0.5f;
    const unsigned char table[4][3] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
    for (int i = 0; i < 4; ++i) {
        dtObstacleAvoidanceParams p = base;
        p.adaptiveDivs = table[i][0];
        p.adaptiveRings = table[i][1];
        p.adaptiveDepth = table[i][2];
        c->setObstacleAvoidanceParams(i, &p);
    }
    return c;
}

}  // namespace navtest
