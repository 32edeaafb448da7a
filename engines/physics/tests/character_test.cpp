// Character controllers on a generated world and on Debian's terrain sample.
#include <cmath>
#include <limits>

#include "physics_fixture.h"

using namespace phys_test;

namespace {

constexpr float kG = 9.81f;

// A capsule of height 1.6 with its origin at the feet.
uint32_t figure(float halfHeight = 0.5f, float radius = 0.3f) {
    const uint32_t s = cphysShapeCapsule(halfHeight, radius);
    cphysShapeSetOrigin(s, 0, halfHeight + radius, 0);
    return s;
}

uint32_t character(uint32_t entity, float x, float y, float z, float slope = 45.0f) {
    const auto pose = poseAt(x, y, z);
    return cphysCharacterCreate(entity, figure(), pose.data(), slope);
}

void staticBox(uint32_t entity, float x, float y, float z, float hx, float hy, float hz,
               const float* q = nullptr, int sensor = 0, int queryOnly = 0) {
    float pose[10] = {x, y, z, 0, 0, 0, 1, 1, 1, 1};
    if (q) std::copy(q, q + 4, pose + 3);
    ASSERT_NE(cphysBodyCreate(entity, cphysShapeBox(hx, hy, hz), CPHYS_STATIC, 0, sensor, queryOnly, 1, pose), 0u);
}

std::array<float, 3> positionOf(uint32_t id) {
    std::array<float, 3> p{};
    cphysCharacterPosition(id, p.data());
    return p;
}

std::array<float, 3> velocityOf(uint32_t id) {
    std::array<float, 3> v{};
    cphysCharacterGetVelocity(id, v.data());
    return v;
}

// One frame of one step.
void step() { runSteps(1); }

}  // namespace

TEST_F(PhysicsTest, CharacterStandsStillAndFallsAtTwiceGravity) {
    addGround(1);
    const uint32_t standing = character(10, 0, 0.02f, 0);
    const uint32_t falling = character(11, 5, 60, 0);
    float previous = 0;
    for (int i = 0; i < 120; ++i) {
        step();
        ASSERT_EQ(velocityOf(standing)[1], 0.0f) << "step " << i;
        if (i > 0) {
            ASSERT_NEAR(velocityOf(falling)[1] - previous, -2 * kG / 60, 1e-3f) << "step " << i;
        }
        previous = velocityOf(falling)[1];
    }
    EXPECT_EQ(cphysCharacterGetGroundState(standing), CPHYS_GROUND_ON_GROUND);
    EXPECT_EQ(cphysCharacterGetGroundState(falling), CPHYS_GROUND_IN_AIR);
    EXPECT_NEAR(positionOf(standing)[1], 0.02f, 0.021f);
    EXPECT_EQ(cphysCharacterGetGroundState(9999), CPHYS_GROUND_IN_AIR);
    EXPECT_EQ(cphysCharacterForEntity(10), standing);
    EXPECT_EQ(cphysCharacterForEntity(12), 0u);
}

TEST_F(PhysicsTest, CharacterStepsAndStairs) {
    addGround(1);
    staticBox(2, 4, 0.15f, 0, 1.5f, 0.15f, 1);   // 0.3 m step from x = 2.5 to 5.5 (lane z = 0)
    staticBox(3, 4, 0.3f, 6, 1.5f, 0.3f, 1);     // 0.6 m step (lane z = 6)
    struct Case {
        const char* what;
        float z, gravityScale;
        float endY;   // height after walking
        bool passes;  // got past x = 3
    };
    const Case cases[] = {
        {"0.3 m step is climbed", 0, 2, 0.3f, true},
        {"0.6 m step blocks", 6, 2, 0.0f, false},
        {"gravity factor 0 climbs nothing", 0, 0, 0.0f, false},
    };
    uint32_t entity = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t id = character(entity++, 0, 0.02f, c.z);
        cphysCharacterSetGravityScale(id, c.gravityScale);
        for (int i = 0; i < 90; ++i) {
            cphysCharacterMove(id, 3, 0);
            step();
        }
        const auto p = positionOf(id);
        EXPECT_NEAR(p[1], c.endY, 0.03f);
        EXPECT_EQ(p[0] > 3.0f, c.passes) << p[0];
        if (c.passes) {
            EXPECT_EQ(cphysCharacterGetGroundState(id), CPHYS_GROUND_ON_GROUND);
        }
        cphysCharacterDestroy(id);
    }

    // Walking off the 0.3 m step: stuck to the floor below at once, unless gravity is off.
    for (float scale : {2.0f, 0.0f}) {
        SCOPED_TRACE(scale);
        const uint32_t id = character(entity++, 5.3f, 0.32f, 0);
        cphysCharacterSetGravityScale(id, scale);
        step();
        for (int i = 0; i < 30; ++i) {
            cphysCharacterMove(id, 3, 0);
            step();
        }
        const auto p = positionOf(id);
        ASSERT_GT(p[0], 5.9f);
        EXPECT_NEAR(p[1], scale == 0 ? 0.32f : 0.0f, 0.03f);
        cphysCharacterDestroy(id);
    }
}

