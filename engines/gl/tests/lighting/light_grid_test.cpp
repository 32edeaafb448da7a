// The light grid: "LGRD" files (refusals, halves, overflowing counts), wall-aware sampling, the
// open-air reference and lit particles, tracked movers, ambient cubes and baked statics.
#include <gl/cbaked.h>
#include <gl/clights.h>
#include <gl/cmesh.h>

#include <particles/cpart.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "baked.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

/// A half float of a positive normal value (test files only).
uint16_t half(float x) {
    if (x == 0.0f) return 0;
    int e = 0;
    const float m = std::frexp(x, &e);  // x = m 2^e, m in [0.5, 1)
    const int exponent = e - 1 + 15;
    const int mantissa = static_cast<int>(std::lround((m * 2.0f - 1.0f) * 1024.0f));
    return static_cast<uint16_t>((exponent << 10) | mantissa);
}

struct Cell {
    uint8_t flags = 1;  // free space, closed on every side
    uint8_t sky = 255, sun = 255;
    float value = 64.0f;  // lux on every face and channel
    uint8_t walls[3] = {128, 128, 128};
};

struct GridFile {
    uint32_t n[3] = {1, 1, 1};
    float origin[3] = {0, 0, 0};
    float cell[3] = {1, 1, 1};
    std::vector<Cell> cells;
    std::vector<uint8_t> bytes(const char* magic = "LGRD", uint32_t version = 4) const {
        std::vector<uint8_t> b(44 + 44 * cells.size(), 0);
        std::memcpy(b.data(), magic, 4);
        std::memcpy(&b[4], &version, 4);
        std::memcpy(&b[8], n, 12);
        std::memcpy(&b[20], origin, 12);
        std::memcpy(&b[32], cell, 12);
        for (size_t i = 0; i < cells.size(); ++i) {
            uint8_t* r = &b[44 + 44 * i];
            r[0] = cells[i].flags;
            r[1] = cells[i].sky;
            r[2] = cells[i].sun;
            const uint16_t h = half(cells[i].value / 64.0f);
            for (int k = 0; k < 18; ++k) std::memcpy(r + 4 + 2 * k, &h, 2);
            std::memcpy(r + 40, cells[i].walls, 3);
        }
        return b;
    }
    bool load() const {
        const std::vector<uint8_t> b = bytes();
        return lightVolumeLoad(b.data(), b.size());
    }
};

/// Up-face red and the sky value at a point; NaN when the sample fails.
std::array<float, 2> at(float x, float y = 0.5f, float z = 0.5f) {
    float out[25];
    if (!lightVolumeSample(out, x, y, z)) return {NAN, NAN};
    return {out[8], out[24]};
}

GridFile twoCells(uint8_t flags0) {
    GridFile g;
    g.n[0] = 2;
    g.cells = {Cell{}, Cell{}};
    g.cells[0].flags = flags0;
    g.cells[0].value = 100.0f;
    g.cells[1].value = 200.0f;
    g.cells[1].sky = 0;
    return g;
}

class LightGrid : public gltest::SceneTest {
protected:
    /// Opens a new scene holding a white sun of 1000 lux; its entity.
    static uint32_t openSceneWithSun() {
        const uint32_t scene = createScene();
        gl::openScene(scene);
        const uint32_t sun = createEntity();
        addEntityToScene(scene, sun);
        createSunLight(sun, 0, -1, 0, 1000.0f, 0xFFFFFF, 1, 100.0f, 0);
        return sun;
    }
    void TearDown() override {
        lightVolumeClear();
        gl::lightGridSetClock(nullptr);
        gltest::SceneTest::TearDown();
    }
};

