// Reading LNAV files, checking tiles and loading them into Detour.
#include <nav/cnav.h>

#include "nav_internal.h"
#include "scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// Feeds LNAV files, sound and damaged, to cnavMeshLoad and single tiles to checkTile. Sound scenes
// must load with the same tile and polygon counts as a raw dtNavMesh. Damaged ones start from a
// good tile or file, get one field overwritten at a computed offset, and must be refused, in most
// tables with an exact status or message. Two further tests cover area costs and the per-thread
// error text. The offsets repeat the section layout checkTile works with, so the two must change
// together.
struct MeshFree {
    void operator()(cnavMesh* m) const { cnavMeshDestroy(m); }
};
using MeshPtr = std::unique_ptr<cnavMesh, MeshFree>;

MeshPtr load(const std::vector<uint8_t>& bytes) { return MeshPtr(cnavMeshLoad(bytes.data(), bytes.size())); }

// Built once and shared by the tests, so edits are made on copies of its tiles.
const navtest::NavScene& world() {
    static const navtest::NavScene scene = navtest::build(navtest::testWorld());
    return scene;
}
const navtest::NavScene& tiled() {
    static const navtest::NavScene scene = navtest::build(navtest::testWorldTiled());
    return scene;
}

template <class T>
void poke(std::vector<uint8_t>& bytes, size_t offset, T value) {
    // Copied bytewise because offset may be unaligned for T. The width written is that of T, so it
    // must match the field, and the caller keeps offset + sizeof(T) inside bytes.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

/// Offset of the first polygon in a tile of the given vertex count.
size_t polysOffset(int vertCount) { return 100 + ((size_t(vertCount) * 12 + 3) & ~size_t(3)); }

dtMeshHeader headerOf(const std::vector<uint8_t>& tile) {
    dtMeshHeader h;
    std::memcpy(&h, tile.data(), sizeof h);
    return h;
}

// Mirrors the loader's message for a refused tile; DT_FAILURE | DT_INVALID_PARAM appears as
// 0x80000008.
std::string status(uint32_t s) {
    char text[64];
    std::snprintf(text, sizeof text, "addTile failed (status 0x%x)", s);
    return text;
}

}  // namespace

TEST(NavLnav, RecastTilesPassTheCheck) {
    // Guards the other direction from the damaged tiles: a check that is too strict would refuse
    // what Recast really builds.
    const navtest::NavScene field = navtest::build(navtest::openField(64, 16, 3));
    for (const navtest::NavScene* scene : {&world(), &tiled(), &field}) {
        ASSERT_FALSE(scene->tiles.empty());
        for (const std::vector<uint8_t>& tile : scene->tiles)
            EXPECT_EQ(cnav::checkTile(tile.data(), tile.size(), scene->params.maxPolys), 0u);
    }
}

TEST(NavLnav, LoadsWhatDetourLoads) {
    for (const navtest::NavScene* scene : {&world(), &tiled()}) {
        MeshPtr mesh = load(scene->lnav());
        ASSERT_TRUE(mesh) << cnavLastError();
        std::unique_ptr<dtNavMesh, cnav::NavMeshFree> raw(navtest::rawMesh(*scene));
        ASSERT_TRUE(raw);
        int tiles = 0, polys = 0;
        for (int i = 0; i < raw->getMaxTiles(); ++i) {
            // The cast picks the const overload of getTile, the public one; the overload for a
            // mutable mesh is private in Detour.
            const dtMeshTile* t = static_cast<const dtNavMesh*>(raw.get())->getTile(i);
            // getTile also returns slots that hold no tile; those have no header and do not count.
            if (t && t->header) {
                ++tiles;
                polys += t->header->polyCount;
            }
        }
        EXPECT_EQ(cnavMeshTileCount(mesh.get()), tiles);
        EXPECT_EQ(cnavMeshPolyCount(mesh.get()), polys);
        // Two empty meshes would agree as well, so the count must be above 0.
        EXPECT_GT(polys, 0);
    }
    EXPECT_EQ(cnavMeshTileCount(load(tiled().lnav()).get()), 4);
}

