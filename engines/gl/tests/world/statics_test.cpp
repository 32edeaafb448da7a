// Static placements: blob checks, bare placements with static bodies, parents, names, paths,
// model clones with shadow bits, references past their sections and the summary line.
#include <gl/cmodel.h>
#include <gl/cstatics.h>
#include <gl/physics.h>
#include <physics/cphys.h>

#include <cstdlib>
#include <cstring>

#include "gltf_builder.h"
#include "log_capture.h"
#include "scene_fixture.h"
#include "statics.h"

namespace {

/// One placement of a test blob.
struct Placement {
    uint32_t kind = 0xFFFFFFFFu;
    std::string path;
    float pos[3] = {0, 0, 0}, rot[4] = {0, 0, 0, 1}, scale[3] = {1, 1, 1};
    uint32_t shadows = 3, shape = 0;
    std::vector<float> params;
    uint32_t parentSlot = 0;
    uint32_t pathOffset = 0xFFFFFFFEu;  // set: used instead of the placed string
    uint32_t paramIndex = 0xFFFFFFFEu;
    uint32_t firstBake = 0, bakeCount = 0;
};

/// A version-2 blob of kindCount kinds and the placements, their floats and path strings.
std::vector<uint8_t> blob(uint32_t kindCount, const std::vector<Placement>& ps, uint32_t bakeCount = 0) {
    std::vector<uint32_t> words(11 + 4 * kindCount, 0);
    memcpy(words.data(), "VPST", 4);
    words[1] = 2;
    std::vector<float> floats;
    std::string strings;
    std::vector<uint32_t> records;
    for (const Placement& p : ps) {
        uint32_t r[20] = {};
        r[0] = p.kind;
        r[1] = p.pathOffset != 0xFFFFFFFEu ? p.pathOffset : p.path.empty() ? 0xFFFFFFFFu : uint32_t(strings.size());
        if (!p.path.empty()) strings += p.path + '\0';
        memcpy(r + 2, p.pos, 12);
        memcpy(r + 5, p.rot, 16);
        memcpy(r + 9, p.scale, 12);
        r[12] = p.shadows;
        r[13] = p.shape;
        r[14] = p.paramIndex != 0xFFFFFFFEu ? p.paramIndex : uint32_t(floats.size());
        floats.insert(floats.end(), p.params.begin(), p.params.end());
        r[15] = p.firstBake;
        r[16] = p.bakeCount;
        r[17] = p.parentSlot;
        records.insert(records.end(), r, r + 20);
    }
    words[6] = kindCount;
    words[7] = uint32_t(ps.size());
    words[8] = bakeCount;
    words[9] = uint32_t(floats.size());
    words[10] = uint32_t(strings.size());
    words.insert(words.end(), records.begin(), records.end());
    words.resize(words.size() + 6 * bakeCount, 0);
    for (float f : floats) {
        uint32_t w;
        memcpy(&w, &f, 4);
        words.push_back(w);
    }
    strings.resize((strings.size() + 3) / 4 * 4, '\0');
    std::vector<uint8_t> out(words.size() * 4 + strings.size());
    memcpy(out.data(), words.data(), words.size() * 4);
    memcpy(out.data() + words.size() * 4, strings.data(), strings.size());
    return out;
}

std::string nameOf(uint32_t e) {
    char* n = getName(e);
    std::string s = n ? n : "";
    free(n);
    return s;
}

class StaticsTest : public gltest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene = createScene();
        parent = createEntity();
        addEntityToScene(scene, parent);
    }
    uint32_t begin(const std::vector<uint8_t>& b, std::vector<uint32_t> parents = {}) {
        if (parents.empty()) parents = {parent};
        return staticsBegin(scene, parents.data(), uint32_t(parents.size()), b.data(), b.size());
    }
    /// The entities placed so far, in creation order (the parent's children, newest first, reversed).
    std::vector<uint32_t> placed(uint32_t under) {
        std::vector<uint32_t> out;
        for (uint32_t i = getChildCount(under); i-- > 0;) out.push_back(getChild(under, uint16_t(i)));
        return out;
    }
    uint32_t scene = 0, parent = 0;
};

