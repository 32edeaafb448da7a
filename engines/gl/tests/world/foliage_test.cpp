// Foliage: settings reaching plant instances, plant shapes from their boxes, the distance fade
// (and the scatter cull it gives), benders, the ground tint and the wind noise.
#include <gl/cbaked.h>
#include <gl/cfoliage.h>
#include <gl/cmaterial.h>
#include <gl/cscatter.h>
#include <gl/cterrain.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "foliage.h"
#include "gltf_builder.h"
#include "log_capture.h"
#include "materials.h"
#include "scatter.h"
#include "scene_fixture.h"

namespace {

namespace fo = gl::foliage;

std::vector<uint8_t> package(const char* name) {
    std::ifstream f(std::string(GL_MATERIALS_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

class FoliageTest : public gltest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        plantPkg = package("foliage.filamat");
        ASSERT_FALSE(plantPkg.empty());
    }
    uint32_t plantInstance() {
        const uint32_t mi = uint32_t(createMaterialInstanceFromBytes(plantPkg.data(), plantPkg.size()));
        gl::foliageSetUpInstance(mi);
        return mi;
    }
    std::array<float, 4> value(uint32_t mi, const char* name) {
        const gfx::MaterialInstanceRecord* r = gl::materialInstanceRecord(mi);
        const gfx::MaterialParameter* p = r->info->find(name);
        std::array<float, 4> v{};
        std::copy_n(r->values[size_t(p - r->info->parameters.data())].f.begin(), 4, v.begin());
        return v;
    }
    /// A model of one triangle node `height` metres tall carrying mi.
    uint32_t plant(float height, uint32_t mi, const char* name = "Plant") {
        gltest::GltfBuilder b;
        const uint32_t pos = b.floats({-0.5f, 0, 0, 0.5f, 0, 0, 0, height, 0}, "VEC3", 3);
        const uint32_t root = gl::glbInstanceFromDocument(
            b.load(R"("scenes":[{"nodes":[0]}],"nodes":[{"name":")" + std::string(name) +
                   R"(","mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) +
                   "}}]}]"));
        setMaterial(findNode(root, name), mi, 0);
        gl::foliageBindAsset(root);
        return root;
    }
    std::vector<uint8_t> plantPkg;
};

void expectNear(const std::array<float, 4>& got, const std::array<float, 4>& want, const char* what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-3f) << what << "[" << i << "]";
}

TEST_F(FoliageTest, SettingsReachEveryPlantInstanceAndLaterOnes) {
    const uint32_t early = plantInstance();
    // The start wind is what the setter makes of direction (0.958, 0.287), speed 8.3, gust 0.4.
    const std::array<float, 4> startWind = fo::settings().wind;
    foliageSetWind(0.958f, 0.287f, 8.3f, 0.4f, 0.35f, 5.6f);
    expectNear(fo::settings().wind, startWind, "start wind");
    EXPECT_NEAR(fo::settings().sway[0], 20.16f, 1e-3f);

    struct Case {
        const char* name;
        void (*set)();
        std::array<float, 4> want;
    } cases[] = {
        {"wind", [] { foliageSetWind(0, 0, 10, 0, 2, 1); }, {10, 0, 0, 1}},
        {"wind", [] { foliageSetWind(0, -3, -5, 1, -1, 0); }, {0, 0, 0, 0}},
        {"sway", [] { foliageSetWind(1, 0, 1, 0, 0, 1); }, {3.6f, 0.6f, 0.35f, 0.5f}},
        {"sway", [] { foliageSetOptions(-1, 2, 3); }, {3.6f, -1, 2, 3}},
        {"leaf", [] { foliageSetLeaf(-1, 2, 0.5f, 0.25f); }, {0, 0.5f, 1, 0.25f}},
        {"look", [] { foliageSetLook(-2, 3); }, {1, 0, 0, 0}},
        {"look", [] { foliageSetLook(4, 0.5f); }, {0.5f, 0, 0, 4}},
    };
    for (const Case& c : cases) {
        c.set();
        expectNear(value(early, c.name), c.want, c.name);
    }
    // An instance made afterwards copies the record; the start shape values are set.
    const uint32_t late = plantInstance();
    for (const char* n : {"wind", "sway", "leaf", "look"}) expectNear(value(late, n), value(early, n), n);
    expectNear(value(late, "plant"), {1.5f, 0.5f, 1, 0}, "plant");
    expectNear(value(late, "profile"), {0.1f, 0.93f, 1.0f, 0.02f}, "profile");
    EXPECT_NE(gl::materialInstanceRecord(late)->samplers.at("windNoise").texture, gfx::kNone);
    // Teardown restores the start values.
    gl::foliageReset();
    expectNear(fo::settings().wind, startWind, "reset");
    EXPECT_EQ(gl::foliageInstanceCount(), 0u);
}

