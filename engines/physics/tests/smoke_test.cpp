// The shortest use of the physics layer: a ball dropped onto the ground comes to rest on it.
#include "physics_fixture.h"

using namespace phys_test;

TEST_F(PhysicsTest, BallDroppedOnGroundRestsOnIt) {
    ASSERT_NE(addGround(1), 0u);
    const uint32_t ball = cphysShapeSphere(0.5f);
    const auto start = poseAt(0, 5, 0);
    ASSERT_NE(cphysBodyCreate(2, ball, CPHYS_DYNAMIC, 0, 0, 0, 1, start.data()), 0u);

    float y = 5.0f;
    for (int frame = 0; frame < 240; ++frame) {
        const int steps = cphysFrameBegin(cphysFixedDt());
        for (int i = 0; i < steps; ++i) cphysStep();
        cphysFrameEnd();
        for (int i = 0, n = cphysPullBodies(0); i < n; ++i) {
            if (cphysPulledIds()[i] == 2) y = cphysPulledPoses()[10 * i + 1];
        }
    }
    EXPECT_NEAR(y, 0.5f, 0.02f);
    EXPECT_EQ(cphysBodyMotionOf(2), CPHYS_DYNAMIC);
    cphysShutdown();
    EXPECT_EQ(cphysHasWorld(), 0);
}
