// Crowds against a raw dtCrowd with the same settings, and the crowd's edge cases.
#include <nav/cnav.h>

#include "crowd.h"
#include "oracle.h"
#include "scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Runs the crowd functions on a mesh loaded from a shared test scene and compares them with
// Detour. One test steps a raw dtCrowd beside the wrapped one and expects the same positions; the
// others check creation limits, slot reuse, parameter blocks, movement modes and area costs.
// Results are read either from the flat records of cnavCrowdRead or straight from the dtCrowd
// inside the wrapper. Each test builds its own Fixture first and its crowds after it, so the
// crowds are destroyed before the mesh.
struct MeshFree {
    void operator()(cnavMesh* m) const { cnavMeshDestroy(m); }
};
struct CrowdFree {
    void operator()(cnavCrowd* c) const { cnavCrowdDestroy(c); }
};
using CrowdPtr = std::unique_ptr<cnavCrowd, CrowdFree>;

// Built once on first use and then shared read-only; each Fixture loads a mesh of its own from it,
// so cost changes in one test do not reach another.
const navtest::NavScene& scene() {
    static const navtest::NavScene s = navtest::build(navtest::testWorld());
    return s;
}

struct Fixture {
    Fixture() {
        const std::vector<uint8_t> file = scene().lnav();
        mesh.reset(cnavMeshLoad(file.data(), file.size()));
    }
    // A radius of 0 selects the default, which CreateLimits shows to be 0.6.
    CrowdPtr crowd(int32_t maxAgents, float radius = 0) { return CrowdPtr(cnavCrowdCreate(mesh.get(), maxAgents, radius)); }
    std::unique_ptr<cnavMesh, MeshFree> mesh;
};

constexpr float kStart[3] = {5, 0, 16};
constexpr float kTarget[3] = {15, 0, 4};
constexpr float kOff[3] = {60, 0, 60};

std::vector<float> read(const cnavCrowd* c) {
    // Prefilled with 99 so that a field cnavCrowdRead leaves unwritten fails the comparison with 0
    // or -1.
    std::vector<float> out(size_t(cnavCrowdMaxAgents(c)) * CNAV_AGENT_RECORD, 99.0f);
    EXPECT_EQ(cnavCrowdRead(c, out.data()), cnavCrowdMaxAgents(c));
    return out;
}

void expectNoAgent(const std::vector<float>& records, int index) {
    // An empty slot reads as zeros except field 11, where -1 stands for no distance.
    for (int i = 0; i < CNAV_AGENT_RECORD; ++i)
        EXPECT_EQ(records[size_t(index) * CNAV_AGENT_RECORD + size_t(i)], i == 11 ? -1.0f : 0.0f) << "field " << i;
}

}  // namespace

TEST(NavCrowd, OneAgentWalksWhereDetourPutsIt) {
    Fixture fx;
    CrowdPtr crowd = fx.crowd(4);
    ASSERT_EQ(cnavCrowdAdd(crowd.get(), kStart, nullptr), 0);
    ASSERT_TRUE(cnavCrowdSetTarget(crowd.get(), 0, kTarget));

    const navtest::Oracle oracle(scene());
    // 0.6 matches the default radius the wrapped crowd gets, so both crowds search with the same
    // extents.
    auto raw = oracle.crowd(4, 0.6f);
    const dtCrowdAgentParams p = navtest::defaultAgentParams();
    ASSERT_EQ(raw->addAgent(kStart, &p), 0);
    dtPolyRef ref = 0;
    float snapped[3];
    // The raw crowd needs its target snapped by hand; using its own extents and filter 0 keeps the
    // request equal to the wrapped one.
    raw->getNavMeshQuery()->findNearestPoly(kTarget, raw->getQueryHalfExtents(), raw->getFilter(0), &ref, snapped);
    ASSERT_TRUE(raw->requestMoveTarget(0, ref, snapped));

    // 120 steps of 1/60 make 2 seconds, with the same dt on both sides.
    for (int i = 0; i < 120; ++i) {
        cnavCrowdUpdate(crowd.get(), 1.0f / 60.0f);
        raw->update(1.0f / 60.0f, nullptr);
    }
    const std::vector<float> r = read(crowd.get());
    const dtCrowdAgent* ag = raw->getAgent(0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[size_t(i)], ag->npos[i], 0.01f);
    // Agreement alone would also hold if neither agent had moved.
    EXPECT_GT(std::hypot(r[0] - kStart[0], r[2] - kStart[2]), 3.0f);  // it walked
    EXPECT_EQ(r[9], 2);                                                  // walking
    EXPECT_EQ(r[10], DT_CROWDAGENT_TARGET_VALID);
    // The straight distance is about 15.6, and 2 seconds at the default top speed of 3 cover at
    // most 6.
    EXPECT_GT(r[11], 3.0f);  // still on its way
    EXPECT_EQ(r[12], 0);
}

