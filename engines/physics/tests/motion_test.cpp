// Motion that must neither stop nor lose energy: slow bodies stay awake, bodies glide over the
// inner edges of meshes and height fields, and kinematic bodies meet only dynamic ones.
#include <cmath>
#include <vector>

#include "module.h"
#include "physics_fixture.h"

namespace phys_test {
namespace {

constexpr float kPi = 3.14159265f;

using MotionTest = PhysicsTest;

btVector3 velocityOf(uint32_t body) {
    float v[3] = {0, 0, 0};
    cphysBodyGetLinearVelocity(body, v);
    return {v[0], v[1], v[2]};
}

btVector3 positionOf(uint32_t body) { return phys::bodyOrigin(*phys::findBody(body)); }

// A frictionless static body.
uint32_t addSlippery(uint32_t entity, uint32_t shape, float x, float y, float z) {
    const auto pose = poseAt(x, y, z);
    const uint32_t body = cphysBodyCreate(entity, shape, CPHYS_STATIC, 0, 0, 0, 1, pose.data());
    cphysBodySetFriction(body, 0);
    return body;
}

uint32_t addFrictionlessBall(uint32_t entity, float x, float y, float z, float vx) {
    const auto pose = poseAt(x, y, z);
    const uint32_t body = cphysBodyCreate(entity, cphysShapeSphere(0.25f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
    cphysBodySetFriction(body, 0);
    cphysBodySetLinearVelocity(body, vx, 0, 0);
    return body;
}

// A flat floor at y = 0, columns × rows samples of `cell` metres, upward triangles.
uint32_t flatFloor(bool mesh, uint32_t columns, uint32_t rows, float cell) {
    if (!mesh) {
        const std::vector<float> heights(size_t(columns) * rows, 0.0f);
        return cphysShapeHeightField(heights.data(), uint32_t(heights.size()), columns, rows, nullptr, 0, cell, 1, 1, 1);
    }
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < columns; ++c) vertices.insert(vertices.end(), {c * cell, 0.0f, r * cell});
    }
    for (uint32_t r = 0; r + 1 < rows; ++r) {
        for (uint32_t c = 0; c + 1 < columns; ++c) {
            const uint32_t a = r * columns + c, b = a + 1, d = a + columns, e = d + 1;
            indices.insert(indices.end(), {a, d, e, a, e, b});
        }
    }
    return cphysShapeMesh(vertices.data(), columns * rows, indices.data(), uint32_t(indices.size()), 0, 1, 1, 1);
}

// A trough of radius 2 m around the axis (0, 2, z), from -40 to 40 degrees in 2-degree strips.
uint32_t meshTrough() {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    const int strips = 40;
    for (int i = 0; i <= strips; ++i) {
        const float a = (-40.0f + 2.0f * float(i)) * kPi / 180.0f;
        for (float z : {-1.0f, 1.0f}) vertices.insert(vertices.end(), {2 * std::sin(a), 2 - 2 * std::cos(a), z});
    }
    for (uint32_t i = 0; i < uint32_t(strips); ++i) {
        const uint32_t a = 2 * i, d = a + 1, b = a + 2, e = a + 3;
        indices.insert(indices.end(), {a, d, e, a, e, b});
    }
    return cphysShapeMesh(vertices.data(), uint32_t(vertices.size() / 3), indices.data(),
                          uint32_t(indices.size()), 0, 1, 1, 1);
}

// Bullet's damping law for the default linear damping of 0.05: v(t) = v0 * 0.95^t.
float dampedSpeed(float v0, float seconds) { return v0 * std::pow(0.95f, seconds); }

TEST_F(MotionTest, SlowBodiesStayAwake) {
    {
        SCOPED_TRACE("a box sliding at 0.2 m/s on a frictionless floor");
        addSlippery(1, cphysShapeBox(50, 1, 50), 0, -1, 0);
        const auto pose = poseAt(0, 0.25f, 0);
        const uint32_t box = cphysBodyCreate(2, cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
        cphysBodySetFriction(box, 0);
        runSteps(30);  // settle on the floor
        cphysBodySetLinearVelocity(box, 0.2f, 0, 0);
        runSteps(600);
        EXPECT_NEAR(velocityOf(box).x(), dampedSpeed(0.2f, 10), 0.02f * dampedSpeed(0.2f, 10));
    }
    cphysShutdown();
    cphysInit();
    {
        SCOPED_TRACE("a ball swinging at 0.2 m/s in a mesh trough");
        addSlippery(1, meshTrough(), 0, 0, 0);
        const uint32_t ball = addFrictionlessBall(2, 0, 0.25f, 0, 0.2f);
        runSteps(600);
        // Over the next 3 s (more than one swing) it still passes the bottom at speed.
        float fastest = 0, left = 0, right = 0;
        for (int i = 0; i < 180; ++i) {
            runSteps(1);
            fastest = std::max(fastest, std::fabs(velocityOf(ball).x()));
            left = std::min(left, positionOf(ball).x());
            right = std::max(right, positionOf(ball).x());
        }
        EXPECT_GT(fastest, 0.08f);
        EXPECT_LT(left, -0.03f);
        EXPECT_GT(right, 0.03f);
    }
}

TEST_F(MotionTest, BallsGlideOverInnerEdges) {
    for (const bool mesh : {true, false}) {
        SCOPED_TRACE(mesh ? "triangle mesh floor" : "height field floor");
        cphysShutdown();
        cphysInit();
        addSlippery(1, flatFloor(mesh, 81, 9, 0.5f), 0, 0, 0);
        const uint32_t ball = addFrictionlessBall(2, 1, 0.25f, 2.1f, 0);
        runSteps(30);  // settle
        const float rest = positionOf(ball).y();
        EXPECT_NEAR(rest, 0.25f, 1e-3f);
        cphysBodySetLinearVelocity(ball, 3, 0, 0);
        float low = rest, high = rest, worst = 0;
        for (int i = 1; i <= 360; ++i) {
            runSteps(1);
            low = std::min(low, positionOf(ball).y());
            high = std::max(high, positionOf(ball).y());
            const float want = dampedSpeed(3, float(i) / 60.0f);
            worst = std::max(worst, std::fabs(velocityOf(ball).length() - want) / want);
        }
        EXPECT_GT(low, 0.249f);
        EXPECT_LT(high, 0.251f);
        EXPECT_LT(worst, 0.01f);
        EXPECT_LT(positionOf(ball).x(), 39.0f);  // still on the floor
    }
}

// Every entity pair of the frame's contact events, as (smaller, larger).
std::vector<std::pair<uint32_t, uint32_t>> eventPairs() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const uint32_t* e = cphysEventData();
    for (int i = 0; i < cphysEventCount(); ++i) {
        out.emplace_back(std::min(e[3 * i], e[3 * i + 1]), std::max(e[3 * i], e[3 * i + 1]));
    }
    return out;
}

TEST_F(MotionTest, KinematicBodiesMeetOnlyDynamicOnes) {
    cphysConfigure(0, 0, 0, 0);  // nothing falls
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    auto place = [&](uint32_t entity, int motion, bool sensor, float x) {
        const auto pose = poseAt(x, 0, 0);
        return cphysBodyCreate(entity, box, motion, 1, sensor, 0, 1, pose.data());
    };
    const uint32_t mover = place(1, CPHYS_KINEMATIC, false, -4);
    place(2, CPHYS_STATIC, false, 0);
    place(3, CPHYS_STATIC, true, 3);
    place(4, CPHYS_KINEMATIC, false, 6);
    place(5, CPHYS_DYNAMIC, false, 9);
    cphysBodySetLinearVelocity(mover, 6, 0, 0);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (int i = 0; i < 150; ++i) {
        runSteps(1);
        for (const auto& p : eventPairs()) seen.push_back(p);
    }
    for (const auto& [a, b] : seen) {
        SCOPED_TRACE(testing::Message() << "event between " << a << " and " << b);
        EXPECT_TRUE(a == 1 && b == 5);
    }
    EXPECT_FALSE(seen.empty());  // the dynamic box was met
}

}  // namespace
}  // namespace phys_test
