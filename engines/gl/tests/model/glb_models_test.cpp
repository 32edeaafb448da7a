// Loaded models: primitive records of their renderables and the lightmap ordinals of their
// primitives with the level-of-detail name rules.
#include <gl/clips.h>
#include <gl/cmodel.h>

#include <cstring>

#include <utility>

#include "glb_ordinals.h"
#include "gltf_builder.h"
#include "glb_fixture.h"

namespace {

class GlbModels : public gltest::ModelTest {};

constexpr uint32_t kNo = 0xFFFFFFFFu;

/// Mesh 0: two primitives (indexed triangles, bare lines); meshes 1 and 2: one each (points in 2).
/// Nodes cover twins, look-alikes that are no twins, a skinned node, and a base chosen by parent.
std::shared_ptr<const gltf::Document> lodModel() {
    gltest::GltfBuilder b;
    const uint32_t pos = b.floats(gltest::quadAt(0), "VEC3", 3);
    const uint32_t idx = b.shorts({0, 1, 2, 0, 2, 3}, "SCALAR", 1);
    const std::string p = std::to_string(pos), i = std::to_string(idx);
    return b.load(R"("meshes":[{"primitives":[{"attributes":{"POSITION":)" + p + R"(},"indices":)" + i +
                  R"(},{"attributes":{"POSITION":)" + p + R"(},"mode":1}]},
        {"primitives":[{"attributes":{"POSITION":)" + p + R"(}}]},
        {"primitives":[{"attributes":{"POSITION":)" + p + R"(},"mode":0}]}],
      "skins":[{"joints":[7]}],
      "nodes":[{"name":"Tree","mesh":0},{"name":"Tree_LOD1","mesh":0},{"name":"Tree_LOD0","mesh":0},
        {"name":"Tree_LODa","mesh":0},{"name":"Rock","mesh":1},{"name":"Rock_LOD1","mesh":2},
        {"name":"Skinned","mesh":1,"skin":0},{"name":"Empty"},{"name":"Bush","mesh":1},
        {"name":"G","children":[10,11]},{"name":"Bush","mesh":1},{"name":"Bush_LOD2","mesh":1},
        {"name":"Rock_LOD0000000012","mesh":1},{"name":"Rock_LOD4294967296","mesh":1}])");
}

TEST(GlbOrdinals, LevelOfName) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"", 0},         {"Tree", 0},      {"Tree_LOD", 0},      {"Tree_LOD1a", 0},
        {"Tree_LOD0", 0}, {"Tree_LOD12", 12}, {"A_LOD1_LOD3", 3}, {"Tree_LOD99999999999", 0},
        // Every character after the marker: ten digits and more, leading zeros included; a number
        // past 32 bits names no level.
        {"X_LOD0000000012", 12}, {"X_LOD0000000000000000000000000001", 1}, {"X_LOD0000000000", 0},
        {"X_LOD4294967295", 4294967295u}, {"X_LOD4294967296", 0}, {"X_LOD184467440737095516170", 0},
        {"X_LOD00000000001a", 0},
    };
    for (const auto& [name, level] : cases) EXPECT_EQ(gl::lodLevelOfName(name), level) << name;
}

TEST(GlbOrdinals, TwinsShareTheirBaseNodesNumbers) {
    const auto doc = lodModel();
    ASSERT_TRUE(doc);
    // (node, primitive) -> ordinal
    const struct {
        uint32_t node, primitive, ordinal;
    } cases[] = {
        {0, 0, 0},   {0, 1, 1},     // base node: one ordinal per primitive
        {1, 0, 0},   {1, 1, 1},     // _LOD1 with the same mesh: the base's
        {2, 0, 2},   {3, 1, 5},     // _LOD0 and _LODa: numbers of their own
        {4, 0, 6},   {5, 0, 7},     // a twin name over another mesh is an ordinary node
        {6, 0, kNo}, {7, 0, kNo},   // skinned, no mesh
        {8, 0, 8},   {10, 0, 9},    // two nodes named "Bush"
        {11, 0, 9},                 // its base is the one with its own parent
        {12, 0, 6},                 // ten digits after the marker: level 12, Rock's twin
        {13, 0, 10},                // a level past 32 bits: an ordinary node
        {0, 2, kNo}, {99, 0, kNo},  // past the primitives, past the nodes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gl::primitiveOrdinal(doc, c.node, c.primitive), c.ordinal) << c.node << "/" << c.primitive;
    }
    EXPECT_EQ(gl::primitiveOrdinal(nullptr, 0, 0), kNo);
    EXPECT_TRUE(gl::lodTwin(*doc, 1));
    EXPECT_FALSE(gl::lodTwin(*doc, 5));
    EXPECT_EQ(gl::lodBaseNode(*doc, 11), 10u);
    EXPECT_TRUE(gl::lodTwin(*doc, 12));
    EXPECT_FALSE(gl::lodTwin(*doc, 13));
    gl::resetOrdinalTables();
}