TEST(NavCrowd, CreateLimits) {
    Fixture fx;
    struct Case {
        int32_t maxAgents;
        float radius;
        const char* error;
        float halfExtentX;
    };
    // The extents are twice the radius: 1 gives 2.0, while 0 and NAN fall back to 0.6 and give
    // 1.2. 16384 is the first count above the limit.
    const Case cases[] = {{0, 1, "maxAgents must be at least 1", 0},
                          {-5, 1, "maxAgents must be at least 1", 0},
                          {16384, 1, "maxAgents must be at most 16383", 0},
                          {1, 0, nullptr, 1.2f},
                          {1, NAN, nullptr, 1.2f},
                          {1, 1, nullptr, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxAgents);
        SCOPED_TRACE(c.radius);
        CrowdPtr crowd = fx.crowd(c.maxAgents, c.radius);
        if (c.error) {
            EXPECT_FALSE(crowd);
            EXPECT_STREQ(cnavLastError(), c.error);
        } else {
            ASSERT_TRUE(crowd);
            EXPECT_FLOAT_EQ(crowd->crowd->getQueryHalfExtents()[0], c.halfExtentX);  // 2 x the radius
        }
    }
}

TEST(NavCrowd, AgentsAndIndices) {
    Fixture fx;
    CrowdPtr crowd = fx.crowd(3);
    EXPECT_EQ(cnavCrowdAdd(crowd.get(), kOff, nullptr), -1);
    EXPECT_STREQ(cnavLastError(), "position is not near the navmesh");
    const float nan[3] = {NAN, 0, 0};
    EXPECT_EQ(cnavCrowdAdd(crowd.get(), nan, nullptr), -1);
    // Failed adds must not use up a slot, so the next agent still gets index 0.
    expectNoAgent(read(crowd.get()), 0);

    const float above[3] = {5, 0.5f, 16};  // placed by DetourCrowd's own snap
    EXPECT_EQ(cnavCrowdAdd(crowd.get(), above, nullptr), 0);
    EXPECT_EQ(cnavCrowdAdd(crowd.get(), kStart, nullptr), 1);
    EXPECT_EQ(cnavCrowdAdd(crowd.get(), kStart, nullptr), 2);
    EXPECT_EQ(cnavCrowdAdd(crowd.get(), kStart, nullptr), -1);
    EXPECT_STREQ(cnavLastError(), "crowd is full");
    cnavCrowdRemove(crowd.get(), 1);
    cnavCrowdRemove(crowd.get(), 7);  // ignored
    expectNoAgent(read(crowd.get()), 1);
    // The freed slot 1 is taken again although the crowd was full a moment ago.
    EXPECT_EQ(cnavCrowdAdd(crowd.get(), kStart, nullptr), 1);

    const dtCrowdAgentParams& p = crowd->crowd->getAgent(0)->params;
    EXPECT_FLOAT_EQ(p.maxSpeed, 3);
    EXPECT_FLOAT_EQ(p.maxAcceleration, 8);
    EXPECT_FLOAT_EQ(p.collisionQueryRange, 4.8f);
    EXPECT_FLOAT_EQ(p.pathOptimizationRange, 12);

    EXPECT_FALSE(cnavCrowdSetTarget(crowd.get(), 5, kTarget));
    EXPECT_STREQ(cnavLastError(), "no such agent");
    EXPECT_FALSE(cnavCrowdWarp(crowd.get(), -1, kStart));
    EXPECT_STREQ(cnavLastError(), "no such agent");
    EXPECT_FALSE(cnavCrowdSetTarget(crowd.get(), 0, kOff));
    EXPECT_STREQ(cnavLastError(), "target is not near the navmesh");
}