TEST_F(FoliageTest, AWorldResetMakesItsOwnWindNoise) {
    const uint32_t noise = gl::materialInstanceRecord(plantInstance())->samplers.at("windNoise").texture;
    ASSERT_NE(noise, gfx::kNone);
    gl::createEngineRecords();  // the old engine is torn down first
    // The new world's textures count from the start again: one of the app's takes the old id.
    int32_t mine = -1;
    for (int i = 0; i < 64 && mine != int32_t(noise); ++i) mine = gl::appendTexture(4, 4, 1, gfx::TextureFormat::RGBA8);
    ASSERT_EQ(mine, int32_t(noise));
    const uint32_t bound = gl::materialInstanceRecord(plantInstance())->samplers.at("windNoise").texture;
    EXPECT_NE(bound, noise);
    const gfx::TextureRecord* r = gl::module().engine->textures.get(bound);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 256u);
}

TEST_F(FoliageTest, PlantShapeFromHeightAndProfileFromExtrasKept) {
    struct Case {
        float height;
        float k;
        std::array<float, 4> profile;
        float shiver;
    } cases[] = {{1.2f, 1.0f, {2.0f, 0.76f, 0.0f, 0.02f}, 1.0f},
                 {6.0f, 0.0f, {0.1f, 0.93f, 1.0f, 0.02f}, 0.93f},
                 {3.5f, 0.5f, {1.05f, 0.845f, 0.5f, 0.02f}, 0.965f}};
    for (const Case& c : cases) {
        const uint32_t mi = plantInstance();
        plant(c.height, mi);
        const std::array<float, 4> p = value(mi, "plant");
        EXPECT_NEAR(p[0], c.height, 1e-4f);
        EXPECT_NEAR(p[1], 0.5f, 1e-4f);  // half the larger of the x (1 m) and z extents
        EXPECT_NEAR(p[2], c.k, 1e-4f) << c.height;
        expectNear(value(mi, "profile"), c.profile, "profile");
        EXPECT_NEAR(value(mi, "shiverDir")[0], c.shiver, 1e-4f);
    }
    // A profile from the material's extras stays; the fifth value is clamped.
    const uint32_t mi = plantInstance();
    const float extras[] = {0.3f, 0.4f, 0.5f, 0.6f, 7.0f};
    gl::foliageProfileFromExtras(mi, extras, 5);
    plant(6.0f, mi);
    expectNear(value(mi, "profile"), {0.3f, 0.4f, 0.5f, 0.6f}, "extras");
    EXPECT_NEAR(value(mi, "shiverDir")[0], 1.0f, 1e-6f);
}

TEST_F(FoliageTest, FadeReachesInstancesAndGivesTheScatterItsCull) {
    const uint32_t mi = plantInstance();
    const uint32_t root = plant(2.0f, mi, "Bush_LOD0");
    struct Case {
        float start, end;
        std::array<float, 4> want;
    } cases[] = {{50, 30, {30, 30, 0, 0}}, {50, 0, {50, 0, 0, 0}}, {10, 50, {10, 50, 0, 0}}};
    for (const Case& c : cases) {
        foliageSetFade(root, c.start, c.end);
        expectNear(value(mi, "fade"), c.want, "fade");
    }
    EXPECT_FLOAT_EQ(foliageFadeEnd(root), 50.0f);
    foliageSetFade(createEntity(), 1, 2);  // no model root: ignored
    EXPECT_FLOAT_EQ(foliageFadeEnd(root), 50.0f);

    // The scatter takes the fade end as its cull: a radius-r chunk goes beyond 50 + 2 + r.
    const uint32_t scene = createScene(), cam = createEntity(), owner = createEntity();
    attachCameraToScene(scene, cam);
    addEntityToScene(scene, owner);
    std::vector<float> p;
    for (int i = 0; i < 8; ++i) p.insert(p.end(), {float(i % 3) * 7.0f, 0, float(i / 3) * 7.0f, 0, 1});
    gltest::LogCapture log;
    ASSERT_EQ(createGlbScatter(owner, root, p.data(), 8, 64.0f, true), 1u);
    EXPECT_EQ(log.count("no distance cull"), 0u);
    const gl::scatter::Scatter* s = gl::scatter::scatterOf(owner);
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->cullDistance, 50.0f);
    const gl::scatter::Chunk& c = s->chunks[0];
    for (const auto& [d, in] : {std::pair{61.9f, true}, {62.1f, false}, {61.9f, true}}) {
        setPosition(cam, c.center.x + d + c.radius - 10.0f, c.center.y, c.center.z);
        gl::scatter::update(gl::findScene(scene));
        EXPECT_EQ(gl::findScene(scene)->entities.count(c.entity), in ? 1u : 0u) << d;
    }
}