TEST(NavLnav, AcceptedEdges) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int tiles;
        const char* header;
    };
    // Detour's sections are 4-aligned: a tile with 2 bytes more ends 2 bytes before the next 4.
    std::vector<uint8_t> longer = world().tiles[0];
    longer.insert(longer.end(), {0, 0});
    // The tile now ends 2 bytes short of a multiple of 4, so the writer adds 2 bytes of padding.
    // The resize cuts exactly these, and the file must still load because no tile data is lost.
    std::vector<uint8_t> noPad = navtest::writeLnav("x", world().params, {longer});
    noPad.resize(noPad.size() - 2);
    // The explicit length of 5 keeps the zero and what follows it; without it the string would end
    // after "ab". Read back as a C string, the header is "ab" again.
    std::string withZero("ab\0cd", 5);
    const Case cases[] = {
        {"no tiles", navtest::writeLnav("", world().params, {}), 0, ""},
        {"last pad missing", noPad, 1, "x"},
        {"trailing bytes", [] {
             std::vector<uint8_t> f = world().lnav("t");
             // Five bytes after the last tile are ignored rather than refused.
             f.insert(f.end(), {1, 2, 3, 4, 5});
             return f;
         }(), 1, "t"},
        {"zero in header", navtest::writeLnav(withZero, world().params, world().tiles), 1, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshPtr mesh = load(c.file);
        ASSERT_TRUE(mesh) << cnavLastError();
        EXPECT_EQ(cnavMeshTileCount(mesh.get()), c.tiles);
        EXPECT_STREQ(cnavMeshHeader(mesh.get()), c.header);
        // A mesh without tiles is valid: it counts 0 polygons and its queries answer false instead
        // of failing.
        if (c.tiles == 0) {
            EXPECT_EQ(cnavMeshPolyCount(mesh.get()), 0);
            const float p[3] = {5, 0, 5};
            float out[3];
            EXPECT_FALSE(cnavNearest(mesh.get(), p, nullptr, 0xFFFF, 0, out));
        }
    }
}

