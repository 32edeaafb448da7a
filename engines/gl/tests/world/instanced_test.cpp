// Instanced meshes: chunks of 64, partial re-uploads, boxes of shown instances, refusals.
#include <gl/cinstanced.h>
#include <gl/cmesh.h>

#include <glm/gtc/quaternion.hpp>

#include "instanced_meshes.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

namespace in = gl::instanced;

/// A unit quad (two triangles) in the xz plane, corners at ±1.
struct Quad {
    // Four corners give 12 position values, 12 normal values and 8 uv values; the refusal test
    // below relies on these lengths.
    std::vector<float> positions{-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1};
    std::vector<float> normals{0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    std::vector<uint16_t> indices{0, 1, 2, 0, 2, 3};
    std::vector<float> uvs{0, 0, 1, 0, 1, 1, 0, 1};
    // Positions are passed with a vertex count (12 / 3 = 4), but normals, indices and uvs with
    // their value counts, so a shortened array arrives with its real length. Building again on the
    // same entity replaces its mesh, and 0 instances removes it.
    void build(uint32_t entity, uint32_t instances, uint32_t material = 0xFFFFFFFFu) const {
        createInstancedMesh(entity, material, positions.data(), uint32_t(positions.size() / 3), normals.data(),
                            uint32_t(normals.size()), indices.data(), uint32_t(indices.size()), uvs.data(),
                            uint32_t(uvs.size()), instances);
    }
};

glm::mat4 translate(float x, float y, float z) {
    glm::mat4 m(1.0f);
    // glm matrices are stored by column, so the offset is the fourth column.
    m[3] = glm::vec4(x, y, z, 1.0f);
    return m;
}

// at() throws for an entity without a renderable, so a missing chunk fails the test instead of
// giving an empty record.
const gfx::Renderable& renderable(uint32_t entity) { return gl::module().engine->renderables.at(entity); }

class InstancedTest : public gltest::SceneTest {};

TEST_F(InstancedTest, ChunksOf64StartHiddenAndReuploadOnlyWhatAWriteTouches) {
    const uint32_t scene = createScene(), e = createEntity();
    addEntityToScene(scene, e);
    // 130 instances split into 64 + 64 + 2. The entity joins the scene before the build, and the
    // chunk children made by it must end up in that scene as well.
    Quad().build(e, 130);
    const in::Mesh* m = in::meshOf(e);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->chunks.size(), 3u);
    const uint32_t counts[] = {64, 64, 2};
    for (size_t k = 0; k < 3; ++k) {
        const in::Chunk& c = m->chunks[k];
        EXPECT_EQ(c.count, counts[k]);
        EXPECT_EQ(c.first, 64 * k);
        // The first chunk sits on the entity itself; the later ones get child entities of their
        // own.
        EXPECT_EQ(k == 0, c.entity == e);
        EXPECT_EQ(getParent(c.entity), k == 0 ? 0u : e);
        EXPECT_TRUE(gl::findScene(scene)->entities.count(c.entity)) << "chunk " << k;
        const gfx::Renderable& r = renderable(c.entity);
        EXPECT_EQ(r.instanceCount, counts[k]);
        EXPECT_EQ(r.centre, glm::vec3(0.0f));
        // No transform has been written yet, so there is nothing to enclose and the box is a tiny
        // one at the origin.
        EXPECT_EQ(r.halfExtent, glm::vec3(0.001f));
        EXPECT_EQ(c.uploads, 1u);
    }
    EXPECT_EQ(getChildCount(e), 2u);