TEST_F(FoliageTest, BendersNearestEightClampedSpeedAndOneZeroSend) {
    plantInstance();
    const uint32_t scene = createScene(), cam = createEntity();
    attachCameraToScene(scene, cam);
    gfx::SceneStruct* s = gl::findScene(scene);
    double t = 0.0;
    fo::setClock(t);
    std::vector<uint32_t> benders;
    for (int i = 0; i < 9; ++i) {
        benders.push_back(createEntity());
        setPosition(benders.back(), float(9 - i) * 10.0f, 0, 0);  // the first is the farthest
        foliageSetBender(benders.back(), 1.0f + float(i));
    }
    gl::foliageUpdate(s);
    const auto& set = fo::settings();
    for (int k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(set.benders[4 * k], float(k + 1) * 10.0f) << k;  // nearest first
        EXPECT_FLOAT_EQ(set.benders[4 * k + 3], float(9 - k)) << k;
    }
    foliageSetBender(benders[0], 0.0f);  // eight left: all sent
    gl::foliageUpdate(s);
    // Map order: ascending entity ids, which follow creation only in a fresh process (a torn-down
    // engine's freed slots come back with later generations).
    std::vector<std::pair<uint32_t, float>> byId;
    for (int i = 1; i < 9; ++i) byId.push_back({benders[size_t(i)], 1.0f + float(i)});
    std::sort(byId.begin(), byId.end());
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(set.benders[4 * k + 3], byId[size_t(k)].second) << k;

    // A bender teleported 100 m in one step moves at 20 m/s at most.
    for (size_t i = 1; i < 8; ++i) foliageSetBender(benders[i], 0.0f);
    fo::setClock(t += 1.0 / 240.0);
    gl::foliageUpdate(s);
    setPosition(benders[8], 110.0f, 0, 0);
    fo::setClock(t += 1.0 / 240.0);
    gl::foliageUpdate(s);
    const float smooth = 1.0f - std::exp(-1.0f / 48.0f);
    EXPECT_NEAR(set.motion[0], 1.0f, 1e-5f);
    EXPECT_NEAR(set.motion[2], 20.0f * smooth / 2.0f, 1e-4f);

    // Removing the last bender sends zero arrays once.
    foliageSetBender(benders[8], -1.0f);
    const uint32_t sends = fo::benderSends(), motions = fo::motionSends();
    for (int i = 0; i < 3; ++i) {
        fo::setClock(t += 1.0 / 60.0);
        gl::foliageUpdate(s);
    }
    EXPECT_EQ(fo::benderSends(), sends + 1);
    EXPECT_EQ(fo::motionSends(), motions + 1);
    EXPECT_EQ(set.benders, (std::array<float, 32>{}));
    EXPECT_EQ(set.motion, (std::array<float, 32>{}));
    fo::setClock(-1.0);
}

