#pragma once
// The module's internal types: the mesh and crowd objects, the file reader, the tile check and
// the last-error text.
#include <nav/cnav.h>

#include <recastnavigation/DetourCrowd.h>
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshQuery.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cnav {

struct NavMeshFree {
    void operator()(dtNavMesh* p) const { dtFreeNavMesh(p); }
};
struct QueryFree {
    void operator()(dtNavMeshQuery* p) const { dtFreeNavMeshQuery(p); }
};
struct CrowdFree {
    void operator()(dtCrowd* p) const { dtFreeCrowd(p); }
};

/// One tile as read from a file.
struct TileBlob {
    uint32_t tag = 0;
    std::vector<uint8_t> data;
};

/// printf-style; formats into this thread's last-error text (cut to 511 bytes).
[[gnu::format(printf, 1, 2)]] void setError(const char* format, ...);

/// Reads an LNAV file; false with the reason in the last-error text.
bool readLnav(const void* bytes, size_t length, std::string& header, dtNavMeshParams& params,
              std::vector<TileBlob>& tiles);

/// True when Detour may initialise a mesh with these parameters (finite origin, tile sizes above
/// 0, 1..65536 tiles, at least one polygon, tile and polygon bits within 22).
bool paramsUsable(const dtNavMeshParams& params);

/// 0 when Detour may take the tile data as it is, else the failure status to report: wrong magic,
/// wrong version, or a count or index that leaves its section or its array.
uint32_t checkTile(const uint8_t* data, size_t size, int maxPolys);

dtNavMesh* meshNav(const cnavMesh* mesh);
dtNavMeshQuery* meshQuery(const cnavMesh* mesh);
const float* meshAreaCosts(const cnavMesh* mesh);
uint32_t meshCostVersion(const cnavMesh* mesh);

/// The largest coordinate magnitude the module hands to Detour: squared distances between such
/// points stay finite, which Detour's closest-point searches rely on.
constexpr float kMaxCoord = 1e9f;

/// True for a finite value within kMaxCoord.
inline bool usable(float v) { return v >= -kMaxCoord && v <= kMaxCoord; }

/// True when v is not null and its three values are usable.
inline bool usable3(const float* v) { return v && usable(v[0]) && usable(v[1]) && usable(v[2]); }

const char* lastError();

/// Detour visits every tile cell a search box covers, filled or not: the widest box searched
/// spans this many tiles each side of its centre.
constexpr float kMaxTileSpan = 256.0f;

/// ext with x and z cut to kMaxTileSpan tiles of the mesh.
void clampExtents(const cnavMesh* mesh, const float* ext, float out[3]);

}  // namespace cnav

struct cnavMesh {
    // Declared before the query so that the query is freed first.
    std::unique_ptr<dtNavMesh, cnav::NavMeshFree> nav;
    std::unique_ptr<dtNavMeshQuery, cnav::QueryFree> query;
    std::string header;
    int32_t polyCount = 0;
    float areaCosts[CNAV_AREA_COUNT];
    uint32_t costVersion = 1;
    float tileWidth = 1.0f;   // the file's tile size along x
    float tileHeight = 1.0f;  // and along z
};