TEST_F(LightGrid, BadFilesAreRefusedAndDropTheOldGrid) {
    GridFile good = twoCells(1);
    GridFile huge;
    huge.n[0] = huge.n[1] = huge.n[2] = 0xFFFFFFFFu;  // 44 x cells overflows 64 bits as well
    huge.cells = {Cell{}};
    GridFile wide;  // 2^32 cells claimed: the 32-bit product would wrap to 0
    wide.n[0] = 65536;
    wide.n[1] = 65536;
    wide.cells = {Cell{}};
    GridFile none;
    none.n[1] = 0;
    none.cells = {Cell{}};
    const std::vector<uint8_t> goodBytes = good.bytes();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* line;  // null: refused silently
    } cases[] = {
        {"43 bytes", std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + 43), nullptr},
        {"empty", {}, nullptr},
        {"magic", good.bytes("LGRX"), "[lightgrid] not a light grid (magic 5852474c, version 4)\n"},
        {"version", good.bytes("LGRD", 3), "[lightgrid] not a light grid (magic 4452474c, version 3)\n"},
        {"one byte short", std::vector<uint8_t>(goodBytes.begin(), goodBytes.end() - 1), "[lightgrid] truncated: 131 bytes for 2 cell(s)\n"},
        {"zero cells", none.bytes(), "[lightgrid] truncated: 88 bytes for 0 cell(s)\n"},
        {"2^32 cells", wide.bytes(), "[lightgrid] truncated: 88 bytes for 4294967296 cell(s)\n"},
        {"overflowing count", huge.bytes(), "[lightgrid] truncated: 88 bytes for"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(good.load()) << c.name;
        ASSERT_TRUE(gl::lightGridPresent());
        gltest::LogCapture log;
        EXPECT_FALSE(lightVolumeLoad(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size())) << c.name;
        EXPECT_FALSE(gl::lightGridPresent()) << c.name;
        EXPECT_TRUE(std::isnan(at(0.5f)[0])) << c.name;
        if (c.line) {
            ASSERT_EQ(log.lines.size(), 1u) << c.name;
            EXPECT_EQ(log.lines[0].rfind(c.line, 0), 0u) << c.name << ": " << log.lines[0];
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.name;
        }
    }
}

TEST_F(LightGrid, HalvesDecodeAsStored) {
    GridFile g;
    g.cells = {Cell{}};
    std::vector<uint8_t> b = g.bytes();
    // Faces 0..5 red: 1.0, 0.5 with the sign bit, a subnormal, infinity, NaN, the largest normal.
    const uint16_t halves[6] = {0x3C00, 0xB800, 0x0001, 0x7C00, 0x7E00, 0x7BFF};
    const float expect[6] = {64.0f, 32.0f, 0.0f, 4192256.0f, 4192256.0f, 65504.0f * 64.0f};
    for (int f = 0; f < 6; ++f) std::memcpy(&b[44 + 4 + 6 * f], &halves[f], 2);
    b[44 + 1] = 51;  // sky 0.2
    ASSERT_TRUE(lightVolumeLoad(b.data(), b.size()));
    float out[25];
    ASSERT_TRUE(lightVolumeSample(out, 0.5f, 0.5f, 0.5f));
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(out[4 * f], expect[f]) << "face " << f;
        EXPECT_EQ(out[4 * f + 3], 0.0f);
    }
    EXPECT_FLOAT_EQ(out[24], 0.2f);
    EXPECT_FALSE(lightVolumeSample(nullptr, 0.5f, 0.5f, 0.5f));
}

TEST_F(LightGrid, WallsDecideWhichCellsBlend) {
    // Cell centres at x = 0.5 and 1.5: x = 0.9 is f 0.4, x = 1.1 is f 0.6; the wall byte 128 is 0.502.
    struct Case {
        uint8_t flags0;
        float x, red, sky;
    } cases[] = {
        {1, 0.9f, 100, 1},                                        // closed, before the wall
        {1, 1.1f, 200, 0},                                        // closed, past the wall
        {3, 0.9f, 0.6f * 100 + 0.4f * 200, 0.6f},                 // open: blended by weight
        {3, 1.1f, 0.4f * 100 + 0.6f * 200, 0.4f},
        {1, -50.0f, 100, 1},                                      // outside: the border cells
        {1, 50.0f, 200, 0},
        {0, 0.9f, 200, 0},                                        // cell 0 holds no sample
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(twoCells(c.flags0).load());
        const auto s = at(c.x, -7.0f, 9.0f);  // y and z clamp into the single layer
        EXPECT_NEAR(s[0], c.red, 1e-3f) << int(c.flags0) << " at " << c.x;
        EXPECT_NEAR(s[1], c.sky, 1e-3f) << int(c.flags0) << " at " << c.x;
    }
    for (float bad : {NAN, INFINITY, -INFINITY}) EXPECT_TRUE(std::isnan(at(bad)[0]));

    GridFile none = twoCells(0);  // no free cell: every sample fails
    none.cells[1].flags = 0;
    ASSERT_TRUE(none.load());
    EXPECT_TRUE(std::isnan(at(1.0f)[0]));
}

