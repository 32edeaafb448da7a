/*
 * Turns boxes into triangles, runs them through Recast tile by tile and packs each result as
 * Detour tile data. build collects one triangle list and one set of bounds for the whole soup, and
 * buildTile cuts its own tile out of them. The grid origin and tile size stored in the scene's
 * parameters must match the ones buildTile cuts with, or Detour would look for tiles in the wrong
 * place. The finished scene can be written as an LNAV file or loaded straight into a Detour mesh,
 * so both ways start from the same bytes.
 */
#include "scenes.h"

#include <recastnavigation/DetourAlloc.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/Recast.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace navtest {
namespace {

constexpr float kCellHeight = 0.2f;
constexpr float kAgentHeight = 2.0f;
constexpr float kAgentRadius = 0.4f;
constexpr float kAgentClimb = 0.6f;

// These deleters let unique_ptr release Recast objects through Recast's own functions, also when a
// later stage of buildTile throws.
struct HfFree { void operator()(rcHeightfield* p) const { rcFreeHeightField(p); } };
struct ChfFree { void operator()(rcCompactHeightfield* p) const { rcFreeCompactHeightfield(p); } };
struct CsetFree { void operator()(rcContourSet* p) const { rcFreeContourSet(p); } };
struct PmeshFree { void operator()(rcPolyMesh* p) const { rcFreePolyMesh(p); } };
struct DmeshFree { void operator()(rcPolyMeshDetail* p) const { rcFreePolyMeshDetail(p); } };

/// Triangles of a box; the top two first.
void addBox(const Box& b, unsigned char area, std::vector<float>& verts, std::vector<int>& tris,
            std::vector<unsigned char>& areas, bool topOnly) {
    // The list is shared by all boxes, so this box's corner numbers are shifted by the vertices
    // already there.
    const int base = int(verts.size() / 3);
    // The bits of i choose max or min for x, y and z: corner 5 (binary 101) is max x, min y, max
    // z.
    for (int i = 0; i < 8; ++i) {
        verts.push_back(i & 1 ? b.max[0] : b.min[0]);
        verts.push_back(i & 2 ? b.max[1] : b.min[1]);
        verts.push_back(i & 4 ? b.max[2] : b.min[2]);
    }
    // Faces as corner quads (counter-clockwise seen from outside for the top).
    const int faces[6][4] = {{2, 6, 7, 3}, {0, 1, 5, 4}, {0, 4, 6, 2}, {1, 3, 7, 5}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    // Face 0 has corners 2, 6, 7 and 3, which all have the y bit set, so topOnly keeps just the
    // top.
    for (int f = 0; f < (topOnly ? 1 : 6); ++f) {
        const int* q = faces[f];
        // Each quad is split along its first diagonal: 2, 6, 7, 3 becomes 2, 6, 7 and 2, 7, 3.
        for (int t : {q[0], q[1], q[2], q[0], q[2], q[3]}) tris.push_back(base + t);
        // One area per triangle, hence twice per face; buildTile takes the triangle count from the
        // length of this list.
        areas.push_back(area);
        areas.push_back(area);
    }
}

// Starts inside out so that the first box sets both ends. Marked boxes and links do not widen the
// bounds, and a soup without floors and walls leaves them inside out.
void bounds(const Soup& soup, float* bmin, float* bmax) {
    for (int i = 0; i < 3; ++i) {
        bmin[i] = 1e30f;
        bmax[i] = -1e30f;
    }
    auto grow = [&](const Box& b) {
        for (int i = 0; i < 3; ++i) {
            bmin[i] = std::min(bmin[i], b.min[i]);
            bmax[i] = std::max(bmax[i], b.max[i]);
        }
    };
    for (const Box& b : soup.floors) grow(b);
    for (const Box& b : soup.walls) grow(b);
    // Headroom over the highest box: the test world's top goes from 2.5 to 3.5.
    bmax[1] += 1.0f;
}

// Builds the tile at column tx, row ty, or everything at once when tileCells is 0. The result is
// empty when no polygon comes out; the checked stages throw with the name of the failing call.
std::vector<uint8_t> buildTile(const Soup& soup, const std::vector<float>& verts, const std::vector<int>& tris,
                               const std::vector<unsigned char>& areas, const float* meshMin, const float* meshMax,
                               int tx, int ty, int tileCells) {
    rcContext ctx(false);
    rcConfig cfg{};
    cfg.cs = soup.cellSize;
    cfg.ch = kCellHeight;
    cfg.walkableSlopeAngle = 45.0f;
    // Height and radius round up and climb rounds down, so the voxel agent is no more able than
    // the real one. With 0.3 m cells: 2.0 / 0.2 gives 10, 0.6 / 0.2 gives 3, and 0.4 / 0.3 gives
    // 2.
    cfg.walkableHeight = int(std::ceil(kAgentHeight / cfg.ch));
    cfg.walkableClimb = int(std::floor(kAgentClimb / cfg.ch));
    cfg.walkableRadius = int(std::ceil(kAgentRadius / cfg.cs));
    cfg.maxEdgeLen = int(12.0f / cfg.cs);
    cfg.maxSimplificationError = 1.3f;
    cfg.minRegionArea = 8;
    cfg.mergeRegionArea = 400;
    // Detour refuses to build a tile from polygons with more vertices than this limit.
    cfg.maxVertsPerPoly = DT_VERTS_PER_POLYGON;
    cfg.detailSampleDist = 6.0f * cfg.cs;
    cfg.detailSampleMaxError = cfg.ch;
    rcVcopy(cfg.bmin, meshMin);
    rcVcopy(cfg.bmax, meshMax);
    if (tileCells > 0) {
        cfg.tileSize = tileCells;
        // The extra cells let erosion and regions at the tile's edge see the neighbouring
        // geometry, so that adjoining tiles meet. A radius of 2 cells gives a border of 5.
        cfg.borderSize = cfg.walkableRadius + 3;
        const float size = float(tileCells) * cfg.cs;
        cfg.bmin[0] = meshMin[0] + float(tx) * size;
        cfg.bmin[2] = meshMin[2] + float(ty) * size;
        cfg.bmax[0] = cfg.bmin[0] + size;
        cfg.bmax[2] = cfg.bmin[2] + size;
        cfg.bmin[0] -= float(cfg.borderSize) * cfg.cs;
        cfg.bmin[2] -= float(cfg.borderSize) * cfg.cs;
        cfg.bmax[0] += float(cfg.borderSize) * cfg.cs;
        cfg.bmax[2] += float(cfg.borderSize) * cfg.cs;
        // The border lies on both sides: 64 cells with a border of 5 make a grid of 74.
        cfg.width = cfg.height = tileCells + cfg.borderSize * 2;
    } else {
        rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
    }

    std::unique_ptr<rcHeightfield, HfFree> hf(rcAllocHeightfield());
    if (!rcCreateHeightfield(&ctx, *hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
        throw std::runtime_error("rcCreateHeightfield");
    // Every tile gets the whole world's triangles; the rasterizer clips them to the tile's bounds.
    if (!rcRasterizeTriangles(&ctx, verts.data(), int(verts.size() / 3), tris.data(), areas.data(),
                              int(areas.size()), *hf, cfg.walkableClimb))
        throw std::runtime_error("rcRasterizeTriangles");
    // Runs first because it can make low spans walkable again, which the two filters after it must
    // still judge.
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *hf);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *hf);
    std::unique_ptr<rcCompactHeightfield, ChfFree> chf(rcAllocCompactHeightfield());
    if (!rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf, *chf))
        throw std::runtime_error("rcBuildCompactHeightfield");
    // Keeps the agent's centre a radius away from walls and edges, so that later queries can treat
    // the agent as a point.
    rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf);
    // Marking comes before the regions are built, since regions split where the area changes and
    // the square thus gets polygons of its own. Cells that are already unwalkable stay so.
    for (const Box& m : soup.marked) {
        const float quad[12] = {m.min[0], 0, m.min[2], m.max[0], 0, m.min[2],
                                m.max[0], 0, m.max[2], m.min[0], 0, m.max[2]};
        // Only x and z of the quad count; the height range comes from the box, which must
        // therefore span the floor's surface.
        rcMarkConvexPolyArea(&ctx, quad, 4, m.min[1], m.max[1], kAreaMarked, *chf);
    }
    // The region step reads these distances, so the order is fixed.
    rcBuildDistanceField(&ctx, *chf);
    rcBuildRegions(&ctx, *chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea);
    std::unique_ptr<rcContourSet, CsetFree> cset(rcAllocContourSet());
    rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset);
    if (cset->nconts == 0) return {};
    std::unique_ptr<rcPolyMesh, PmeshFree> pmesh(rcAllocPolyMesh());
    if (!rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh)) throw std::runtime_error("rcBuildPolyMesh");
    std::unique_ptr<rcPolyMeshDetail, DmeshFree> dmesh(rcAllocPolyMeshDetail());
    if (!rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh))
        throw std::runtime_error("rcBuildPolyMeshDetail");
    if (pmesh->npolys == 0) return {};
    // Recast leaves the polygon flags at 0, and a polygon without flags passes no Detour filter,
    // so each needs one here.
    for (int i = 0; i < pmesh->npolys; ++i) {
        if (pmesh->areas[i] == kAreaMarked) {
            pmesh->flags[i] = kFlagMarked;
        } else {
            pmesh->areas[i] = kAreaGround;
            pmesh->flags[i] = kFlagGround;
        }
    }

    std::vector<float> linkVerts;
    std::vector<float> linkRad;
    std::vector<unsigned short> linkFlags;
    std::vector<unsigned char> linkAreas, linkDir;
    std::vector<unsigned int> linkIds;
    // Every tile is offered all links; Detour stores a link only in the tile where its start lies.
    // The arrays run in parallel, with six floats per link in the first.
    for (const Link& l : soup.links) {
        linkVerts.insert(linkVerts.end(), l.a, l.a + 3);
        linkVerts.insert(linkVerts.end(), l.b, l.b + 3);
        linkRad.push_back(kAgentRadius);
        linkFlags.push_back(kFlagLink);
        linkAreas.push_back(kAreaLink);
        linkDir.push_back(1);
        // Ids count from 1: the size is read before the push.
        linkIds.push_back(unsigned(linkIds.size() + 1));
    }
    dtNavMeshCreateParams p{};
    p.verts = pmesh->verts;
    p.vertCount = pmesh->nverts;
    p.polys = pmesh->polys;
    p.polyAreas = pmesh->areas;
    p.polyFlags = pmesh->flags;
    p.polyCount = pmesh->npolys;
    p.nvp = pmesh->nvp;
    p.detailMeshes = dmesh->meshes;
    p.detailVerts = dmesh->verts;
    p.detailVertsCount = dmesh->nverts;
    p.detailTris = dmesh->tris;
    p.detailTriCount = dmesh->ntris;
    p.offMeshConVerts = linkVerts.data();
    p.offMeshConRad = linkRad.data();
    p.offMeshConFlags = linkFlags.data();
    p.offMeshConAreas = linkAreas.data();
    p.offMeshConDir = linkDir.data();
    p.offMeshConUserID = linkIds.data();
    p.offMeshConCount = int(soup.links.size());
    // In metres, unlike the cell counts in cfg.
    p.walkableHeight = kAgentHeight;
    p.walkableRadius = kAgentRadius;
    p.walkableClimb = kAgentClimb;
    p.tileX = tx;
    p.tileY = ty;
    p.tileLayer = 0;
    // Taken from the polygon mesh and not from cfg, because the contour step has already removed
    // the border from these bounds.
    rcVcopy(p.bmin, pmesh->bmin);
    rcVcopy(p.bmax, pmesh->bmax);
    p.cs = cfg.cs;
    p.ch = cfg.ch;
    p.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    if (!dtCreateNavMeshData(&p, &data, &size)) throw std::runtime_error("dtCreateNavMeshData");
    // Detour allocated the block, so it is copied out and given back through dtFree.
    std::vector<uint8_t> out(data, data + size);
    dtFree(data);
    return out;
}

