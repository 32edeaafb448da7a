// Ids and the id-keyed interface.
#include <nav/cnav.h>

#include "scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Built on the first call and kept, so the Recast run happens once and the tests here load the
// same bytes.
const std::vector<uint8_t>& file() {
    static const std::vector<uint8_t> f = navtest::build(navtest::testWorld()).lnav("ids");
    return f;
}

// The destructor also runs when an ASSERT leaves the test early, so no mesh or crowd stays loaded
// for the next test.
struct Clean {
    ~Clean() { cnavUnloadAll(); }
};

// On the floor west of the wall, outside the marked square and past the wall's end at z 12.
constexpr float kStart[3] = {5, 0, 16};

}  // namespace

// Meshes and crowds draw from one counter. It is not reset between tests, so ids are compared with
// the first one here, not with fixed numbers.
TEST(NavRegistry, IdsAreNeverReused) {
    Clean clean;
    const uint32_t mesh = cnavLoad(file().data(), file().size());
    ASSERT_NE(mesh, 0u);
    const uint32_t crowd = cnavCrowdNew(mesh, 4, 0);
    EXPECT_EQ(crowd, mesh + 1);
    EXPECT_EQ(cnavLoad(file().data(), 5), 0u);  // a failure takes no id
    cnavUnloadAll();
    EXPECT_EQ(cnavPolyCount(mesh), 0);
    const uint32_t next = cnavLoad(file().data(), file().size());
    // The first mesh and the crowd took two ids, the failed load none, and unloading everything
    // did not set the counter back.
    EXPECT_EQ(next, mesh + 2);
    EXPECT_STREQ(cnavHeader(next), "ids");
    EXPECT_GT(cnavPolyCount(next), 0);
}

// Two meshes from the same bytes get a crowd each, which shows that unloading one leaves the
// other's crowd alone.
TEST(NavRegistry, UnloadTakesTheMeshsCrowds) {
    Clean clean;
    const uint32_t a = cnavLoad(file().data(), file().size());
    const uint32_t b = cnavLoad(file().data(), file().size());
    const uint32_t onA = cnavCrowdNew(a, 2, 0), onB = cnavCrowdNew(b, 2, 0);
    ASSERT_EQ(cnavAgentAdd(onA, kStart, nullptr, 0), 0);
    ASSERT_EQ(cnavAgentAdd(onB, kStart, nullptr, 0), 0);
    cnavUnload(a);
    std::vector<float> out(2 * CNAV_AGENT_RECORD, 5.0f);
    EXPECT_EQ(cnavCrowdReadAll(onA, out.data(), uint32_t(out.size())), 0);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(cnavAgentAdd(onA, kStart, nullptr, 0), -1);
    // The count is that of the slots, 2, although only one agent was added.
    EXPECT_EQ(cnavCrowdReadAll(onB, out.data(), uint32_t(out.size())), 2);
    // One float short of two records is refused outright; the one record that would fit is not
    // reported.
    EXPECT_EQ(cnavCrowdReadAll(onB, out.data(), uint32_t(out.size()) - 1), 0);
    cnavCrowdFree(onB);
    EXPECT_EQ(cnavCrowdReadAll(onB, out.data(), uint32_t(out.size())), 0);
    EXPECT_EQ(cnavCrowdNew(a, 2, 0), 0u);
}

TEST(NavRegistry, UnknownIdsGiveNeutralResults) {
    Clean clean;
    const uint32_t none = 0xFFFFFF;
    // Filled with 9 so that the loop at the end can show that no call wrote to it.
    float out[6] = {9, 9, 9, 9, 9, 9};
    const float end[3] = {15, 0, 4};
    EXPECT_STREQ(cnavHeader(none), "");
    EXPECT_EQ(cnavPolyCount(none), 0);
    EXPECT_EQ(cnavPath(none, kStart, end, nullptr, 0xFFFF, 0, out, 6), 0);
    EXPECT_FALSE(cnavNearestPoint(none, kStart, nullptr, 0xFFFF, 0, out));
    // The neutral answer for a ray is true, a hit: without a mesh the way counts as blocked.
    EXPECT_TRUE(cnavRay(none, kStart, end, 0xFFFF, 0, out));
    EXPECT_FALSE(cnavRandom(none, kStart, 1, 7, 0xFFFF, 0, out));
    EXPECT_EQ(cnavTriangles(none, nullptr, 0), 0);
    EXPECT_EQ(cnavCrowdNew(none, 4, 0), 0u);
    EXPECT_EQ(cnavAgentAdd(none, kStart, nullptr, 0), -1);
    EXPECT_FALSE(cnavAgentSetTarget(none, 0, end));
    EXPECT_FALSE(cnavAgentWarp(none, 0, end));
    EXPECT_EQ(cnavCrowdReadAll(none, out, 6), 0);
    // These four return nothing; the test is that they come back without harm for an id nobody
    // holds.
    cnavSetAreaCost(none, 1, 2);
    cnavUnload(none);
    cnavCrowdFree(none);
    cnavCrowdStep(none, 1);
    for (float v : out) EXPECT_EQ(v, 9);
}

