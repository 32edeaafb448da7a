// Triangle picking and skinned bounds on documents of the shared reader: generated quads and
// Debian's glTF sample of a skinned strip.
#include <gl/cmesh.h>

#include <fstream>
#include <sstream>

#include "gltf_builder.h"
#include "scene_fixture.h"

namespace {

class Picking : public gltest::SceneTest {
protected:
    void SetUp() override {
        gltest::SceneTest::SetUp();
        scene = createScene();
        camera = createEntity();
        addEntityToScene(scene, camera);
        attachCameraToScene(scene, camera);
        gl::openScene(scene);
        gl::setViewport(800, 600);
    }
    /// Registers the document's model in the open scene; its root.
    uint32_t place(std::shared_ptr<const gltf::Document> doc) {
        EXPECT_TRUE(doc);
        const uint32_t root = gl::glbInstanceFromDocument(std::move(doc));
        addEntityToScene(scene, root);
        return root;
    }
    uint32_t scene = 0, camera = 0;
};

/// Two named quads, the first at z = -5 and the second at z = -8.
std::shared_ptr<const gltf::Document> twoQuads() {
    gltest::GltfBuilder b;
    const uint32_t nearPos = b.floats(gltest::quadAt(-5), "VEC3", 3), farPos = b.floats(gltest::quadAt(-8), "VEC3", 3);
    const uint32_t idx = b.shorts({0, 1, 2, 2, 3, 0}, "SCALAR", 1);
    return b.load(R"("scenes":[{"nodes":[0,1]}],
        "nodes":[{"name":"Near","mesh":0},{"name":"Far","mesh":1}],
        "materials":[{"name":"Paint"}],
        "meshes":[{"name":"NearQuad","primitives":[{"attributes":{"POSITION":)" + std::to_string(nearPos) +
                  R"(},"indices":)" + std::to_string(idx) + R"(,"material":0}]},
                  {"primitives":[{"attributes":{"POSITION":)" + std::to_string(farPos) + R"(},"indices":)" +
                  std::to_string(idx) + "}]}]");
}

TEST_F(Picking, AQuadAheadGivesItsNamesDistanceAndWeights) {
    const uint32_t root = place(twoQuads());
    TrianglePick pick;
    ASSERT_TRUE(pickTriangle(0, &pick, 420, 290));
    EXPECT_EQ(pick.entity, root);
    EXPECT_STREQ(pick.nodeName, "Near");
    EXPECT_STREQ(pick.mesh, "NearQuad");
    EXPECT_STREQ(pick.material, "Paint");
    EXPECT_STREQ(pick.skin, "");
    EXPECT_EQ(pick.node, findNode(root, "Near"));
    EXPECT_EQ(pick.lightmapOrdinal, 0u);  // the first primitive of the first mesh node
    EXPECT_FALSE(pick.hasUv1);
    EXPECT_FALSE(pick.backface);
    EXPECT_NEAR(pick.point[2], -5.0f, 1e-4f);
    EXPECT_NEAR(pick.bary[0] + pick.bary[1] + pick.bary[2], 1.0f, 1e-5f);
    ASSERT_TRUE(pickTriangle(root, &pick, 400, 300));
    EXPECT_NEAR(pick.distance, 5.0f, 1e-4f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pick.vertices[k].bind[2], -5.0f);

    // Over the sky: false and a zeroed record.
    EXPECT_FALSE(pickTriangle(0, &pick, 0, 0));
    EXPECT_EQ(pick.entity, 0u);
    EXPECT_EQ(pick.nodeName, nullptr);
    EXPECT_EQ(pick.distance, 0.0f);
    EXPECT_FALSE(pickTriangle(root + 1, &pick, 400, 300));

    // Hidden: the triangle behind it; the unnamed mesh reads null, its missing material "".
    setVisible(findNode(root, "Near"), false);
    ASSERT_TRUE(pickTriangle(0, &pick, 400, 300));
    EXPECT_STREQ(pick.nodeName, "Far");
    EXPECT_EQ(pick.mesh, nullptr);
    EXPECT_STREQ(pick.material, "");
    EXPECT_NEAR(pick.distance, 8.0f, 1e-4f);

    // From behind: still hit, as a back face.
    setPosition(camera, 0, 0, -12);
    setEulerAngles(camera, 0, 180, 0, 0);
    ASSERT_TRUE(pickTriangle(0, &pick, 400, 300));
    EXPECT_TRUE(pick.backface);
    EXPECT_NEAR(pick.distance, 4.0f, 1e-4f);
}

std::shared_ptr<const gltf::Document> simpleSkin() {
    std::ifstream in("/usr/share/assimp/models/glTF2/simple_skin/simple_skin.gltf");
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    gltf::LoadResult r = gltf::load(s.data(), s.size());
    return r.document;
}

TEST_F(Picking, ASkinnedStripIsPickedWhereItsJointsPutIt) {
    auto doc = simpleSkin();
    if (!doc) GTEST_SKIP() << "assimp-testmodels' simple_skin.gltf is not installed";
    const uint32_t root = place(doc);
    const uint32_t joint1 = gl::module().glbInstances[root].skinJoints[0][1];
    setPosition(camera, -0.8f, 1.2f, 10);
    TrianglePick pick;
    EXPECT_FALSE(pickTriangle(root, &pick, 400, 300));  // left of the strip (x -0.5 to 0.5) at rest
    float box[6];
    computeBoundingBox(root, box);
    EXPECT_NEAR(box[0], -0.5f, 1e-5f);

    setEulerAngles(joint1, 0, 0, 90, 0);  // the upper joint swings the strip's top to the left
    ASSERT_TRUE(pickTriangle(root, &pick, 400, 300));
    // Posed positions of the upper vertices, worked out by hand from their weights and the
    // inverse bind matrices (joints bound at (0.5, 1), resting at (0, 1)).
    const std::map<uint32_t, glm::vec3> posed = {
        {6, {-0.5f, 0.75f, 0}}, {7, {-0.25f, 1.5f, 0}}, {8, {-1, 0.5f, 0}}, {9, {-1, 1.5f, 0}}};
    const std::map<uint32_t, glm::vec3> bind = {{6, {0, 1.5f, 0}}, {7, {1, 1.5f, 0}}, {8, {0, 2, 0}}, {9, {1, 2, 0}}};
    for (const TrianglePickVertex& v : pick.vertices) {
        SCOPED_TRACE(v.index);
        ASSERT_TRUE(posed.contains(v.index));
        EXPECT_NEAR(glm::distance(glm::make_vec3(v.world), posed.at(v.index)), 0.0f, 1e-5f);
        EXPECT_EQ(glm::make_vec3(v.bind), bind.at(v.index));
        ASSERT_GE(v.boneCount, 1u);
        EXPECT_STREQ(v.bones[v.boneCount - 1].name, "#1");  // unnamed joints read as their index
    }
    computeBoundingBox(root, box);
    EXPECT_NEAR(box[0], -1.0f, 1e-5f);  // skinned bounds follow the pose
    EXPECT_NEAR(box[4], 1.5f, 1e-5f);
}

/// A skinned quad at z = -5 with named joints; joints and weights as given (count may be short).
std::shared_ptr<const gltf::Document> skinnedQuad(const std::vector<uint16_t>& joints, const std::vector<float>& weights,
                                                  bool withWeights = true) {
    gltest::GltfBuilder b;
    const uint32_t pos = b.floats(gltest::quadAt(-5), "VEC3", 3);
    const uint32_t idx = b.shorts({0, 1, 2, 2, 3, 0}, "SCALAR", 1);
    const uint32_t j = b.shorts(joints, "VEC4", 4);
    const uint32_t w = b.floats(weights, "VEC4", 4);
    const std::string attributes = "\"POSITION\":" + std::to_string(pos) + ",\"JOINTS_0\":" + std::to_string(j) +
                                   (withWeights ? ",\"WEIGHTS_0\":" + std::to_string(w) : "");
    return b.load(R"("scenes":[{"nodes":[0,1]}],
        "nodes":[{"name":"Body","mesh":0,"skin":0},{"name":"Hips","children":[2]},{"name":"Spine"}],
        "skins":[{"name":"Rig","joints":[1,2]}],
        "meshes":[{"primitives":[{"attributes":{)" + attributes + R"(},"indices":)" + std::to_string(idx) + "}]}]");
}

TEST_F(Picking, BonesAreNamedAfterTheirJointsOrTheirIndex) {
    const std::vector<uint16_t> joints = {0, 1, 7, 0, 0, 1, 7, 0, 0, 1, 7, 0, 0, 1, 7, 0};
    const std::vector<float> weights = {0.5f, 0.25f, 0.25f, 0, 0.5f, 0.25f, 0.25f, 0, 0.5f, 0.25f, 0.25f, 0,
                                        0.5f, 0.25f, 0.25f, 0};
    place(skinnedQuad(joints, weights));
    TrianglePick pick;
    setPosition(camera, 0, 0, -1);
    ASSERT_TRUE(pickTriangle(0, &pick, 400, 300));
    EXPECT_STREQ(pick.skin, "Rig");
    const TrianglePickVertex& v = pick.vertices[0];
    ASSERT_EQ(v.boneCount, 3u);
    EXPECT_STREQ(v.bones[0].name, "Hips");
    EXPECT_EQ(v.bones[0].weight, 0.5f);
    EXPECT_STREQ(v.bones[1].name, "Spine");
    EXPECT_STREQ(v.bones[2].name, "#7");
}

TEST_F(Picking, MissingOrShortSkinDataFallsBackWithoutReadingPastIt) {
    // Without WEIGHTS_0 the bounds are the renderable's own box.
    const uint32_t plain = place(skinnedQuad(std::vector<uint16_t>(16, 0), std::vector<float>(16, 0.25f), false));
    float box[6];
    computeBoundingBox(plain, box);
    EXPECT_EQ(box[0], -1.0f);
    EXPECT_EQ(box[2], -5.0f);
    destroyEntity(plain);
    // Joints and weights for 2 of the 4 vertices: the reader refuses the model before any read.
    EXPECT_EQ(skinnedQuad({0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0}), nullptr);
    // A vertex whose weights are all 0 stands at the node's origin: the triangle 0 1 2 with
    // vertex 2 moved there is hit only where the remaining triangle lies.
    const uint32_t zeroed = place(skinnedQuad(std::vector<uint16_t>(16, 0),
                                              {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    TrianglePick pick;
    setPosition(camera, 0.5f, -0.5f, 0);
    ASSERT_TRUE(pickTriangle(zeroed, &pick, 400, 300));
    int seenZeroed = 0;
    for (const TrianglePickVertex& v : pick.vertices) {
        if (v.index != 2) continue;
        ++seenZeroed;
        EXPECT_EQ(glm::make_vec3(v.world), glm::vec3(0.0f));
        EXPECT_EQ(v.boneCount, 0u);
    }
    EXPECT_EQ(seenZeroed, 1);
}

}  // namespace