// The smallest b with 2^b >= v: 4 gives 2, 5 gives 3, and both 0 and 1 give 0.
int ilog2ceil(unsigned v) {
    int b = 0;
    while ((1u << b) < v) ++b;
    return b;
}

}  // namespace

NavScene build(const Soup& soup) {
    std::vector<float> verts;
    std::vector<int> tris;
    std::vector<unsigned char> areas;
    for (const Box& b : soup.floors) addBox(b, RC_WALKABLE_AREA, verts, tris, areas, true);
    // Walls enter with all six faces and as unwalkable, so their tops do not become floor.
    for (const Box& b : soup.walls) addBox(b, RC_NULL_AREA, verts, tris, areas, false);
    float bmin[3], bmax[3];
    bounds(soup, bmin, bmax);

    NavScene scene;
    rcVcopy(scene.params.orig, bmin);
    int tilesX = 1, tilesZ = 1;
    if (soup.tileCells > 0) {
        const float size = float(soup.tileCells) * soup.cellSize;
        // Rounded up so that the last tile covers the rest: 34 m in tiles of 19.2 m makes 2.
        tilesX = int(std::ceil((bmax[0] - bmin[0]) / size));
        tilesZ = int(std::ceil((bmax[2] - bmin[2]) / size));
        scene.params.tileWidth = scene.params.tileHeight = size;
    } else {
        scene.params.tileWidth = bmax[0] - bmin[0];
        scene.params.tileHeight = bmax[2] - bmin[2];
    }
    // Tile and polygon bits share 22 of a 32-bit polygon reference, because Detour's init demands
    // at least 10 for the salt. Four tiles take 2 bits and leave 20 for polygons; the cap of 14
    // keeps at least 8.
    const int tileBits = std::min(ilog2ceil(unsigned(tilesX * tilesZ)), 14);
    scene.params.maxTiles = 1 << tileBits;
    scene.params.maxPolys = 1 << (22 - tileBits);
    for (int ty = 0; ty < tilesZ; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) {
            std::vector<uint8_t> tile = buildTile(soup, verts, tris, areas, bmin, bmax, tx, ty, soup.tileCells);
            // Empty tiles are dropped, so an index in this list is not a grid position; the tile's
            // own data carries that.
            if (!tile.empty()) scene.tiles.push_back(std::move(tile));
        }
    return scene;
}

