// Mesh entities: the once-per-kind messages, skins bound in place and following their bones, dead
// and reused bones, the world-vertex cache and read, fringes and cull margins; read back through
// c2dReadDrawList on a 100 x 100 view (view x = world x + 50, view y = 50 - world y).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fixture.h"
#include "meshes.h"
#include "neighbours.h"

namespace {

constexpr int kRecord = 10;

struct MeshView {
    Engine2D engine;
    int32_t scene;
    MeshView() {
        c2dSetViewport(100, 100);
        scene = c2dCreateScene();
    }
    /// A mesh entity in the scene with the given triangles (uvs all 0).
    int32_t mesh(const std::vector<float>& positions, const std::vector<uint16_t>& indices) {
        const int32_t e = c2dCreateEntity();
        c2dSetMesh(e, 0);
        const std::vector<float> uvs(positions.size(), 0.0f);
        c2dMeshGeometry(e, positions.data(), uvs.data(), int32_t(positions.size() / 2), indices.data(),
                        int32_t(indices.size()));
        c2dAddEntityToScene(scene, e);
        return e;
    }
};

c2d::Mesh2D& payload(int32_t e) { return *c2d::engine().entities[size_t(e)].mesh; }

std::vector<float> worldOf(int32_t e) {
    std::vector<float> out(size_t(c2dMeshWorldVertices(e, nullptr, 0)) * 2);
    c2dMeshWorldVertices(e, out.data(), int32_t(out.size() / 2));
    return out;
}

const std::vector<float> kQuad = {0, 0, 10, 0, 10, 10, 0, 10};
const std::vector<uint16_t> kQuadIndices = {0, 1, 2, 0, 2, 3};

}  // namespace

