#include <core/page_memory.h>
#include <core/sanitizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

TEST(HugeRegions, PiecesAreAlignedApartAndStartANewBlockWhenFull) {
    core::HugeRegions regions;
    EXPECT_EQ(regions.take(core::kHugePageBytes + 1, 8), nullptr);
    EXPECT_EQ(regions.take(0, 8), nullptr);
    // Pieces of 600 KB: three fit a 2 MB block, the fourth starts the next.
    struct Piece {
        unsigned char* at;
        size_t bytes;
    };
    std::vector<Piece> pieces;
    const size_t sizes[] = {600 << 10, 3, 600 << 10, 600 << 10, 600 << 10, 100, core::kHugePageBytes};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        auto* p = static_cast<unsigned char*>(regions.take(sizes[i], 64));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        std::memset(p, int(i + 1), sizes[i]);
        pieces.push_back({p, sizes[i]});
    }
    // Blocks are aligned to their size: a piece's block is its address rounded down.
    const auto blockOf = [](const Piece& p) { return reinterpret_cast<uintptr_t>(p.at) / core::kHugePageBytes; };
    std::set<uintptr_t> blocks;
    for (const Piece& p : pieces) blocks.insert(blockOf(p));
    EXPECT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blockOf(pieces[0]), blockOf(pieces[3]));
    EXPECT_NE(blockOf(pieces[3]), blockOf(pieces[4]));
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        ASSERT_TRUE(std::all_of(p.at, p.at + p.bytes, [&](unsigned char b) { return b == i + 1; })) << "piece " << i;
    }
}

TEST(HugeAllocator, LargeListsKeepTheirValuesAndAreCopiedOnceWhenLarge) {
    std::vector<uint32_t, core::HugeAllocator<uint32_t>> list;
    int largeMoves = 0;
    const uint32_t* at = nullptr;
    for (uint32_t i = 0; i < (1u << 20); ++i) {  // 4 MB of values
        core::roomForOneMore(list);
        list.push_back(i * 7);
        if (list.data() != at && list.capacity() * sizeof(uint32_t) >= core::HugeAllocator<uint32_t>::kHugeFrom) ++largeMoves;
        at = list.data();
    }
    if (!core::kAddressSanitizer) {  // else all from the general allocator
        EXPECT_EQ(largeMoves, 1);
    }
    for (uint32_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], i * 7);
    // A list grown by the plain vector rules also gives its large blocks back whole.
    std::vector<std::pair<int, double>, core::HugeAllocator<std::pair<int, double>>> other(100000, {3, 0.5});
    other.resize(300000, {4, 1.5});
    EXPECT_EQ(other[99999].first, 3);
    EXPECT_EQ(other[299999].second, 1.5);
}

}  // namespace

namespace {

// A kernel that refuses the mapping (vm.max_map_count, a sandbox) leaves the lists on the heap:
// lists of 1 MB and 8 MB keep their values, and a list made while refused is given back after
// mapping works again (and the other way round).
TEST(HugeAllocator, ListsFallBackToTheHeapWhenMappingIsRefused) {
    using List = std::vector<uint32_t, core::HugeAllocator<uint32_t>>;
    for (const uint32_t count : {1u << 18, 1u << 21}) {
        SCOPED_TRACE(count);
        core::refuseHugePages(true);
        EXPECT_EQ(core::mapHugePages(core::kHugePageBytes), nullptr);
        List refused;
        for (uint32_t i = 0; i < count; ++i) {
            core::roomForOneMore(refused);
            refused.push_back(i * 7);
        }
        EXPECT_NE(reinterpret_cast<uintptr_t>(refused.data()) % core::kHugePageBytes, 0u);
        core::refuseHugePages(false);
        List mapped(count, 3);
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(refused[i], i * 7);
        core::refuseHugePages(true);
        refused.clear();
        refused.shrink_to_fit();
        mapped.resize(count / 2);  // keeps its block
        EXPECT_EQ(mapped.back(), 3u);
        core::refuseHugePages(false);
    }
}

}  // namespace
