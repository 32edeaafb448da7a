// Level of detail: groups from model instances, hidden levels and picking, the settings and
// knobs, and the per-frame selection driven by a synthetic camera and a test clock.
#include <gl/clod.h>
#include <gl/cmesh.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gltf_builder.h"
#include "lod.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

namespace lod = gl::lod;

double gNow = 0.0;
double testClock() { return gNow; }

/// 8 corners and 12 triangles of a box centred at c with half size h.
struct BoxMesh {
    std::vector<float> positions;
    std::vector<uint16_t> indices;
};
BoxMesh box(float cx, float cy, float cz, float h) {
    BoxMesh b;
    for (int i = 0; i < 8; ++i) {
        b.positions.push_back(cx + ((i & 1) ? h : -h));
        b.positions.push_back(cy + ((i & 2) ? h : -h));
        b.positions.push_back(cz + ((i & 4) ? h : -h));
    }
    b.indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    return b;
}

/// A model of one box node per name, node i of half size sizes[i], all centred at `at`.
std::shared_ptr<const gltf::Document> boxes(const std::vector<std::string>& names, const std::vector<float>& sizes,
                                            float z = 0.0f) {
    gltest::GltfBuilder b;
    std::string nodes, meshes, roots;
    for (size_t i = 0; i < names.size(); ++i) {
        const BoxMesh m = box(0, 0, z, sizes[i]);
        const uint32_t pos = b.floats(m.positions, "VEC3", 3), idx = b.shorts(m.indices, "SCALAR", 1);
        const std::string sep = i ? "," : "";
        nodes += sep + R"({"name":")" + names[i] + R"(","mesh":)" + std::to_string(i) + "}";
        meshes += sep + R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) + R"(},"indices":)" +
                  std::to_string(idx) + "}]}";
        roots += sep + std::to_string(i);
    }
    return b.load(R"("scenes":[{"nodes":[)" + roots + R"(]}],"nodes":[)" + nodes + R"(],"meshes":[)" + meshes + "]");
}

/// Every test starts from default knobs and empty level-of-detail state, with a test clock.
class Lod : public gltest::SceneTest {
protected:
    void SetUp() override {
        gltest::SceneTest::SetUp();
        for (const char* k : {"VUVOZI_LOD", "VUVOZI_LOD_BIAS", "VUVOZI_LOD_FADE", "VUVOZI_AB", "VUVOZI_IMPOSTOR",
                              "VUVOZI_LOD_CULLING", "VUVOZI_LOD_STATS", "VUVOZI_FOLIAGE_CAST"}) {
            unsetenv(k);
        }
        lod::state() = lod::State{};
        lod::readKnobs();
        gNow = 0.0;
        lod::setClock(testClock);
        scene = createScene();
        camera = createEntity();
        addEntityToScene(scene, camera);
        attachCameraToScene(scene, camera);
        gl::openScene(scene);
        gl::setViewport(800, 600);
    }
    void TearDown() override {
        lod::setClock(nullptr);
        gltest::SceneTest::TearDown();
        lod::state() = lod::State{};
        lod::readKnobs();
    }
    uint32_t place(std::shared_ptr<const gltf::Document> doc) {
        EXPECT_TRUE(doc);
        const uint32_t root = gl::glbInstanceFromDocument(std::move(doc));
        addEntityToScene(scene, root);
        return root;
    }
    lod::Group* group(uint32_t root) {
        auto it = lod::state().groups.find(root);
        return it == lod::state().groups.end() ? nullptr : &it->second;
    }
    /// One pass of the selection, `dt` seconds of test clock after the previous one.
    void pass(double dt = 1.0 / 60) {
        gNow += dt;
        gl::lodSelect(gl::findScene(scene));
    }
    /// Puts the camera on the +z axis where a sphere of radius r at the origin has screen size s.
    void cameraForSize(float r, float s) {
        const float t = std::tan(30.0f * 3.14159265f / 180.0f);
        setPosition(camera, 0, 0, r / (s * t));
    }
    bool inScene(uint32_t e) { return gl::findScene(scene)->entities.contains(e); }
    uint32_t scene = 0, camera = 0;
};