TEST_F(FoliageTest, GroundTintLinesAndInverse) {
    const uint32_t card = plantInstance();
    const uint32_t terrain = createEntity(), notTerrain = createEntity();
    std::vector<float> heights(9 * 5, 0.0f);
    const std::vector<uint8_t> lit = package("baked.filamat");
    const uint32_t ground = uint32_t(createMaterialInstanceFromBytes(lit.data(), lit.size()));
    ASSERT_GT(terrainCreate(terrain, ground, heights.data(), uint32_t(heights.size()), 9, 5, 2.0f, 64, nullptr, 0), 0u);
    setPosition(terrain, 10, 0, -4);
    const uint8_t px[4] = {255, 0, 0, 255};
    const uint32_t tex = uint32_t(createTextureFromRGBA(px, 1, 1));
    const float colours[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f};
    gltest::LogCapture log;
    foliageSetGroundTint(notTerrain, tex, colours, 12);
    EXPECT_EQ(log.count("[foliage] ground tint: entity " + std::to_string(notTerrain) + " is no terrain\n"), 1u);
    foliageSetGroundTint(terrain, tex, colours, 11);  // short colours: refused (one error line)
    foliageSetGroundTint(terrain, 9999, colours, 12);  // no texture: silent
    EXPECT_EQ(log.count("the ground's colour"), 0u);
    foliageSetGroundTint(terrain, tex, colours, 12);
    EXPECT_EQ(log.count("[foliage] the ground's colour for the plants: terrain " + std::to_string(terrain) +
                        ", 1 card material instance(s)\n"),
              1u);
    EXPECT_EQ(gl::materialInstanceRecord(card)->samplers.at("groundControl").texture, tex);
    expectNear(value(card, "groundTintOrigin"), {10, -4, 1, 0}, "origin");
    // The extent is 16 × 8 m: the inverse maps world offsets to 0..1 over the terrain.
    expectNear(value(card, "groundTintInv"), {1.0f / 16.0f, 0, 0, 1.0f / 8.0f}, "inverse");
    expectNear(value(card, "groundTint"), {1, 0, 0, 1}, "first colour");
    // A card made later takes the same tint.
    EXPECT_EQ(gl::materialInstanceRecord(plantInstance())->samplers.at("groundControl").texture, tex);

    // A lightmapped terrain hands its page and rectangle to the plants, which read it over the ground.
    const uint32_t page = uint32_t(createTextureFromRGBA(px, 1, 1));
    ASSERT_GT(lightmapApply(terrain, page, 0xFFFFFFFFu, 0.5f, 0.25f, 0.1f, 0.2f, -1), 0u);
    EXPECT_EQ(log.count("[lightmap] the ground for the plants: terrain " + std::to_string(terrain) +
                        ", 2 foliage material instance(s) read its rect (16 x 8 m at 10.0 -4.0)\n"),
              1u);
    EXPECT_EQ(gl::materialInstanceRecord(card)->samplers.at("lightmapLight").texture, page);
    expectNear(value(card, "ground"), {10, -4, 1, 0}, "ground");
    expectNear(value(card, "groundST"), {0.5f, 0.25f, 0.1f, 0.2f}, "groundST");
    expectNear(value(card, "groundInv"), {1.0f / 16.0f, 0, 0, 1.0f / 8.0f}, "groundInv");
    // A plant made afterwards reads the same ground.
    expectNear(value(plantInstance(), "ground"), {10, -4, 1, 0}, "later ground");
}

TEST_F(FoliageTest, WindNoiseTilesAndIsDeterministic) {
    const std::vector<uint8_t> a = fo::noisePixels(), b = fo::noisePixels();
    ASSERT_EQ(a.size(), 256u * 256u * 4u);
    EXPECT_EQ(a, b);
    // Across the wrap the texels differ no more than between any two neighbours inside.
    for (int c = 0; c < 4; ++c) {
        int inside = 0, wrap = 0, lo = 255, hi = 0;
        for (int j = 0; j < 256; ++j) {
            for (int i = 0; i < 256; ++i) {
                const int v = a[(j * 256 + i) * 4 + c];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                if (i > 0) inside = std::max(inside, std::abs(v - a[(j * 256 + i - 1) * 4 + c]));
            }
            wrap = std::max(wrap, std::abs(a[(j * 256) * 4 + c] - a[(j * 256 + 255) * 4 + c]));
        }
        EXPECT_LE(wrap, inside + 1) << c;
        EXPECT_GT(hi - lo, 60) << c;  // not flat
    }
    EXPECT_NE(fo::latticeHash(1, 2, 0), fo::latticeHash(1, 2, 1));
    const uint32_t tex = fo::noiseTexture();
    EXPECT_EQ(fo::noiseTexture(), tex);
    EXPECT_EQ(gl::module().engine->textures.get(tex)->levels, 9u);
}

}  // namespace
