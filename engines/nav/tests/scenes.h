#pragma once
// Navigation meshes for tests and benchmarks, built by Recast from triangle soups and wrapped as
// LNAV files.
#include <recastnavigation/DetourNavMesh.h>

#include <cstdint>
#include <string>
#include <vector>

namespace navtest {

/// Area ids and polygon flags the builder gives.
constexpr unsigned char kAreaGround = 0;
constexpr unsigned char kAreaMarked = 2;
constexpr unsigned char kAreaLink = 3;
constexpr uint16_t kFlagGround = 0x01;
constexpr uint16_t kFlagMarked = 0x02;
constexpr uint16_t kFlagLink = 0x04;

struct Box {
    float min[3];
    float max[3];
};
struct Link {
    float a[3];
    float b[3];
};

/// What Recast builds over: walkable floor boxes (their tops), obstacle boxes, marked boxes (floor
/// inside them gets kAreaMarked) and off-mesh links (both ways).
struct Soup {
    std::vector<Box> floors;
    std::vector<Box> walls;
    std::vector<Box> marked;
    std::vector<Link> links;
    float cellSize = 0.3f;
    int tileCells = 0;  // tile size in cells; 0: one tile over everything
};

/// Detour's parameters and the tile data blocks, in tile order.
struct NavScene {
    dtNavMeshParams params{};
    std::vector<std::vector<uint8_t>> tiles;
    /// The LNAV file of these tiles.
    std::vector<uint8_t> lnav(const std::string& header = "test scene") const;
};

/// Runs Recast over a soup; every tile with polygons becomes one block.
NavScene build(const Soup& soup);

/// Wraps parameters and tiles as LNAV (tile tags 0, 1, ...).
std::vector<uint8_t> writeLnav(const std::string& header, const dtNavMeshParams& params,
                               const std::vector<std::vector<uint8_t>>& tiles);

/// A 24 m x 20 m floor (y 0) with a wall along x 10 from z 0 to 12, a marked square (x 2..8,
/// z 2..8), an island at x 28..34, z 22..28 (no way to it) and a platform at z 24..30 reached by a link
/// from (3, 0, 19) to (3, 0, 25).
Soup testWorld();
/// The test world cut into 2 x 2 tiles.
Soup testWorldTiled();
/// A size x size metre floor in tiles of tileMetres with seeded pillars.
Soup openField(float size, float tileMetres, uint32_t seed);

/// A raw Detour mesh over the same tiles (the oracle); free with dtFreeNavMesh.
dtNavMesh* rawMesh(const NavScene& scene);

}  // namespace navtest
