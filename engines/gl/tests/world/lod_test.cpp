// Level of detail: groups from model instances, hidden levels and picking, the settings and
// knobs, and the per-frame selection driven by a synthetic camera and a test clock.
#include <gl/clod.h>
#include <gl/cmesh.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gltf_builder.h"
#include "lod.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

namespace lod = gl::lod;

// Test time in seconds, read by the selection through testClock. pass() moves it forward and SetUp
// puts it back to 0, so fades and A/B flips fall on exact passes however fast the test runs.
double gNow = 0.0;
double testClock() { return gNow; }

/// 8 corners and 12 triangles of a box centred at c with half size h.
struct BoxMesh {
    std::vector<float> positions;
    std::vector<uint16_t> indices;
};
BoxMesh box(float cx, float cy, float cz, float h) {
    BoxMesh b;
    // The bits of i choose the signs: bit 0 is x, bit 1 is y, bit 2 is z. Corner 5 (binary 101) is
    // therefore (+h, -h, +h). The index list below depends on this numbering.
    for (int i = 0; i < 8; ++i) {
        b.positions.push_back(cx + ((i & 1) ? h : -h));
        b.positions.push_back(cy + ((i & 2) ? h : -h));
        b.positions.push_back(cz + ((i & 4) ? h : -h));
    }
    // Six indices a face, two faces a row: z low and high with y low, then y high, x low and x
    // high. The 36 indices are the count the lightmapped batch test expects to find on a
    // primitive.
    b.indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    return b;
}