TEST_F(LightGrid, SingleCellAxesAndALargerGridStayInside) {
    GridFile one;
    one.cell[0] = 4.0f;
    one.cells = {Cell{}};
    one.cells[0].value = 10.0f;
    ASSERT_TRUE(one.load());
    for (float x : {-100.0f, 0.0f, 2.0f, 3.9f, 1e30f}) EXPECT_NEAR(at(x)[0], 10.0f, 1e-3f) << x;

    // 3 x 3 x 3, all open: any point blends to the mean of values that rise along x, so a
    // sample lies between its neighbours' values and never outside the grid's range.
    GridFile cube;
    cube.n[0] = cube.n[1] = cube.n[2] = 3;
    cube.origin[0] = -1.5f;
    for (uint32_t i = 0; i < 27; ++i) {
        Cell c;
        c.flags = 0x0F;
        c.value = 16.0f * float(1 + i % 3);
        cube.cells.push_back(c);
    }
    ASSERT_TRUE(cube.load());
    float previous = 0.0f;
    for (float x = -3.0f; x <= 3.0f; x += 0.25f) {
        const float v = at(x, 1.2f, 2.7f)[0];
        EXPECT_GE(v, previous - 1e-3f) << x;
        EXPECT_GE(v, 16.0f - 1e-3f);
        EXPECT_LE(v, 48.0f + 1e-3f);
        previous = v;
    }
}

TEST_F(LightGrid, OpenAirReferenceAndLitParticles) {
    const uint32_t sun = openSceneWithSun();
    const glm::vec3 sunColour = gl::module().engine->lights.at(sun).colour;

    // Cell 0 in the open (visibility 1, 300 lux), cell 1 shaded (visibility 0.2, 60 lux); closed wall.
    GridFile g = twoCells(1);
    g.cells[0].value = 300.0f;
    g.cells[1].value = 60.0f;
    g.cells[1].sun = 51;
    {
        gltest::LogCapture log;
        ASSERT_TRUE(g.load());
        EXPECT_EQ(log.count("[lightgrid] the open, for lit particles: 1 cell(s), ambient 300 300 300 lux, sun visibility 1.00"), 1u);
        EXPECT_EQ(log.count("[lightgrid] 2 x 1 x 1 cells of 1.00 x 1.00 x 1.00 m, 2 in free space; 0 mover(s) tracked"), 1u);
    }
    gl::particleLightFrame();
    float rgb[3];
    const float open[3] = {0.5f, 0.5f, 0.5f}, shade[3] = {1.5f, 0.5f, 0.5f};
    gl::particleLightAt(open, rgb);
    for (float c : rgb) EXPECT_NEAR(c, 1.0f, 1e-5f);
    gl::particleLightAt(shade, rgb);
    for (int c = 0; c < 3; ++c) {
        const float sunC = sunColour[c] * 1000.0f * 0.5f;
        EXPECT_NEAR(rgb[c], (sunC * 0.2f + 60.0f) / (300.0f + sunC), 1e-5f) << c;
        EXPECT_LT(rgb[c], 1.0f);
    }
    const float nowhere[3] = {NAN, 0, 0};  // a failed sample repeats the last factor
    float again[3];
    gl::particleLightAt(nowhere, again);
    EXPECT_EQ(std::vector<float>(again, again + 3), std::vector<float>(rgb, rgb + 3));

    // No cell reaches visibility 0.95: the brightest twentieth (of 40: two) is the reference.
    GridFile dim;
    dim.n[0] = 40;
    for (int i = 0; i < 40; ++i) {
        Cell c;
        c.sun = 128;
        c.value = 8.0f * float(i + 1);
        dim.cells.push_back(c);
    }
    {
        gltest::LogCapture log;
        ASSERT_TRUE(dim.load());
        EXPECT_EQ(log.count("[lightgrid] the open, for lit particles: 2 cell(s), ambient 316 316 316 lux, sun visibility 0.50"), 1u);
    }
    GridFile closed = twoCells(0);
    closed.cells[1].flags = 0;
    gltest::LogCapture log;
    ASSERT_TRUE(closed.load());
    EXPECT_EQ(log.count("the open"), 0u);  // no free cell, no reference: particles unlit
    gl::particleLightAt(shade, rgb);
    EXPECT_EQ(std::vector<float>(rgb, rgb + 3), std::vector<float>(3, 1.0f));
}

