// Pick colliders, casts in their fixed order and subtree bounds.
#include <gl/camera_override.h>
#include <gl/cmesh.h>

#include "scene_fixture.h"
#include "world_fixture.h"

namespace {

// Checks what pick casts hit on box and sphere colliders, and which bounds come out for entity
// subtrees and whole scenes. SetUp creates and opens one scene; the tests place entities in it or
// in an overlay, attach colliders or meshes, and then cast or measure. A cast answers the entity
// it hit, or 0, and its distance is fetched separately through getRaycastDistance, so the distance
// has to be read before the next cast. Closing the scene ends both the casts and the scene bounds.
class Colliders : public gltest::SceneTest {
protected:
    void SetUp() override {
        gltest::SceneTest::SetUp();
        scene = createScene();
        gl::openScene(scene);
    }
    uint32_t placed(float x, float y, float z, uint32_t in) {
        const uint32_t e = createEntity();
        setPosition(e, x, y, z);
        addEntityToScene(in, e);
        return e;
    }
    uint32_t scene = 0;
};

TEST_F(Colliders, BoxAndSphereTests) {
    const uint32_t box = placed(0, 0, -5, scene), sphere = placed(0, 0, 5, scene);
    setColliderBox(box, 0, 0, 0, 2, 4, 6);
    setColliderSphere(sphere, 0, 0, 0, 1);
    // The setter takes full side lengths and the collider keeps half extents: 2 x 4 x 6 is stored
    // as (1, 2, 3). At z = -5 the box therefore spans z = -8 to -2.
    EXPECT_EQ(gl::getScene(box)->colliders[box].box.halfExtent, glm::vec3(1, 2, 3));
    struct Case {
        const char* what;
        glm::vec3 origin, direction;
        uint32_t hit;
        float distance;
    };
    // A hit of 0 stands for a miss, and its distance is not compared. The two shapes differ for a
    // ray that starts inside: the box is not hit, while the sphere answers with its far side. The
    // distance counts in lengths of the direction, so (0, 0, 2) reaches the sphere's near side at
    // z = 4 after 2.
    const Case cases[] = {
        {"towards the box", {0, 0, 0}, {0, 0, -1}, box, 2},
        {"parallel to two faces", {0.5f, 1.5f, 0}, {0, 0, -1}, box, 2},
        {"parallel, beside the box", {3, 0, 0}, {0, 0, -1}, 0, 0},
        {"inside the box", {0, 0, -5}, {0, 0, -1}, 0, 0},
        {"inside the sphere: far side", {0, 0, 5}, {0, 0, 1}, sphere, 1},
        {"towards the sphere", {0, 0, 0}, {0, 0, 2}, sphere, 2},  // t along an unnormalised direction
        {"starting on the face (t = 0)", {0, 0, -2}, {0, 0, -1}, 0, 0},
        {"away", {0, 0, 0}, {1, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raycast(c.origin.x, c.origin.y, c.origin.z, c.direction.x, c.direction.y, c.direction.z), c.hit);
        if (c.hit) {
            EXPECT_NEAR(getRaycastDistance(), c.distance, 1e-5f);
        }
    }
    // Scale and rotation of the entity apply to its collider.
    const uint32_t turned = placed(0, 0, -20, scene);
    setEulerAngles(turned, 0, 0, 45, 0);
    setScale(turned, 3, 3, 3);
    setColliderBox(turned, 0, 0, 0, 1, 1, 1);
    // At x = 1.2 the ray passes beside the first box, which ends at x = 1, so only the turned one
    // can answer. Its side of 1 scaled by 3 puts the near face at -20 + 1.5 = -18.5.
    EXPECT_EQ(raycast(1.2f, 0, 0, 0, 0, -1), turned);
    EXPECT_NEAR(getRaycastDistance(), 18.5f, 1e-4f);
    EXPECT_EQ(raycast(2.2f, 0, 0, 0, 0, -1), 0u);  // past the turned box's corner at x = 3 * 0.707
    setColliderSphere(box, 0, 0, 0, 0.5f);  // replaces the box
    EXPECT_EQ(raycast(0, 0, 0, 0, 0, -1), box);
    // The sphere's near side is at z = -4.5; the old box would have answered 2.
    EXPECT_NEAR(getRaycastDistance(), 4.5f, 1e-5f);
}

TEST_F(Colliders, HiddenAndDestroyedEntitiesLeaveTheCasts) {
    const uint32_t e = placed(0, 0, -5, scene);
    setColliderBox(e, 0, 0, 0, 1, 1, 1);
    const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    const float uv[6] = {};
    createMesh(e, 0xFFFFFFFF, positions, normals, indices, uv, 3, 3, 0);  // box: half extent (1, 1, 0)
    setVisible(e, false);
    EXPECT_EQ(raycast(0, 0, 0, 0, 0, -1), 0u);
    // raycastPick still finds the renderable's box (visibility is not consulted there).
    EXPECT_EQ(raycastPick(0.5f, 0.5f, 0, 0, 0, -1), e);
    // The flat mesh lies at z = -5, so 5.0 shows that the mesh's box was hit; the collider's front
    // face would give 4.5.
    EXPECT_NEAR(getRaycastDistance(), 5.0f, 1e-5f);
    setVisible(e, true);
    EXPECT_EQ(raycast(0, 0, 0, 0, 0, -1), e);
    destroyEntity(e);
    EXPECT_EQ(raycast(0, 0, 0, 0, 0, -1), 0u);
    // Destroying the entity erases its collider record from the scene, whereas hiding it only kept
    // it out of raycast.
    EXPECT_TRUE(gl::findScene(scene)->colliders.empty());
    rttest::LogCapture log;
    setColliderBox(e, 0, 0, 0, 1, 1, 1);
    EXPECT_EQ(log.count("setColliderBox: entity"), 1);
}

TEST_F(Colliders, OverlaysFirstThenPhysicsThenTheScene) {
    const uint32_t overlay = createOverlayScene(scene);
    const uint32_t cam = placed(0, 0, 0, scene);
    attachCameraToScene(scene, cam);
    // With this viewport (400, 300) is the centre, so the view ray runs from the camera at the
    // origin straight down -z through both boxes.
    gl::setViewport(800, 600);
    const uint32_t near = placed(0, 0, -2, scene), far = placed(0, 0, -9, overlay);
    setColliderBox(near, 0, 0, 0, 1, 1, 1);
    setColliderBox(far, 0, 0, 0, 1, 1, 1);
    gltest::startTrace();
    EXPECT_EQ(raycastView(400, 300), far);  // an overlay hit ends the search, even when farther
    EXPECT_TRUE(gltest::traced().empty());
    setVisible(far, false);
    EXPECT_EQ(raycastView(400, 300), near);
    // Once the overlay has no visible hit, physics is asked exactly once, and the scene's own
    // colliders answer after it.
    EXPECT_EQ(gltest::traced(), std::vector<std::string>{"physicsRaycast 0"});
    EXPECT_NEAR(getRaycastDistance(), 1.5f, 1e-4f);
    gl::closeScene();
    EXPECT_EQ(raycastView(400, 300), 0u);
    EXPECT_EQ(raycast(0, 0, 0, 0, 0, -1), 0u);
}

TEST_F(Colliders, SubtreeBoundsInTheRootsSpace) {
    float out[6];
    const uint32_t root = createEntity();
    computeBoundingBox(root, out);
    // Bounds with nothing in them are inverted: the minimum is the largest float and the maximum
    // its negative. A caller can recognise an empty result by min > max.
    EXPECT_EQ(out[0], 3.4028235e38f);
    EXPECT_EQ(out[3], -3.4028235e38f);
    const float positions[] = {-1, -1, -1, 1, 1, 1, 1, -1, 1};
    const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    const float uv[6] = {};
    const uint32_t child = createEntity();
    setParent(child, root, false);
    setPosition(child, 10, 0, 0);
    setEulerAngles(child, 0, 0, 90, 0);
    setScale(child, 2, 1, 1);
    createMesh(child, 0xFFFFFFFF, positions, normals, indices, uv, 3, 3, 0);
    setPosition(root, 100, 100, 100);  // the root's own transform does not move its bounds
    computeBoundingBox(root, out);
    // The mesh spans -1 to 1 on each axis. Scaling makes x -2 to 2, the quarter turn about z swaps
    // that onto y, and the offset of 10 moves x to 9 to 11.
    const float want[6] = {9, -2, -1, 11, 2, 1};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], want[i], 1e-5f) << i;
    // With 1 as the last argument no collider is made. With 0 the root gets a box from the child's
    // mesh as it was created: half extents (1, 1, 1), without the child's scale of 2.
    setColliderFromMesh(root, child, 1);
    EXPECT_TRUE(gl::getScene(root)->colliders.empty());
    setColliderFromMesh(root, child, 0);
    EXPECT_EQ(gl::getScene(root)->colliders[root].box.halfExtent, glm::vec3(1, 1, 1));
}

TEST_F(Colliders, SceneBoundsCoverEveryRenderableInWorldSpace) {
    float bounds[6];
    EXPECT_FALSE(getCurrentSceneBounds(bounds));  // nothing to bound yet
    const float positions[] = {-1, -1, -1, 1, 1, 1, 1, -1, 1};
    const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    const float uv[6] = {};
    const uint32_t a = placed(10, 0, 0, scene), b = placed(0, -5, 0, scene);
    setScale(b, 2, 2, 2);
    createMesh(a, 0xFFFFFFFF, positions, normals, indices, uv, 3, 3, 0);
    createMesh(b, 0xFFFFFFFF, positions, normals, indices, uv, 3, 3, 0);
    ASSERT_TRUE(getCurrentSceneBounds(bounds));
    // a covers x 9 to 11 and y -1 to 1; b, doubled around (0, -5, 0), covers x -2 to 2, y -7 to -3
    // and z -2 to 2. The union takes its maximum x and y from a and the rest from b.
    const float want[6] = {-2, -7, -2, 11, 1, 2};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(bounds[i], want[i]) << i;
    gl::closeScene();
    EXPECT_FALSE(getCurrentSceneBounds(bounds));
}

}  // namespace
