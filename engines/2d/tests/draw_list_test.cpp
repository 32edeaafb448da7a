// The draw list read back through c2dReadDrawList: counts, batches, order, insets, flips,
// culling and tilemaps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "fixture.h"

namespace {

constexpr int kRecord = 10;  // floats per index

/// A 100 x 100 view on a fresh scene.
struct View100 {
    Engine2D engine;
    int32_t scene;
    View100() {
        c2dSetViewport(100, 100);
        scene = c2dCreateScene();
    }
};

/// u, v of record i.
std::pair<float, float> uv(const DrawList& d, size_t i) { return {d.floats[i * kRecord + 2], d.floats[i * kRecord + 3]}; }
/// The view position of record i.
std::pair<float, float> at(const DrawList& d, size_t i) { return {d.floats[i * kRecord], d.floats[i * kRecord + 1]}; }

/// The entity order of the quads drawn, read back by each quad's colour r (set to the entity id).
std::vector<int32_t> quadOrder(const DrawList& d) {
    std::vector<int32_t> order;
    for (size_t q = 0; q * 6 * kRecord < d.floats.size(); ++q) order.push_back(int32_t(d.floats[q * 6 * kRecord + 4]));
    return order;
}

int32_t tagged(int32_t scene, int32_t texture, float x, float y) {
    const int32_t e = spriteAt(scene, texture, x, y);
    c2dSetSpriteColor(e, float(e), 0, 0);
    return e;
}

}  // namespace

TEST(DrawList, CountsAndBatchesOfThreeSprites) {
    View100 v;
    const int32_t t = solidTexture(4, 4);
    const int32_t linear = spriteAt(v.scene, t, 0, 0);
    c2dSetMaterial(linear, 0, 2, 0);
    spriteAt(v.scene, t, 10, 0);
    spriteAt(v.scene, t, -10, 0);
    int32_t counts[2];
    EXPECT_EQ(c2dReadDrawList(v.scene, nullptr, 0, nullptr, 0, counts), 6);
    EXPECT_EQ(counts[0], 180);
    EXPECT_EQ(counts[1], 6);
    const DrawList d = readBack(v.scene);
    EXPECT_EQ(d.ints, (std::vector<int32_t>{t, 0, 12, t, 12, 6}));

    // One float short: no floats, the batches still.
    std::vector<float> floats(179, -1.0f);
    std::vector<int32_t> ints(6, -1);
    EXPECT_EQ(c2dReadDrawList(v.scene, floats.data(), 179, ints.data(), 6, counts), 6);
    EXPECT_EQ(floats[0], -1.0f);
    EXPECT_EQ(ints, d.ints);

    const int32_t empty = c2dCreateScene();
    counts[0] = counts[1] = 7;
    EXPECT_EQ(c2dReadDrawList(empty, nullptr, 0, nullptr, 0, counts), 0);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    counts[0] = 7;
    EXPECT_EQ(c2dReadDrawList(99, nullptr, 0, nullptr, 0, counts), 0);
    EXPECT_EQ(counts[0], 0);
}

TEST(DrawList, Ordering) {
    {
        SCOPED_TRACE("y-sort: the lower sprite is drawn later; without it texture handles decide");
        View100 v;
        const int32_t t2 = solidTexture(2, 2), t1 = solidTexture(2, 2);
        const int32_t low = tagged(v.scene, t2, 0, -5), high = tagged(v.scene, t1, 0, 5);
        EXPECT_EQ(quadOrder(readBack(v.scene)), (std::vector<int32_t>{low, high}));
        c2dSetYSort(v.scene, true);
        EXPECT_EQ(quadOrder(readBack(v.scene)), (std::vector<int32_t>{high, low}));
    }
    {
        SCOPED_TRACE("a group whose root has priority 7 draws after an ungrouped priority 6");
        View100 v;
        const int32_t t = solidTexture(2, 2);
        const int32_t root = tagged(v.scene, t, 0, 0);
        c2dSetSortGroup(root, true);
        c2dSetRenderPriority(root, 7);
        const int32_t member = tagged(v.scene, t, 1, 0);
        c2dSetRenderPriority(member, 0);
        c2dSetParent(member, root, false);
        const int32_t loose = tagged(v.scene, t, 2, 0);
        c2dSetRenderPriority(loose, 6);
        c2dSetZ(member, -1);  // own z inside the group: before its root
        EXPECT_EQ(quadOrder(readBack(v.scene)), (std::vector<int32_t>{loose, member, root}));
    }
    {
        SCOPED_TRACE("an invisible parent hides its child until it is visible again");
        View100 v;
        const int32_t t = solidTexture(2, 2);
        const int32_t parent = tagged(v.scene, t, 0, 0), child = tagged(v.scene, t, 1, 1);
        c2dSetParent(child, parent, false);
        c2dSetVisible(parent, false);
        EXPECT_EQ(readBack(v.scene).triangles, 0);
        c2dSetVisible(parent, true);
        EXPECT_EQ(quadOrder(readBack(v.scene)), (std::vector<int32_t>{parent, child}));
    }
}