TEST_F(GlbModels, InstancesCarryPrimitiveRecordsAndOrdinalHolders) {
    const auto doc = lodModel();
    ASSERT_TRUE(doc);
    const uint32_t root = gl::glbInstanceFromDocument(doc);
    ASSERT_NE(root, 0u);
    const std::vector<uint32_t>& nodes = gl::module().glbInstances.at(root).nodeEntities;
    const auto& renderables = gl::module().engine->renderables;
    using Type = gfx::Primitive::Type;
    const struct {
        uint32_t node;
        std::vector<std::pair<Type, uint32_t>> primitives;  // kind, index count
    } records[] = {
        {0, {{Type::Triangles, 6}, {Type::Lines, 4}}},
        {4, {{Type::Triangles, 4}}},
        {5, {{Type::Points, 4}}},
    };
    for (const auto& r : records) {
        const gfx::Renderable& got = renderables.at(nodes[r.node]);
        ASSERT_EQ(got.primitives.size(), r.primitives.size()) << r.node;
        for (size_t k = 0; k < r.primitives.size(); ++k) {
            EXPECT_EQ(got.primitives[k].type, r.primitives[k].first) << r.node << "/" << k;
            EXPECT_EQ(got.primitives[k].assetIndexCount, r.primitives[k].second) << r.node << "/" << k;
        }
    }
    EXPECT_FALSE(renderables.count(nodes[7]));

    std::vector<std::pair<uint32_t, uint32_t>> holders{{1, 1}};
    gl::primitivesOfOrdinal(root, 1, holders);
    EXPECT_EQ(holders, (std::vector<std::pair<uint32_t, uint32_t>>{{nodes[0], 1}, {nodes[1], 1}}));
    gl::primitivesOfOrdinal(root, 9, holders);
    EXPECT_EQ(holders, (std::vector<std::pair<uint32_t, uint32_t>>{{nodes[10], 0}, {nodes[11], 0}}));
    gl::primitivesOfOrdinal(root, 6, holders);
    EXPECT_EQ(holders, (std::vector<std::pair<uint32_t, uint32_t>>{{nodes[4], 0}, {nodes[12], 0}}));
    gl::primitivesOfOrdinal(root, 10, holders);
    EXPECT_EQ(holders, (std::vector<std::pair<uint32_t, uint32_t>>{{nodes[13], 0}}));
    for (uint32_t ordinal : {11u, kNo}) {
        gl::primitivesOfOrdinal(root, ordinal, holders);
        EXPECT_TRUE(holders.empty()) << ordinal;
    }
    gl::primitivesOfOrdinal(root + 1000, 0, holders);
    EXPECT_TRUE(holders.empty());
    EXPECT_EQ(gl::lightmapPrimitiveOrdinal(root, 11, 0), 9u);
    EXPECT_EQ(gl::lightmapPrimitiveOrdinal(root + 1000, 0, 0), kNo);
}

/// Little-endian bytes of the expected record.
struct Bytes : std::vector<uint8_t> {
    Bytes& u8(uint8_t v) { return push_back(v), *this; }
    Bytes& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Bytes& f32(float f) {
        uint32_t v;
        memcpy(&v, &f, 4);
        return u32(v);
    }
    Bytes& text(const std::string& s) {
        u16(uint16_t(s.size()));
        insert(end(), s.begin(), s.end());
        return *this;
    }
};

