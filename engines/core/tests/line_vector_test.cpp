/*
 * Checks the cache-line alignment of the vector's storage after each push and in a reassigned
 * copy, and that changing the copy leaves the original's 200 values alone.
 */
#include <core/line_vector.h>

#include <gtest/gtest.h>

#include <cstdint>

TEST(LineVector, StorageStartsOnALineThroughGrowthAndCopies) {
    core::LineVector<uint32_t> v;
    for (uint32_t i = 0; i < 200; ++i) {
        v.push_back(i);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(v.data()) % core::kCacheLine, 0u) << i;
    }
    core::LineVector<uint32_t> copy = v;
    copy.assign(3, 7u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy.data()) % core::kCacheLine, 0u);
    EXPECT_EQ(copy, (core::LineVector<uint32_t>{7, 7, 7}));
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(v[i], i);
}