/// A model of one box node per name, node i of half size sizes[i], all centred at `at`.
std::shared_ptr<const gltf::Document> boxes(const std::vector<std::string>& names, const std::vector<float>& sizes,
                                            float z = 0.0f) {
    gltest::GltfBuilder b;
    std::string nodes, meshes, roots;
    // Node i draws mesh i and is itself a root of the scene, so the same number serves in the
    // three JSON lists. `sizes` needs at least as many entries as `names`.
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

/// One node of a batch fixture: its name, primitive count, glTF mode and whether it is skinned.
struct NodeSpec {
    std::string name;
    int prims = 1;
    int mode = 4;
    bool skinned = false;
};

/// A model whose nodes all draw the unit box, one mesh per node; skinned nodes use one skin whose
/// joint is an extra node.
std::shared_ptr<const gltf::Document> parts(const std::vector<NodeSpec>& specs) {
    gltest::GltfBuilder b;
    const BoxMesh m = box(0, 0, 0, 1);
    // The accessors are written once and shared by the primitives of each mesh, so specs differ in
    // count, mode and skin but never in geometry.
    const uint32_t pos = b.floats(m.positions, "VEC3", 3), idx = b.shorts(m.indices, "SCALAR", 1);
    std::string nodes, meshes, roots;
    bool skin = false;
    for (size_t i = 0; i < specs.size(); ++i) {
        const NodeSpec& n = specs[i];
        std::string prims;
        for (int p = 0; p < n.prims; ++p) {
            prims += std::string(p ? "," : "") + R"({"attributes":{"POSITION":)" + std::to_string(pos) +
                     R"(},"indices":)" + std::to_string(idx) + R"(,"mode":)" + std::to_string(n.mode) + "}";
        }
        const std::string sep = i ? "," : "";
        nodes += sep + R"({"name":")" + n.name + R"(","mesh":)" + std::to_string(i) + (n.skinned ? R"(,"skin":0)" : "") + "}";
        meshes += sep + R"({"primitives":[)" + prims + "]}";
        roots += sep + std::to_string(i);
        skin |= n.skinned;
    }
    std::string extra;
    if (skin) {
        // The joint is appended after the spec nodes, so its index is specs.size(): with ten
        // specs, nodes 0 to 9 draw and node 10 is the joint. It goes in last so that node i keeps
        // matching mesh i.
        nodes += R"(,{"name":"Joint"})";
        roots += "," + std::to_string(specs.size());
        extra = R"(,"skins":[{"joints":[)" + std::to_string(specs.size()) + "]}]";
    }
    return b.load(R"("scenes":[{"nodes":[)" + roots + R"(]}],"nodes":[)" + nodes + R"(],"meshes":[)" + meshes + "]" + extra);
}

/// A material instance whose material declares one parameter (a float by default) holding `value`.
uint32_t materialWith(const char* parameter, float value, gfx::UniformType type = gfx::UniformType::Float) {
    // The record is filled in by hand with just a parameter's name, type and first component,
    // which is enough for code that sorts materials by what they declare. A Float2 parameter gets
    // `value` in its first component alone.
    auto info = std::make_shared<gfx::MaterialInfo>();
    gfx::MaterialParameter p;
    p.name = parameter;
    p.type = static_cast<uint8_t>(type);
    info->parameters.push_back(p);
    gfx::MaterialInstanceRecord r;
    r.info = info;
    r.values.resize(1);
    r.values[0].f[0] = value;
    return gl::module().engine->materialInstances.add(std::move(r));
}

void setMaterials(uint32_t entity, std::vector<uint32_t> materials) {
    auto& prims = gl::module().engine->renderables.at(entity).primitives;
    // A list shorter than the primitives repeats its last entry: {a} on three primitives gives a,
    // a, a, and {a, b} gives a, b, b. The list must not be empty, because size() - 1 would wrap
    // round and the index would run past its end.
    for (size_t j = 0; j < prims.size(); ++j) prims[j].materialInstance = materials[std::min(j, materials.size() - 1)];
}

/// Gives a renderable lightmap data in its six slots (slot k holds k, k, k, entity).
void giveLightmap(uint32_t entity) {
    for (uint32_t k = 0; k < 6; ++k) {
        // The slot number and the entity id together tell where a rectangle came from, so a test
        // can spot slots that were swapped or taken from another member.
        const float rect[4] = {float(k), float(k), float(k), float(entity)};
        gl::lightmapSetSlotRect(entity, k, rect);
    }
}
void takeLightmap(uint32_t entity) {
    // A null rectangle takes the slot's data away again; afterwards the entity counts as having no
    // lightmap and is refused by batches.
    for (uint32_t k = 0; k < 6; ++k) gl::lightmapSetSlotRect(entity, k, nullptr);
}

/// Every test starts from default knobs and empty level-of-detail state, with a test clock.
class Lod : public gltest::SceneTest {
protected:
    void SetUp() override {
        gltest::SceneTest::SetUp();
        // Variables set in the shell that runs the tests would otherwise reach the settings
        // through readKnobs below.
        for (const char* k : {"VUVOZI_LOD", "VUVOZI_LOD_BIAS", "VUVOZI_LOD_FADE", "VUVOZI_AB", "VUVOZI_IMPOSTOR",
                              "VUVOZI_LOD_CULLING", "VUVOZI_LOD_STATS", "VUVOZI_FOLIAGE_CAST"}) {
            unsetenv(k);
        }
        // The settings live inside the state, so the state is replaced first and the knobs are
        // read into the new one. The other way round would throw away what was read.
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
    // The state is replaced after the base fixture has torn down, so whatever that step leaves in
    // it goes too. The knobs are read last, which gives later tests plain settings again.
    void TearDown() override {
        lod::setClock(nullptr);
        gltest::SceneTest::TearDown();
        lod::state() = lod::State{};
        lod::readKnobs();
    }
    // Makes an instance of the model and puts it in the scene. On return the model is already
    // registered, so group() finds it at once if it has a level 0.
    uint32_t place(std::shared_ptr<const gltf::Document> doc) {
        EXPECT_TRUE(doc);
        const uint32_t root = gl::glbInstanceFromDocument(std::move(doc));
        addEntityToScene(scene, root);
        return root;
    }
    // Null when the root has no group, which is itself a result some tests check. The pointer
    // leads into the state's own map, so it must not be used after the group is forgotten or its
    // root destroyed.
    lod::Group* group(uint32_t root) {
        auto it = lod::state().groups.find(root);
        return it == lod::state().groups.end() ? nullptr : &it->second;
    }
    /// One pass of the selection, `dt` seconds of test clock after the previous one.
    void pass(double dt = 1.0 / 60) {
        // The clock moves before the selection runs, so the pass sees the new time. pass(0) runs a
        // selection in which no time has gone by.
        gNow += dt;
        gl::lodSelect(gl::findScene(scene));
    }
    /// Puts the camera on the +z axis where a sphere of radius r at the origin has screen size s.
    void cameraForSize(float r, float s) {
        // Screen size is r / (d * tan 30°), with 30° as half the vertical field of view, so d = r
        // / (s * t). For the unit box, r = 1.732 and s = 0.5 give d = 6; s = 0.08 gives d = 37.5.
        const float t = std::tan(30.0f * 3.14159265f / 180.0f);
        setPosition(camera, 0, 0, r / (s * t));
    }
    // Tells whether the entity is in the scene's set. Levels that are hidden, held out or drawn by
    // a batch are taken out of that set, so this is how the tests see what would be drawn one by
    // one.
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
        // Cleared for each case so a flag raised by one name can't carry over to the next. The
        // table shows that the suffix must end the name, that the last one counts, that leading
        // zeros are fine, and that 15 is the highest level. 4294967295 would become -1 in a 32-bit
        // int, and the 20-digit number doesn't fit a signed 64-bit one.
        bool high = false;
        EXPECT_EQ(lod::levelOfName(c.name, &high), c.level) << c.name;
        EXPECT_EQ(high, c.tooHigh) << c.name;
    }
}

TEST_F(Lod, RegistrationSortsLevelsAndHidesAllButLevelZero) {
    const uint32_t root = place(boxes({"Tree_LOD0", "Tree_LOD1", "Tree_LOD3"}, {1, 1, 1}));
    lod::Group* g = group(root);
    ASSERT_TRUE(g);
    // The list runs up to the highest suffix, so levels 0, 1 and 3 make 3 + 1 = 4 entries, and the
    // gap at 2 stays as an empty entry.
    ASSERT_EQ(g->levels.size(), 4u);
    EXPECT_TRUE(g->levels[2].empty());
    const uint32_t l0 = findNode(root, "Tree_LOD0"), l1 = findNode(root, "Tree_LOD1"), l3 = findNode(root, "Tree_LOD3");
    EXPECT_FALSE(gl::lodIsHidden(l0));
    EXPECT_TRUE(gl::isRendered(l0));
    // No pass has run yet: registration alone hides the coarser levels. Hiding shows in three
    // places that must agree, the hidden record, isRendered and a layer mask of 0.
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
    // With no level 0 there is nothing to fall back on, so the model gets no group at all.
    EXPECT_FALSE(group(place(boxes({"A_LOD1", "B_LOD1"}, {1, 1}))));
    // No suffix: one level, nothing hidden.
    const uint32_t plain = place(boxes({"Box", "Lid"}, {1, 0.5f}));
    ASSERT_TRUE(group(plain));
    EXPECT_EQ(group(plain)->levels.size(), 1u);
    EXPECT_TRUE(lod::state().hidden.empty());
    // Suffixes past 15 count as level 0 with one warning for the model, and stay small.
    gltest::LogCapture log;
    // Both oversized suffixes land in level 0 and z_LOD1 makes the second level. The list
    // therefore has two entries, where a suffix taken at face value would have asked for billions.
    const uint32_t huge = place(boxes({"x_LOD4294967295", "y_LOD12345678901234567890", "z_LOD1"}, {1, 1, 1}));
    ASSERT_TRUE(group(huge));
    EXPECT_EQ(group(huge)->levels.size(), 2u);
    EXPECT_EQ(group(huge)->levels[0].size(), 2u);
    // One whole line: the logger ends it, so the text carries no line break of its own.
    const std::string line = "[lod] model " + std::to_string(huge) + ": a level suffix above 15 counts as level 0";
    // Two names in the model break the limit, yet the line is counted once. The comparison is on
    // the whole line, so a changed wording or an added line break fails here as well.
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), line), 1);
}