TEST_F(GlbModels, StructureBoxAndCountOfAOneMeshModel) {
    gltest::GltfBuilder b;
    const uint32_t pos = b.floats(gltest::quadAt(0), "VEC3", 3);
    const uint32_t root = gl::glbInstanceFromDocument(b.load(R"("meshes":[{"primitives":[{"attributes":{"POSITION":)" +
                                                             std::to_string(pos) + R"(}}]}],
        "nodes":[{"name":"Cube","mesh":0,"translation":[0,0,2],"scale":[2,1,1]}])"));
    ASSERT_NE(root, 0u);
    const uint32_t cube = gl::module().glbInstances.at(root).nodeEntities[0];
    EXPECT_EQ(getGlbChildCount(root), 1u);
    float box[6] = {};
    getGlbBoundingBox(root, box);
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{-2, -1, 2, 2, 1, 2}));

    Bytes want;
    for (float f : box) want.f32(f);
    want.u16(0);                                // no clips
    want.u32(root).u8(0).text("").u16(1);       // unnamed root, one child
    want.u32(cube).u8(1).text("Cube").u16(0);  // the mesh node
    ASSERT_EQ(want.size(), 48u);
    std::vector<uint8_t> got(64, 0xAA);
    EXPECT_EQ(getGlbStructure(root, got.data(), got.size()), 48u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 48), want);
    // Measuring, or a buffer too small: the length, nothing written.
    std::vector<uint8_t> small(47, 0xAA);
    EXPECT_EQ(getGlbStructure(root, nullptr, 0), 48u);
    EXPECT_EQ(getGlbStructure(root, small.data(), small.size()), 48u);
    EXPECT_EQ(small, std::vector<uint8_t>(47, 0xAA));

    // Clip names follow the box; reading with casting off globally turns the model's casting off.
    const char walk[] = R"({"asset":{"version":"2.0"},"nodes":[{"name":"a"}],
        "animations":[{"name":"Walk","channels":[],"samplers":[]}]})";
    registerGlbClips(root, reinterpret_cast<const uint8_t*>(walk), sizeof walk - 1);
    gl::module().castShadowsGlobal = false;
    Bytes clipped;
    clipped.assign(want.begin(), want.begin() + 24);
    clipped.u16(1).text("Walk");
    clipped.insert(clipped.end(), want.begin() + 26, want.end());
    got.assign(64, 0);
    EXPECT_EQ(getGlbStructure(root, got.data(), got.size()), 54u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 54), clipped);
    EXPECT_FALSE(gl::module().engine->renderables.at(cube).castShadows);
    EXPECT_TRUE(gl::module().engine->renderables.at(cube).receiveShadows);
    gl::module().castShadowsGlobal = true;

    // No model root: nothing written.
    float untouched[6] = {7, 7, 7, 7, 7, 7};
    getGlbBoundingBox(cube, untouched);
    EXPECT_EQ(untouched[0], 7.0f);
    EXPECT_EQ(getGlbChildCount(cube), 0u);
    EXPECT_EQ(getGlbStructure(cube, got.data(), got.size()), 0u);
}

TEST_F(GlbModels, SwitchesReachEveryRenderableOfOneModelOnly) {
    const auto doc = lodModel();
    const uint32_t a = gl::glbInstanceFromDocument(doc), b = gl::glbInstanceFromDocument(doc);
    ASSERT_TRUE(a && b);
    const auto& renderables = gl::module().engine->renderables;
    const auto all = [&](uint32_t root, auto field) {
        std::vector<bool> v;
        for (uint32_t e : gl::module().glbInstances.at(root).nodeEntities)
            if (renderables.count(e)) v.push_back(renderables.at(e).*field);
        return v;
    };
    const size_t n = all(a, &gfx::Renderable::culling).size();
    ASSERT_EQ(n, 12u);  // every mesh node, the skinned one too
    const struct {
        bool cast, receive;
    } cases[] = {{false, true}, {true, false}, {false, false}, {true, true}};
    for (const auto& c : cases) {
        setGlbShadows(a, c.cast, c.receive);
        EXPECT_EQ(all(a, &gfx::Renderable::castShadows), std::vector<bool>(n, c.cast));
        EXPECT_EQ(all(a, &gfx::Renderable::receiveShadows), std::vector<bool>(n, c.receive));
    }
    setGlbShadows(a, false, false);
    setGlbCulling(a, false);
    EXPECT_EQ(all(a, &gfx::Renderable::culling), std::vector<bool>(n, false));
    EXPECT_EQ(all(b, &gfx::Renderable::culling), std::vector<bool>(n, true));  // the other instance keeps its own
    EXPECT_EQ(all(b, &gfx::Renderable::castShadows), std::vector<bool>(n, true));
    const uint32_t node = gl::module().glbInstances.at(b).nodeEntities[0];
    setGlbCulling(node, false);  // no model root: nothing
    EXPECT_TRUE(renderables.at(node).culling);
}

TEST_F(GlbModels, LoadedModelsAndTheirClonesListTheirClips) {
    const std::string model = R"({"asset":{"version":"2.0"},"nodes":[{"name":"Hip"}],
        "animations":[{"name":"Walk","channels":[],"samplers":[]},{"name":"Run","channels":[],"samplers":[]}]})";
    const uint32_t root = loadGlb(reinterpret_cast<const uint8_t*>(model.data()), model.size());
    ASSERT_NE(root, 0u);
    const uint32_t clone = gl::cloneGlb(root);
    ASSERT_NE(clone, 0u);
    for (uint32_t r : {root, clone}) {
        std::vector<uint8_t> got(128);
        const uint32_t n = getGlbStructure(r, got.data(), got.size());
        ASSERT_GT(n, 40u);
        Bytes clips;
        clips.u16(2).text("Walk").text("Run");
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 24, got.begin() + 24 + clips.size()), clips) << r;
    }
    destroyEntity(root);
    EXPECT_NE(getGlbClipSet(clone), 0u);  // the clone keeps the shared set
}

}  // namespace