TEST(LodNames, LevelSuffixesParseAndSaturate) {
    struct Case {
        const char* name;
        int level;
        bool tooHigh;
    } cases[] = {
        {"Rock_LOD2", 2, false},  {"Rock_LOD2_a", 0, false},     {"Rock_LOD", 0, false},
        {"Rock_LOD12", 12, false}, {"Rock_LOD0", 0, false},      {"a_LOD1_LOD3", 3, false},
        {"Tree", 0, false},        {"Rock_LOD015", 15, false},   {"Rock_LOD16", 0, true},
        {"x_LOD4294967295", 0, true}, {"x_LOD12345678901234567890", 0, true}, {"Rock_LOD-1", 0, false},
    };
    for (const Case& c : cases) {
        bool high = false;
        EXPECT_EQ(lod::levelOfName(c.name, &high), c.level) << c.name;
        EXPECT_EQ(high, c.tooHigh) << c.name;
    }
}

TEST_F(Lod, RegistrationSortsLevelsAndHidesAllButLevelZero) {
    const uint32_t root = place(boxes({"Tree_LOD0", "Tree_LOD1", "Tree_LOD3"}, {1, 1, 1}));
    lod::Group* g = group(root);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->levels.size(), 4u);
    EXPECT_TRUE(g->levels[2].empty());
    const uint32_t l0 = findNode(root, "Tree_LOD0"), l1 = findNode(root, "Tree_LOD1"), l3 = findNode(root, "Tree_LOD3");
    EXPECT_FALSE(gl::lodIsHidden(l0));
    EXPECT_TRUE(gl::isRendered(l0));
    for (uint32_t e : {l1, l3}) {
        EXPECT_TRUE(gl::lodIsHidden(e));
        EXPECT_FALSE(gl::isRendered(e));
        EXPECT_EQ(gl::module().engine->entities.get(e)->layerMask, 0);
    }
    // Destroying the root forgets the group and its hidden records.
    destroyEntity(root);
    EXPECT_TRUE(lod::state().groups.empty());
    EXPECT_TRUE(lod::state().hidden.empty());
    EXPECT_TRUE(lod::state().order.empty());
}

TEST_F(Lod, ModelsWithoutLevelZeroOrWithHugeSuffixes) {
    EXPECT_FALSE(group(place(boxes({"A_LOD1", "B_LOD1"}, {1, 1}))));
    // No suffix: one level, nothing hidden.
    const uint32_t plain = place(boxes({"Box", "Lid"}, {1, 0.5f}));
    ASSERT_TRUE(group(plain));
    EXPECT_EQ(group(plain)->levels.size(), 1u);
    EXPECT_TRUE(lod::state().hidden.empty());
    // Suffixes past 15 count as level 0 with one warning for the model, and stay small.
    gltest::LogCapture log;
    const uint32_t huge = place(boxes({"x_LOD4294967295", "y_LOD12345678901234567890", "z_LOD1"}, {1, 1, 1}));
    ASSERT_TRUE(group(huge));
    EXPECT_EQ(group(huge)->levels.size(), 2u);
    EXPECT_EQ(group(huge)->levels[0].size(), 2u);
    EXPECT_EQ(log.count("level suffix above 15"), 1u);
}

TEST_F(Lod, HiddenLevelsAreNotPicked) {
    for (bool enabled : {true, false}) {
        lod::state().settings.enabled = enabled;
        const uint32_t root = place(boxes({"Rock_LOD1", "Rock_LOD0"}, {1.0f, 0.5f}, -5.0f));
        TrianglePick pick;
        ASSERT_TRUE(pickTriangle(0, &pick, 400, 300));
        EXPECT_STREQ(pick.nodeName, "Rock_LOD0") << enabled;
        EXPECT_NEAR(pick.distance, 4.5f, 1e-4f);
        destroyEntity(root);
    }
    // A model without suffixes stays pickable.
    std::ifstream in("/usr/share/assimp/models/glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf");
    if (!in) GTEST_SKIP() << "assimp-testmodels' BoxTextured is not installed";
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    gltf::LoadResult r = gltf::load(s.data(), s.size());
    const uint32_t root = place(r.document);
    setPosition(root, 0, 0, -5);
    TrianglePick pick;
    EXPECT_TRUE(pickTriangle(0, &pick, 400, 300));
    EXPECT_TRUE(group(root));
    EXPECT_TRUE(lod::state().hidden.empty());
}

