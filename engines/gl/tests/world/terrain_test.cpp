// Height-field terrain: chunk layout, holes, partial rebuilds, frames, refusals that keep the old
// terrain.
#include <gl/cmaterial.h>
#include <gl/cmesh.h>
#include <gl/cterrain.h>

#include <glm/gtc/quaternion.hpp>

#include <cstring>
#include <fstream>
#include <iterator>

#include "log_capture.h"
#include "scene_fixture.h"
#include "terrain.h"

namespace {

namespace tr = gl::terrain;

class TerrainTest : public gltest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        std::ifstream f(std::string(GL_MATERIALS_DIR) + "/params_opengl.filamat", std::ios::binary);
        const std::vector<uint8_t> package((std::istreambuf_iterator<char>(f)), {});
        material = uint32_t(createMaterialInstanceFromBytes(package.data(), package.size()));
        // Stops the test here if no material could be made, since a terrain is refused without one
        // and later failures would mislead.
        ASSERT_NE(material, 0xFFFFFFFFu);
    }
    // The real length of h is passed as the height count, separately from nx and nz, so a test can
    // ask for a grid larger than its array. Without holes the pointer is null and the count 0.
    uint32_t make(uint32_t entity, const std::vector<float>& h, uint32_t nx, uint32_t nz, float cell, uint32_t chunk,
                  const std::vector<uint8_t>* holes = nullptr) {
        return terrainCreate(entity, material, h.data(), uint32_t(h.size()), nx, nz, cell, chunk,
                             holes ? holes->data() : nullptr, holes ? uint32_t(holes->size()) : 0);
    }
    uint32_t material = 0;
};

size_t triangles(const tr::Terrain& t) {
    size_t n = 0;
    // A chunk without an index buffer, as when all its samples are holes, adds nothing.
    for (const tr::Chunk& c : t.chunks) n += c.indexBuffer ? c.indexBuffer->indices.size() / 3 : 0;
    return n;
}

// The frame is four floats starting 12 bytes into the vertex, stored x, y, z, w. The glm
// constructor takes w first, hence the reordering.
glm::quat frameAt(const tr::Chunk& c, size_t vertex) {
    glm::vec4 q;
    memcpy(&q, c.vertexBuffer->bytes.data() + vertex * tr::kVertexBytes + 12, 16);
    return glm::quat(q.w, q.x, q.y, q.z);
}

TEST_F(TerrainTest, ChunkLayoutCoversEveryCell) {
    // A side of n samples has n - 1 cells, split into chunks with the remainder in the last one.
    // 257 samples at 64 give 256 / 64 = 4 chunks a side, 16 in all, each with 65 vertices a side
    // because neighbours repeat their shared edge. 5 by 4 samples at 1 give 4 times 3 = 12 chunks.
    struct Case {
        uint32_t nx, nz, chunk, chunks, firstVertices, lastVertices;
    } cases[] = {
        {257, 257, 64, 16, 65 * 65, 65 * 65},
        {257, 257, 1000, 4, 256 * 256, 2 * 2},  // used as 255: chunks 255 and 1 cells wide
        {5, 4, 1, 12, 4, 4},
        {129, 65, 32, 8, 33 * 33, 33 * 33},
    };
    for (const Case& k : cases) {
        const uint32_t e = createEntity();
        const std::vector<float> h(size_t(k.nx) * k.nz, 1.0f);
        EXPECT_EQ(make(e, h, k.nx, k.nz, 2.0f, k.chunk), k.chunks) << k.nx << " " << k.chunk;
        const tr::Terrain* t = tr::terrainOf(e);
        ASSERT_NE(t, nullptr);
        // Two triangles per cell over the whole grid: shared edges repeat vertices but never
        // cells, so a gap or an overlap between chunks would change the sum.
        EXPECT_EQ(triangles(*t), 2u * (k.nx - 1) * (k.nz - 1));
        EXPECT_EQ(t->chunks.front().vertexBuffer->vertexCount, k.firstVertices) << k.nx << " " << k.chunk;
        EXPECT_EQ(t->chunks.back().vertexBuffer->vertexCount, k.lastVertices) << k.nx << " " << k.chunk;
        for (const tr::Chunk& c : t->chunks) EXPECT_EQ(getParent(c.entity), e);
        float sx = 0, sz = 0;
        EXPECT_TRUE(terrainGroundExtent(e, &sx, &sz));
        // The extent counts cells and not samples: 257 samples at 2 m are 512 m. Such whole
        // numbers are exact in a float, so plain equality works.
        EXPECT_EQ(sx, 2.0f * (k.nx - 1));
        EXPECT_EQ(sz, 2.0f * (k.nz - 1));
        destroyEntity(e);
        EXPECT_FALSE(hasTerrain(e));
    }
}