TEST_F(Lod, HiddenLevelsAreNotPicked) {
    // Tried with the selection on and off, because hidden levels must stay out of picking either
    // way. No pass runs here, so the hiding comes from registration.
    for (bool enabled : {true, false}) {
        lod::state().settings.enabled = enabled;
        const uint32_t root = place(boxes({"Rock_LOD1", "Rock_LOD0"}, {1.0f, 0.5f}, -5.0f));
        TrianglePick pick;
        // Pixel 400, 300 is the centre of the 800 x 600 viewport, so the ray runs straight down
        // -z. The hidden coarse box has its front at 5 - 1 = 4 and the shown one at 5 - 0.5 = 4.5;
        // a distance of 4 would mean the hidden level was hit.
        ASSERT_TRUE(pickTriangle(0, &pick, 400, 300));
        EXPECT_STREQ(pick.nodeName, "Rock_LOD0") << enabled;
        EXPECT_NEAR(pick.distance, 4.5f, 1e-4f);
        // The second round places its model in the same spot, so the first has to go or the ray
        // could hit either.
        destroyEntity(root);
    }
    // A model without suffixes stays pickable.
    std::ifstream in("/usr/share/assimp/models/glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf");
    // Leaves the test here and reports it as skipped; the checks on suffixed models above have
    // already run by then.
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
        // The accepted range is 0.25 to 8. Zero and negative values are not clamped to the low end
        // but go to the neutral 1: 0.1 becomes 0.25, while -2 becomes 1.
        setLodBias(c.in);
        EXPECT_FLOAT_EQ(lod::state().settings.bias, c.out) << c.in;
    }
    setLodCullingDefault(-1);
    EXPECT_EQ(lod::state().settings.cullSizeDefault, 0.0f);
    setLodCullingDefault(3);
    EXPECT_EQ(lod::state().settings.cullSizeDefault, 1.0f);

    const uint32_t root = place(boxes({"M_LOD0", "M_LOD1"}, {1, 1}));
    // A group's own size is capped at 1 like the default, but a negative value is kept as exactly
    // -1 instead of being raised to 0, so -0.5 reads back as -1.
    setLodCulling(root, 5);
    EXPECT_EQ(group(root)->cullSize, 1.0f);
    setLodCulling(root, -0.5f);
    EXPECT_EQ(group(root)->cullSize, -1.0f);
    // The forced mesh is clamped to 3 when stored, whatever the model has, and anything negative
    // is stored as -1. The cap to the model's own levels comes later, in the pass.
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
    // Still 0 although level 1 is forced, since no pass has run after the registration. A root
    // that has no group reads as 0 too, so callers need not check first.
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
        // Each case sets one variable, reads the knobs and removes the variable again, so a case
        // sees its own knob and none from the case before. The table pins down the odd inputs: a
        // switch set to "yes" is off while "2" is on, a bias of -3 becomes 1 but still pins it,
        // and an interval of 0.05 s becomes 3 s.
        setenv(c.name, c.value, 1);
        lod::readKnobs();
        c.check(lod::state().settings);
        unsetenv(c.name);
    }
    // A pinned bias ignores the script, saying so once.
    setenv("VUVOZI_LOD_BIAS", "2", 1);
    lod::readKnobs();
    // The pin outlasts the variable: the value was taken by readKnobs and stays in the settings
    // until the knobs are read again.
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
    // Cells are found by rounding down: -0.5 / 16 gives -1 and 15.9 / 16 gives 0. The key holds
    // the x cell in its upper 32 bits and the z cell in the lower, so -1 and 0 make 0xFFFFFFFF
    // shifted up by 32.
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
    // Taken before the group loses its box, for comparison afterwards. Had the boxless group been
    // counted into cell 0, its height of 50 would show in maxY.
    const float maxY = lod::state().cells[0].maxY, maxRadius = lod::state().cells[0].maxRadius;
    // Dropping level 0's renderable leaves the group with nothing to measure. The move below then
    // makes the next pass work out its bounds and cell again.
    gl::module().engine->renderables.erase(findNode(root, "C_LOD0"));
    setPosition(root, 80, 50, 80);
    pass();
    EXPECT_TRUE(group(root)->boundsEmpty);
    EXPECT_EQ(group(root)->cellKey, 0);
    EXPECT_EQ(lod::state().cells[0].maxY, maxY);
    EXPECT_EQ(lod::state().cells[0].maxRadius, maxRadius);
    // The cell the group left keeps its place in the map but must not list it any longer, or the
    // group would be visited from two cells.
    EXPECT_TRUE(lod::state().cells[expect].members.empty());
}

TEST_F(Lod, FarGroupsKeepToTheEdgeCellsOnTheirOwnSide) {
    const uint32_t root = place(boxes({"C_LOD0", "C_LOD1"}, {1, 1}));
    // Each half passes through uint32_t first. A negative z widened straight to 64 bits would
    // carry its sign into the upper half and overwrite x.
    const auto key = [](int32_t x, int32_t z) {
        return static_cast<int64_t>((uint64_t(uint32_t(x)) << 32) | uint32_t(z));
    };
    const struct {
        float x, z;
        // Cell numbers that don't fit 32 bits stop at the nearest end: 4e10 / 16 = 2.5e9 is above
        // INT32_MAX, about 2.147e9. A plain conversion could land a far group on the opposite
        // side. The last case checks that a group comes back from the edge to cell (2, 2).
        int64_t key;
    } cases[] = {{1e30f, -1e30f, key(INT32_MAX, INT32_MIN)},
                 {-1e30f, 1e30f, key(INT32_MIN, INT32_MAX)},
                 {-4e10f, 4e10f, key(INT32_MIN, INT32_MAX)},
                 {40, 40, key(2, 2)}};
    for (const auto& c : cases) {
        setPosition(root, c.x, 0, c.z);
        pass();
        EXPECT_EQ(group(root)->cellKey, c.key) << c.x << " " << c.z;
    }
}

