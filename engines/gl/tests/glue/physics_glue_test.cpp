// Physics poses into and out of entity transforms, under parents, and the character shape swap.
#include <gl/physics.h>
#include <physics/cphys.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <gl/frame.h>

#include "gltf_builder.h"
#include "physics_glue.h"
#include "scene_fixture.h"

using namespace gltest;

namespace {

// The engine starts physics with it.
class PhysicsGlueTest : public SceneTest {};

// What the fixed-step hook and the contact receiver saw.
struct Seen {
    // One entry for each fixed step, so the size is also the number of steps run.
    std::vector<float> fixedDts;
    std::vector<float> bodyYAtFixed;  // the ball entity's world y when each fixed hook ran
    std::vector<std::array<uint32_t, 3>> events;
    uint32_t ball = 0;
    bool stopAfterFirst = false;
};
// The hooks are plain functions without a user pointer, so what they see goes into one shared
// object. It lives as long as the program, and a test has to assign a new Seen before it installs
// a hook.
Seen& seen() {
    static Seen s;
    return s;
}
// Reads the ball's transform, so seen().ball must be set before the first step.
void onFixed(float dt) {
    seen().fixedDts.push_back(dt);
    seen().bodyYAtFixed.push_back(position(seen().ball)[1]);
}
void onContact(uint32_t a, uint32_t b, int32_t kind) {
    seen().events.push_back({a, b, uint32_t(kind)});
    // Clears the receiver from inside its own call, while the rest of the batch is still waiting.
    if (seen().stopAfterFirst) gl::setPhysicsEventFunc(nullptr);
}

// A parent rotated 90 degrees about Y, scaled by 2 and moved.
uint32_t turnedParent() {
    const uint32_t p = createEntity();
    setPosition(p, 5, 1, -2);
    setEulerAngles(p, 0, 90, 0, 0);
    setScale(p, 2, 2, 2);
    return p;
}

}  // namespace

TEST_F(PhysicsGlueTest, PoseRoundTripsThroughTransforms) {
    // The world pose of an entity decomposes into its position, rotation and scale.
    const uint32_t parent = turnedParent();
    const uint32_t e = createEntity();
    setParent(e, parent, false);
    setPosition(e, 1, 0, 0);
    float pose[10];
    gl::readEntityPose(e, pose);
    // The child's x of 1 is scaled to 2 and turned by 90 degrees about Y to (0, 0, -2). Adding the
    // parent's (5, 1, -2) gives (5, 1, -4).
    EXPECT_NEAR(pose[0], 5.0f, 1e-5f);
    EXPECT_NEAR(pose[2], -4.0f, 1e-5f) << "x of the parent's turned frame points along -z";
    EXPECT_NEAR(pose[7], 2.0f, 1e-5f);
    // The pose is the position in 0..2, the quaternion in 3..6 with w last, and the scale in 7..9.
    // A turn of 90 degrees about Y has y = sin(45°) = sqrt(0.5).
    EXPECT_NEAR(pose[4], std::sqrt(0.5f), 1e-5f);

    // A dynamic body under the parent: after steps its world transform equals the pulled pose.
    const uint32_t body = physicsCreateBody(e, physicsBuildBox(0.5f, 0.5f, 0.5f), CPHYS_DYNAMIC, 0, false, false);
    ASSERT_NE(body, 0u);
    // The spin makes the rotation change during the steps, so the comparison covers more than a
    // falling position.
    cphysBodySetAngularVelocity(body, 0, 0, 3);
    // Steps the physics module directly, because the test needs the raw pulled poses to compare
    // with the transforms written from them.
    for (int i = 0; i < 10; ++i) {
        const int n = cphysFrameBegin(cphysFixedDt());
        for (int k = 0; k < n; ++k) cphysStep();
        cphysFrameEnd();
    }
    const int count = cphysPullBodies(1);
    ASSERT_EQ(count, 1);
    std::vector<float> pulled(cphysPulledPoses(), cphysPulledPoses() + 10);
    gl::applyPulledBodies(count);
    gl::readEntityPose(e, pose);
    for (int i = 0; i < 10; ++i) {
        // q and -q are one rotation.
        const float sign = pulled[6] * pose[6] < 0 && i >= 3 && i < 7 ? -1.0f : 1.0f;
        EXPECT_NEAR(pose[i], sign * pulled[i], 1e-4f) << i;
    }
    EXPECT_NEAR(pose[7], 2.0f, 1e-4f) << "the world scale stays 2";
}