TEST(NavRegistry, PathOutputsAndExtents) {
    Clean clean;
    const uint32_t mesh = cnavLoad(file().data(), file().size());
    const float end[3] = {15, 0, 4}, island[3] = {31, 0, 25};
    float out[96];
    EXPECT_EQ(cnavPath(mesh, kStart, end, nullptr, 0xFFFF, 0, out, 2), 0);
    EXPECT_EQ(cnavPath(mesh, kStart, end, nullptr, 0xFFFF, 0, nullptr, 96), 0);
    cnavMeshLoad(nullptr, 0);  // leaves a text
    // A copy of the text, since the next calls could replace what cnavLastError points to.
    const std::string before = cnavLastError();
    EXPECT_EQ(cnavPath(mesh, kStart, end, nullptr, 0xFFFF, 0, out, 2), 0);
    EXPECT_EQ(cnavLastError(), before);  // short output: no text
    // 5 floats hold one whole corner of 3, which is below the minimum of 2; the 2 floats above
    // hold none.
    EXPECT_EQ(cnavPath(mesh, kStart, end, nullptr, 0xFFFF, 0, out, 5), 0);
    EXPECT_STREQ(cnavLastError(), "maxCorners must be at least 2");

    const int full = cnavPath(mesh, kStart, end, nullptr, 0xFFFF, 0, out, 96);
    // The straight line crosses x 10 at z 10, inside the wall, so a turn is needed between start
    // and end.
    EXPECT_GT(full, 2);
    const float zero[3] = {0, 0, 0}, tiny[3] = {0.01f, 0.01f, 0.01f};
    const float high[3] = {5, 3, 16};  // 3 m above the floor: inside the default box only
    // Zero extents stand for the default box, as null does; the tiny ones below are used as given
    // and find no floor.
    EXPECT_EQ(cnavPath(mesh, high, end, zero, 0xFFFF, 0, out, 96), full);
    EXPECT_EQ(cnavPath(mesh, high, end, tiny, 0xFFFF, 0, out, 96), 0);
    const int partial = cnavPath(mesh, kStart, island, nullptr, 0xFFFF, 0, out, 96);
    // The island cannot be reached, and the negative result marks the path as partial.
    EXPECT_LT(partial, 0);

    float a[3], b[3];
    const float far[3] = {60, 0, 60};
    EXPECT_TRUE(cnavRandom(mesh, far, 0, 7, 0xFFFF, 0, a));  // radius 0: anywhere, centre ignored
    EXPECT_TRUE(cnavRandom(mesh, nullptr, 0, 7, 0xFFFF, 0, b));
    // The same seed gives the same point whatever the centre; vectors are compared because arrays
    // would compare by address.
    EXPECT_EQ(std::vector<float>(a, a + 3), std::vector<float>(b, b + 3));
    // A NaN radius acts like 0, while radius 1 around the same far point finds nothing.
    EXPECT_TRUE(cnavRandom(mesh, far, NAN, 7, 0xFFFF, 0, a));
    EXPECT_FALSE(cnavRandom(mesh, far, 1, 7, 0xFFFF, 0, a));

    float ray[6];
    const float wall[3] = {12, 0, 6}, westOfWall[3] = {8, 0, 6};
    EXPECT_TRUE(cnavRay(mesh, westOfWall, wall, 0xFFFF, 0, ray));
    // The fourth float is the x of the hit normal: the wall's west face points back at the ray's
    // start.
    EXPECT_NEAR(ray[3], -1, 0.05f);
}

TEST(NavRegistry, AgentBlocksByLength) {
    Clean clean;
    const uint32_t mesh = cnavLoad(file().data(), file().size());
    const uint32_t crowd = cnavCrowdNew(mesh, 2, 0);
    float block[CNAV_AGENT_BLOCK];
    cnavAgentDefaults(block);
    block[8] = navtest::kFlagMarked;  // may walk only the marked square: kStart does not snap
    EXPECT_EQ(cnavAgentAdd(crowd, kStart, block, CNAV_AGENT_BLOCK), -1);
    // The refused add took no slot, so this agent gets slot 0.
    EXPECT_EQ(cnavAgentAdd(crowd, kStart, block, CNAV_AGENT_BLOCK - 1), 0);  // short: defaults
    cnavAgentSetParams(crowd, 0, block, CNAV_AGENT_BLOCK - 1);                  // short: ignored
    const float end[3] = {15, 0, 4};
    // Accepted, so the agent still has the default flags; with the full block applied below, the
    // same target lies outside the marked square and is refused.
    EXPECT_TRUE(cnavAgentSetTarget(crowd, 0, end));
    cnavAgentSetParams(crowd, 0, block, CNAV_AGENT_BLOCK);
    EXPECT_FALSE(cnavAgentSetTarget(crowd, 0, end));
}
