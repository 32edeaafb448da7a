// Meshes from raw arrays and the renderable settings.
#include <gl/cmesh.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "scene_fixture.h"
#include "world_fixture.h"

namespace {

class Meshes : public gltest::SceneTest {};

/// A triangle's arrays (vertex count 3) that tests edit before building.
struct Tri {
    // Bounds follow from these: x runs -1..3, y 0..4 and z stays at 2, which gives centre (1, 2,
    // 2) and half extent (2, 2, 0).
    std::vector<float> positions{-1, 0, 2, 3, 4, 2, 0, 1, 2};
    std::vector<float> normals{0, 0, 1, 1, 0, 0, 0, 1, 0};
    std::vector<uint16_t> indices{0, 1, 2};
    std::vector<float> uv0{0, 0, 1, 0, 0, 1};
    std::vector<float> uv1;
    std::vector<uint8_t> colours;
    uint8_t primitive = 0;

    // Counts are in array elements, except the first, which is in vertices: 9 position floats make
    // 3. Empty positions, uv1 and colours go in as null, which is how a test leaves them out. The
    // default material id names no instance, so a build with it logs a line but still makes the
    // mesh.
    void build(uint32_t e, uint32_t material = 0xFFFFFFFF) const {
        setMesh(e, material, positions.empty() ? nullptr : positions.data(), uint32_t(positions.size() / 3),
                normals.data(), uint32_t(normals.size()), indices.data(), uint32_t(indices.size()), uv0.data(),
                uint32_t(uv0.size()), primitive, uv1.empty() ? nullptr : uv1.data(), uint32_t(uv1.size()),
                colours.empty() ? nullptr : colours.data(), uint32_t(colours.size()));
    }
};

// Looks the entity up afresh and returns null when it has no renderable. Tests call it again after
// a rebuild instead of keeping the earlier pointer.
const gfx::Renderable* renderable(uint32_t e) {
    auto& all = gl::module().engine->renderables;
    auto it = all.find(e);
    return it == all.end() ? nullptr : &it->second;
}

// Reads one field out of the packed 48-byte vertex. The offsets used here are 12 for the frame
// quaternion, 28 for the colour and 40 for uv1, so the colour of vertex 1 starts at byte 48 + 28 =
// 76. memcpy keeps the read valid whatever the alignment of the buffer.
template <class T>
T vertexField(const gfx::Renderable& r, uint32_t vertex, size_t offset) {
    T value;
    memcpy(&value, r.primitives[0].vertices.data() + vertex * 48 + offset, sizeof value);
    return value;
}

TEST_F(Meshes, VerticesBoundsAndDefaults) {
    const uint32_t e = createEntity();
    rttest::LogCapture log;
    Tri{}.build(e);
    // 4294967295 is the default 0xFFFFFFFF in decimal. The missing material is reported once and
    // its id is still stored in the primitive.
    EXPECT_EQ(log.count("material instance 4294967295 does not exist"), 1);
    const gfx::Renderable* r = renderable(e);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->centre, glm::vec3(1, 2, 2));
    EXPECT_EQ(r->halfExtent, glm::vec3(2, 2, 0));
    EXPECT_EQ(r->primitives[0].materialInstance, 0xFFFFFFFFu);
    EXPECT_EQ(r->primitives[0].vertices.size(), 3u * 48);
    EXPECT_EQ(vertexField<uint32_t>(*r, 1, 28), 0xFFFFFFFFu);  // white
    EXPECT_EQ(vertexField<glm::vec2>(*r, 1, 40), glm::vec2(1, 0));  // uv1 = uv0
    // The frame of normal (0, 0, 1) has x axis (-1, 0, 0); (1, 0, 0) falls through to n x (0, 1, 0).
    struct FrameCase {
        uint32_t vertex;
        glm::vec3 xAxis;
    };
    // For vertex 1, n x (0, 1, 0) is (0, 0, 1), and crossing n with that gives the expected x axis
    // (0, -1, 0).
    for (const FrameCase& c : {FrameCase{0, {-1, 0, 0}}, FrameCase{1, {0, -1, 0}}}) {
        SCOPED_TRACE(c.vertex);
        const glm::vec4 q = vertexField<glm::vec4>(*r, c.vertex, 12);
        // The vertex stores x, y, z, w while this glm constructor takes w first, hence the
        // reordering.
        const glm::vec3 x = glm::mat3_cast(glm::quat(q.w, q.x, q.y, q.z))[0];
        EXPECT_NEAR(glm::distance(x, c.xAxis), 0.0f, 1e-3f);  // w is kept at 1/32767 or above
        EXPECT_GE(q.w, 0.0f);
    }
    EXPECT_TRUE(hasMesh(e));
}

