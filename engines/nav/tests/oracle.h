#pragma once
// Raw Detour and DetourCrowd making the calls the module makes, on the same tiles: what tests,
// benchmarks and the end-to-end fixture compare the module with.
#include "scenes.h"

#include <recastnavigation/DetourCrowd.h>
#include <recastnavigation/DetourNavMeshQuery.h>

#include <memory>
#include <vector>

namespace navtest {

struct RawFree {
    void operator()(dtNavMesh* p) const { dtFreeNavMesh(p); }
    void operator()(dtNavMeshQuery* p) const { dtFreeNavMeshQuery(p); }
    void operator()(dtCrowd* p) const { dtFreeCrowd(p); }
};

/// A filter with every area cost 1 except the marked area's.
dtQueryFilter rawFilter(uint16_t include, uint16_t exclude, float markedCost = 1);

/// The default agent block as DetourCrowd's parameters (filter type 0).
dtCrowdAgentParams defaultAgentParams();

class Oracle {
public:
    explicit Oracle(const NavScene& scene);
    dtNavMesh* nav() const { return mNav.get(); }
    dtNavMeshQuery* query() const { return mQuery.get(); }

    /// Snap, corridor, closest point when partial, corners; empty when a step fails.
    std::vector<float> path(const float* start, const float* end, const dtQueryFilter& filter, int maxCorners,
                            bool& partial) const;
    /// A raycast from the snapped start: blocked or not, with the hit point and normal.
    bool raycast(const float* start, const float* end, const dtQueryFilter& filter, float* hit, float* normal) const;
    /// Seeded xorshift draws (0 as 0x9E3779B9): anywhere, or the best of 8 near a centre.
    bool randomPoint(uint32_t seed, const float* centre, float radius, const dtQueryFilter& filter, float* out) const;
    /// A crowd with the module's avoidance configurations.
    std::unique_ptr<dtCrowd, RawFree> crowd(int maxAgents, float maxAgentRadius) const;

private:
    std::unique_ptr<dtNavMesh, RawFree> mNav;
    std::unique_ptr<dtNavMeshQuery, RawFree> mQuery;
};

}  // namespace navtest
