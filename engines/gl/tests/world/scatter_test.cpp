// Model scatter: level-0 parts, cells and chunks of 64, the log line, placement matrices, the
// distance cull and refusals.
#include <gl/cmaterial.h>
#include <gl/cscatter.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "gltf_builder.h"
#include "log_capture.h"
#include "scatter.h"
#include "scene_fixture.h"

namespace {

namespace sc = gl::scatter;

// Each test starts from the scene that SceneTest prepares, plus one material instance built from a
// package file on disk, which model() then puts on the nodes it makes.
class ScatterTest : public gltest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        std::ifstream f(std::string(GL_MATERIALS_DIR) + "/params_opengl.filamat", std::ios::binary);
        const std::vector<uint8_t> package((std::istreambuf_iterator<char>(f)), {});
        material = uint32_t(createMaterialInstanceFromBytes(package.data(), package.size()));
    }
    /// A model of one triangle node per name, each given the test material.
    uint32_t model(const std::vector<std::string>& names) {
        // All nodes point at mesh 0, so the document holds a single triangle however many names
        // are given. The names go into the JSON unescaped and must not contain quotes or
        // backslashes.
        gltest::GltfBuilder b;
        const uint32_t pos = b.floats({0, 0, 0, 1, 0, 0, 0, 2, 0}, "VEC3", 3);
        std::string nodes, roots;
        // The comma goes before each entry but the first, so two names give the root list 0,1.
        for (size_t i = 0; i < names.size(); ++i) {
            nodes += std::string(i ? "," : "") + R"({"name":")" + names[i] + R"(","mesh":0})";
            roots.append(i ? "," : "").append(std::to_string(i));
        }
        const uint32_t root = gl::glbInstanceFromDocument(b.load(
            R"("scenes":[{"nodes":[)" + roots + R"(]}],"nodes":[)" + nodes +
            R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) + "}}]}]"));
        // Nodes are found again by name, so the names in one call must differ for each node to get
        // the material.
        for (const std::string& n : names) setMaterial(findNode(root, n.c_str()), material, 0);
        return root;
    }
    uint32_t material = 0;
};

TEST_F(ScatterTest, LevelZeroPartsPerCellAndChunk) {
    const uint32_t scene = createScene(), owner = createEntity();
    addEntityToScene(scene, owner);
    const uint32_t rock = model({"Rock", "Moss_LOD0"});
    std::vector<float> p;
    // A placement is five floats: x, y, z, yaw in degrees and scale. The 10 by 10 grid at 0.5 m
    // spacing spans 0 to 4.5 m on both axes, which fits inside one 16 m cell.
    for (int i = 0; i < 100; ++i) p.insert(p.end(), {float(i % 10) * 0.5f, 0, float(i / 10) * 0.5f, 0, 1});
    gltest::LogCapture log;
    // Both names count as level 0, and 100 placements at 64 per draw need two chunks, so 2 parts
    // times 2 chunks gives 4.
    EXPECT_EQ(createGlbScatter(owner, rock, p.data(), 100, 16.0f, true), 4u);
    EXPECT_EQ(log.count("[scatter] 100 placement(s) of model " + std::to_string(rock) +
                        " in 1 cell(s) of 16 m: 4 renderable(s) (2 part(s), 64 per draw), no distance cull (no fade on "
                        "the kind)\n"),
              1u);
    const sc::Scatter* s = sc::scatterOf(owner);
    ASSERT_NE(s, nullptr);
    // Chunks are ordered by placement range first and part second: both parts of the first 64,
    // then both parts of the remaining 36.
    const uint32_t counts[] = {64, 64, 36, 36};
    for (size_t k = 0; k < 4; ++k) {
        const gfx::Renderable& r = gl::module().engine->renderables.at(s->chunks[k].entity);
        EXPECT_EQ(r.instanceCount, counts[k]);
        EXPECT_EQ(getParent(s->chunks[k].entity), owner);
        EXPECT_TRUE(gl::findScene(scene)->entities.count(s->chunks[k].entity));
    }
    // Destroying the owner takes the renderables and buffers.
    destroyEntity(owner);
    EXPECT_EQ(sc::scatterOf(owner), nullptr);
    EXPECT_EQ(gl::module().engine->instanceBuffers.size(), 0u);
}