TEST(NavLnav, RefusesHostileFiles) {
    const std::vector<uint8_t> good = world().lnav("h");
    const std::vector<uint8_t>& tile = world().tiles[0];
    const dtMeshHeader h = headerOf(tile);
    // Magic, version and header length take 12 bytes, the padded header 4, so the params start at
    // 16. They are 28 bytes long, which puts the tile count at paramsAt + 28; the case cut at 27
    // misses one byte of them.
    const size_t paramsAt = 12 + 4;  // header "h" padded to 4
    // Edits a copy of the good tile and wraps it in an otherwise sound file, so only the edit can
    // cause the refusal.
    auto tileEdit = [&](std::function<void(std::vector<uint8_t>&)> edit) {
        std::vector<uint8_t> t = tile;
        edit(t);
        return navtest::writeLnav("h", world().params, {t});
    };
    // Overwrites one 32-bit field of the tile header; the offset counts from the start of the
    // tile, not of the file.
    auto headerField = [&](size_t offset, int32_t value) {
        return tileEdit([=](std::vector<uint8_t>& t) { poke(t, offset, value); });
    };
    dtNavMeshParams wide = world().params;
    // 2^20 is above the 65536 tiles paramsUsable accepts.
    wide.maxTiles = 1 << 20;
    dtNavMeshParams flat = world().params;
    flat.tileWidth = 0;
    // The origin is not part of the message, so its case can reuse the tile and polygon limits of
    // flat: both are copies of the same params.
    dtNavMeshParams nanOrigin = world().params;
    nanOrigin.orig[1] = NAN;
    const std::string invalid = status(DT_FAILURE | DT_INVALID_PARAM);

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string error;
    };
    // Cases follow the reading order: magic, version, header, params, tile list, tile contents.
    // Six bytes hold the magic but only half a version word, and the expected message then gives
    // version 0.
    const Case cases[] = {
        {"empty", {}, "not an LNAV file"},
        {"3 bytes", {'L', 'N', 'A'}, "not an LNAV file"},
        {"wrong magic", {'L', 'N', 'A', 'X', 1, 0, 0, 0}, "not an LNAV file"},
        {"6 bytes", {'L', 'N', 'A', 'V', 1, 0}, "LNAV version 0, expected 1"},
        {"version 2", {'L', 'N', 'A', 'V', 2, 0, 0, 0, 0, 0, 0, 0}, "LNAV version 2, expected 1"},
        {"10 bytes", {'L', 'N', 'A', 'V', 1, 0, 0, 0, 0, 0}, "LNAV header truncated"},
        {"header length 0xFFFFFFFF", [&] {
             std::vector<uint8_t> f = good;
             // Rounding this length up to 4 in 32 bits would wrap to 0 and seem to fit, so the
             // case pins down that the length is compared without wrapping.
             poke<uint32_t>(f, 8, 0xFFFFFFFFu);
             return f;
         }(), "LNAV header truncated"},
        {"params cut", std::vector<uint8_t>(good.begin(), good.begin() + paramsAt + 27), "LNAV params truncated"},
        {"tile count missing", std::vector<uint8_t>(good.begin(), good.begin() + paramsAt + 28),
         "LNAV tiles truncated"},
        {"cut tile", std::vector<uint8_t>(good.begin(), good.end() - 12), "LNAV tiles truncated"},
        {"tile count 2^31-1", [&] {
             std::vector<uint8_t> f = good;
             // The file still holds a single tile, so the list must be found too short however
             // large the count is.
             poke<uint32_t>(f, paramsAt + 28, 0x7FFFFFFFu);
             return f;
         }(), "LNAV tiles truncated"},
        {"maxTiles 2^20", navtest::writeLnav("h", wide, world().tiles),
         "dtNavMesh init failed (maxTiles 1048576, maxPolys " + std::to_string(wide.maxPolys) + ")"},
        {"tile width 0", navtest::writeLnav("h", flat, world().tiles),
         "dtNavMesh init failed (maxTiles " + std::to_string(flat.maxTiles) + ", maxPolys " +
             std::to_string(flat.maxPolys) + ")"},
        {"origin not a number", navtest::writeLnav("h", nanOrigin, world().tiles),
         "dtNavMesh init failed (maxTiles " + std::to_string(flat.maxTiles) + ", maxPolys " +
             std::to_string(flat.maxPolys) + ")"},
        {"wrong tile magic", headerField(0, 0x12345678), status(DT_FAILURE | DT_WRONG_MAGIC)},
        {"tile version 6", headerField(4, 6), status(DT_FAILURE | DT_WRONG_VERSION)},
        {"two tiles in one cell", navtest::writeLnav("h", world().params, {tile, tile}),
         status(DT_FAILURE | DT_ALREADY_OCCUPIED)},
        {"empty tile", navtest::writeLnav("h", world().params, {{}}), invalid},
        {"tile of 8 bytes", navtest::writeLnav("h", world().params, {{tile.begin(), tile.begin() + 8}}), invalid},
        {"tile cut by 4", navtest::writeLnav("h", world().params, {{tile.begin(), tile.end() - 4}}), invalid},
        {"polyCount past the data", headerField(offsetof(dtMeshHeader, polyCount), h.polyCount + 1000), invalid},
        {"polyCount negative", headerField(offsetof(dtMeshHeader, polyCount), -1), invalid},
        {"vertCount past the data", headerField(offsetof(dtMeshHeader, vertCount), h.vertCount + 1000), invalid},
        {"bvNodeCount past the data", headerField(offsetof(dtMeshHeader, bvNodeCount), h.bvNodeCount + 1000),
         invalid},
        {"no links", headerField(offsetof(dtMeshHeader, maxLinkCount), 0), invalid},
        {"offMeshBase past the polygons", headerField(offsetof(dtMeshHeader, offMeshBase), h.polyCount), invalid},
        {"more polygons than maxPolys", [&] {
             dtNavMeshParams p = world().params;
             // One less than the tile holds, the nearest value that must fail.
             p.maxPolys = h.polyCount - 1;
             return navtest::writeLnav("h", p, world().tiles);
         }(), invalid},
        {"polygon vertex past the vertices", tileEdit([&](std::vector<uint8_t>& t) {
             // Offset 4 in a dtPoly is its first vertex index, after the 32-bit link. Valid
             // indices end at vertCount - 1, so vertCount is the first bad one.
             poke<uint16_t>(t, polysOffset(h.vertCount) + 4, uint16_t(h.vertCount));
         }), invalid},
        {"polygon with 7 vertices", tileEdit([&](std::vector<uint8_t>& t) {
             // Detour's polygons have at most 6 vertices.
             poke<uint8_t>(t, polysOffset(h.vertCount) + offsetof(dtPoly, vertCount), 7);
         }), invalid},
        {"neighbour past the polygons", tileEdit([&](std::vector<uint8_t>& t) {
             // Neighbours are stored 1-based: polyCount + 1 names index polyCount, just past the
             // last polygon.
             poke<uint16_t>(t, polysOffset(h.vertCount) + offsetof(dtPoly, neis), uint16_t(h.polyCount + 1));
         }), invalid},
        {"vertex not a number", tileEdit([&](std::vector<uint8_t>& t) { poke<float>(t, 100, NAN); }), invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(load(c.file));
        // The exact text matters: it shows that the intended check refused the file and not an
        // earlier one.
        EXPECT_EQ(cnavLastError(), c.error);
    }
}