std::vector<uint8_t> writeLnav(const std::string& header, const dtNavMeshParams& params,
                               const std::vector<std::vector<uint8_t>>& tiles) {
    std::vector<uint8_t> out;
    // Written byte by byte, lowest first, whatever the machine's byte order: 1 becomes 01 00 00
    // 00.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    // Fills up to the next multiple of 4. After the 12 bytes of the first three words, the text
    // "ids" ends at 15 and gets one zero.
    auto pad = [&] {
        while (out.size() % 4) out.push_back(0);
    };
    u32(0x56414E4C);
    u32(1);
    u32(uint32_t(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    pad();
    // The struct goes out as it lies in memory, so its fields have the byte order of the machine
    // that writes.
    const auto* p = reinterpret_cast<const uint8_t*>(&params);
    out.insert(out.end(), p, p + sizeof params);
    u32(uint32_t(tiles.size()));
    for (size_t i = 0; i < tiles.size(); ++i) {
        u32(uint32_t(i));
        // The size without padding; a reader has to skip the zeros after the tile itself.
        u32(uint32_t(tiles[i].size()));
        out.insert(out.end(), tiles[i].begin(), tiles[i].end());
        pad();
    }
    return out;
}

std::vector<uint8_t> NavScene::lnav(const std::string& header) const { return writeLnav(header, params, tiles); }

Soup testWorld() {
    Soup s;
    s.floors = {{{0, -0.2f, 0}, {24, 0, 20}}, {{28, -0.2f, 22}, {34, 0, 28}}, {{0, -0.2f, 24}, {6, 0, 30}}};
    // Starts half a metre outside the floor so that nothing can slip past at z 0; the way round is
    // between z 12 and 20.
    s.walls = {{{9.7f, 0, -0.5f}, {10.3f, 2.5f, 12}}};
    s.marked = {{{2, -1, 2}, {8, 1, 8}}};
    // Both ends lie 1 m inside their floor's edge, clear of the 2 cells (0.6 m) that erosion
    // takes.
    s.links = {{{3, 0, 19}, {3, 0, 25}}};
    return s;
}

Soup testWorldTiled() {
    Soup s = testWorld();
    s.tileCells = 64;
    return s;
}

Soup openField(float size, float tileMetres, uint32_t seed) {
    Soup s;
    s.cellSize = 0.5f;
    s.tileCells = int(tileMetres / s.cellSize);
    s.floors = {{{0, -0.2f, 0}, {size, 0, size}}};
    // Xorshift would stay at 0 forever, so seed 0 becomes 1 and gives the same field as seed 1.
    uint32_t x = seed ? seed : 1;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The top 24 bits fit a float exactly, so the result is at least 0 and below 1.
        return float(x >> 8) / 16777216.0f;
    };
    // One pillar per 400 square metres: a size of 100 gives 25, one below 20 gives none.
    const int pillars = int(size * size / 400.0f);
    for (int i = 0; i < pillars; ++i) {
        // The draws happen in the order cx, cz, r, which keeps a field repeatable. Centres stay 4
        // m from the edge and r stays below 2.5, so a pillar ends at least 1.5 m inside.
        const float cx = 4 + next() * (size - 8), cz = 4 + next() * (size - 8), r = 0.5f + next() * 2.0f;
        s.walls.push_back({{cx - r, 0, cz - r}, {cx + r, 3, cz + r}});
    }
    return s;
}

dtNavMesh* rawMesh(const NavScene& scene) {
    dtNavMesh* nav = dtAllocNavMesh();
    if (!nav || dtStatusFailed(nav->init(&scene.params))) {
        dtFreeNavMesh(nav);
        return nullptr;
    }
    for (const std::vector<uint8_t>& tile : scene.tiles) {
        // The mesh frees its tiles itself (DT_TILE_FREE_DATA) and changes their data when linking
        // them, so it gets its own block from Detour's allocator and the scene stays reusable.
        auto* copy = static_cast<unsigned char*>(dtAlloc(tile.size(), DT_ALLOC_PERM));
        std::memcpy(copy, tile.data(), tile.size());
        if (dtStatusFailed(nav->addTile(copy, int(tile.size()), DT_TILE_FREE_DATA, 0, nullptr))) {
            // A tile that was not added still belongs to the caller, so freeing the mesh would not
            // release it.
            dtFree(copy);
            dtFreeNavMesh(nav);
            return nullptr;
        }
    }
    return nav;
}

}  // namespace navtest
