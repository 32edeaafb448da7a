/*
 * Checks that an id from a handle pool names one stored value for its lifetime and goes stale once
 * that value is removed, even when the slot is taken again. An id mixes a slot index with a
 * generation and an optional kind, so the tests compare ids whose index agrees but whose other
 * parts differ. Zero stands for no id and is what a full pool returns.
 */
#include <core/handle_pool.h>

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace {

TEST(HandlePool, ReusedSlotGetsANewGenerationAndTheOldIdIsRefused) {
    core::HandlePool<std::string> pool;
    const uint32_t a = pool.add("a");
    ASSERT_NE(a, 0u);
    EXPECT_EQ(*pool.get(a), "a");
    EXPECT_TRUE(pool.remove(a));
    EXPECT_FALSE(pool.remove(a));
    EXPECT_EQ(pool.get(a), nullptr);

    const uint32_t b = pool.add("b");
    EXPECT_EQ(core::HandlePool<std::string>::indexOf(b), core::HandlePool<std::string>::indexOf(a));
    EXPECT_NE(b, a);
    EXPECT_EQ(pool.get(a), nullptr);
    EXPECT_EQ(*pool.get(b), "b");
    EXPECT_EQ(pool.size(), 1u);
}

TEST(HandlePool, ZeroStrayAndForeignIdsAreRefused) {
    core::HandlePool<int> bodies(1), shapes(2);
    const uint32_t body = bodies.add(7);
    const uint32_t shape = shapes.add(9);
    ASSERT_NE(body, 0u);
    ASSERT_NE(shape, 0u);
    // Same slot index, other kind: never read as a slot of this pool.
    EXPECT_EQ(core::HandlePool<int>::indexOf(body), core::HandlePool<int>::indexOf(shape));
    EXPECT_EQ(bodies.get(shape), nullptr);
    EXPECT_EQ(shapes.get(body), nullptr);
    EXPECT_FALSE(bodies.remove(shape));
    // Zero, all bits set, and two near misses of a live id: one off by one, the other with a
    // single bit flipped.
    for (uint32_t id : {0u, 0xFFFFFFFFu, body + 1, body ^ 0x00100000u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(bodies.get(id), nullptr);
    }
}

TEST(HandlePool, ChurnKeepsTheFootprintBoundedAndFreedIdsStayInvalid) {
    for (uint32_t kind : {0u, 3u}) {
        SCOPED_TRACE(kind);
        core::HandlePool<int> pool(kind);
        std::unordered_set<uint32_t> seen;
        for (int i = 0; i < 1000000; ++i) {
            const uint32_t h = pool.add(i);
            ASSERT_NE(h, 0u);
            ASSERT_TRUE(seen.insert(h).second);  // a freed id is never handed out again
            ASSERT_TRUE(pool.remove(h));
        }
        EXPECT_EQ(pool.size(), 0u);
        // One slot is retired per generation cycle: 4095 reuses (255 for a kinded pool).
        EXPECT_LE(pool.slotCount(), 1000000u / (kind ? 255 : 4095) + 2);
    }
}

TEST(HandlePool, CapacityClearAndForEach) {
    core::HandlePool<int> pool(0, 3);
    const uint32_t a = pool.add(1), b = pool.add(2), c = pool.add(3);
    EXPECT_NE(c, 0u);
    EXPECT_EQ(pool.add(4), 0u);  // full
    pool.remove(b);
    int sum = 0;
    pool.forEach([&](uint32_t, int& v) { sum += v; });
    // Only 1 and 3 are left after b went, so the removed slot must be skipped.
    EXPECT_EQ(sum, 4);
    pool.clear();
    EXPECT_EQ(pool.get(a), nullptr);
    EXPECT_EQ(pool.get(c), nullptr);
    EXPECT_NE(pool.add(5), 0u);
}

}  // namespace