TEST_F(Lod, SelectionUsesHysteresisAndBias) {
    const uint32_t root = place(boxes({"T_LOD0", "T_LOD1", "T_LOD2", "T_LOD3"}, {1, 1, 1, 1}));
    // The boxes have half size 1, so their corners, and with them the bounding sphere, lie at the
    // square root of 3 from the centre.
    const float r = std::sqrt(3.0f);
    struct Step {
        float size, bias;
        int level;
    } steps[] = {
        {0.5f, 1, 0}, {0.08f, 1, 2}, {0.13f, 1, 2}, {0.16f, 1, 1}, {0.11f, 1, 2}, {0.5f, 2, 1},
        {0.04f, 1, 3}, {0.8f, 2, 0},
    };
    int shown = gl::lodAnimLevel(root);
    uint64_t version = gl::lodAnimLevelVersion();
    for (const Step& s : steps) {
        setLodBias(s.bias);
        cameraForSize(r, s.size);
        pass();
        pass();  // cells wholly inside the view may wait a frame
        EXPECT_EQ(group(root)->level, s.level) << s.size << " bias " << s.bias;
        EXPECT_EQ(group(root)->meshLevel, s.level);
        EXPECT_EQ(gl::lodAnimLevel(root), s.level);
        // Animators re-read their level only when the version moved.
        if (s.level != shown) {
            EXPECT_NE(gl::lodAnimLevelVersion(), version) << s.size;
        }
        shown = s.level;
        version = gl::lodAnimLevelVersion();
        // Exactly one level may be shown and in the scene. Two would draw the model twice, none
        // would leave a hole.
        for (int l = 0; l < 4; ++l) {
            const uint32_t e = group(root)->levels[l][0].entity;
            EXPECT_EQ(gl::lodIsHidden(e), l != s.level) << "level " << l;
            EXPECT_EQ(inScene(e), l == s.level) << "level " << l;
        }
    }
    // Two levels: the coarse mesh serves every level from 1 on.
    const uint32_t two = place(boxes({"U_LOD0", "U_LOD1"}, {1, 1}));
    setLodBias(1);
    // The group's level may go past the meshes it has, since animation uses it too: the mesh stays
    // at 1 while the sizes fall through the range where the four-level model above reached 2 and
    // 3.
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
    // Reads a level's fade as the renderer would get it: positive for the level coming in,
    // negative for the one going out, and 0 when no fade is set.
    auto fade = [&](const char* node) { return gl::module().engine->renderables[findNode(root, node)].lodFade.value_or(0.0f); };
    cameraForSize(r, 0.5f);
    pass(0);
    // The first pass has dt 0; the switch to level 1 starts a fade at 1/255.
    cameraForSize(r, 0.2f);
    pass(0.0);
    // The reference is kept over many passes, which holds because no group is added or removed for
    // the rest of the test.
    lod::Group& g = *group(root);
    ASSERT_EQ(g.fadeFrom, 0);
    EXPECT_FLOAT_EQ(fade("F_LOD1"), 1.0f / 255);
    EXPECT_FLOAT_EQ(fade("F_LOD0"), -1.0f / 255);
    EXPECT_FALSE(gl::lodIsHidden(findNode(root, "F_LOD0")));
    pass(0.05);  // dt capped at 0.05 anyway
    // 0.05 s moves the fade by a quarter, so a full fade takes 0.2 s. fadeT itself began at 0 and
    // just the value handed out was raised to 1/255: a start at 1/255 would give 0.254 here and
    // fail.
    EXPECT_NEAR(g.fadeT, 0.25f, 1e-5f);
    // Turning back reverses: 1 - t, level 1 now fading out.
    cameraForSize(r, 0.5f);
    pass(0.0);
    // Turning back swaps the two levels and carries on from the mirrored point, 1 - 0.25 = 0.75.
    // Level 0 was at -0.25 short of full and now continues from 0.75, so the picture doesn't jump.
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
    // Starts a new fade with no time passing, so it is surely still running when the camera turns
    // away. The next pass has dt 0 as well, so the fade ends because the group is held out and not
    // because it ran its course.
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

TEST_F(Lod, AStillCameraSeesChangesInCellsItSkips) {
    // Far ahead (steady once evaluated), near the edge of the view, and behind the camera.
    const uint32_t far = place(boxes({"A_LOD0", "A_LOD1"}, {1, 1}));
    const uint32_t edge = place(boxes({"E_LOD0", "E_LOD1"}, {1, 1}));
    const uint32_t behind = place(boxes({"B_LOD0", "B_LOD1"}, {1, 1}));
    setPosition(far, 0, 0, -200);
    // At depth 30 the view reaches 30 * 0.577 * 4/3 = 23 to the side, so a box at x = 20 is inside
    // it while its 16-unit cell, from 16 to 32, crosses the border. That keeps it apart from the
    // cell far ahead, which lies wholly inside.
    setPosition(edge, 20, 0, -30);
    setPosition(behind, 0, 0, 40);
    // Several passes with nothing changing let the cells settle, so that what follows really tests
    // cells that would be skipped.
    for (int i = 0; i < 6; ++i) pass();
    EXPECT_FALSE(group(far)->detached);
    EXPECT_FALSE(group(edge)->detached);
    EXPECT_TRUE(group(behind)->detached);
    // This must not be level 0, or forcing level 0 below would prove nothing; the check that
    // follows makes sure. It is also the level the group must return to once the force is lifted.
    const int farLevel = group(far)->meshLevel;
    // Forcing, culling and moving reach skipped cells while the camera stays put.
    setLod(far, 0, 0);
    pass();
    pass();
    EXPECT_EQ(group(far)->meshLevel, 0);
    EXPECT_NE(farLevel, 0);
    setLod(far, -1, -1);
    // The edge box is about 36 away and so has a size near 0.08, far below the limit of 0.5.
    // Passing -1 later lifts the limit and the box must return.
    setLodCulling(edge, 0.5f);
    pass();
    pass();
    EXPECT_TRUE(group(edge)->culled);
    setLodCulling(edge, -1);
    setPosition(behind, -20, 0, -30);
    pass();
    pass();
    EXPECT_FALSE(group(behind)->detached);
    EXPECT_FALSE(group(edge)->detached);
    EXPECT_EQ(group(far)->meshLevel, farLevel);
}

TEST_F(Lod, UnreportedMovesAreFoundAndMoversSettle) {
    std::vector<uint32_t> roots;
    for (int i = 0; i < 100; ++i) roots.push_back(place(boxes({"S_LOD0", "S_LOD1"}, {1, 1})));
    setPosition(camera, 0, 0, 30);
    pass();
    EXPECT_EQ(lod::state().order.size(), 100u);
    // At 7 roots a pass, 16 passes make 112 visits, enough to get round the 100 groups.
    for (int i = 0; i < 16; ++i) pass();  // every root's record looked up once
    // The entity pool grows (its records move) before a root is moved behind the layer's back (no
    // note): the last root of the visiting order is found by the round-robin (7 a pass) within 16
    // passes.
    for (int i = 0; i < 5000; ++i) createEntity();
    const uint32_t last = lod::state().order.back();
    // Writes the world matrix directly. setPosition would report the move, and the slow search
    // this test is about would never be needed.
    gl::module().engine->entities.get(last)->world[3].x += 1.0f;
    int passes = 0;
    // The limit of 40 keeps a failure from looping for ever; the checks after the loop then report
    // it.
    while (lod::state().dynamic.empty() && passes < 40) {
        pass();
        ++passes;
    }
    ASSERT_EQ(lod::state().dynamic.size(), 1u);
    EXPECT_LE(passes, 16);
    EXPECT_TRUE(group(last)->mover);
    // A mover is kept in the dynamic list and belongs to no cell, so its changing position needn't
    // be filed again in each pass.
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
    // Sets the zero point of the A/B switch. The steps of 1/32 s are exact in binary, so the sums
    // hit 3 s and 6 s without rounding and the flips land on known passes.
    pass(0);  // at 0 s: state A, flips due at 3 s and 6 s
    for (int i = 1; i < 240; ++i) pass(1.0 / 32);  // 7.46875 s
    const std::string out = testing::internal::GetCapturedStdout();
    auto count = [&](const std::string& piece) {
        size_t n = 0;
        for (size_t at = out.find(piece); at != std::string::npos; at = out.find(piece, at + 1)) ++n;
        return n;
    };
    // The 240 passes give two reports, on passes 120 and 240. State A is printed at 0 s and 6 s
    // and B at 3 s, hence two and one below.
    EXPECT_EQ(count("[lod] 1 groups (0 movers, 0 asleep)"), 2u);
    EXPECT_EQ(count("[lod] instance batches: "), 2u);
    EXPECT_EQ(count("[lod] steps us/frame: written "), 2u);
    EXPECT_EQ(count("[lod] in scene by size (% of viewport height)"), 2u);
    EXPECT_EQ(count("[ab] lod_culling = A\n"), 2u);
    EXPECT_EQ(count("[ab] lod_culling = B\n"), 1u);
    EXPECT_LT(out.find("[ab] lod_culling = B"), out.find("[lod] 1 groups"));  // 3 s is pass 97
    EXPECT_FALSE(lod::abHolds("lod_culling"));
    testing::internal::CaptureStdout();
    // Jumps 1.5 s to one step short of 9 s, the next flip. Nothing may be printed yet; the
    // following 1/32 s reaches 9 s exactly and flips to B.
    pass(8.96875 - gNow);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    pass(1.0 / 32);  // 9 s
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ab] lod_culling = B\n");
    EXPECT_TRUE(lod::abHolds("lod_culling"));
}