TEST_F(Lod, SettingsClampAndWaitForTheirGroup) {
    struct BiasCase {
        float in, out;
    } biases[] = {{0, 1}, {100, 8}, {0.1f, 0.25f}, {-2, 1}, {2, 2}};
    for (const BiasCase& c : biases) {
        setLodBias(c.in);
        EXPECT_FLOAT_EQ(lod::state().settings.bias, c.out) << c.in;
    }
    setLodCullingDefault(-1);
    EXPECT_EQ(lod::state().settings.cullSizeDefault, 0.0f);
    setLodCullingDefault(3);
    EXPECT_EQ(lod::state().settings.cullSizeDefault, 1.0f);

    const uint32_t root = place(boxes({"M_LOD0", "M_LOD1"}, {1, 1}));
    setLodCulling(root, 5);
    EXPECT_EQ(group(root)->cullSize, 1.0f);
    setLodCulling(root, -0.5f);
    EXPECT_EQ(group(root)->cullSize, -1.0f);
    setLod(root, 7, -2);
    EXPECT_EQ(group(root)->forcedMesh, 3);
    EXPECT_EQ(group(root)->forcedLevel, -1);
    // The forced mesh is capped at the coarsest level the model has.
    pass();
    EXPECT_EQ(group(root)->meshLevel, 1);
    EXPECT_TRUE(gl::lodIsHidden(findNode(root, "M_LOD0")));

    // Settings for an unregistered root wait for it; the plant flag does not.
    gl::forgetLod(root);
    gl::lodSetCull(root, 40);
    setLodCulling(root, 0.5f);
    setLod(root, 2, 1);
    gl::lodSetPlant(root, true);
    gl::registerLodGroup(root);
    ASSERT_TRUE(group(root));
    EXPECT_EQ(group(root)->cullDistance, 40.0f);
    EXPECT_EQ(group(root)->cullSize, 0.5f);
    EXPECT_EQ(group(root)->forcedMesh, 2);
    EXPECT_EQ(group(root)->forcedLevel, 1);
    EXPECT_FALSE(group(root)->plant);
    EXPECT_TRUE(lod::state().pendingCull.empty());
    EXPECT_EQ(gl::lodAnimLevel(root), 0);
    EXPECT_EQ(gl::lodAnimLevel(root + 1000), 0);
}

TEST_F(Lod, KnobsReadAsSwitchesNumbersAndNames) {
    struct Case {
        const char* name;
        const char* value;
        std::function<void(const lod::Settings&)> check;
    } cases[] = {
        {"VUVOZI_LOD", "yes", [](const lod::Settings& s) { EXPECT_FALSE(s.enabled); }},
        {"VUVOZI_LOD", "2", [](const lod::Settings& s) { EXPECT_TRUE(s.enabled); }},
        {"VUVOZI_LOD_BIAS", "-3",
         [](const lod::Settings& s) {
             EXPECT_EQ(s.bias, 1.0f);
             EXPECT_TRUE(s.biasPinned);
         }},
        {"VUVOZI_LOD_FADE", "-1",
         [](const lod::Settings& s) {
             EXPECT_EQ(s.fadeSeconds, 0.0f);
             EXPECT_TRUE(s.fadeForced);
         }},
        {"VUVOZI_AB", "lod_culling:0.05",
         [](const lod::Settings& s) {
             EXPECT_EQ(s.abKnob, "lod_culling");
             EXPECT_EQ(s.abSeconds, 3.0);
         }},
        {"VUVOZI_AB", ":5", [](const lod::Settings& s) { EXPECT_TRUE(s.abKnob.empty()); }},
        {"VUVOZI_AB", "lod_inside",
         [](const lod::Settings& s) {
             EXPECT_EQ(s.abKnob, "lod_inside");
             EXPECT_EQ(s.abSeconds, 3.0);
         }},
        {"VUVOZI_LOD_CULLING", "2.5", [](const lod::Settings& s) { EXPECT_EQ(s.cullSizeEnv, 2.5f); }},
        {"VUVOZI_STATIC_BATCH_CELL", "8", [](const lod::Settings& s) { EXPECT_EQ(s.staticCell, 64.0f); }},
        {"VUVOZI_IMPOSTOR_BATCH_CELL", "200", [](const lod::Settings& s) { EXPECT_EQ(s.impostorCell, 200.0f); }},
        {"VUVOZI_IMPOSTOR_BATCH", "off",
         [](const lod::Settings& s) {
             EXPECT_FALSE(s.impostorBatch);
             EXPECT_TRUE(s.staticBatch);
         }},
    };
    for (const Case& c : cases) {
        setenv(c.name, c.value, 1);
        lod::readKnobs();
        c.check(lod::state().settings);
        unsetenv(c.name);
    }
    // A pinned bias ignores the script, saying so once.
    setenv("VUVOZI_LOD_BIAS", "2", 1);
    lod::readKnobs();
    unsetenv("VUVOZI_LOD_BIAS");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) setLodBias(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[lod] setLodBias(1) ignored: VUVOZI_LOD_BIAS=2 is set\n");
    EXPECT_EQ(lod::state().settings.bias, 2.0f);

    // The foliage knob replaces the argument, even a negative value.
    setenv("VUVOZI_FOLIAGE_CAST", "-5", 1);
    gl::lodSetFoliageCast(40);
    unsetenv("VUVOZI_FOLIAGE_CAST");
    EXPECT_EQ(lod::state().settings.foliageCast, -5.0f);
}