TEST_F(PhysicsGlueTest, CharacterPositionsKeepRotationAndScale) {
    const uint32_t parent = turnedParent();
    const uint32_t e = createEntity();
    setParent(e, parent, false);
    setEulerAngles(e, 30, 0, 0, 0);
    const Mat before = world(e);
    gl::writeWorldPosition(e, glm::vec3(7, 8, 9));
    const Mat after = world(e);
    EXPECT_NEAR(after[12], 7.0f, 1e-4f);
    EXPECT_NEAR(after[13], 8.0f, 1e-4f);
    EXPECT_NEAR(after[14], 9.0f, 1e-4f);
    // The matrix is column-major: 12..14 hold the translation and 0..11 the rotated and scaled
    // axes, which a position write under a turned, scaled parent must leave alone.
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(after[i], before[i], 1e-5f) << i;
}

TEST_F(PhysicsGlueTest, ShapeSwapMovesTheCharactersOwnEntity) {
    // Two characters at one point: the swap moves the entity of the one that changed.
    const uint32_t a = createEntity(), b = createEntity();
    const uint32_t small = physicsBuildCapsule(0.5f, 0.3f);
    const uint32_t ca = characterCreate(a, small, 45);
    const uint32_t cb = characterCreate(b, small, 45);
    ASSERT_NE(ca, 0u);
    ASSERT_NE(cb, 0u);
    ASSERT_TRUE(characterSetShape(cb, physicsBuildCapsule(1.0f, 0.3f)));
    // The capsule's lowest point goes from 0.5 + 0.3 = 0.8 below its centre to 1.0 + 0.3 = 1.3, so
    // the entity rises by 0.5 and its feet stay at the same height.
    EXPECT_NEAR(position(b)[1], 0.5f, 1e-4f) << "raised by the difference of the lowest points";
    EXPECT_EQ(position(a)[1], 0.0f);
    EXPECT_EQ(characterForEntity(b), cb);
}

TEST_F(PhysicsGlueTest, EngineLifecycleOwnsTheWorld) {
    // No test code starts physics; the world comes with the engine records that the fixture makes.
    EXPECT_EQ(cphysHasWorld(), 1);
    const uint32_t e = createEntity();
    physicsCreateBox(e, 0.5f, 0.5f, 0.5f, CPHYS_STATIC, 0);
    EXPECT_EQ(physicsMotionOf(e), CPHYS_STATIC);
    destroyEntity(e);
    EXPECT_EQ(physicsMotionOf(e), -1) << "destroying the entity removed its body";
    gl::teardownEngine();
    EXPECT_EQ(cphysHasWorld(), 0);
    gl::createEngineRecords();
}

