// The shortest use of the module: load a mesh, ask for a path, walk one agent there.
#include <nav/cnav.h>

#include "scenes.h"

#include <gtest/gtest.h>

TEST(NavSmoke, LoadPathAndWalk) {
    const std::vector<uint8_t> file = navtest::build(navtest::testWorld()).lnav("hello");
    cnavMesh* mesh = cnavMeshLoad(file.data(), file.size());
    ASSERT_NE(mesh, nullptr) << cnavLastError();
    EXPECT_STREQ(cnavMeshHeader(mesh), "hello");

    const float start[3] = {2, 0, 18}, end[3] = {18, 0, 2};
    float corners[3 * 16];
    // Starts true, so the check below also shows that the call wrote it.
    bool partial = true;
    const int n = cnavFindPath(mesh, start, end, nullptr, 0xFFFF, 0, corners, 16, &partial);
    EXPECT_GE(n, 3);  // round the wall's end
    EXPECT_FALSE(partial);

    cnavCrowd* crowd = cnavCrowdCreate(mesh, 4, 0);
    ASSERT_NE(crowd, nullptr);
    const int agent = cnavCrowdAdd(crowd, start, nullptr);
    ASSERT_EQ(agent, 0);
    ASSERT_TRUE(cnavCrowdSetTarget(crowd, agent, end));
    // Ten seconds of game time for a way of about 23 m round the wall.
    for (int i = 0; i < 600; ++i) cnavCrowdUpdate(crowd, 1.0f / 60.0f);
    float records[4 * CNAV_AGENT_RECORD];
    // Returns the capacity, 4, not the one agent; slot 0 comes first, with its position at the
    // start of the record.
    ASSERT_EQ(cnavCrowdRead(crowd, records), 4);
    EXPECT_NEAR(records[0], end[0], 0.5f);
    EXPECT_NEAR(records[2], end[2], 0.5f);
    // The crowd goes before the mesh it was created on.
    cnavCrowdDestroy(crowd);
    cnavMeshDestroy(mesh);
}