TEST_F(Lod, GroupsSitInSixteenUnitCells) {
    const uint32_t root = place(boxes({"C_LOD0", "C_LOD1"}, {1, 1}));
    setPosition(root, -0.5f, 0, 15.9f);
    pass();
    const int64_t expect = static_cast<int64_t>(uint64_t(0xFFFFFFFFu) << 32);
    EXPECT_EQ(group(root)->cellKey, expect);
    ASSERT_TRUE(lod::state().cells.contains(expect));
    EXPECT_EQ(lod::state().cells[expect].members.size(), 1u);
    // A group whose level 0 yields no box sits in cell 0 without widening it.
    setPosition(root, 40, 0, 40);
    pass();
    const int64_t far = (int64_t(2) << 32) | 2;
    EXPECT_EQ(group(root)->cellKey, far);
    const float maxY = lod::state().cells[0].maxY, maxRadius = lod::state().cells[0].maxRadius;
    gl::module().engine->renderables.erase(findNode(root, "C_LOD0"));
    setPosition(root, 80, 50, 80);
    pass();
    EXPECT_TRUE(group(root)->boundsEmpty);
    EXPECT_EQ(group(root)->cellKey, 0);
    EXPECT_EQ(lod::state().cells[0].maxY, maxY);
    EXPECT_EQ(lod::state().cells[0].maxRadius, maxRadius);
    EXPECT_TRUE(lod::state().cells[expect].members.empty());
}

TEST_F(Lod, SelectionUsesHysteresisAndBias) {
    const uint32_t root = place(boxes({"T_LOD0", "T_LOD1", "T_LOD2", "T_LOD3"}, {1, 1, 1, 1}));
    const float r = std::sqrt(3.0f);
    struct Step {
        float size, bias;
        int level;
    } steps[] = {
        {0.5f, 1, 0}, {0.08f, 1, 2}, {0.13f, 1, 2}, {0.16f, 1, 1}, {0.11f, 1, 2}, {0.5f, 2, 1},
        {0.04f, 1, 3}, {0.8f, 2, 0},
    };
    for (const Step& s : steps) {
        setLodBias(s.bias);
        cameraForSize(r, s.size);
        pass();
        pass();  // cells wholly inside the view may wait a frame
        EXPECT_EQ(group(root)->level, s.level) << s.size << " bias " << s.bias;
        EXPECT_EQ(group(root)->meshLevel, s.level);
        EXPECT_EQ(gl::lodAnimLevel(root), s.level);
        for (int l = 0; l < 4; ++l) {
            const uint32_t e = group(root)->levels[l][0].entity;
            EXPECT_EQ(gl::lodIsHidden(e), l != s.level) << "level " << l;
            EXPECT_EQ(inScene(e), l == s.level) << "level " << l;
        }
    }
    // Two levels: the coarse mesh serves every level from 1 on.
    const uint32_t two = place(boxes({"U_LOD0", "U_LOD1"}, {1, 1}));
    setLodBias(1);
    for (float size : {0.2f, 0.08f, 0.02f}) {
        cameraForSize(r, size);
        pass();
        pass();
        EXPECT_EQ(group(two)->meshLevel, 1) << size;
        EXPECT_GE(group(two)->level, 1);
    }
}