    const glm::mat4 t = translate(10, 2, -3);
    // Instance 70 is slot 70 - 64 = 6 of the second chunk, so only that chunk may upload again.
    setInstanceTransforms(e, &t[0][0], 1, 70);
    EXPECT_EQ(m->chunks[0].uploads, 1u);
    EXPECT_EQ(m->chunks[1].uploads, 2u);
    EXPECT_EQ(m->chunks[2].uploads, 1u);
    const gfx::Renderable& r1 = renderable(m->chunks[1].entity);
    EXPECT_EQ(r1.centre, glm::vec3(10, 2, -3));
    // The box is exactly the moved quad. If the 63 hidden instances counted, it would stretch back
    // to the origin.
    EXPECT_EQ(r1.halfExtent, glm::vec3(1, 0, 1));
    const gfx::InstanceBufferRecord* buf = gl::module().engine->instanceBuffers.get(m->chunks[1].instanceBuffer);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->transforms[6], t);

    // A rotated, scaled instance: the box spans its transformed corners.
    const glm::mat4 rs = translate(0, 5, 0) * glm::mat4_cast(glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0))) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    setInstanceTransforms(e, &rs[0][0], 1, 0);
    // Scaled by 2, the corners lie at (±2, ±2); a 45 degree turn puts one on the x axis at 2 *
    // sqrt(2), about 2.83.
    EXPECT_NEAR(renderable(e).halfExtent.x, 2.0f * std::sqrt(2.0f), 1e-4f);
    EXPECT_NEAR(renderable(e).centre.y, 5.0f, 1e-5f);
}

TEST_F(InstancedTest, WritesAreCutAtTheEndAndZeroCountsRemove) {
    const uint32_t e = createEntity();
    Quad().build(e, 130);
    const in::Mesh* m = in::meshOf(e);
    std::vector<glm::mat4> ten(10, translate(1, 1, 1));
    setInstanceTransforms(e, &ten[0][0][0], 10, 130);  // at the end: nothing
    EXPECT_EQ(m->chunks[2].uploads, 1u);
    // 125 + 10 runs past 130, so five matrices are kept: 125 to 127 end the second chunk, 128 and
    // 129 fill the third.
    setInstanceTransforms(e, &ten[0][0][0], 10, 125);  // 5 written, chunks 1 and 2
    EXPECT_EQ(m->matrices[124], glm::mat4(0.0f));
    for (uint32_t i = 125; i < 130; ++i) EXPECT_EQ(m->matrices[i], ten[0]) << i;
    EXPECT_EQ(m->chunks[0].uploads, 1u);
    EXPECT_EQ(m->chunks[1].uploads, 2u);
    EXPECT_EQ(m->chunks[2].uploads, 2u);
    EXPECT_EQ(m->matrices.size(), 130u);

    // Take the child's id now, because the build with 0 instances frees the mesh that m points to.
    const uint32_t child = m->chunks[1].entity;
    Quad().build(e, 0);
    EXPECT_EQ(in::meshOf(e), nullptr);
    EXPECT_FALSE(hasMesh(e));
    EXPECT_FALSE(hasMesh(child));
    EXPECT_TRUE(entityExists(child));  // children stay until the subtree goes
    EXPECT_EQ(gl::module().engine->instanceBuffers.size(), 0u);
}