TEST(DrawList, InsetsFlipsAndCorners) {
    View100 v;
    const int32_t t = solidTexture(64, 32);
    struct Case {
        const char* what;
        std::array<float, 4> frame;
        int32_t filter;
        bool flipX;
        std::array<float, 4> want;  // u at the left, u at the right, v at the top, v at the bottom
    };
    const Case cases[] = {
        {"full frame never inset", {0, 0, 1, 1}, 2, false, {0, 1, 0, 1}},
        {"sub-rectangle, linear", {0, 0, 0.5f, 1}, 2, false, {1 / 128.f, 0.5f - 1 / 128.f, 1 / 64.f, 1 - 1 / 64.f}},
        {"sub-rectangle, nearest", {0, 0, 0.5f, 1}, 1, false, {0, 0.5f, 0, 1}},
        {"flip x, nearest", {0.25f, 0, 0.5f, 1}, 1, true, {0.5f, 0.25f, 0, 1}},
        {"flip x, linear: pulled inwards", {0.25f, 0, 0.5f, 1}, 2, true, {0.5f - 1 / 128.f, 0.25f + 1 / 128.f, 1 / 64.f, 1 - 1 / 64.f}},
    };
    const int32_t e = spriteAt(v.scene, t, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c2dSetSpriteFrame(e, c.frame[0], c.frame[1], c.frame[2], c.frame[3]);
        c2dSetMaterial(e, 0, c.filter, 0);
        c2dSetSpriteFlip(e, c.flipX, false);
        const DrawList d = readBack(v.scene);
        ASSERT_EQ(d.floats.size(), 60u);
        EXPECT_FLOAT_EQ(uv(d, 0).first, c.want[0]);   // corner 0: top-left
        EXPECT_FLOAT_EQ(uv(d, 1).first, c.want[1]);   // corner 1: top-right
        EXPECT_FLOAT_EQ(uv(d, 0).second, c.want[2]);
        EXPECT_FLOAT_EQ(uv(d, 2).second, c.want[3]);  // corner 2: bottom-right
    }
    // Corners land in view units: 64 x 32 centred on the camera in a 100 x 100 view.
    const DrawList d = readBack(v.scene);
    EXPECT_EQ(at(d, 0), std::make_pair(18.0f, 34.0f));
    EXPECT_EQ(at(d, 2), std::make_pair(82.0f, 66.0f));
}

TEST(DrawList, ManySpritesFormOneBatchPerTextureInHandleOrder) {
    // Enough items for the linear-time sort; textures interleaved, two of them also by sampler.
    View100 v;
    const int32_t textures[3] = {solidTexture(2, 2), solidTexture(2, 2), solidTexture(2, 2)};
    std::vector<int32_t> sprites;
    for (int i = 0; i < 300; ++i) {
        sprites.push_back(tagged(v.scene, textures[2 - i % 3], float(i % 10), 0));
        if (i % 3 == 0) c2dSetMaterial(sprites.back(), 0, 2, 0);  // the last texture's sprites, linear
    }
    c2dSetZ(sprites[150], -1);  // one sprite with a lower z leads
    const DrawList d = readBack(v.scene);
    EXPECT_EQ(d.ints, (std::vector<int32_t>{textures[2], 0, 6, textures[0], 6, 600, textures[1], 606, 600,
                                            textures[2], 1206, 594}));
    const std::vector<int32_t> order = quadOrder(d);
    ASSERT_EQ(order.size(), 300u);
    EXPECT_EQ(order[0], sprites[150]);
    for (size_t i = 2; i < order.size(); ++i)
        if (i != 101 && i != 201) {
            EXPECT_GT(order[i], order[i - 1]) << i;  // handle order inside each batch
        }
}