TEST_F(Lod, ImpostorLevelsAreDroppedWhenImpostorsAreOff) {
    // The model provider writes "impostorGrid" as two floats; any type marks an impostor.
    const uint32_t card = materialWith("impostorGrid", 4, gfx::UniformType::Float2);
    auto doc = parts({{"T_LOD0"}, {"T_LOD1"}, {"T_LOD2"}});
    for (bool on : {true, false}) {
        lod::state().settings.impostorOn = on;
        const uint32_t root = place(doc);
        const uint32_t impostor = findNode(root, "T_LOD2");
        setMaterials(impostor, {card});
        // place() registered the model before it had the impostor material, so the group is built
        // again to take the material into account.
        gl::forgetLod(root);
        gl::registerLodGroup(root);
        ASSERT_TRUE(group(root));
        EXPECT_EQ(group(root)->levels.size(), on ? 3u : 2u) << on;
        // With impostors off the level leaves the list but must stay hidden, otherwise the card
        // would be drawn on top of the shown mesh. Its batch signature doesn't depend on that
        // switch and stays valid in both rounds.
        EXPECT_TRUE(gl::lodIsHidden(impostor));
        EXPECT_FALSE(gl::isRendered(impostor));
        EXPECT_NE(gl::lodbatch::signatureOf(root, impostor), gl::lodbatch::kNoProto);
    }
}

