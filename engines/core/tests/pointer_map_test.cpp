#include <core/pointer_map.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

namespace {

// Random inserts and erases over a small range of addresses (long probe runs, runs that wrap the
// table's end, growth under load) must agree with the standard map, keys and values, after every
// step.
TEST(PointerMap, AgreesWithTheStandardMapThroughInsertsAndErases) {
    core::PointerMap<uint32_t> map;
    std::unordered_map<uintptr_t, uint32_t> model;
    std::mt19937 rng(7);
    auto at = [](uintptr_t i) { return reinterpret_cast<const void*>(0x10000 + i * 16); };
    for (int step = 0; step < 60000; ++step) {
        // The range widens, then narrows again, so the map grows and later empties out.
        const uintptr_t range = step < 30000 ? 64 + static_cast<uintptr_t>(step) / 10 : 600;
        const uintptr_t i = rng() % range;
        if (rng() % 3 != 0) {
            const uint32_t value = static_cast<uint32_t>(step);
            EXPECT_EQ(map.insert(at(i), value), model.emplace(i, value).second);
        } else {
            EXPECT_EQ(map.erase(at(i)), model.erase(i) == 1);
        }
        ASSERT_EQ(map.size(), model.size());
        if (step % 997 != 0) continue;
        for (uintptr_t k = 0; k < range + 8; ++k) {
            const uint32_t* found = map.find(at(k));
            auto it = model.find(k);
            ASSERT_EQ(found != nullptr, it != model.end()) << k;
            if (found) {
                ASSERT_EQ(*found, it->second) << k;
            }
        }
        size_t seen = 0;
        map.forEach([&](const void* p, uint32_t v) {
            ++seen;
            auto it = model.find((reinterpret_cast<uintptr_t>(p) - 0x10000) / 16);
            ASSERT_TRUE(it != model.end() && it->second == v);
        });
        ASSERT_EQ(seen, model.size());
    }
    for (uintptr_t i = 0; i < 4000; ++i) map.erase(at(i));
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.contains(at(3)));
}

TEST(PointerMap, RefusesNullAndClears) {
    core::PointerMap<int> map;
    EXPECT_FALSE(map.insert(nullptr, 1));
    EXPECT_EQ(map.find(nullptr), nullptr);
    EXPECT_FALSE(map.erase(nullptr));
    int a = 0, b = 0;
    EXPECT_TRUE(map.insert(&a, 1));
    EXPECT_FALSE(map.insert(&a, 2));
    EXPECT_EQ(*map.find(&a), 1);
    EXPECT_TRUE(map.insert(&b, 3));
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_FALSE(map.contains(&a));
    EXPECT_TRUE(map.insert(&a, 4));
    EXPECT_EQ(*map.find(&a), 4);
}

}  // namespace