TEST_F(PhysicsGlueTest, FrameStepRunsFixedHookAndDeliversContacts) {
    seen() = Seen{};
    const uint32_t ground = createEntity();
    // The box has a half height of 1, so with its centre at -1 the top is at y = 0. The ball of
    // radius 0.5 starts at 0.6, a gap of 0.1.
    setPosition(ground, 0, -1, 0);
    ASSERT_NE(physicsCreateBox(ground, 20, 1, 20, CPHYS_STATIC, 0), 0u);
    seen().ball = createEntity();
    setPosition(seen().ball, 0, 0.6f, 0);
    ASSERT_NE(physicsCreateSphere(seen().ball, 0.5f, CPHYS_DYNAMIC, 0), 0u);
    setFixedUpdateFunc(onFixed);
    gl::setPhysicsEventFunc(onContact);

    // 3 steps due: the hook runs before each with 1/60 and sees the pose before that step.
    gl::physicsStep(3.0f / 60.0f + 1e-4f);
    // The extra 1e-4 s keeps float rounding from leaving only two steps due.
    ASSERT_EQ(seen().fixedDts.size(), 3u);
    EXPECT_FLOAT_EQ(seen().fixedDts[0], 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(seen().bodyYAtFixed[0], 0.6f);
    // The entity's transform has to be refreshed between the steps of one frame; otherwise the
    // later hooks would all read the same height.
    EXPECT_LT(seen().bodyYAtFixed[2], seen().bodyYAtFixed[1]);
    // A frame without a step runs no hook and delivers nothing.
    const size_t eventsSoFar = seen().events.size();
    // The 1e-4 s left over plus 0.001 s is far below 1/60 s, so no step is due.
    gl::physicsStep(0.001f);
    EXPECT_EQ(seen().fixedDts.size(), 3u);
    EXPECT_EQ(seen().events.size(), eventsSoFar);

    setFixedUpdateFunc(nullptr);
    for (int i = 0; i < 60 && seen().events.empty(); ++i) gl::physicsStep(1.0f / 60.0f);
    ASSERT_EQ(seen().events.size(), 1u);
    const auto& e = seen().events[0];
    // The order of the two entities in a contact is not fixed, so both are accepted.
    EXPECT_TRUE((e[0] == seen().ball && e[1] == ground) || (e[0] == ground && e[1] == seen().ball));
    EXPECT_EQ(e[2], uint32_t(CPHYS_CONTACT_BEGAN));
    gl::physicsSyncForRender();
    EXPECT_NEAR(position(seen().ball)[1], 0.5f, 0.03f);

    // The render sync with interpolation writes the blended pose; a ray finds the ball.
    gl::RayHit hit{};
    const float origin[3] = {0, 5, 0}, down[3] = {0, -1, 0};
    EXPECT_EQ(gl::physicsRaycast(origin, down, 10, &hit), seen().ball);
    // The ball rests with its centre near 0.5, so the ray from above meets its top at 0.5 + 0.5 =
    // 1.
    EXPECT_NEAR(hit.values[1], 1.0f, 0.03f);
    // The receiver is global and would go on recording in later tests.
    gl::setPhysicsEventFunc(nullptr);
}

TEST_F(PhysicsGlueTest, ContactReceiverClearedMidBatchStopsDelivery) {
    seen() = Seen{};
    seen().stopAfterFirst = true;
    const uint32_t ground = createEntity();
    setPosition(ground, 0, -1, 0);
    physicsCreateBox(ground, 20, 1, 20, CPHYS_STATIC, 0);
    // Equal heights and sizes make both balls land in the same step, which puts two events into
    // one batch.
    for (float x : {-3.0f, 3.0f}) {
        const uint32_t b = createEntity();
        setPosition(b, x, 0.6f, 0);
        physicsCreateSphere(b, 0.5f, CPHYS_DYNAMIC, 0);
    }
    gl::setPhysicsEventFunc(onContact);
    for (int i = 0; i < 60; ++i) gl::physicsStep(1.0f / 60.0f);
    EXPECT_EQ(seen().events.size(), 1u) << "both balls land in one step; the second event is not delivered";
}

TEST_F(PhysicsGlueTest, ModelMeshesAreBuiltOncePerModelAndFlag) {
    GltfBuilder b;
    // A tetrahedron: 4 points and 12 indices, so 4 triangles. It has volume, which lets the same
    // model serve as a mesh and as a hull.
    const uint32_t pos = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, "VEC3", 3);
    const uint32_t idx = b.shorts({0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2}, "SCALAR", 1);
    const auto doc = b.load("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                            std::to_string(pos) + "},\"indices\":" + std::to_string(idx) +
                            "}]}],\"nodes\":[{\"mesh\":0,\"translation\":[0,2,0]}],\"scenes\":[{\"nodes\":[0]}]");
    ASSERT_TRUE(doc);
    const uint32_t root = gl::glbInstanceFromDocument(doc);
    ASSERT_NE(root, 0u);
    const uint32_t a = physicsBuildMeshFromEntity(root, false, 1, 1, 1);
    const uint32_t again = physicsBuildMeshFromEntity(root, false, 2, 2, 2);
    const uint32_t hull = physicsBuildMeshFromEntity(root, true, 1, 1, 1);
    ASSERT_NE(a, 0u);
    // Shape ids are handed out in sequence, so their distance shows how many shapes a call made:
    // one for a scaled copy of the cached mesh, two when the base shape has to be built as well.
    EXPECT_EQ(again, a + 1) << "the cached mesh is only scaled again";
    EXPECT_EQ(hull, again + 2) << "the other flag builds its own mesh";
    EXPECT_EQ(physicsBuildMeshFromEntity(createEntity(), false, 1, 1, 1), 0u);

    uint32_t count = 0;
    float* tris = glbTriangles(root, &count);
    // 4 triangles of 3 vertices with 3 floats each. The caller owns the array and releases it with
    // std::free.
    ASSERT_EQ(count, 4u * 9);
    EXPECT_EQ(tris[1], 2.0f) << "world space: the node's translation applied";
    std::free(tris);
    EXPECT_EQ(glbTriangles(createEntity(), &count), nullptr);
    // The count is reset to 0 along with the null result, so the 36 from the call before does not
    // remain.
    EXPECT_EQ(count, 0u);
}