TEST_F(Lod, BatchSignaturesNameBatchablePrototypes) {
    namespace lb = gl::lodbatch;
    const uint32_t impostor = materialWith("impostorGrid", 4), impostor2 = materialWith("impostorGrid", 4);
    const uint32_t baked = materialWith("lightmapSlot1", 1), half = materialWith("lightmapSlot1", 0.5f);
    const uint32_t plain = materialWith("roughness", 1);
    auto doc = parts({{"Card"}, {"Card2", 2}, {"Seven", 7}, {"Mixed", 2}, {"Skinned", 1, 4, true}, {"Lines", 1, 1},
                      {"Half"}, {"Plain"}, {"Baked", 3}, {"Bare"}});
    // Two instances of one document, so the test can tell what belongs to the asset, which they
    // share, from what belongs to one instance.
    const uint32_t a = place(doc), b = place(doc);
    auto node = [&](uint32_t root, const char* name) { return findNode(root, name); };
    for (uint32_t root : {a, b}) {
        setMaterials(node(root, "Card"), {impostor});
        setMaterials(node(root, "Card2"), {impostor});
        setMaterials(node(root, "Seven"), {baked});
        setMaterials(node(root, "Mixed"), {impostor, baked});
        setMaterials(node(root, "Skinned"), {baked});
        setMaterials(node(root, "Lines"), {baked});
        setMaterials(node(root, "Half"), {half});
        setMaterials(node(root, "Plain"), {plain});
        setMaterials(node(root, "Baked"), {baked});
        // The nodes meant to be refused get lightmap data as well, so each refusal comes from its
        // own trait, such as seven primitives, a skin or a parameter of 0.5, and not from missing
        // data.
        for (const char* n : {"Seven", "Mixed", "Skinned", "Lines", "Half", "Plain", "Baked"}) giveLightmap(node(root, n));
    }
    struct Case {
        const char* node;
        bool batches;
    } cases[] = {{"Card", true},     {"Card2", false}, {"Seven", false}, {"Mixed", false}, {"Skinned", false},
                 {"Lines", false},   {"Half", false},  {"Plain", false}, {"Baked", true},  {"Bare", false}};
    for (const Case& c : cases) {
        const uint32_t id = lb::signatureOf(a, node(a, c.node));
        EXPECT_EQ(id != lb::kNoProto, c.batches) << c.node;
        // The same node of another instance of the asset shares the prototype.
        EXPECT_EQ(lb::signatureOf(b, node(b, c.node)), id) << c.node;
    }
    EXPECT_EQ(lb::kindOf(lb::signatureOf(a, node(a, "Card"))), lb::Kind::Impostor);
    EXPECT_EQ(lb::kindOf(lb::signatureOf(a, node(a, "Baked"))), lb::Kind::LightmappedStatic);
    EXPECT_EQ(lb::signatureOf(a, node(b, "Card")), lb::kNoProto);  // not an entity of that instance
    // Another material instance, other shadow flags or another light channel make new prototypes.
    const uint32_t card = lb::signatureOf(a, node(a, "Card"));
    std::vector<uint32_t> ids{card};
    auto& r = gl::module().engine->renderables.at(node(b, "Card"));
    setMaterials(node(b, "Card"), {impostor2});
    ids.push_back(lb::signatureOf(b, node(b, "Card")));
    setMaterials(node(b, "Card"), {impostor});
    r.castShadows = false;
    ids.push_back(lb::signatureOf(b, node(b, "Card")));
    r.castShadows = true;
    r.lightChannels = 3;
    ids.push_back(lb::signatureOf(b, node(b, "Card")));
    r.lightChannels = 1;
    EXPECT_EQ(lb::signatureOf(b, node(b, "Card")), card);
    // unique drops equal neighbours only, so the ids are sorted first. Nothing dropped means the
    // four are different.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    // A static without lightmap data would never be drawn: it does not batch.
    takeLightmap(node(b, "Baked"));
    EXPECT_EQ(lb::signatureOf(b, node(b, "Baked")), lb::kNoProto);
    // Impostor batching off: impostors refuse, statics still batch.
    lod::state().settings.impostorBatch = false;
    EXPECT_EQ(lb::signatureOf(b, node(b, "Card")), lb::kNoProto);
    EXPECT_NE(lb::signatureOf(a, node(a, "Baked")), lb::kNoProto);
    for (uint32_t root : {a, b}) {
        for (const char* n : {"Seven", "Mixed", "Skinned", "Lines", "Half", "Plain", "Baked"}) takeLightmap(node(root, n));
    }
}

TEST_F(Lod, BatchesDrawSixtyFourInstancesPerDrawByCellAndMirroring) {
    namespace lb = gl::lodbatch;
    const uint32_t mat = materialWith("impostorGrid", 1);
    auto doc = parts({{"Card"}});
    std::vector<uint32_t> cards;
    for (int i = 0; i < 134; ++i) {
        const uint32_t root = place(doc);
        cards.push_back(findNode(root, "Card"));
        setMaterials(cards.back(), {mat});
        setPosition(root, float(i), 0, 0);
    }
    const uint32_t proto = lb::signatureOf(gl::module().engine->entities.get(cards[0])->parent, cards[0]);
    ASSERT_NE(proto, lb::kNoProto);
    lb::Batch* batch = nullptr;
    // The position passed to join picks the cell, not the card's own: cards 128 and 129 stand
    // beyond x = 128 and still join the batch at (10, 200).
    for (int i = 0; i < 130; ++i) {
        lb::Batch* b = lb::join(proto, 10.0f, 200.0f, cards[i]);
        ASSERT_TRUE(!batch || b == batch);
        batch = b;
    }
    // Cells of 128: x = 127.9 and 128 fall apart, -0.1 in cell -1; a mirrored member goes alone.
    EXPECT_EQ(lb::join(proto, 127.9f, 0, cards[130])->key.cellX, 0);
    EXPECT_EQ(lb::join(proto, 128.0f, 0, cards[131])->key.cellX, 1);
    EXPECT_EQ(lb::join(proto, -0.1f, 0, cards[132])->key.cellX, -1);
    // Flips x, which turns the winding of the triangles round. Such a member can't share a draw
    // with unmirrored ones, although it joins at the same position as the first batch.
    const float mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    setMatrix(cards[133], mirror);
    lb::Batch* mirrored = lb::join(proto, 10.0f, 200.0f, cards[133]);
    EXPECT_NE(mirrored, batch);
    EXPECT_TRUE(mirrored->key.mirrored);
    EXPECT_EQ(lb::batchCount(), 5u);
    EXPECT_EQ(lb::memberCount(lb::Kind::Impostor), 134u);
    // No scene: the queue stays.
    lb::rebuild(nullptr, nullptr);
    EXPECT_TRUE(batch->dirty);
    EXPECT_TRUE(batch->draws.empty());
    gfx::SceneStruct* s = gl::findScene(scene);
    std::vector<uint32_t> rejected;
    lb::rebuild(s, &rejected);
    EXPECT_TRUE(rejected.empty());
    // 130 members split into 64 + 64 + 2. The four batches of one member add a draw each, so the
    // total is 7.
    ASSERT_EQ(batch->draws.size(), 3u);
    EXPECT_EQ(lb::drawCount(), 7u);
    gfx::Engine& en = *gl::module().engine;
    const uint32_t expected[3] = {64, 64, 2};
    // Runs on across the draws: instance 0 of the second draw is member 64. Instances must keep
    // the order of the batch's member list.
    size_t member = 0;
    for (size_t d = 0; d < 3; ++d) {
        const gfx::Renderable& r = en.renderables.at(batch->draws[d]);
        EXPECT_EQ(r.instanceCount, expected[d]);
        EXPECT_TRUE(inScene(batch->draws[d]));
        EXPECT_EQ(r.primitives.at(0).materialInstance, mat);
        const gfx::InstanceBufferRecord* buf = en.instanceBuffers.get(batch->buffers[d]);
        ASSERT_TRUE(buf);
        ASSERT_EQ(buf->count, expected[d]);
        EXPECT_TRUE(buf->reserved.empty());
        // Each instance is its member's world transform, and its box lies in the draw's box.
        for (uint32_t i = 0; i < buf->count; ++i, ++member) {
            const glm::mat4& w = en.entities.get(batch->members[member])->world;
            EXPECT_EQ(buf->transforms[i], w);
            const glm::vec3 c(w[3]);
            // The transforms only move the unit box, so a member's box reaches 1 from its centre
            // on each axis. The draw's half extent must cover that, with 1e-4 for rounding, or
            // members at the rim could be culled while in view.
            EXPECT_TRUE(glm::all(glm::lessThanEqual(glm::abs(c - r.centre) + glm::vec3(1.0f), r.halfExtent + 1e-4f)));
        }
    }
    // A member whose material was replaced is handed back at every rebuild while it stays.
    setMaterials(cards[5], {materialWith("impostorGrid", 1)});
    for (int round = 0; round < 2; ++round) {
        rejected.clear();
        // Marks the batch as changed, since rebuild works through the changed ones. The rejected
        // card is left out of the draws but stays a member until someone calls leave, so both
        // rounds report it and the last draw shrinks from 2 to 1.
        lb::touch(batch);
        lb::rebuild(s, &rejected);
        EXPECT_EQ(rejected, std::vector<uint32_t>{cards[5]});
        EXPECT_EQ(batch->draws.size(), 3u);
        EXPECT_EQ(en.renderables.at(batch->draws[2]).instanceCount, 1u);
    }
    // The last member leaving erases the batch at the next rebuild, with its draws.
    const uint32_t drawOfMirrored = mirrored->draws.at(0);
    lb::leave(mirrored, cards[133]);
    EXPECT_EQ(lb::batchCount(), 5u);
    lb::rebuild(s, nullptr);
    EXPECT_EQ(lb::batchCount(), 4u);
    EXPECT_FALSE(en.entities.contains(drawOfMirrored));
    EXPECT_FALSE(inScene(drawOfMirrored));
    EXPECT_EQ(lb::memberCount(lb::Kind::Impostor), 133u);
    // Teardown drops every draw and buffer.
    lb::destroyAll();
    EXPECT_EQ(lb::batchCount(), 0u);
    EXPECT_EQ(en.instanceBuffers.size(), 0u);
}

