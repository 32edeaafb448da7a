#include <core/pointer_set.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>

namespace {

// Random inserts and erases over a small range of addresses (long probe runs, runs that wrap the
// table's end, growth under load) must agree with the standard set after every step.
TEST(PointerSet, AgreesWithTheStandardSetThroughInsertsAndErases) {
    core::PointerSet set;
    std::unordered_set<uintptr_t> model;
    std::mt19937 rng(7);
    auto at = [](uintptr_t i) { return reinterpret_cast<const void*>(0x10000 + i * 16); };
    for (int step = 0; step < 60000; ++step) {
        // The range widens, then narrows again, so the set grows and later empties out.
        const uintptr_t range = step < 30000 ? 64 + static_cast<uintptr_t>(step) / 10 : 600;
        const uintptr_t i = rng() % range;
        if (rng() % 3 != 0) {
            EXPECT_EQ(set.insert(at(i)), model.insert(i).second);
        } else {
            EXPECT_EQ(set.erase(at(i)), model.erase(i) == 1);
        }
        ASSERT_EQ(set.size(), model.size());
        if (step % 997 != 0) continue;
        for (uintptr_t k = 0; k < range + 8; ++k) ASSERT_EQ(set.contains(at(k)), model.count(k) == 1) << k;
    }
    for (uintptr_t i = 0; i < 4000; ++i) set.erase(at(i));
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(at(3)));
}

TEST(PointerSet, RefusesNullAndClears) {
    core::PointerSet set;
    EXPECT_FALSE(set.insert(nullptr));
    EXPECT_FALSE(set.contains(nullptr));
    EXPECT_FALSE(set.erase(nullptr));
    int a = 0, b = 0;
    EXPECT_TRUE(set.insert(&a));
    EXPECT_FALSE(set.insert(&a));
    EXPECT_TRUE(set.insert(&b));
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(&a));
    EXPECT_TRUE(set.insert(&a));
}

}  // namespace