TEST_F(StaticsTest, BlobsThatDoNotHoldTheirSectionsAreRefused) {
    Placement box;
    box.shape = 3;
    box.params = {1, 1, 1, 0, 0, 0};
    const std::vector<uint8_t> good = blob(2, {box});
    std::vector<uint8_t> v1 = good, counts = good;
    v1[4] = 1;
    counts[28] = 2;  // two placements in a blob that holds one
    const uint32_t none = 0;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool noParents;
    } cases[] = {
        {"43 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 43), false},
        {"46 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 46), false},
        {"version 1", v1, false},
        {"counts past the end", counts, false},
        {"no parents", good, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(begin(good), 2u);
        const uint32_t r = c.noParents ? staticsBegin(scene, &none, 0, c.bytes.data(), c.bytes.size()) : begin(c.bytes);
        EXPECT_EQ(r, 0u) << c.name;
        EXPECT_FALSE(gl::statics::hasRegistry()) << c.name;
    }
    gltest::LogCapture log;
    const uint32_t parents[] = {parent};
    EXPECT_EQ(staticsBegin(99, parents, 1, good.data(), good.size()), 0u);
    EXPECT_EQ(log.count("scene 99 does not exist"), 1u);
    EXPECT_EQ(staticsEnd(), 0u);
}

TEST_F(StaticsTest, BarePlacementsGetParentsNamesPathsAndStaticBodies) {
    const uint32_t second = createEntity(), third = createEntity();
    Placement crate;
    crate.path = "props/barrel_01.glb";
    crate.pos[1] = 2.0f;
    crate.shape = 3;
    crate.params = {0.5f, 0.5f, 0.5f, 0, 0, 0};
    crate.parentSlot = 7;  // past the three parents: the first
    Placement loose;
    loose.path = "loose";
    loose.parentSlot = 2;  // entry 0: no parent
    Placement meshless;
    meshless.shape = 1;  // a model's mesh without a model: no body
    meshless.params = {0, 0, 0};
    meshless.parentSlot = 1;
    gltest::LogCapture log;
    ASSERT_EQ(begin(blob(1, {crate, loose, meshless}), {parent, second, 0}), 1u);
    const std::vector<uint32_t> kids = placed(parent);
    ASSERT_EQ(kids.size(), 1u);
    const uint32_t barrel = kids[0];
    EXPECT_EQ(nameOf(barrel), "barrel_01.glb");
    EXPECT_EQ(std::string(staticsPathOf(barrel)), "props/barrel_01.glb");
    EXPECT_EQ(physicsMotionOf(barrel), CPHYS_STATIC);
    EXPECT_TRUE(gl::findScene(scene)->entities.count(barrel));
    ASSERT_EQ(getChildCount(second), 1u);
    EXPECT_EQ(physicsMotionOf(getChild(second, 0)), -1);
    EXPECT_EQ(std::string(staticsPathOf(getChild(second, 0))), "");
    (void)third;

    // A ray from above meets the box's top at y = 2.5.
    gl::physicsStep(1.0f / 60.0f);
    const float from[3] = {0, 10, 0}, down[3] = {0, -1, 0};
    gl::RayHit hit{};
    EXPECT_EQ(gl::physicsRaycast(from, down, 100.0f, &hit), barrel);
    EXPECT_NEAR(hit.values[1], 2.5f, 1e-3f);

    EXPECT_EQ(staticsEnd(), 3u);
    EXPECT_EQ(log.count("[static] built 3 placement(s) of 0 kind(s): 1 bodies, 0 bake record(s) bound"), 1u);
    EXPECT_EQ(staticsEnd(), 0u);
    EXPECT_EQ(log.count("[static] built"), 1u);
    EXPECT_EQ(std::string(staticsPathOf(barrel)), "props/barrel_01.glb");  // the blob outlives the build
    destroyEntity(barrel);
    EXPECT_EQ(staticsPathOf(barrel), nullptr);
}

TEST_F(StaticsTest, ReferencesPastTheirSectionsSkipThePlacement) {
    Placement ok;
    ok.path = "ok";
    Placement noEnd;  // a path offset whose string has no terminator inside the section
    noEnd.path = "";
    Placement params;
    params.shape = 3;
    params.params = {1, 1, 1};  // a box reads six
    Placement bakes;
    bakes.firstBake = 1;
    bakes.bakeCount = 2;
    std::vector<uint8_t> b = blob(1, {ok, noEnd, params, bakes}, 2);
    // The string section "ok\0\0" becomes "okxx": no terminator for placements 0 and 1.
    b[b.size() - 2] = 'x';
    b[b.size() - 1] = 'x';
    const uint32_t offset0 = 0;
    memcpy(b.data() + (11 + 4 + 20 + 1) * 4, &offset0, 4);  // placement 1's path word
    gltest::LogCapture log;
    ASSERT_EQ(begin(b), 1u);
    EXPECT_EQ(log.count("4 placement(s) refer past the blob's sections - skipped"), 1u);
    EXPECT_EQ(getChildCount(parent), 0u);
    EXPECT_EQ(staticsEnd(), 0u);
}

TEST_F(StaticsTest, EveryBakeRangeIsCheckedOnceWhateverItSpans) {
    // A 13 MB blob: 39,999 placements that each name the same 399,999 bake records (once a check
    // of 1.6e10 record reads; the first keeps them, the others are built without), and one that
    // names a per-object record whose floats run past the float section.
    constexpr uint32_t kPlacements = 40000, kBakes = 400000;
    std::vector<Placement> ps(kPlacements);
    for (Placement& p : ps) {
        p.kind = 0;
        p.bakeCount = kBakes - 1;
    }
    ps.back().firstBake = kBakes - 1;
    ps.back().bakeCount = 1;
    std::vector<uint8_t> b = blob(1, ps, kBakes);
    const uint32_t bad[4] = {0, 0xFFFFFFFFu, 0, 5};
    memcpy(b.data() + (11 + 4 + size_t(20) * kPlacements + size_t(6) * (kBakes - 1)) * 4, bad, sizeof bad);
    gltest::LogCapture log;
    ASSERT_EQ(begin(b), 1u);
    EXPECT_EQ(log.count("1 placement(s) refer past the blob's sections - skipped"), 1u);
    EXPECT_EQ(log.count("39998 placement(s) share bake records with an earlier range - built without them"), 1u);
    EXPECT_EQ(staticsEnd(), 0u);
}

TEST_F(StaticsTest, KindsCloneTheModelPerPlacement) {
    gltest::GltfBuilder g;
    const std::vector<float> tri{0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t pos = g.floats(tri, "VEC3", 3);
    const uint32_t model = gl::glbInstanceFromDocument(g.load(
        R"("scenes":[{"nodes":[0]}],"nodes":[{"name":"Rock","mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":)" +
        std::to_string(pos) + "}}]}]"));
    ASSERT_NE(model, 0u);
    ASSERT_TRUE(gl::module().engine->renderables.count(findNode(model, "Rock")));
    std::vector<Placement> ps(3);
    const uint32_t bits[] = {3, 0, 1};
    for (int i = 0; i < 3; ++i) {
        ps[i].kind = 0;
        ps[i].shadows = bits[i];
        ps[i].path = "rocks/rock_" + std::to_string(i);
        ps[i].pos[0] = float(i);
    }
    ps.push_back(Placement{});  // a bare one
    ASSERT_EQ(begin(blob(2, ps)), 2u);
    EXPECT_EQ(staticsBuildKind(2, model, nullptr, 0), 0u);  // kind == kindCount
    EXPECT_EQ(staticsBuildKind(1, model, nullptr, 0), 0u);
    EXPECT_EQ(staticsBuildKind(0, model, nullptr, 0), 3u);
    const std::vector<uint32_t> kids = placed(parent);
    ASSERT_EQ(kids.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(nameOf(kids[1 + i]), "rock_" + std::to_string(i));
        EXPECT_EQ(std::string(staticsPathOf(kids[1 + i])), "rocks/rock_" + std::to_string(i));
        EXPECT_FLOAT_EQ(gltest::position(kids[1 + i])[0], float(i));
    }
    EXPECT_EQ(staticsEnd(), 4u);
}

}  // namespace