TEST_F(TerrainTest, RefusalsKeepTheOldTerrain) {
    const uint32_t e = createEntity();
    const std::vector<float> h(9 * 9, 0.0f);
    ASSERT_EQ(make(e, h, 9, 9, 1.0f, 4), 4u);
    // The entity ids stand for the old terrain, and comparing them later shows that no refused
    // call replaced its chunks.
    const std::vector<uint32_t> chunks = tr::chunkEntities(e);
    const std::vector<uint8_t> shortHoles(80, 0);
    struct Case {
        const char* name;
        uint32_t result;
        size_t lines;
    };
    // The capture has to exist before the table below, because the create calls run while the
    // table is being initialised.
    gltest::LogCapture log;
    const Case cases[] = {
        {"one column", make(e, h, 1, 81, 1.0f, 4), 0},
        {"cell size 0", make(e, h, 9, 9, 0.0f, 4), 0},
        {"no material", terrainCreate(e, 4242, h.data(), 81, 9, 9, 1.0f, 4, nullptr, 0), 0},
        {"short heights", make(e, h, 10, 9, 1.0f, 4), 1},
        {"short holes", make(e, h, 9, 9, 1.0f, 4, &shortHoles), 2},
        {"product past 32 bits", terrainCreate(e, material, h.data(), 81, 65536, 65536, 1.0f, 4, nullptr, 0), 3},
        {"no heights", terrainCreate(e, material, nullptr, 81, 9, 9, 1.0f, 4, nullptr, 0), 3},
        // What NaN or a missing script argument becomes: once a 513 x 513 grid of 1-cell chunks.
        {"chunk size 0", make(e, std::vector<float>(513 * 513), 513, 513, 1.0f, 0), 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, 0u) << c.name;
        EXPECT_EQ(tr::chunkEntities(e), chunks) << c.name;
    }
    // Four of the eight refusals log a line: short heights, short holes, the huge product and
    // chunk size 0. The one-column grid, the zero cell size, the unknown material and the null
    // heights are refused silently.
    EXPECT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.count("terrainCreate: chunk size must be 1 to 255 cells"), 1u);
    EXPECT_EQ(log.count("heights hold 81 values, 90 needed"), 1u);
    EXPECT_EQ(log.count("holes hold 80 values, 81 needed"), 1u);
    // 65536 times 65536 is 2 to the power 32, which wraps to 0 in 32 bits. The needed count must
    // be computed in 64 bits, or 81 heights would pass as enough.
    EXPECT_EQ(log.count("heights hold 81 values, 4294967296 needed"), 1u);
    // Short arrays on an update change nothing.
    terrainUpdate(e, h.data(), 80, nullptr, 0, 0, 0, 9, 9);
    // The create call counts as the first build, so 1 means the update with 80 of 81 heights
    // rebuilt nothing.
    EXPECT_EQ(tr::terrainOf(e)->chunks[0].builds, 1u);
}