// Zero and non-finite normals have no frame of their own: they get the identity, never NaN.
TEST_F(Meshes, DegenerateNormalsGetTheIdentityFrame) {
    const uint32_t e = createEntity();
    Tri t;
    // Vertex 0 has zero length, vertex 1 holds a NaN and vertex 2 an infinity, so normalising
    // would fail differently for each of them.
    t.normals = {0, 0, 0, std::nanf(""), 0, 0, std::numeric_limits<float>::infinity(), 0, 0};
    rttest::LogCapture log;
    t.build(e);
    const gfx::Renderable* r = renderable(e);
    ASSERT_NE(r, nullptr);
    // Exact comparison is enough here: a NaN component equals nothing, so it would fail the check.
    for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(vertexField<glm::vec4>(*r, v, 12), glm::vec4(0, 0, 0, 1)) << v;
}

TEST_F(Meshes, OptionalArraysPrimitiveKindsAndReplacement) {
    const uint32_t e = createEntity();
    Tri t;
    t.uv1 = {5, 5, 6, 6, 7, 7};
    t.colours = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    t.primitive = 1;
    t.build(e);
    const gfx::Renderable* r = renderable(e);
    EXPECT_EQ(vertexField<glm::vec2>(*r, 2, 40), glm::vec2(7, 7));
    // Bytes 5, 6, 7, 8 belong to vertex 1; read as one little-endian word they are 0x08070605.
    EXPECT_EQ(vertexField<uint32_t>(*r, 1, 28), 0x08070605u);
    EXPECT_EQ(r->primitives[0].type, gfx::Primitive::Type::Lines);
    // Kind 7 is no known primitive and falls back to triangles. These builds reuse the same
    // entity, so they also show that a new mesh replaces the old one.
    for (auto [kind, want] : {std::pair{2, gfx::Primitive::Type::Points}, std::pair{7, gfx::Primitive::Type::Triangles}}) {
        t.primitive = uint8_t(kind);
        t.build(e);
        EXPECT_EQ(renderable(e)->primitives.size(), 1u);
        EXPECT_EQ(renderable(e)->primitives[0].type, want);
    }
    // Three builds on one entity leave one buffer, so a replaced mesh has to release its own.
    // Destroying the entity then releases the last.
    EXPECT_EQ(gl::module().engine->meshBuffers.size(), 1u);
    destroyEntity(e);
    EXPECT_TRUE(gl::module().engine->renderables.empty());
    EXPECT_TRUE(gl::module().engine->meshBuffers.empty());
}

TEST_F(Meshes, HostileArraysAreRefusedWithOneLine) {
    struct Case {
        const char* what;
        void (*edit)(Tri&);
        const char* line;
    };
    // Sizes are checked against 3 vertices: 9 normal values, 6 per uv set, 12 colour bytes. Valid
    // indices are 0..2, so changing the last one to 3 is the smallest index error.
    const Case cases[] = {
        {"short normals", [](Tri& t) { t.normals.resize(8); }, "setMesh: normals hold 8 values, 9 needed"},
        {"short uv0", [](Tri& t) { t.uv0.resize(5); }, "setMesh: uv0 hold 5 values, 6 needed"},
        {"short uv1", [](Tri& t) { t.uv1 = {1, 2}; }, "setMesh: uv1 hold 2 values, 6 needed"},
        {"short colours", [](Tri& t) { t.colours = {1, 2, 3}; }, "setMesh: colours hold 3 values, 12 needed"},
        {"index past the vertices", [](Tri& t) { t.indices[2] = 3; }, "setMesh: index 3 at 2 is past the 3 vertices"},
        {"no positions", [](Tri& t) { t.positions.clear(); }, "setMesh: no vertices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new entity for each case, so hasMesh cannot be answered by a mesh left from an earlier
        // one.
        const uint32_t e = createEntity();
        Tri t;
        c.edit(t);
        rttest::LogCapture log;
        t.build(e);
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_FALSE(hasMesh(e));
    }
}

TEST_F(Meshes, SettingsAndShadowDefaults) {
    const uint32_t before = createEntity(), after = createEntity();
    Tri{}.build(before);
    // The global switch is read when a mesh is built: it changes the default for later renderables
    // and leaves existing ones as they were.
    setCastShadowsGlobal(false);
    Tri{}.build(after);
    EXPECT_TRUE(renderable(before)->castShadows);
    EXPECT_FALSE(renderable(after)->castShadows);
    // Priorities stop at 7, so 200 is stored as 7.
    setRenderPriority(before, 200);
    EXPECT_EQ(renderable(before)->priority, 7);
    // Casting and receiving are separate flags: changing one must leave the other as it was, in
    // both directions.
    setCastShadows(before, false);
    EXPECT_TRUE(renderable(before)->receiveShadows);
    setReceiveShadows(before, false);
    setCastShadows(before, true);
    EXPECT_FALSE(renderable(before)->receiveShadows);
    setCulling(before, false);
    EXPECT_FALSE(renderable(before)->culling);
    setCastShadowsGlobal(true);
    // A new renderable takes the mask its place in the hierarchy demands.
    const uint32_t parent = createEntity(), child = createEntity();
    setParent(child, parent, false);
    // The layer is set while the child has no renderable yet, so the later build has to find the
    // inherited mask by itself.
    setEntityLayer(parent, 4);
    Tri{}.build(child);
    EXPECT_EQ(getEntityLayerMask(child), 4);
}

}  // namespace