TEST(NavLnav, DetailAndTreeIndicesStayInside) {
    // The sections after the polygons: detail ranges, detail corners, tree leaves and escapes,
    // off-mesh records.
    const std::vector<uint8_t>& tile = world().tiles[0];
    const dtMeshHeader h = headerOf(tile);
    // The edits below change the first tree node and the first off-mesh record, so both sections
    // must have one.
    ASSERT_GT(h.bvNodeCount, 0);
    ASSERT_EQ(h.offMeshConCount, 1);
    auto align4 = [](size_t n) { return (n + 3) & ~size_t(3); };
    // From here the offsets follow checkTile's section order, each the previous start plus the
    // previous section's size rounded up to 4.
    const size_t polys = polysOffset(h.vertCount);
    const size_t links = polys + align4(sizeof(dtPoly) * size_t(h.polyCount));
    const size_t details = links + align4(sizeof(dtLink) * size_t(h.maxLinkCount));
    const size_t detailVerts = details + align4(sizeof(dtPolyDetail) * size_t(h.detailMeshCount));
    const size_t detailTris = detailVerts + align4(12 * size_t(h.detailVertCount));
    const size_t nodes = detailTris + align4(4 * size_t(h.detailTriCount));
    const size_t cons = nodes + align4(sizeof(dtBVNode) * size_t(h.bvNodeCount));
    // The last section must end exactly at the tile's end. With a wrong offset the edits would hit
    // some other field and could be refused for the wrong reason.
    ASSERT_EQ(cons + align4(sizeof(dtOffMeshConnection) * size_t(h.offMeshConCount)), tile.size());

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    const Case cases[] = {
        {"detail triangles past the list", [&](auto& t) {
             // The range then starts at the end of the list, so even one triangle lies outside.
             poke<uint32_t>(t, details + offsetof(dtPolyDetail, triBase), uint32_t(h.detailTriCount));
         }},
        {"detail vertices past the list", [&](auto& t) {
             poke<uint32_t>(t, details + offsetof(dtPolyDetail, vertBase), uint32_t(h.detailVertCount));
             // A base at the very end is still in range with 0 vertices; a count of 1 pushes it
             // over.
             poke<uint8_t>(t, details + offsetof(dtPolyDetail, vertCount), 1);
         }},
        {"detail corner past the polygon", [&](auto& t) { poke<uint8_t>(t, detailTris, 200); }},
        {"tree leaf past the polygons", [&](auto& t) {
             // A value of 0 or more is a leaf's polygon index, so polyCount is the first bad one.
             poke<int32_t>(t, nodes + offsetof(dtBVNode, i), h.polyCount);
         }},
        {"tree escape past the end", [&](auto& t) {
             // A negative value is an escape that skips that many nodes. From node 0, a skip of
             // bvNodeCount lands exactly on the end and is allowed; one more is not.
             poke<int32_t>(t, nodes + offsetof(dtBVNode, i), -(h.bvNodeCount + 1));
         }},
        {"tree escape INT_MIN", [&](auto& t) { poke<int32_t>(t, nodes + offsetof(dtBVNode, i), INT32_MIN); }},
        {"off-mesh record names a ground polygon", [&](auto& t) {
             // Polygon 0 comes before offMeshBase, so it cannot belong to a connection.
             poke<uint16_t>(t, cons + offsetof(dtOffMeshConnection, poly), 0);
         }},
        {"detail mesh without triangles", [&](auto& t) {
             // Without triangles there is no boundary edge either, and Detour's closest-point
             // search needs one.
             poke<uint8_t>(t, details + offsetof(dtPolyDetail, triCount), 0);
         }},
        {"detail mesh without boundary edges", [&](auto& t) {
             const dtPolyDetail d = [&] {
                 dtPolyDetail v;
                 std::memcpy(&v, t.data() + details, sizeof v);
                 return v;
             }();
             // The fourth byte of each triangle holds its edge flags. Clearing it for all of the
             // polygon's triangles leaves the corners valid and removes only the boundary.
             for (unsigned i = 0; i < d.triCount; ++i) poke<uint8_t>(t, detailTris + (d.triBase + i) * 4 + 3, 0);
         }},
        {"vertex beyond 1e9", [&](auto& t) { poke<float>(t, 100, 2e9f); }},
        {"off-mesh radius not a number", [&](auto& t) {
             poke<float>(t, cons + offsetof(dtOffMeshConnection, rad), NAN);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> t = tile;
        c.edit(t);
        EXPECT_EQ(cnav::checkTile(t.data(), t.size(), world().params.maxPolys), DT_FAILURE | DT_INVALID_PARAM);
        // The same tile must also fail through the loader, which shows that loading runs the
        // check.
        EXPECT_FALSE(load(navtest::writeLnav("h", world().params, {t})));
    }
}

TEST(NavLnav, AreaCosts) {
    MeshPtr mesh = load(world().lnav());
    ASSERT_TRUE(mesh);
    struct Case {
        int area;
        float cost;
        bool taken;
    };
    // Areas run from 0 to 63, so 63 is taken and 64 is not. A cost of 0 is allowed; negative and
    // non-finite costs are refused.
    const Case cases[] = {{0, 1.0f, true},   {63, 5.0f, true},         {2, 0.0f, true},  {64, 9.0f, false},
                          {255, 9.0f, false}, {1, NAN, false},          {1, INFINITY, false},
                          {1, -1.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        SCOPED_TRACE(c.cost);
        const uint32_t before = cnav::meshCostVersion(mesh.get());
        // The cost table has 64 entries; reading it for area 64 or 255 would run past its end.
        const float old = c.area < 64 ? cnav::meshAreaCosts(mesh.get())[c.area] : 0;
        cnavMeshSetAreaCost(mesh.get(), uint8_t(c.area), c.cost);
        // The version grows by one for a cost that is taken and stays put for one that is refused.
        EXPECT_EQ(cnav::meshCostVersion(mesh.get()), before + (c.taken ? 1 : 0));
        if (c.area < 64) {
            EXPECT_EQ(cnav::meshAreaCosts(mesh.get())[c.area], c.taken ? c.cost : old);
        }
    }
}

TEST(NavLnav, LastErrorIsPerThread) {
    const uint8_t wrong[4] = {'L', 'N', 'A', 'X'};
    EXPECT_EQ(cnavMeshLoad(wrong, sizeof wrong), nullptr);
    std::string other;
    // Joined at once, so other is complete before it is compared and the two threads do not touch
    // it together.
    std::thread([&] {
        other = cnavLastError();  // empty: nothing failed on this thread yet
        const uint8_t shortFile[6] = {'L', 'N', 'A', 'V', 1, 0};
        cnavMeshLoad(shortFile, sizeof shortFile);
        other += "|" + std::string(cnavLastError());
    }).join();
    // Nothing before the bar shows that the first thread's error was not visible here.
    EXPECT_EQ(other, "|LNAV version 0, expected 1");
    EXPECT_STREQ(cnavLastError(), "not an LNAV file");
    MeshPtr mesh = load(world().lnav());
    EXPECT_STREQ(cnavLastError(), "not an LNAV file");  // success leaves it
}

TEST(NavLnav, PolygonTopology) {
    // Rays and corridors walk from polygon to polygon: convex clockwise polygons meeting along
    // shared edges, and tile exits on the tile's bounds, keep those walks finite.
    const std::vector<uint8_t>& tile = tiled().tiles[0];
    const dtMeshHeader h = headerOf(tile);
    const size_t polys = polysOffset(h.vertCount);
    // Takes the tile as an argument because the edits read polygons from their own copy, not from
    // the shared original.
    auto polyAt = [&](const std::vector<uint8_t>& t, int i) {
        dtPoly p;
        std::memcpy(&p, t.data() + polys + size_t(i) * sizeof p, sizeof p);
        return p;
    };
    auto neiAt = [&](int i, int j) { return polys + size_t(i) * sizeof(dtPoly) + offsetof(dtPoly, neis) + size_t(j) * 2; };
    // -1 means not found yet. inner keeps the first edge shared with another polygon, outer ends
    // up as the last edge leading out of the tile.
    int inner = -1, innerEdge = 0, outer = -1, outerEdge = 0;
    for (int i = 0; i < h.polyCount; ++i) {
        const dtPoly p = polyAt(tile, i);
        for (int j = 0; j < p.vertCount; ++j) {
            // Tested first because an outgoing edge's value is not 0 either and would pass as an
            // inner neighbour.
            if (p.neis[j] & DT_EXT_LINK) {
                outer = i;
                outerEdge = j;
            } else if (p.neis[j] && inner < 0) {
                inner = i;
                innerEdge = j;
            }
        }
    }
    // Without both kinds of edge the offsets below would be computed from polygon -1.
    ASSERT_GE(inner, 0);
    ASSERT_GE(outer, 0);
    // Stored neighbours are 1-based, hence the subtraction.
    const int other = polyAt(tile, inner).neis[innerEdge] - 1;

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    const Case cases[] = {
        {"neighbour is the polygon itself", [&](auto& t) { poke<uint16_t>(t, neiAt(inner, innerEdge), uint16_t(inner + 1)); }},
        {"neighbour does not link back", [&](auto& t) {
             const dtPoly k = polyAt(t, other);
             // Clears only the way back: inner still names other, but sharesEdge finds 0 on the
             // matching edge instead of inner + 1.
             for (int j = 0; j < k.vertCount; ++j)
                 if (k.neis[j] == inner + 1) poke<uint16_t>(t, neiAt(other, j), 0);
         }},
        {"winding reversed", [&](auto& t) {
             dtPoly p = polyAt(t, 0);
             // The same corners in the opposite order stay convex but turn the other way, which
             // convexClockwise refuses.
             std::reverse(p.verts, p.verts + p.vertCount);
             std::memcpy(t.data() + polys, &p, sizeof p);
         }},
        {"exit on a diagonal side", [&](auto& t) {
             // Side 1 lies between two axes; onTileBound accepts only 0, 2, 4 and 6.
             poke<uint16_t>(t, neiAt(outer, outerEdge), uint16_t(DT_EXT_LINK | 1));
         }},
        {"exit off the tile's bound", [&](auto& t) {
             const uint16_t side = polyAt(t, outer).neis[outerEdge] & 0xff;
             // Turns the side to the opposite one, 0 to 4 or 6 to 2. The side stays a valid
             // number, but the edge's vertices lie on the other bound, a tile's width or depth
             // away.
             poke<uint16_t>(t, neiAt(outer, outerEdge), uint16_t(DT_EXT_LINK | ((side + 4) & 7)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> t = tile;
        c.edit(t);
        EXPECT_EQ(cnav::checkTile(t.data(), t.size(), tiled().params.maxPolys), DT_FAILURE | DT_INVALID_PARAM);
    }
}