TEST_F(ScatterTest, NamesCellsScalesAndRefusals) {
    struct Case {
        const char* name;
        bool level0;
    } names[] = {{"Tree", true},       {"Tree_LOD0", true}, {"Tree_LOD", true}, {"Tree_LOD00", true},
                 {"Tree_LODx1", true}, {"Tree_LOD1", false}, {"Tree_LOD2", false}, {"A_LOD1_LOD0", true}};
    // The last _LOD suffix decides, and only a number other than zero after it rules a name out.
    // No digits, 00 or a non-digit such as x1 all leave the name at level 0.
    for (const Case& c : names) EXPECT_EQ(sc::levelZeroName(c.name), c.level0) << c.name;

    const uint32_t owner = createEntity(), tree = model({"Tree_LOD0", "Tree_LOD1", "Tree_LOD2"});
    // The two placements sit at x 0.2 and 0.7. Cells of 0.5 m would put them in cells 0 and 1,
    // while cells of 1 m hold both in cell 0, so the count of renderables shows which size was
    // used.
    const float two[] = {0.2f, 0, 0, 90, -2, 0.7f, 0, 0, 0, 1};
    // A cell size below 1, NaN included, is used as 1: both placements share one cell.
    for (const float small : {0.5f, -3.0f, -INFINITY, NAN}) {
        SCOPED_TRACE(small);
        const uint32_t other = createEntity();
        gltest::LogCapture log;
        // Only Tree_LOD0 is drawn, so one part in one cell with two placements makes one
        // renderable.
        EXPECT_EQ(createGlbScatter(other, tree, two, 2, small, false), 1u);
        EXPECT_EQ(log.count("in 1 cell(s) of 1 m: 1 renderable(s) (1 part(s)"), 1u);
        destroyEntity(other);
    }
    gltest::LogCapture log;
    EXPECT_EQ(createGlbScatter(owner, tree, two, 2, 0.5f, false), 1u);
    const sc::Scatter* s = sc::scatterOf(owner);
    const gfx::Renderable& r = gl::module().engine->renderables.at(s->chunks[0].entity);
    EXPECT_FALSE(r.castShadows);
    const gfx::InstanceBufferRecord* buf = gl::module().engine->instanceBuffers.get(r.instanceBuffer);
    ASSERT_NE(buf, nullptr);
    // Yaw 90 and scale -2 (read as 1): x turns to -z.
    const glm::vec4 x = buf->transforms[0] * glm::vec4(1, 0, 0, 0);
    EXPECT_NEAR(glm::distance(glm::vec3(x), glm::vec3(0, 0, -1)), 0.0f, 1e-5f);
    EXPECT_NEAR(buf->transforms[0][3].x, 0.2f, 1e-6f);

    // The distance cull: a chunk of radius r at distance d is out beyond fade end + 2 + r.
    const uint32_t scene = createScene(), cam = createEntity();
    attachCameraToScene(scene, cam);
    addEntityToScene(scene, owner);
    sc::setCullDistance(owner, 50.0f);
    const sc::Chunk& c = s->chunks[0];
    // The fade end is 50, so the 2 m margin brings it to 52 before the chunk's radius is added.
    const float reach = 52.0f + c.radius;
    // The third step returns to the first distance, which proves that a culled chunk is put back
    // into the scene and not just taken out.
    for (const auto& [d, in] : {std::pair{reach - 0.1f, true}, {reach + 0.1f, false}, {reach - 0.1f, true}}) {
        // The camera moves away from the chunk's centre along x alone, so its distance is exactly
        // d.
        setPosition(cam, c.center.x + d, c.center.y, c.center.z);
        sc::update(gl::findScene(scene));
        EXPECT_EQ(gl::findScene(scene)->entities.count(c.entity), in ? 1u : 0u) << d;
    }

    gltest::LogCapture refused;
    EXPECT_EQ(createGlbScatter(owner, owner, two, 2, 1.0f, true), 0u);
    EXPECT_EQ(refused.count("[scatter] entity " + std::to_string(owner) + " is not a loaded model"), 1u);
    EXPECT_EQ(createGlbScatter(owner, model({"Only_LOD3"}), two, 2, 1.0f, true), 0u);
    EXPECT_EQ(refused.count("[scatter] the model has no level-0 mesh to scatter"), 1u);
    // The owner had a scatter before these two calls and has none after them, so a refusal does
    // not keep the old one. The pointers s and c must not be used from here on.
    EXPECT_EQ(sc::scatterOf(owner), nullptr);
}

}  // namespace