TEST_F(PhysicsTest, CharacterSlopeLimit) {
    // A 50 degree ramp: a long box turned about Z.
    const float half = 25.0f * 3.14159265f / 180.0f;
    const float q[4] = {0, 0, std::sin(half), std::cos(half)};
    staticBox(1, 0, 0, 0, 6, 0.25f, 3, q);
    struct Case {
        float slope;
        int state;
    };
    const Case cases[] = {{45, CPHYS_GROUND_STEEP}, {60, CPHYS_GROUND_ON_GROUND}, {0, CPHYS_GROUND_STEEP}};
    uint32_t entity = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slope);
        const uint32_t id = character(entity++, 0, 3, 0, c.slope);
        int state = -1;
        for (int i = 0; i < 40 && state != c.state; ++i) {
            step();
            state = cphysCharacterGetGroundState(id);
        }
        EXPECT_EQ(state, c.state);
        cphysCharacterSetMaxSlope(id, 60);
        step();
        EXPECT_EQ(cphysCharacterGetGroundState(id), CPHYS_GROUND_ON_GROUND);
        cphysCharacterDestroy(id);
    }
}

TEST_F(PhysicsTest, CharacterMoveRules) {
    addGround(1);
    const uint32_t id = character(10, 0, 0.02f, 0);
    step();

    // A move lasts for every step of its frame.
    cphysCharacterMove(id, 6, 0);
    ASSERT_EQ(cphysFrameBegin(2 * cphysFixedDt()), 2);
    cphysStep();
    cphysStep();
    cphysFrameEnd();
    EXPECT_NEAR(positionOf(id)[0], 0.2f, 1e-3f);
    // A frame without a step keeps it; the next stepped frame uses it, then it ends.
    cphysCharacterMove(id, 6, 0);
    EXPECT_EQ(cphysFrameBegin(0.001f), 0);
    cphysFrameEnd();
    step();
    EXPECT_NEAR(velocityOf(id)[0], 6.0f, 1e-3f);
    step();
    EXPECT_EQ(velocityOf(id)[0], 0.0f);

    // External velocity carries without building up.
    cphysCharacterSetExternalVelocity(id, 1, 0);
    for (int i = 0; i < 60; ++i) step();
    const auto v = velocityOf(id);
    EXPECT_NEAR(v[0], 1.0f, 0.02f);
    EXPECT_NEAR(v[1], 0.0f, 0.02f);
    EXPECT_NEAR(v[2], 0.0f, 0.02f);
    cphysCharacterSetExternalVelocity(id, 0, 0);
    step();
    EXPECT_NEAR(velocityOf(id)[0], 0.0f, 1e-4f);

    // A free move rises; its vertical velocity ends with the frame.
    const float y0 = positionOf(id)[1];
    cphysCharacterMoveFree(id, 0, 3, 0);
    step();
    EXPECT_NEAR(positionOf(id)[1] - y0, (3 - 2 * kG / 60) / 60, 1e-3f);
    step();
    EXPECT_NEAR(velocityOf(id)[1], -2 * kG / 60, 1e-3f) << "it starts falling from rest";

    // A jump leaves the ground and lands again.
    for (int i = 0; i < 30; ++i) step();
    cphysCharacterSetVerticalVelocity(id, 5);
    step();
    EXPECT_EQ(cphysCharacterGetGroundState(id), CPHYS_GROUND_IN_AIR);
    for (int i = 0; i < 60; ++i) step();
    EXPECT_EQ(cphysCharacterGetGroundState(id), CPHYS_GROUND_ON_GROUND);

    // A teleport measures no velocity and interpolates to the new point at any alpha.
    cphysCharacterSetPosition(id, 10, 5, 10);
    EXPECT_EQ(velocityOf(id)[0], 0.0f);
    for (float alpha : {0.0f, 0.5f}) {
        cphysFrameBegin(alpha * cphysFixedDt());
        cphysFrameEnd();
        ASSERT_EQ(cphysPullCharacters(0), 1);
        EXPECT_EQ(cphysPulledIds()[0], 10u);
        EXPECT_EQ(cphysPulledPoses()[0], 10.0f);
        EXPECT_EQ(cphysPulledPoses()[1], 5.0f);
    }

    // Bad numbers change nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    cphysCharacterMove(id, nan, 0);
    cphysCharacterSetPosition(id, 0, std::numeric_limits<float>::infinity(), 0);
    cphysCharacterSetGravityScale(id, nan);
    EXPECT_EQ(takeErrors(), 3u);
    EXPECT_EQ(positionOf(id)[1], 5.0f);
}