TEST_F(LightGrid, ManyPointSamplerAnswersAsOnePointCallsInOrder) {
    openSceneWithSun();
    // 5 x 3 x 4 cells with random flags, walls and light; a third of them in the open.
    std::mt19937 rng(3);
    GridFile g;
    g.n[0] = 5;
    g.n[1] = 3;
    g.n[2] = 4;
    g.origin[1] = -1.0f;
    g.cell[2] = 2.0f;
    for (int i = 0; i < 60; ++i) {
        Cell c;
        c.flags = static_cast<uint8_t>(rng() & 0x0F);
        c.sun = rng() % 3 ? static_cast<uint8_t>(rng()) : 255;
        c.value = float(1 + rng() % 400);
        for (uint8_t& w : c.walls) w = static_cast<uint8_t>(rng());
        g.cells.push_back(c);
    }
    ASSERT_TRUE(g.load());
    gl::particleLightFrame();
    // Points in and around the grid, some not finite; the first lies in a free cell's centre so
    // that both runs start from a successful sample.
    size_t freeCell = 0;
    while (!(g.cells[freeCell].flags & 1)) ++freeCell;
    std::vector<float> points = {0.5f + float(freeCell % 5), -0.5f + float(freeCell / 5 % 3), 1.0f + 2.0f * float(freeCell / 15)};
    std::uniform_real_distribution<float> u(-2.0f, 10.0f);
    for (int i = 0; i < 3000; ++i) {
        float p[3] = {u(rng), u(rng) - 2.0f, u(rng)};
        if (i % 97 == 0) p[i % 3] = i % 2 ? NAN : -INFINITY;
        points.insert(points.end(), p, p + 3);
    }
    const auto count = static_cast<uint32_t>(points.size() / 3);
    std::vector<float> one(points.size()), many(points.size());
    for (uint32_t i = 0; i < count; ++i) gl::particleLightAt(&points[3 * i], &one[3 * i]);
    for (uint32_t i = 0; i < count; i += 100) gl::particleLightAtMany(&points[3 * i], std::min(100u, count - i), &many[3 * i]);
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0);
    size_t shaded = 0;
    for (float f : one) shaded += f < 0.999f;
    EXPECT_GT(shaded, one.size() / 10);  // the walls and the light vary
    lightVolumeClear();  // no grid: unlit
    gl::particleLightAtMany(points.data(), count, many.data());
    EXPECT_EQ(many, std::vector<float>(many.size(), 1.0f));
}