TEST_F(Lod, CullingByDistanceAndScreenSize) {
    const uint32_t root = place(boxes({"K_LOD0", "K_LOD1"}, {1, 1}));
    const float r = std::sqrt(3.0f);
    const uint32_t l0 = findNode(root, "K_LOD0"), l1 = findNode(root, "K_LOD1");
    // Screen size: out below 0.01, back only above 0.0125.
    setLodCullingDefault(0.01f);
    struct Step {
        float size;
        bool held;
    } steps[] = {{0.02f, false}, {0.009f, true}, {0.012f, true}, {0.013f, false}};
    for (const Step& s : steps) {
        cameraForSize(r, s.size);
        pass();
        pass();
        EXPECT_EQ(group(root)->detached, s.held) << s.size;
        EXPECT_EQ(group(root)->culled, s.held) << s.size;
        EXPECT_EQ(inScene(l1), !s.held) << s.size;  // the coarse level is the one shown
        EXPECT_EQ(lod::state().detached.contains(l1), s.held);
        EXPECT_FALSE(inScene(l0));
    }
    setLodCullingDefault(0);
    // Cull distance 50: out beyond 50 + radius.
    gl::lodSetCull(root, 50);
    for (float d : {50.0f + r - 0.1f, 50.0f + r + 0.1f}) {
        setPosition(camera, 0, 0, d);
        pass();
        pass();
        EXPECT_EQ(group(root)->detached, d > 50 + r) << d;
        EXPECT_FALSE(group(root)->culled);
    }
    // Looking away holds the whole group out; looking back returns only the shown level.
    setPosition(camera, 0, 0, 4);
    pass();
    EXPECT_FALSE(group(root)->detached);
    EXPECT_EQ(group(root)->meshLevel, 0);
    setEulerAngles(camera, 0, 180, 0, 0);
    pass();
    EXPECT_TRUE(group(root)->detached);
    EXPECT_FALSE(inScene(l0));
    setEulerAngles(camera, 0, 0, 0, 0);
    pass();
    EXPECT_FALSE(group(root)->detached);
    EXPECT_TRUE(inScene(l0));
    EXPECT_FALSE(inScene(l1));
}

TEST_F(Lod, FoliageCrossFadesAndReverses) {
    lod::state().settings.fadeForced = true;  // as with VUVOZI_LOD_FADE set
    const uint32_t root = place(boxes({"F_LOD0", "F_LOD1"}, {1, 1}));
    gl::lodSetPlant(root, true);
    const float r = std::sqrt(3.0f);
    auto fade = [&](const char* node) { return gl::module().engine->renderables[findNode(root, node)].lodFade.value_or(0.0f); };
    cameraForSize(r, 0.5f);
    pass(0);
    // The first pass has dt 0; the switch to level 1 starts a fade at 1/255.
    cameraForSize(r, 0.2f);
    pass(0.0);
    lod::Group& g = *group(root);
    ASSERT_EQ(g.fadeFrom, 0);
    EXPECT_FLOAT_EQ(fade("F_LOD1"), 1.0f / 255);
    EXPECT_FLOAT_EQ(fade("F_LOD0"), -1.0f / 255);
    EXPECT_FALSE(gl::lodIsHidden(findNode(root, "F_LOD0")));
    pass(0.05);  // dt capped at 0.05 anyway
    EXPECT_NEAR(g.fadeT, 0.25f, 1e-5f);
    // Turning back reverses: 1 - t, level 1 now fading out.
    cameraForSize(r, 0.5f);
    pass(0.0);
    EXPECT_EQ(g.fadeFrom, 1);
    EXPECT_EQ(g.meshLevel, 0);
    EXPECT_NEAR(g.fadeT, 0.75f, 1e-5f);
    EXPECT_NEAR(fade("F_LOD0"), 0.75f, 1e-5f);
    EXPECT_NEAR(fade("F_LOD1"), -0.75f, 1e-5f);
    // A long pause advances at most 0.05 s: 0.75 + 0.25 ends the fade.
    pass(10.0);
    pass(10.0);
    EXPECT_EQ(g.fadeFrom, -1);
    EXPECT_EQ(fade("F_LOD0"), 0.0f);
    EXPECT_EQ(fade("F_LOD1"), 0.0f);
    EXPECT_TRUE(gl::lodIsHidden(findNode(root, "F_LOD1")));
    EXPECT_TRUE(lod::state().fading.empty());
    // Holding the group out ends a running fade.
    cameraForSize(r, 0.2f);
    pass(0.0);
    ASSERT_EQ(g.fadeFrom, 0);
    setEulerAngles(camera, 0, 180, 0, 0);
    pass(0.0);
    EXPECT_TRUE(g.detached);
    EXPECT_EQ(g.fadeFrom, -1);
    EXPECT_EQ(fade("F_LOD0"), 0.0f);
    EXPECT_FALSE(inScene(findNode(root, "F_LOD0")));
    EXPECT_FALSE(inScene(findNode(root, "F_LOD1")));
    // Without temporal anti-aliasing or the knob, switches are immediate.
    lod::state().settings.fadeForced = false;
    setEulerAngles(camera, 0, 0, 0, 0);
    cameraForSize(r, 0.5f);
    pass();
    EXPECT_EQ(g.meshLevel, 0);
    EXPECT_EQ(g.fadeFrom, -1);
}