TEST_F(Lod, LightmappedStaticsCarryTheirSlotsInReservedVectors) {
    namespace lb = gl::lodbatch;
    const uint32_t mat = materialWith("lightmapSlot1", 1);
    auto doc = parts({{"Wall", 2}});
    std::vector<uint32_t> walls;
    for (int i = 0; i < 3; ++i) {
        const uint32_t root = place(doc);
        walls.push_back(findNode(root, "Wall"));
        // One material fills both primitives of the wall. The lightmap slots belong to the whole
        // instance, so the two primitives do not double the reserved vectors.
        setMaterials(walls.back(), {mat});
        giveLightmap(walls.back());
    }
    const uint32_t proto = lb::signatureOf(gl::module().engine->entities.get(walls[0])->parent, walls[0]);
    ASSERT_NE(proto, lb::kNoProto);
    lb::Batch* batch = nullptr;
    for (uint32_t w : walls) batch = lb::join(proto, 1, 1, w);
    EXPECT_EQ(lb::memberCount(lb::Kind::LightmappedStatic), 3u);
    takeLightmap(walls[1]);  // its data went after it joined: not drawable
    std::vector<uint32_t> rejected;
    lb::rebuild(gl::findScene(scene), &rejected);
    EXPECT_EQ(rejected, std::vector<uint32_t>{walls[1]});
    ASSERT_EQ(batch->draws.size(), 1u);
    const gfx::Renderable& r = gl::module().engine->renderables.at(batch->draws[0]);
    EXPECT_EQ(r.primitives.size(), 2u);
    EXPECT_EQ(r.primitives[1].assetIndexCount, 36u);
    const gfx::InstanceBufferRecord* buf = gl::module().engine->instanceBuffers.get(batch->buffers[0]);
    ASSERT_TRUE(buf);
    // Two walls remain, with six slots each: 2 * 6 = 12.
    ASSERT_EQ(buf->reserved.size(), 12u);
    for (int i = 0; i < 2; ++i) {
        // The rejected wall still holds place 1 in the member list, so the second instance is
        // member 2. Its slot 3, for example, sits at reserved[6 * 1 + 3] = reserved[9] and must
        // carry that wall's id.
        const uint32_t member = batch->members[i == 0 ? 0 : 2];
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(buf->reserved[6 * i + k], glm::vec4(float(k), float(k), float(k), float(member)));
        }
    }
    for (uint32_t w : walls) takeLightmap(w);
}