// A lit points system's vertex bytes over a few updates with the grid's sampler installed.
std::vector<uint8_t> litRun(CpartLightSampler sampler) {
    cpartReset(CPART_REGISTRY_2D);
    cpartSetLightSampler(CPART_REGISTRY_2D, sampler);
    EXPECT_EQ(cpartCreate(CPART_REGISTRY_2D, 5, 200), 1);
    const float config[] = {CPART_TAG_RENDER_MODE, 1, CPART_MODE_POINTS, CPART_TAG_RATE, 1, 60, CPART_TAG_LIT, 1, 1,
                            CPART_TAG_SEED, 1, 7, CPART_TAG_VELOCITY, 6, 0, 0, 0, 1, 0.5f, 1};
    cpartSetConfig(CPART_REGISTRY_2D, 5, config, sizeof config / sizeof config[0]);
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5f, 0.5f, 0.5f, 1};
    const float camera[3] = {0, 0, 10};
    std::vector<uint8_t> bytes;
    for (int u = 0; u < 20; ++u) {
        cpartUpdate(CPART_REGISTRY_2D, 5, world, camera, 1.0f / 60.0f);
        const auto* data = static_cast<const uint8_t*>(cpartVertexData(CPART_REGISTRY_2D, 5));
        if (data) bytes.insert(bytes.end(), data, data + size_t(cpartVertexCount(CPART_REGISTRY_2D, 5)) * cpartVertexStride(CPART_REGISTRY_2D, 5));
    }
    cpartSetLightSampler(CPART_REGISTRY_2D, nullptr);
    cpartReset(CPART_REGISTRY_2D);
    return bytes;
}

TEST_F(LightGrid, ParticleLightSwitchGivesTheUnlitBytes) {
    openSceneWithSun();
    GridFile g = twoCells(1);
    g.cells[1].value = 20.0f;
    g.cells[1].sun = 0;
    ASSERT_TRUE(g.load());
    gl::particleLightFrame();
    const std::vector<uint8_t> unlit = litRun(nullptr);
    ASSERT_FALSE(unlit.empty());
    EXPECT_NE(litRun(gl::particleLightAt), unlit);  // the shaded cell darkens them
    setenv("VUVOZI_PARTICLE_LIGHT", "0", 1);
    gl::lightGridRereadEnv();
    EXPECT_EQ(litRun(gl::particleLightAt), unlit);
    unsetenv("VUVOZI_PARTICLE_LIGHT");
    gl::lightGridRereadEnv();
}

double gClock = 0.0;
double testClock() { return gClock; }

std::array<float, 32> reserved(uint32_t e) {
    std::array<float, 32> b{};
    getRenderableReserved(e, b.data());
    return b;
}