TEST_F(Lod, UnreportedMovesAreFoundAndMoversSettle) {
    std::vector<uint32_t> roots;
    for (int i = 0; i < 100; ++i) roots.push_back(place(boxes({"S_LOD0", "S_LOD1"}, {1, 1})));
    setPosition(camera, 0, 0, 30);
    pass();
    EXPECT_EQ(lod::state().order.size(), 100u);
    // Moved behind the layer's back (no note): the last root of the visiting order is found by the
    // round-robin (7 a pass) within 16 passes.
    const uint32_t last = lod::state().order.back();
    gl::module().engine->entities.get(last)->world[3].x += 1.0f;
    int passes = 0;
    while (lod::state().dynamic.empty() && passes < 40) {
        pass();
        ++passes;
    }
    ASSERT_EQ(lod::state().dynamic.size(), 1u);
    EXPECT_LE(passes, 16);
    EXPECT_TRUE(group(last)->mover);
    EXPECT_EQ(group(last)->cellKey, lod::kNoCell);
    // A mover that stays still goes back to its cell after 600 evaluations (the first was in the
    // pass that found it).
    int still = 0;
    while (!lod::state().dynamic.empty() && still < 1000) {
        pass();
        ++still;
    }
    EXPECT_EQ(still, 599);
    EXPECT_EQ(lod::state().order.size(), 100u);
    EXPECT_FALSE(group(last)->mover);
    EXPECT_NE(group(last)->cellKey, lod::kNoCell);
}

TEST_F(Lod, StatisticsAndTheAbSwitchPrintOnTheirPasses) {
    lod::state().settings.stats = true;
    lod::state().settings.abKnob = "lod_culling";
    place(boxes({"P_LOD0", "P_LOD1"}, {1, 1}));
    setPosition(camera, 0, 0, 10);
    testing::internal::CaptureStdout();
    pass(0);  // at 0 s: state A, flips due at 3 s and 6 s
    for (int i = 1; i < 240; ++i) pass(1.0 / 32);  // 7.46875 s
    const std::string out = testing::internal::GetCapturedStdout();
    auto count = [&](const std::string& piece) {
        size_t n = 0;
        for (size_t at = out.find(piece); at != std::string::npos; at = out.find(piece, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("[lod] 1 groups (0 movers, 0 asleep)"), 2u);
    EXPECT_EQ(count("[lod] instance batches: "), 2u);
    EXPECT_EQ(count("[lod] steps us/frame: written "), 2u);
    EXPECT_EQ(count("[lod] in scene by size (% of viewport height)"), 2u);
    EXPECT_EQ(count("[ab] lod_culling = A\n"), 2u);
    EXPECT_EQ(count("[ab] lod_culling = B\n"), 1u);
    EXPECT_LT(out.find("[ab] lod_culling = B"), out.find("[lod] 1 groups"));  // 3 s is pass 97
    EXPECT_FALSE(lod::abHolds("lod_culling"));
    testing::internal::CaptureStdout();
    pass(8.96875 - gNow);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    pass(1.0 / 32);  // 9 s
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ab] lod_culling = B\n");
    EXPECT_TRUE(lod::abHolds("lod_culling"));
}

}  // namespace
