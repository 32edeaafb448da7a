#include <core/shared_blocks.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Lists of the same bytes share one block; any other byte (a different value, length or the sign
// of a zero) makes a list of its own, and every list reads back what it was made from.
TEST(SharedList, EqualBytesShareOneBlock) {
    core::SharedList<float>::Blocks blocks;
    const std::vector<std::vector<float>> cases = {
        {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f}, {1.0f, 2.0f, 4.0f}, {0.0f}, {-0.0f}, {NAN}, {NAN},
    };
    std::vector<core::SharedList<float>> lists;
    for (std::vector<float> values : cases) lists.emplace_back(blocks, std::move(values));
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(lists[i].size(), cases[i].size());
        for (size_t k = 0; k < cases[i].size(); ++k) {
            EXPECT_EQ(std::signbit(lists[i][k]), std::signbit(cases[i][k]));
            EXPECT_TRUE(lists[i][k] == cases[i][k] || (std::isnan(lists[i][k]) && std::isnan(cases[i][k])));
        }
    }
    EXPECT_EQ(lists[0].data(), lists[1].data());
    EXPECT_EQ(lists[6].data(), lists[7].data());
    for (size_t a : {0, 2, 3, 4, 5, 6}) {
        for (size_t b : {0, 2, 3, 4, 5, 6}) {
            if (a != b) {
                EXPECT_NE(lists[a].data(), lists[b].data()) << a << " " << b;
            }
        }
    }
}

// A list outlives its table and the other holders; an empty list holds nothing.
TEST(SharedList, ListsOutliveTheirTable) {
    core::SharedList<int32_t> kept;
    {
        core::SharedList<int32_t>::Blocks blocks;
        core::SharedList<int32_t> first(blocks, {-1, 0, 1, 1});
        kept = core::SharedList<int32_t>(blocks, {-1, 0, 1, 1});
        EXPECT_EQ(kept.data(), first.data());
        blocks.clear();
        // After a clear nothing is found again: a new block, equal bytes.
        core::SharedList<int32_t> fresh(blocks, {-1, 0, 1, 1});
        EXPECT_NE(fresh.data(), first.data());
    }
    EXPECT_EQ(std::vector<int32_t>(kept.begin(), kept.end()), (std::vector<int32_t>{-1, 0, 1, 1}));
    core::SharedList<int32_t>::Blocks blocks;
    const core::SharedList<int32_t> empty(blocks, {});
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.begin(), empty.end());
}

}  // namespace