TEST(NavCrowd, ParameterBlocks) {
    Fixture fx;
    CrowdPtr crowd = fx.crowd(20);
    struct Case {
        int index;  // block field changed
        float value;
        unsigned char avoidanceType;
        bool avoidance;
        float radius;
    };
    // Field 7 is the avoidance quality: 9 is capped at 3, -1 and NAN switch avoidance off, and
    // -0.5 truncates to 0 and leaves it on. Field 0 is the radius, where values that are not
    // finite fall back to 0.4.
    const Case cases[] = {
        {7, 9, 3, true, 0.4f},    {7, -1, 0, false, 0.4f},  {7, -0.5f, 0, true, 0.4f},
        {7, NAN, 0, false, 0.4f}, {0, NAN, 2, true, 0.4f},  {0, INFINITY, 2, true, 0.4f},
        {0, 0.7f, 2, true, 0.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        SCOPED_TRACE(c.value);
        float block[CNAV_AGENT_BLOCK];
        cnavAgentDefaults(block);
        block[c.index] = c.value;
        const int agent = cnavCrowdAdd(crowd.get(), kStart, block);
        ASSERT_GE(agent, 0);
        const dtCrowdAgentParams& p = crowd->crowd->getAgent(agent)->params;
        EXPECT_EQ((p.updateFlags & DT_CROWD_OBSTACLE_AVOIDANCE) != 0, c.avoidance);
        // The type means nothing while avoidance is off, so it is compared only when on.
        if (c.avoidance) {
            EXPECT_EQ(p.obstacleAvoidanceType, c.avoidanceType);
        }
        EXPECT_FLOAT_EQ(p.radius, c.radius);
        // The range follows the radius: 0.7 gives 8.4.
        EXPECT_FLOAT_EQ(p.collisionQueryRange, 12 * c.radius);
    }

    // 15 pairs besides the default take slots 1..15; the 17th distinct pair shares filter 0.
    CrowdPtr filters = fx.crowd(20);
    float block[CNAV_AGENT_BLOCK];
    cnavAgentDefaults(block);
    for (int i = 1; i <= 16; ++i) {
        // The masks run from 16 to 256, each making a new include and exclude pair without
        // shutting out any polygon.
        block[9] = float(i << 4);  // exclude flags no polygon carries
        const int agent = cnavCrowdAdd(filters.get(), kStart, block);
        ASSERT_GE(agent, 0);
        EXPECT_EQ(filters->crowd->getAgent(agent)->params.queryFilterType, i < 16 ? i : 0);
    }
    block[9] = 3 << 4;
    // A known pair finds its old slot again even when all slots are taken.
    EXPECT_EQ(filters->crowd->getAgent(cnavCrowdAdd(filters.get(), kStart, block))->params.queryFilterType, 3);
}

TEST(NavCrowd, MovementModesAndWarp) {
    Fixture fx;
    CrowdPtr crowd = fx.crowd(2);
    ASSERT_EQ(cnavCrowdAdd(crowd.get(), kStart, nullptr), 0);
    const float velocity[3] = {1, 0, 0};
    cnavCrowdSetVelocity(crowd.get(), 0, velocity);
    cnavCrowdUpdate(crowd.get(), 0.1f);
    std::vector<float> r = read(crowd.get());
    EXPECT_EQ(r[10], DT_CROWDAGENT_TARGET_VELOCITY);
    EXPECT_EQ(r[11], -1);

    const float there[3] = {20, 0, 15};
    // Warping drops the velocity request too, so the state returns to none and the velocity to 0.
    ASSERT_TRUE(cnavCrowdWarp(crowd.get(), 0, there));
    r = read(crowd.get());
    EXPECT_EQ(r[10], DT_CROWDAGENT_TARGET_NONE);
    EXPECT_NEAR(r[0], 20, 1e-4f);
    EXPECT_EQ(r[3], 0);

    // Non-finite or negative steps do nothing.
    ASSERT_TRUE(cnavCrowdSetTarget(crowd.get(), 0, kTarget));
    // The target is set first so that an accepted step would move the agent. 1001 is finite and
    // positive yet also dropped, so steps have an upper bound.
    for (float dt : {NAN, INFINITY, -1.0f, 1001.0f}) cnavCrowdUpdate(crowd.get(), dt);
    EXPECT_EQ(read(crowd.get())[0], r[0]);

    // The target stops snapping once the agent may walk only the marked square.
    float block[CNAV_AGENT_BLOCK];
    cnavAgentDefaults(block);
    block[8] = navtest::kFlagMarked;
    cnavCrowdSetParams(crowd.get(), 0, block);
    cnavCrowdResetTarget(crowd.get(), 1);  // no agent: ignored
    const float inSquare[3] = {5, 0, 5};
    // The warp succeeds because the position snaps inside the square; the message is about the old
    // target, which no longer can.
    ASSERT_TRUE(cnavCrowdWarp(crowd.get(), 0, inSquare));
    EXPECT_STREQ(cnavLastError(), "target is not near the navmesh");
    EXPECT_FALSE(cnavCrowdWarp(crowd.get(), 0, kStart));
    EXPECT_STREQ(cnavLastError(), "position is not near the navmesh");
}

TEST(NavCrowd, CostChangesReachTheCrowdAtItsUpdate) {
    Fixture fx;
    CrowdPtr crowd = fx.crowd(1);
    cnavMeshSetAreaCost(fx.mesh.get(), navtest::kAreaMarked, 50);
    EXPECT_FLOAT_EQ(crowd->crowd->getFilter(0)->getAreaCost(navtest::kAreaMarked), 1);
    // A step of 0 moves nobody but still copies the mesh's costs into the filters in use.
    cnavCrowdUpdate(crowd.get(), 0.0f);
    EXPECT_FLOAT_EQ(crowd->crowd->getFilter(0)->getAreaCost(navtest::kAreaMarked), 50);
    EXPECT_FLOAT_EQ(crowd->crowd->getFilter(1)->getAreaCost(navtest::kAreaMarked), 1);  // unused slot
}
