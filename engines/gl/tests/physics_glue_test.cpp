// Physics poses into and out of entity transforms, under parents, and the character shape swap.
#include <gl/physics.h>
#include <physics/cphys.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "physics_glue.h"
#include "scene_fixture.h"

using namespace gltest;

namespace {

// The engine starts physics with it.
class PhysicsGlueTest : public SceneTest {};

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
    EXPECT_NEAR(pose[0], 5.0f, 1e-5f);
    EXPECT_NEAR(pose[2], -4.0f, 1e-5f) << "x of the parent's turned frame points along -z";
    EXPECT_NEAR(pose[7], 2.0f, 1e-5f);
    EXPECT_NEAR(pose[4], std::sqrt(0.5f), 1e-5f);

    // A dynamic body under the parent: after steps its world transform equals the pulled pose.
    const uint32_t body = physicsCreateBody(e, physicsBuildBox(0.5f, 0.5f, 0.5f), CPHYS_DYNAMIC, 0, false, false);
    ASSERT_NE(body, 0u);
    cphysBodySetAngularVelocity(body, 0, 0, 3);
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
    EXPECT_NEAR(position(b)[1], 0.5f, 1e-4f) << "raised by the difference of the lowest points";
    EXPECT_EQ(position(a)[1], 0.0f);
    EXPECT_EQ(characterForEntity(b), cb);
}

TEST_F(PhysicsGlueTest, EngineLifecycleOwnsTheWorld) {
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
