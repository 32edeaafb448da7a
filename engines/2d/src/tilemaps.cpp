// Tilemap entities: a grid of atlas cells owned by its entity.
#include "engine.h"

#include <core/guarded.h>

#include <algorithm>

using namespace c2d;

extern "C" {

// Makes a tilemap entity from the caller's cell array and later overwrites single cells in it. The
// arguments are checked and the grid is copied before c2dCreateEntity runs, so each rejected call
// returns 0 without using up an entity or a serial. c2dSetTile changes the entity's own copy and
// ignores other kinds of entity and cells off the grid.
int32_t c2dCreateTilemap(int32_t texture, int32_t mapWidth, int32_t mapHeight, float tileWidth, float tileHeight,
                         int32_t atlasColumns, int32_t atlasRows, const int32_t* tiles) {
    if (mapWidth <= 0 || mapHeight <= 0 || !tiles) return 0;
    // Widened before multiplying: 100000 x 100000 does not fit in int32_t.
    const int64_t cells = int64_t(mapWidth) * int64_t(mapHeight);
    if (cells > C2D_MAX_TILES) {
        pkgPrintf("[vuvozi-2d] createTilemap: %d x %d tiles is above %d\n", mapWidth, mapHeight, C2D_MAX_TILES);
        return 0;
    }
    Tilemap2D* raw = core::guarded("[vuvozi-2d]", "createTilemap", static_cast<Tilemap2D*>(nullptr), [&] {
        auto m = std::make_unique<Tilemap2D>();
        m->tiles.assign(tiles, tiles + cells);
        return m.release();
    });
    if (!raw) return 0;
    std::unique_ptr<Tilemap2D> map(raw);
    map->texture = texture;
    map->mapWidth = mapWidth;
    map->mapHeight = mapHeight;
    map->tileWidth = tileWidth;
    map->tileHeight = tileHeight;
    map->atlasColumns = std::max(atlasColumns, 1);
    map->atlasRows = std::max(atlasRows, 1);
    // Like every entity, a tilemap gets a creation serial.
    const int32_t h = c2dCreateEntity();
    Entity2D& e = engine().entities[size_t(h)];
    e.kind = kKindTilemap;
    e.tilemap = std::move(map);
    return h;
}

void c2dSetTile(int32_t entity, int32_t x, int32_t y, int32_t value) {
    Entity2D* e = liveEntity(entity);
    if (!e || e->kind != kKindTilemap || !e->tilemap) return;
    Tilemap2D& m = *e->tilemap;
    if (x < 0 || x >= m.mapWidth || y < 0 || y >= m.mapHeight) return;
    // Rows lie one after another: in a map 2 wide, cell (1, 1) is index 1 * 2 + 1 = 3.
    m.tiles[size_t(y) * size_t(m.mapWidth) + size_t(x)] = value;
}

}  // extern "C"