TEST_F(PhysicsTest, CharacterShapeChangesAndPassThrough) {
    addGround(1);
    staticBox(2, 0, 2.5f, 0, 2, 0.1f, 2);  // a ceiling with its underside at 2.4
    const uint32_t id = character(10, 0, 0.02f, 0);
    step();
    const float feet = positionOf(id)[1];
    const uint32_t taller = cphysShapeCapsule(0.7f, 0.3f);  // origin at its centre
    ASSERT_EQ(cphysCharacterSetShape(id, taller), 1);
    EXPECT_NEAR(positionOf(id)[1] - 1.0f, feet, 1e-4f) << "the lowest point stays";
    const uint32_t giant = cphysShapeCapsule(1.5f, 0.3f);
    EXPECT_EQ(cphysCharacterSetShape(id, giant), 0) << "it would reach into the ceiling";
    EXPECT_NEAR(positionOf(id)[1] - 1.0f, feet, 1e-4f);
    EXPECT_EQ(cphysCharacterSetShape(id, cphysShapeMesh(nullptr, 0, nullptr, 0, 0, 1, 1, 1)), 0);
    takeErrors();

    // Sensors and query-only bodies do not stop a character; a dynamic box is pushed away.
    staticBox(3, 3, 1, 0, 0.2f, 1, 1, nullptr, 1, 0);
    staticBox(4, 5, 1, 0, 0.2f, 1, 1, nullptr, 0, 1);
    const auto boxAt = poseAt(8, 0.5f, 0);
    const uint32_t box = cphysBodyCreate(5, cphysShapeBox(0.5f, 0.5f, 0.5f), CPHYS_DYNAMIC, 10, 0, 0, 1, boxAt.data());
    for (int i = 0; i < 240; ++i) {
        cphysCharacterMove(id, 3, 0);
        step();
    }
    EXPECT_GT(positionOf(id)[0], 7.0f);
    ASSERT_EQ(cphysPullBodies(1), 1);
    EXPECT_GT(cphysPulledPoses()[0], 8.5f) << "the box was pushed";
    (void)box;
}

// A character walks 7 m over a block of Debian's terrain sample, as a height field and as a
// triangle mesh of the same surface: it never sinks below it and keeps its pace.
TEST_F(PhysicsTest, CharacterWalksRealTerrain) {
    const Terrain t = realisticTerrain();
    ASSERT_EQ(t.columns, 257u);
    constexpr uint32_t kFirst = 64, kSide = 17;
    constexpr float kCell = 2.0f;
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "height field" : "mesh");
        cphysShutdown();
        cphysInit();
        const uint32_t surface = terrainSurface(t, kFirst, kSide, kCell, kind == 1);
        ASSERT_NE(cphysBodyCreate(1, surface, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
        float hit[CPHYS_HIT_FLOATS];
        ASSERT_EQ(cphysProbeGround(0, hit, 8, 100, 16, 8, -100, 16), 1);
        const uint32_t id = character(10, 8, hit[1] + 0.05f, 16);
        float walked = 0;
        int steps = 0;
        auto start = positionOf(id);
        for (; steps < 600 && walked < 7.0f; ++steps) {
            cphysCharacterMove(id, 2, 0);
            step();
            const auto p = positionOf(id);
            ASSERT_EQ(cphysProbeGround(0, hit, p[0], p[1] + 50, p[2], p[0], p[1] - 50, p[2]), 1);
            ASSERT_GE(p[1], hit[1] - 0.01f) << "sank below the surface at x " << p[0];
            walked = p[0] - start[0];
        }
        EXPECT_GE(walked, 7.0f);
        const float speed = walked / (steps / 60.0f);
        EXPECT_NEAR(speed, 2.0f, 0.5f);
        for (int i = 0; i < 10; ++i) step();
        EXPECT_EQ(cphysCharacterGetGroundState(id), CPHYS_GROUND_ON_GROUND);
    }
}