TEST(Meshes, EveryMessageOncePerKindUntilTheNextGeometry) {
    MeshView v;
    const int32_t e = v.mesh(kQuad, kQuadIndices);
    const std::string tag = "[vuvozi-2d] mesh " + std::to_string(e) + ": ";
    const std::vector<float> uvs(8, 0);
    const uint16_t bad[] = {0, 1, 9, 0, 1, 2};
    const uint16_t seven[] = {0, 1, 2, 0, 2, 3, 77};
    const std::vector<float> three(6, 0);
    const uint8_t colours[12] = {};
    const int32_t bone = c2dCreateEntity();
    const uint8_t joints[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t joints0[16] = {};
    const float weights[16] = {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float zero[6] = {0, 0, 0, 0, 5, 5};
    struct Case {
        std::string message;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"geometry without its arrays (4 vertices, 6 indices) — ignored",
         [&] { c2dMeshGeometry(e, kQuad.data(), nullptr, 4, kQuadIndices.data(), 6); }},
        {"index 9 at 2 is past the 4 vertices — geometry ignored",
         [&] { c2dMeshGeometry(e, kQuad.data(), uvs.data(), 4, bad, 6); }},
        {"3 vertices for a geometry of 4 — ignored", [&] { c2dMeshVertices(e, three.data(), 3); }},
        {"colours for 3 vertices on a geometry of 4 — ignored", [&] { c2dMeshColors(e, colours, 3); }},
        {"a skin of 3 vertices for a geometry of 4 — ignored",
         [&] { c2dMeshSkin(e, &bone, 1, nullptr, joints, weights, 3); }},
        {"vertex 1 weighs a joint past the 1 bones — that weight counts as 0",
         [&] { c2dMeshSkin(e, &bone, 1, nullptr, joints, weights, 4); }},
        {"bone 0's bind matrix cannot be inverted (a zero scale?) — its vertices collapse",
         [&] { c2dMeshSkin(e, &bone, 1, zero, joints0, weights, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        c2dMeshGeometry(e, kQuad.data(), uvs.data(), 4, kQuadIndices.data(), 6);  // accepted: re-arms every kind
        LogLines log;
        c.call();
        c.call();
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], tag + c.message + "\n");
    }
    // The seventh index is neither checked nor kept.
    {
        LogLines log;
        c2dMeshGeometry(e, kQuad.data(), uvs.data(), 4, seven, 7);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], tag + "7 indices are not whole triangles — the last 1 dropped\n");
        EXPECT_EQ(payload(e).indices.size(), 6u);
    }
    // The refused calls left the payload as it was; the joint past the bones counted as 0.
    EXPECT_EQ(payload(e).vertexCount(), 4u);
    c2dMeshSkin(e, &bone, 1, nullptr, joints, weights, 4);
    EXPECT_EQ(std::vector<float>(payload(e).weights.begin() + 4, payload(e).weights.begin() + 8),
              (std::vector<float>{1, 0, 0, 0}));
    // A count of 0 clears the colours without a message, even with no array.
    LogLines quiet;
    c2dMeshColors(e, nullptr, 0);
    c2dMeshGeometry(e, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_TRUE(quiet.lines.empty());
    EXPECT_EQ(readBack(v.scene).triangles, 0);
}

TEST(Meshes, SkinsBindInPlaceAndFollowTheirBones) {
    MeshView v;
    const int32_t e = v.mesh(kQuad, kQuadIndices);
    c2dSetPosition(e, 5, 5);
    c2dSetRotation(e, 30);
    const int32_t left = c2dCreateEntity(), right = c2dCreateEntity();
    c2dSetPosition(right, 20, 0);
    const int32_t bones[] = {left, right};
    // Vertices 0 and 3 follow the left bone, 1 and 2 the right one; none of them weighs nothing.
    const uint8_t joints[16] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const float weights[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<float> rest = worldOf(e);
    c2dMeshSkin(e, bones, 2, nullptr, joints, weights, 4);
    const std::vector<float> bound = worldOf(e);
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(bound[i], rest[i], 1e-4) << i;
    // The right bone moved by (10, 0) carries vertices 1 and 2; the unweighted vertex 3 and the
    // left bone's vertex 0 stay.
    c2dSetPosition(right, 30, 0);
    const std::vector<float> moved = worldOf(e);
    for (size_t vtx : {1u, 2u}) {
        EXPECT_NEAR(moved[2 * vtx], rest[2 * vtx] + 10, 1e-4);
        EXPECT_NEAR(moved[2 * vtx + 1], rest[2 * vtx + 1], 1e-4);
    }
    for (size_t vtx : {0u, 3u}) EXPECT_NEAR(moved[2 * vtx], rest[2 * vtx], 1e-4);
    // Unchanged: the cache answers without computing.
    const uint32_t computes = payload(e).worldComputes;
    worldOf(e);
    EXPECT_EQ(payload(e).worldComputes, computes);
    // A destroyed bone, and its slot reused by a new entity, leave its vertices with the mesh
    // entity: moving the mesh moves them, moving the new entity does not.
    c2dDestroyEntity(right);
    const int32_t reused = c2dCreateEntity();
    ASSERT_EQ(reused, right);
    c2dSetPosition(reused, 500, 500);
    c2dSetPosition(e, 6, 5);
    const std::vector<float> dead = worldOf(e);
    for (size_t vtx : {1u, 2u}) EXPECT_NEAR(dead[2 * vtx], rest[2 * vtx] + 1, 1e-4);
    EXPECT_NEAR(dead[0], rest[0], 1e-4);  // the live left bone's vertex stays where the bone is
    // Partial reads return the full count; a mesh turned into a sprite reads 0.
    float two[4];
    EXPECT_EQ(c2dMeshWorldVertices(e, two, 2), 4);
    EXPECT_EQ(c2dMeshWorldVertices(e, nullptr, 8), 4);
    c2dSetSprite(e, c2dWhiteTexture());
    EXPECT_EQ(c2dMeshWorldVertices(e, two, 2), 0);
    c2dMeshAntialias(e, 1);  // still reaches the payload
    EXPECT_EQ(payload(e).antialias, 1);
}

TEST(Meshes, FringesOutsideBoundaryEdges) {
    struct Case {
        const char* what;
        std::vector<float> positions;
        std::vector<uint16_t> indices;
        int32_t boundary, rims, triangles;
    };
    const Case cases[] = {
        {"one triangle", {0, 0, 10, 0, 0, 10}, {0, 1, 2}, 3, 3, 1 + 6},
        {"one triangle, other winding", {0, 0, 0, 10, 10, 0}, {0, 1, 2}, 3, 3, 1 + 6},
        {"two sharing an edge", kQuad, kQuadIndices, 4, 4, 2 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshView v;
        const int32_t e = v.mesh(c.positions, c.indices);
        c2dMeshAntialias(e, 1);
        const DrawList d = readBack(v.scene);
        EXPECT_EQ(d.triangles, c.triangles);
        EXPECT_EQ(int32_t(payload(e).boundaryEdges.size() / 3), c.boundary);
        EXPECT_EQ(int32_t(payload(e).rimVerts.size()), c.rims);
    }
    // Twins: sqrt(2) px out along the bisector at a right angle; a sharp corner at most 2.5 px.
    MeshView v;
    const int32_t e = v.mesh({0, 0, 10, 0, 0, 1}, {0, 1, 2});
    c2dMeshAntialias(e, 1);
    c2dCameraSetZoom(v.scene, 2);  // a pixel is half a unit
    const DrawList d = readBack(v.scene);
    auto world = [&](size_t record) {
        return std::pair{(d.floats[record * kRecord] - 50) / 2, (50 - d.floats[record * kRecord + 1]) / 2};
    };
    // The fringe triangles (A, B, TB), (A, TB, TA): record 3 + 6k + 2 is a twin.
    float rightAngle = 0, sharp = 0;
    for (size_t k = 0; k < 3; ++k) {
        for (size_t r : {3 + 6 * k + 2, 3 + 6 * k + 5}) {
            const auto [x, y] = world(r);
            if (x < 0 && y < 0) rightAngle = std::hypot(x, y);
            if (x > 10) sharp = std::hypot(x - 10, y);
        }
    }
    EXPECT_NEAR(rightAngle, std::sqrt(2.0f) * 0.5f, 1e-3);
    EXPECT_NEAR(sharp, 2.5f * 0.5f, 1e-3);
}

TEST(Meshes, CullMarginsAndTextures) {
    MeshView v;
    const int32_t e = v.mesh(kQuad, kQuadIndices);
    c2d::Entity2D& ent = c2d::engine().entities[size_t(e)];
    float box[4];
    for (auto [aa, debug, margin] : {std::tuple{0, 0u, 0.0f}, {1, 0u, 2.5f}, {1, 1u, 15.0f}, {0, 8u, 15.0f}}) {
        c2dMeshAntialias(e, aa);
        c2dMeshDebug(e, debug, -1);
        ASSERT_TRUE(c2d::meshBounds(ent, c2d::Mat23{}, 2, box));
        EXPECT_EQ(box[0], -2 * margin);
        EXPECT_EQ(box[1], 10 + 2 * margin);
    }
    c2dMeshDebug(e, 0, -1);
    c2dMeshAntialias(e, 0);
    // Texture 0 draws white; a freed texture is not drawn at all.
    EXPECT_EQ(readBack(v.scene).ints[0], c2dWhiteTexture());
    const int32_t t = solidTexture(4, 4);
    c2dSetMesh(e, t);
    EXPECT_EQ(readBack(v.scene).ints[0], t);
    c2dDestroyTexture(t);
    EXPECT_EQ(readBack(v.scene).triangles, 0);
}

TEST(Meshes, DebugOverlaysDraw) {
    MeshView v;
    const int32_t e = v.mesh(kQuad, kQuadIndices);
    c2dMeshDebug(e, 2, -1);  // no skin: the wireframe (5 distinct edges, two triangles each)
    EXPECT_EQ(readBack(v.scene).triangles, 2 + 5 * 2);
    const int32_t bone = c2dCreateEntity();
    const uint8_t joints[16] = {};
    const float weights[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    c2dMeshSkin(e, &bone, 1, nullptr, joints, weights, 4);
    c2dMeshDebug(e, 4 | 2, 0);  // weights (2 triangles), bones: rest and live (line + diamond each)
    EXPECT_EQ(readBack(v.scene).triangles, 2 + 2 + 4 + 4);
}