uint32_t triangle(float x) {
    const uint32_t e = createEntity();
    const float positions[] = {-0.1f, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uv[] = {0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    createMesh(e, 0xFFFFFFFFu, positions, normals, indices, uv, 3, 3, 0);
    setPosition(e, x, 0.45f, 0.5f);
    return e;
}

TEST_F(LightGrid, TrackedMoversTakeSmoothedCubes) {
    gl::lightGridSetClock(testClock);
    gClock = 10.0;
    ASSERT_TRUE(twoCells(1).load());
    const uint32_t mover = triangle(0.5f);
    lightVolumeTrack(mover, true, false);
    lightVolumeTrack(mover, true, false);  // already tracked: unchanged
    EXPECT_EQ(gl::lightGridTrackedCount(), 1u);
    lightVolumeUpdate();  // first sample taken as is
    EXPECT_NEAR(reserved(mover)[8], 100.0f, 1e-3f);
    EXPECT_NEAR(reserved(mover)[24], 1.0f, 1e-6f);  // sky value as the first extra value

    setPosition(mover, 1.5f, 0.45f, 0.5f);  // into the 200 lux cell
    gClock += 0.06;  // one time constant
    lightVolumeUpdate();
    EXPECT_NEAR(reserved(mover)[8], 200.0f - 100.0f * std::exp(-1.0f), 1e-2f);
    const float before = reserved(mover)[8];
    gClock += 1.0;  // a pause: the step is capped at 0.25 s
    lightVolumeUpdate();
    EXPECT_NEAR(reserved(mover)[8], 200.0f - (200.0f - before) * std::exp(-0.25f / 0.06f), 1e-2f);

    lightVolumeTrack(mover, false, false);  // the cube goes with the tracking
    EXPECT_EQ(reserved(mover), (std::array<float, 32>{}));

    // A mover whose entity is destroyed leaves the tracked set at the next update.
    const uint32_t doomed = triangle(0.5f);
    lightVolumeTrack(doomed, true, false);
    destroyEntity(doomed);
    lightVolumeUpdate();
    EXPECT_FALSE(gl::lightGridTracked(doomed));

    // Only-unbaked tracking skips an entity without unbaked primitives (no material counts as none).
    lightVolumeTrack(mover, true, true);
    EXPECT_FALSE(gl::lightGridTracked(mover));

    // A clear keeps the particle systems' movers, freshly tracked.
    gl::particleLightTrack(mover, true);
    lightVolumeClear();
    EXPECT_TRUE(gl::lightGridTracked(mover));
    EXPECT_EQ(gl::lightGridTrackedCount(), 1u);
    gl::particleLightTrack(mover, false);
    EXPECT_EQ(gl::lightGridTrackedCount(), 0u);
}

TEST_F(LightGrid, StaticsStopCastingWhileAGridIsLoaded) {
    const uint32_t baked = triangle(0.5f);
    gl::lightmapNoteBakedStatic(baked);
    gltest::LogCapture log;
    ASSERT_TRUE(twoCells(1).load());
    ASSERT_TRUE(twoCells(1).load());  // the second load changes nothing: one line
    EXPECT_EQ(log.count("[lightmap] 1 baked renderable(s) stopped casting real-time shadows (the light grid carries their shadow on movers)"), 1u);
    EXPECT_FALSE(gl::module().engine->renderables.at(baked).castShadows);
    EXPECT_TRUE(gl::lightmapStaticsOutOfMap());
    lightVolumeClear();
    EXPECT_EQ(log.count("[lightmap] 1 baked renderable(s) cast real-time shadows\n"), 1u);
    EXPECT_TRUE(gl::module().engine->renderables.at(baked).castShadows);
    EXPECT_FALSE(gl::lightmapStaticsOutOfMap());
    gl::lightmapStaticsReset();
}

TEST_F(LightGrid, AmbientCubesAndLightChannels) {
    const uint32_t a = triangle(0), b = triangle(1), plain = createEntity();
    std::vector<float> cube(26);
    for (int i = 0; i < 26; ++i) cube[i] = float(i + 1);
    EXPECT_EQ(ambientCubeSet(a, cube.data(), 24), 0u);  // too short: nothing written
    EXPECT_EQ(reserved(a), (std::array<float, 32>{}));
    EXPECT_EQ(ambientCubeSet(a, cube.data(), 25), 1u);
    auto r = reserved(a);
    EXPECT_EQ(r[0], 1.0f);
    EXPECT_EQ(r[3], 0.0f);  // the fourth value of a face is passed as 0
    EXPECT_EQ(r[24], 25.0f);
    EXPECT_EQ(r[27], 1.0f);  // no second extra value: 1
    EXPECT_EQ(ambientCubeSet(a, cube.data(), 26), 1u);
    EXPECT_EQ(reserved(a)[27], 26.0f);
    EXPECT_EQ(ambientCubeSet(plain, cube.data(), 26), 0u);  // no renderable

    // A renderable whose slots hold a shared lightmap's rectangles keeps them; null clears it too.
    const float rect[4] = {0.5f, 0.5f, 0, 0};
    gl::lightmapSetSlotRect(b, 0, rect);
    EXPECT_EQ(ambientCubeSet(b, cube.data(), 26), 0u);
    EXPECT_EQ(ambientCubeSet(b, nullptr, 0), 1u);
    EXPECT_EQ(ambientCubeSet(a, nullptr, 7), 1u);
    EXPECT_EQ(reserved(a), (std::array<float, 32>{}));
    gl::lightmapSetSlotRect(b, 0, nullptr);

    const uint32_t light = createEntity();
    createPointLight(light, 100, 0xFFFFFF, 5, false);
    EXPECT_TRUE(getLightChannel(light, 0));
    setLightChannel(light, 1, true);
    setLightChannel(light, 0, false);
    setLightChannel(light, 8, true);  // no such channel
    EXPECT_FALSE(getLightChannel(light, 0));
    EXPECT_TRUE(getLightChannel(light, 1));
    EXPECT_EQ(gl::module().engine->lights.at(light).channels, 2);
    setLightChannel(a, 1, true);  // no light: nothing
    EXPECT_FALSE(getLightChannel(a, 1));
}

}  // namespace