TEST_F(TerrainTest, FlatGroundAndSlopeFrames) {
    const uint32_t scene = createScene(), e = createEntity();
    addEntityToScene(scene, e);
    std::vector<float> h(5 * 5, 3.0f);
    ASSERT_EQ(make(e, h, 5, 5, 1.0f, 4), 1u);
    const tr::Chunk& c = tr::terrainOf(e)->chunks[0];
    EXPECT_TRUE(gl::findScene(scene)->entities.count(c.entity));
    for (size_t v = 0; v < 25; ++v) {
        const glm::quat q = frameAt(c, v);
        // A quaternion and its negation rotate alike, so the two checks below cannot see the sign
        // of w and it needs a check of its own.
        EXPECT_LT(q.w, 0.0f);
        // The frame turns z into the surface normal and x into the tangent, so on flat ground z
        // becomes up and x stays.
        EXPECT_NEAR(glm::distance(q * glm::vec3(0, 0, 1), glm::vec3(0, 1, 0)), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::distance(q * glm::vec3(1, 0, 0), glm::vec3(1, 0, 0)), 0.0f, 1e-5f);
    }
    const gfx::Renderable& r = gl::module().engine->renderables.at(c.entity);
    // Flat ground has no height of its own, so the bounding box is given a thickness of 0.01
    // around the surface at 3.
    EXPECT_NEAR(r.halfExtent.y * 2.0f, 0.01f, 1e-6f);
    EXPECT_NEAR(r.centre.y, 3.0f, 1e-6f);

    // A slope rising 1 m per metre along x: every normal is (-1, 1, 0) normalised, edges included.
    for (uint32_t z = 0; z < 5; ++z)
        for (uint32_t x = 0; x < 5; ++x) h[z * 5 + x] = float(x);
    terrainUpdate(e, h.data(), 25, nullptr, 0, 0, 0, 5, 5);
    // About (-0.707, 0.707, 0). Border samples have a neighbour on one side only, so their height
    // difference must be divided by one cell. Dividing by two would halve the slope there and tilt
    // the normal to (-0.5, 1, 0) before normalising.
    const glm::vec3 want = glm::normalize(glm::vec3(-1.0f, 1.0f, 0.0f));
    for (size_t v = 0; v < 25; ++v) {
        EXPECT_NEAR(glm::distance(frameAt(tr::terrainOf(e)->chunks[0], v) * glm::vec3(0, 0, 1), want), 0.0f, 1e-5f) << v;
    }
}

TEST_F(TerrainTest, HolesAndPartialUpdates) {
    const uint32_t e = createEntity();
    std::vector<float> h(257 * 257, 0.0f);
    std::vector<uint8_t> holes(257 * 257, 0);
    holes[100 * 257 + 100] = 1;
    ASSERT_EQ(make(e, h, 257, 257, 1.0f, 64, &holes), 16u);
    // This pointer is read after every update below, so terrainUpdate has to change the terrain in
    // place and not replace the object.
    const tr::Terrain* t = tr::terrainOf(e);
    // A triangle is dropped when one of its corners is a hole. An inner sample is a corner of six
    // triangles, so 131072 becomes 131066.
    EXPECT_EQ(triangles(*t), 2u * 256 * 256 - 6);

    // Width 0 stores the heights and rebuilds nothing; the holes go with the null array.
    h[64 * 257 + 64] = 5.0f;
    terrainUpdate(e, h.data(), uint32_t(h.size()), nullptr, 0, 64, 64, 0, 1);
    for (const tr::Chunk& c : t->chunks) EXPECT_EQ(c.builds, 1u);
    EXPECT_EQ(t->heights[64 * 257 + 64], 5.0f);
    EXPECT_TRUE(t->holes.empty());

    // One sample at (64, 64) with its margin touches chunks (0..1, 0..1) only.
    terrainUpdate(e, h.data(), uint32_t(h.size()), nullptr, 0, 64, 64, 1, 1);
    // Sample 64 is the edge shared by chunks 0 and 1 on each axis, so both store its height and
    // must be rebuilt together to avoid a crack. Chunks from 2 on start at sample 128, far outside
    // the margin.
    for (const tr::Chunk& c : t->chunks) EXPECT_EQ(c.builds, c.cx <= 1 && c.cz <= 1 ? 2u : 1u) << c.cx << "," << c.cz;
    EXPECT_EQ(triangles(*t), 2u * 256 * 256);  // chunk (1, 1), rebuilt, lost its hole
    const gfx::Renderable& r = gl::module().engine->renderables.at(t->chunks[0].entity);
    // The raised sample is the far corner of chunk (0, 0), so the top of its box must rise from 0
    // to 5 with the rebuild.
    EXPECT_NEAR(r.centre.y + r.halfExtent.y, 5.0f, 1e-5f);

    // Every sample a hole: chunks keep no renderable; the material test follows the terrain.
    std::vector<uint8_t> all(257 * 257, 1);
    terrainUpdate(e, h.data(), uint32_t(h.size()), all.data(), uint32_t(all.size()), 0, 0, 257, 257);
    EXPECT_EQ(triangles(*t), 0u);
    // With four chunks a side, index 5 is chunk (1, 1), which had a mesh until this update.
    EXPECT_FALSE(hasMesh(t->chunks[5].entity));
    EXPECT_TRUE(gl::terrainsUseMaterial(material));
    destroyEntity(e);
    EXPECT_FALSE(gl::terrainsUseMaterial(material));
}

}  // namespace