TEST_F(Lod, SelectionBatchesTheShownImpostorLevel) {
    namespace lb = gl::lodbatch;
    const uint32_t card = materialWith("impostorGrid", 1);
    auto doc = parts({{"Tree_LOD0"}, {"Tree_LOD1"}});
    std::vector<uint32_t> roots;
    for (int i = 0; i < 3; ++i) {
        roots.push_back(place(doc));
        setMaterials(findNode(roots.back(), "Tree_LOD1"), {card});
        setPosition(roots.back(), float(3 * i), 0, 0);
    }
    const float r = std::sqrt(3.0f);
    cameraForSize(r, 0.08f);
    // The same distance as the call above, 37.5, but centred on the middle tree. The outer ones
    // are 3 units to the side, about 37.6 away, so the three trees have nearly the same size and
    // pick the same level.
    setPosition(camera, 3, 0, r / (0.08f * std::tan(30.0f * 3.14159265f / 180.0f)));
    pass();
    pass();
    for (uint32_t root : roots) {
        ASSERT_EQ(group(root)->meshLevel, 1);
        const uint32_t l1 = findNode(root, "Tree_LOD1");
        EXPECT_TRUE(group(root)->levels[1][0].batch);
        EXPECT_EQ(group(root)->batchedCount, 1);
        EXPECT_FALSE(inScene(l1));  // drawn by the batch instead
        // The owner map leads from a batched entity back to its root, which is how a member handed
        // back by a rebuild can be traced to its group.
        EXPECT_EQ(lod::state().batchOwner.at(l1), root);
    }
    EXPECT_EQ(lb::memberCount(lb::Kind::Impostor), 3u);
    ASSERT_EQ(lb::batchCount(), 1u);
    EXPECT_EQ(lb::drawCount(), 1u);
    // With the A/B switch holding "impostor_batch" in state B the impostors go back to the scene.
    lod::state().settings.abKnob = "impostor_batch";
    testing::internal::CaptureStdout();
    // The first pass starts the switch in state A, and 3 s later it goes to B. There the impostors
    // must leave their batch and be back in the scene in the same pass, or the trees would vanish
    // for a frame.
    pass();
    pass(3.0);
    EXPECT_TRUE(lod::abHolds("impostor_batch"));
    EXPECT_EQ(lb::memberCount(lb::Kind::Impostor), 0u);
    EXPECT_EQ(lb::batchCount(), 0u);
    for (uint32_t root : roots) EXPECT_TRUE(inScene(findNode(root, "Tree_LOD1")));
    pass(3.0);
    pass();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ab] impostor_batch = A\n[ab] impostor_batch = B\n[ab] impostor_batch = A\n");
    ASSERT_EQ(lb::memberCount(lb::Kind::Impostor), 3u);
    for (uint32_t root : roots) EXPECT_FALSE(inScene(findNode(root, "Tree_LOD1")));
    // Coming close shows level 0: the impostors leave and their batch goes.
    setPosition(camera, 3, 0, 4);
    // From x = 3, z = 4 the outer trees are 5 away, a size of 0.6, so the three of them go to
    // level 0.
    pass();
    pass();
    for (uint32_t root : roots) {
        EXPECT_EQ(group(root)->meshLevel, 0);
        EXPECT_FALSE(group(root)->levels[1][0].batch);
    }
    EXPECT_EQ(lb::batchCount(), 0u);
    // Destroying a batched model drops its membership and the batch's draws.
    cameraForSize(r, 0.08f);
    setPosition(camera, 3, 0, r / (0.08f * std::tan(30.0f * 3.14159265f / 180.0f)));
    pass();
    pass();
    ASSERT_EQ(lb::memberCount(lb::Kind::Impostor), 3u);
    destroyEntity(roots[0]);
    // The member goes at once, and the batch's draws with it, so no draw can show the destroyed
    // tree. The next pass builds one draw for the two that are left.
    EXPECT_EQ(lb::memberCount(lb::Kind::Impostor), 2u);
    EXPECT_EQ(lb::drawCount(), 0u);
    pass();
    EXPECT_EQ(lb::drawCount(), 1u);
}

TEST_F(Lod, SkinsFollowTheShownLevel) {
    const uint32_t root = place(parts({{"Body_LOD0", 1, 4, true}, {"Body_LOD1", 1, 4, true}}));
    const uint32_t l0 = findNode(root, "Body_LOD0"), l1 = findNode(root, "Body_LOD1");
    ASSERT_TRUE(group(root));
    EXPECT_TRUE(group(root)->skinned);
    // Started after the model is placed, so the trace below is compared against the two level
    // changes alone.
    gltest::startTrace();
    lod::applyMeshLevel(*group(root), 1, gl::findScene(scene));
    lod::applyMeshLevel(*group(root), 0, gl::findScene(scene));
    // Levels are walked from 0 up, so level 0's call comes first whether it detaches or attaches.
    // The bone matrices are updated once per change and after the new skin is attached, so the
    // level just shown doesn't start with an old pose.
    const std::vector<std::string> want = {
        "glbDetachSkin " + std::to_string(l0), "glbAttachSkin " + std::to_string(l1), "glbUpdateBoneMatrices " + std::to_string(root),
        "glbAttachSkin " + std::to_string(l0), "glbDetachSkin " + std::to_string(l1), "glbUpdateBoneMatrices " + std::to_string(root)};
    std::vector<std::string> got;
    for (const std::string& c : gltest::traced()) {
        if (c.rfind("glb", 0) == 0) got.push_back(c);
    }
    EXPECT_EQ(got, want);
    // A skinned renderable never joins a batch.
    setMaterials(l0, {materialWith("impostorGrid", 1)});
    lod::batchUpdate(*group(root), root, gl::findScene(scene));
    EXPECT_EQ(group(root)->batchable, 0);
    EXPECT_EQ(group(root)->levels[0][0].signature, lod::kNoSignature);
}

TEST_F(Lod, ShadowCensusPrintsOnceOnThe120thPass) {
    lod::state().settings.shadowStats = true;
    lod::state().settings.enabled = false;  // the census runs with the pass off too
    std::vector<std::string> names;
    // Numbers from 100 up keep the names at three digits, so sorting them as text gives the same
    // order as by number.
    for (int i = 0; i < 42; ++i) names.push_back(std::string("N").append(std::to_string(100 + i)));
    const uint32_t root = place(boxes(names, std::vector<float>(42, 1.0f)));
    // One node stops casting and another stops receiving. With the unnamed renderable there are 43
    // in total, so both counts come to 42 for different reasons.
    gl::module().engine->renderables.at(findNode(root, "N141")).castShadows = false;
    gl::module().engine->renderables.at(findNode(root, "N140")).receiveShadows = false;
    const uint32_t unnamed = createEntity();
    gl::module().engine->renderables[unnamed] = gfx::Renderable{};
    addEntityToScene(scene, unnamed);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 119; ++i) pass();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    // Pass 120 is the first of these. The remaining 199 go past pass 240 as well and must add
    // nothing.
    for (int i = 0; i < 200; ++i) pass();
    const std::string out = testing::internal::GetCapturedStdout();
    // Equal counts are listed by name, and "(" sorts before "N", so the unnamed caster leads. The
    // list stops at 40 names: the unnamed one and N100 to N138. N139 and N140 are the 2 left over,
    // as N141 casts nothing.
    std::string want = "[shadow-stats] 43 renderables, 42 cast, 42 receive\n[shadow-stats]   caster (unnamed) x1\n";
    for (int i = 0; i < 39; ++i) want += "[shadow-stats]   caster N" + std::to_string(100 + i) + " x1\n";
    want += "[shadow-stats] ... and 2 more names\n";
    EXPECT_EQ(out, want);
}

}  // namespace