TEST(DrawList, CullSquare) {
    // A 60 x 80 view: half extents 30 and 40, so the square's half side is 50.
    Engine2D engine;
    c2dSetViewport(60, 80);
    const int32_t scene = c2dCreateScene();
    const int32_t t = solidTexture(2, 2);
    const float c45 = std::cos(0.7853982f);
    struct Case {
        const char* what;
        float x, y, cameraDeg;
        bool drawn;
    };
    const Case cases[] = {
        {"touching on the right", 51, 0, 0, true},
        {"just beyond the right", 51.01f, 0, 0, false},
        {"touching at the top", 0, 51, 0, true},
        {"just beyond the bottom", 0, -51.01f, 0, false},
        {"view corner under a 45 degree camera", (30 - 40) * c45, (30 + 40) * c45, 45, true},
        {"view corner, unrotated", 30, 40, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t e = spriteAt(scene, t, c.x, c.y);
        c2dCameraSetRotation(scene, c.cameraDeg);
        EXPECT_EQ(readBack(scene).triangles, c.drawn ? 2 : 0);
        c2dDestroyEntity(e);
    }
}

TEST(Tilemaps, CellCornersAndPlacement) {
    View100 v;
    const int32_t t = solidTexture(64, 64);
    struct Case {
        const char* what;
        int32_t value;
        int corners[4];  // the atlas cell corner each quad corner shows (0 top-left, clockwise)
    };
    const Case cases[] = {
        {"plain", 5, {0, 1, 2, 3}},
        {"mirrored", 5 | (1 << 28), {1, 0, 3, 2}},
        {"a quarter turn", 5 | (1 << 29), {3, 0, 1, 2}},
    };
    const float cellU[4] = {0.25f, 0.5f, 0.5f, 0.25f}, cellV[4] = {0.25f, 0.25f, 0.5f, 0.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t map = c2dCreateTilemap(t, 1, 1, 10, 10, 4, 4, &c.value);
        c2dAddEntityToScene(v.scene, map);
        const DrawList d = readBack(v.scene);
        ASSERT_EQ(d.triangles, 2);
        const size_t record[4] = {0, 1, 2, 5};  // indices b, b+1, b+2, b, b+2, b+3
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(uv(d, record[i]).first, cellU[c.corners[i]]) << i;
            EXPECT_FLOAT_EQ(uv(d, record[i]).second, cellV[c.corners[i]]) << i;
        }
        c2dDestroyEntity(map);
    }
    // 3 x 2 tiles of 16: column 0, row 0 spans x 0..16, y 16..32 (the view maps y 32 to 18).
    const int32_t cells[6] = {0, -1, -1, -1, -1, 1};
    const int32_t map = c2dCreateTilemap(t, 3, 2, 16, 16, 4, 4, cells);
    c2dAddEntityToScene(v.scene, map);
    const DrawList d = readBack(v.scene);
    ASSERT_EQ(d.triangles, 4);
    EXPECT_EQ(at(d, 0), std::make_pair(50.0f, 18.0f));
    EXPECT_EQ(at(d, 6 + 2), std::make_pair(98.0f, 50.0f));  // column 2, row 1 ends at x 48, y 0
}

TEST(Tilemaps, OnlyTilesNearTheView) {
    View100 v;
    const int32_t t = solidTexture(64, 64);
    std::vector<int32_t> cells(1000 * 1000, 0);
    const int32_t map = c2dCreateTilemap(t, 1000, 1000, 16, 16, 4, 4, cells.data());
    c2dAddEntityToScene(v.scene, map);
    c2dCameraSetPosition(v.scene, 8000, 8000);
    const DrawList d = readBack(v.scene);
    // The cull square is 141.4 units wide: 9 to 11 tiles plus a margin each way.
    EXPECT_GT(d.triangles, 2 * 9 * 9);
    EXPECT_LE(d.triangles, 2 * 13 * 13);
    c2dCameraSetPosition(v.scene, -5000, 0);
    EXPECT_EQ(readBack(v.scene).triangles, 0);
    c2dSetScale(map, 0, 0);  // singular: at most the tiles around the origin
    c2dCameraSetPosition(v.scene, 0, 0);
    EXPECT_LE(readBack(v.scene).triangles, 2 * 2);
}

TEST(Tilemaps, CreationAndSetTile) {
    Engine2D engine;
    const int32_t cells[4] = {0, 1, 2, 3};
    EXPECT_EQ(c2dCreateTilemap(1, 0, 5, 1, 1, 1, 1, cells), 0);
    EXPECT_EQ(c2dCreateTilemap(1, 2, 2, 1, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(c2dCreateTilemap(1, 100000, 100000, 1, 1, 1, 1, cells), 0);
    EXPECT_EQ(c2dCreateTilemap(1, 4097, 4096, 1, 1, 1, 1, cells), 0);
    const int32_t before = int32_t(c2d::engine().serialCounter);
    const int32_t map = c2dCreateTilemap(1, 2, 2, 1, 1, 0, -3, cells);
    ASSERT_NE(map, 0);
    const c2d::Entity2D& e = c2d::engine().entities[size_t(map)];
    EXPECT_EQ(e.serial, uint32_t(before + 1));
    EXPECT_EQ(e.tilemap->atlasColumns, 1);
    EXPECT_EQ(e.tilemap->atlasRows, 1);
    c2dSetTile(map, 1, 1, 9);
    c2dSetTile(map, 2, 0, 9);  // x = mapWidth: ignored
    c2dSetTile(map, 0, -1, 9);
    EXPECT_EQ(e.tilemap->tiles, (std::vector<int32_t>{0, 1, 2, 9}));
}