TEST_F(InstancedTest, BadArraysAndIndicesAreRefusedWithOneLine) {
    const uint32_t e = createEntity();
    Quad q;
    // A good mesh is in place first, so the first refusal also has to clear what the entity
    // already had.
    q.build(e, 3);
    ASSERT_NE(in::meshOf(e), nullptr);
    struct Case {
        const char* name;
        void (*spoil)(Quad&);
        const char* line;
    } cases[] = {
        {"index past the vertices", [](Quad& b) { b.indices[4] = 4; }, "past the 4 vertices"},
        {"short normals", [](Quad& b) { b.normals.pop_back(); }, "normals hold 11 values, 12 needed"},
        {"short uvs", [](Quad& b) { b.uvs.resize(6); }, "uvs hold 6 values, 8 needed"},
    };
    for (const Case& c : cases) {
        // Each case spoils a fresh quad, so one case's damage can't trigger the line expected from
        // another.
        Quad bad;
        c.spoil(bad);
        gltest::LogCapture log;
        bad.build(e, 3);
        EXPECT_EQ(in::meshOf(e), nullptr) << c.name;
        EXPECT_EQ(log.lines.size(), 1u) << c.name;
        EXPECT_EQ(log.count(c.line), 1u) << c.name;
        EXPECT_FALSE(hasMesh(e)) << c.name;
    }
    gltest::LogCapture log;
    // Null positions are refused although the count claims 4 vertices.
    createInstancedMesh(e, 0, nullptr, 4, q.normals.data(), 12, q.indices.data(), 6, q.uvs.data(), 8, 3);
    EXPECT_EQ(log.lines.size(), 1u);
    // Counts past the limit (a script's -1 among them) build nothing and make no child entities;
    // the limit itself builds.
    for (const uint32_t count : {0xFFFFFFFFu, 10000000u, in::kMaxInstances + 1}) {
        gltest::LogCapture refused;
        q.build(e, count);
        EXPECT_EQ(in::meshOf(e), nullptr) << count;
        EXPECT_EQ(refused.count("instances, at most 1048576"), 1u) << count;
        // The children of an earlier build must not linger, and a refused one must not add any.
        EXPECT_EQ(getChildCount(e), 0u) << count;
    }
    q.build(e, in::kMaxInstances);
    ASSERT_NE(in::meshOf(e), nullptr);
    // The limit divides evenly: 1048576 / 64 = 16384 full chunks.
    EXPECT_EQ(in::meshOf(e)->chunks.size(), in::kMaxInstances / in::kChunk);
}

TEST_F(InstancedTest, FramesTurnZIntoTheNormal) {
    const glm::vec3 normals[] = {{0, 0, 0}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, -1}, {3, 4, 0}, {-1, 2, 5}};
    for (const glm::vec3& n : normals) {
        const glm::vec4 f = in::normalFrame(n);
        // Turning z into -z is a half turn, whose exact w is 0, so the {0, 0, -1} normal checks
        // that w is still kept above 0. The distance tolerance below leaves room for that.
        EXPECT_GT(f.w, 0.0f);
        // The frame stores w last, while glm's constructor takes it first.
        const glm::vec3 z = glm::quat(f.w, f.x, f.y, f.z) * glm::vec3(0, 0, 1);
        // A zero normal can't be normalized, so its frame has to leave z where it is.
        const glm::vec3 want = glm::length(n) > 0 ? glm::normalize(n) : glm::vec3(0, 0, 1);
        EXPECT_NEAR(glm::distance(z, want), 0.0f, 1e-4f) << n.x << " " << n.y << " " << n.z;
    }
    // Straight up uses x as its reference: the frame's first axis is n x (n x x) = -x.
    const glm::vec4 up = in::normalFrame({0, 1, 0});
    const glm::vec3 a = glm::quat(up.w, up.x, up.y, up.z) * glm::vec3(1, 0, 0);
    EXPECT_NEAR(glm::distance(a, glm::vec3(-1, 0, 0)), 0.0f, 1e-4f);
}

TEST_F(InstancedTest, MaterialShadowsAndTeardown) {
    const uint32_t mat = 12345;  // names no material instance
    const uint32_t e = createEntity();
    // 70 instances make two chunks, so the shadow settings must reach a child entity too. The
    // unknown material id is stored as none.
    Quad().build(e, 70, mat);
    const in::Mesh* m = in::meshOf(e);
    EXPECT_EQ(m->material, gfx::kNone);
    setInstancedMeshShadows(e, false, true);
    for (const in::Chunk& c : m->chunks) {
        EXPECT_FALSE(renderable(c.entity).castShadows);
        EXPECT_TRUE(renderable(c.entity).receiveShadows);
    }
    // Destroying the entity frees the mesh, so the child's id is saved first. Unlike a build with
    // 0 instances, this takes the child entity away as well.
    const uint32_t child = m->chunks[1].entity;
    destroyEntity(e);
    EXPECT_EQ(in::meshOf(e), nullptr);
    EXPECT_FALSE(entityExists(child));
    EXPECT_EQ(gl::module().engine->instanceBuffers.size(), 0u);
}

}  // namespace
