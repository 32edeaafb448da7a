#include "app/idle_collect.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kMB = uint64_t{1} << 20;
uint64_t g_resident = 0;
int g_reads = 0;

uint64_t fakeResident() {
    ++g_reads;
    return g_resident;
}

/// Whether a collection is due at each of the times, the process at `mb` MB.
bool dueAt(idle_collect::Schedule& s, int64_t ms, double mb) {
    g_resident = static_cast<uint64_t>(mb * kMB);
    return s.due(ms, fakeResident);
}

TEST(IdleCollect, DueOnlyAfterGrowthAndTheInterval) {
    idle_collect::Schedule s(0);
    // 32 MB: the margin is 2 MB + 1 MB. Growth within the first 30 s waits for the interval.
    EXPECT_FALSE(dueAt(s, 1000, 32));
    EXPECT_FALSE(dueAt(s, 20000, 40));
    EXPECT_TRUE(dueAt(s, 31000, 40));
    s.ran(31500, 33 * kMB);
    // The size after the collection is the new floor; growth counts from there.
    EXPECT_FALSE(dueAt(s, 70000, 35.5));
    EXPECT_TRUE(dueAt(s, 71000, 36.2));
}

TEST(IdleCollect, AProcessThatDoesNotGrowNeverPays) {
    idle_collect::Schedule s(0);
    for (int64_t ms = 1000; ms < 3600000; ms += 1000) ASSERT_FALSE(dueAt(s, ms, ms % 7000 ? 50 : 51)) << ms;
}

TEST(IdleCollect, TheFloorFollowsDips) {
    idle_collect::Schedule s(0);
    EXPECT_FALSE(dueAt(s, 40000, 40));
    EXPECT_FALSE(dueAt(s, 41000, 32));  // pages given back: the floor is 32 MB, the margin 3 MB
    EXPECT_FALSE(dueAt(s, 42000, 34.9));
    EXPECT_TRUE(dueAt(s, 43000, 35.1));
}

TEST(IdleCollect, ReadsTheSizeOncePerCheckAndIgnoresAnUnknownOne) {
    idle_collect::Schedule s(0);
    g_reads = 0;
    for (int64_t ms = 0; ms < 10000; ms += 16) dueAt(s, ms, 30);
    EXPECT_EQ(g_reads, 9);
    EXPECT_FALSE(dueAt(s, 100000, 0));
    EXPECT_GT(idle_collect::residentBytes(), kMB);
}

}  // namespace
