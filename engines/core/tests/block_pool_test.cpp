/*
 * Exercises the block pool, the arena and the pooled vector allocator by writing known values into
 * many blocks and reading them back once the whole lot exists, so that overlapping blocks would
 * show as damaged contents. The record types send their own new and delete through the pool, which
 * lets plain new expressions drive it. The arena tests add reuse order, releasing everything at
 * once and reserving ahead, with and without a huge-page threshold.
 */
#include <core/block_pool.h>
#include <core/sanitizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Record {
    static void* operator new(size_t size) { return core::BlockPool<Record>::allocate(size); }
    static void operator delete(void* p, size_t size) { core::BlockPool<Record>::release(p, size); }
    // The virtual destructor makes a delete through a Record pointer pass the size of the real
    // object to operator delete.
    virtual ~Record() = default;
    std::string text;
    int value = 0;
};

// Inherits the pool operators of Record, so its larger size reaches a pool set up for Record.
struct Bigger : Record {
    char extra[200] = {};
};

TEST(BlockPool, ReusesFreedBlocksAndKeepsRecordsApart) {
    std::vector<Record*> made;
    for (int i = 0; i < 300; ++i) {  // several chunks
        auto* r = new Record();
        r->value = i;
        r->text = std::string(40, static_cast<char>('a' + i % 26));
        made.push_back(r);
    }
    // A block handed out twice would collapse to one entry here, leaving the set smaller than the
    // list.
    std::set<Record*> distinct(made.begin(), made.end());
    EXPECT_EQ(distinct.size(), made.size());
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(made[i]->value, i);
        EXPECT_EQ(made[i]->text, std::string(40, static_cast<char>('a' + i % 26)));
    }
    Record* last = made.back();
    made.pop_back();
    delete last;
    auto* again = new Record();
    // Under AddressSanitizer the pool leaves records to the general allocator, so no reuse order
    // can be expected.
    if (!core::kAddressSanitizer) {
        EXPECT_EQ(again, last);  // the newest freed block first
    }
    made.push_back(again);
    for (Record* r : made) delete r;
}

TEST(BlockPool, DerivedTypesAndThreadsUseItSafely) {
    // A larger derived record is deleted through the base with its own size.
    Record* big = new Bigger();
    static_cast<Bigger*>(big)->extra[199] = 7;
    delete big;
    std::vector<std::thread> threads;
    // Each thread makes and frees 200 batches of 50, so 10,000 records per thread pass through the
    // same static pool functions.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int round = 0; round < 200; ++round) {
                std::vector<Record*> batch;
                for (int i = 0; i < 50; ++i) batch.push_back(new Record());
                for (Record* r : batch) delete r;
            }
        });
    for (std::thread& th : threads) th.join();
}

TEST(BlockArena, BlocksStayApartAcrossGrowingChunksAndGoWhole) {
    struct Case {
        const char* what;
        size_t block, first, max, hugeAfter;
        int count;
        bool shared;
    } cases[] = {
        {"heap chunks of 2, 4, 8, 8, ... blocks", 40, 2, 8, 0, 100, false},
        {"then huge-page blocks past 4 KB of heap", 1000, 2, 4, 4096, 5000, false},
        {"then shared huge-page pieces past 4 KB of heap", 1000, 2, 4, 4096, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::BlockArena arena(c.block, c.first, c.max, c.hugeAfter, c.shared);
        ASSERT_GE(arena.blockSize(), c.block);
        std::vector<unsigned char*> blocks;
        for (int i = 0; i < c.count; ++i) {
            auto* b = static_cast<unsigned char*>(arena.allocate());
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
            // Fills the whole block, as blockSize() may exceed the size asked for. The check waits
            // until all blocks exist, so a later block overlapping an earlier one is caught; the
            // pattern repeats every 256 blocks.
            std::memset(b, i & 0xFF, arena.blockSize());
            blocks.push_back(b);
        }
        for (int i = 0; i < c.count; ++i) {
            for (size_t k = 0; k < arena.blockSize(); ++k) ASSERT_EQ(blocks[i][k], i & 0xFF) << "block " << i;
        }
        arena.release(blocks[10]);
        arena.release(blocks[c.count - 1]);
        EXPECT_EQ(arena.allocate(), blocks[c.count - 1]);  // the newest freed block first
        EXPECT_EQ(arena.allocate(), blocks[10]);
        // Most blocks are still out at this point; the pointers in the list are dead afterwards
        // and aren't used again.
        arena.releaseAll();
        for (int round = 0; round < 2; ++round) {  // fresh chunks after everything went
            void* again = arena.allocate();
            ASSERT_NE(again, nullptr);
            std::memset(again, 1, arena.blockSize());
        }
    }
}

TEST(BlockArena, ReservedRoomServesWithoutGrowing) {
    for (size_t hugeAfter : {size_t(0), size_t(4096)}) {
        core::BlockArena arena(1000, 4, 16, hugeAfter);
        arena.reserve(3000);
        const size_t room = arena.capacity();
        ASSERT_GE(room, 3000u);
        arena.reserve(10);  // never shrinks
        EXPECT_EQ(arena.capacity(), room);
        std::vector<char*> blocks;
        for (int i = 0; i < 3000; ++i) {
            blocks.push_back(static_cast<char*>(arena.allocate()));
            std::memset(blocks.back(), i & 0xFF, arena.blockSize());
        }
        EXPECT_EQ(arena.capacity(), room) << "served from the reserved chunks";
        // Once sorted by address, neighbours at least one block size apart prove that no two
        // blocks overlap.
        std::sort(blocks.begin(), blocks.end());
        for (size_t i = 1; i < blocks.size(); ++i) ASSERT_GE(blocks[i] - blocks[i - 1], ptrdiff_t(arena.blockSize()));
        arena.releaseAll();
        EXPECT_EQ(arena.capacity(), 0u);
    }
}

TEST(PoolAllocator, ListsOfTheUsualFewShareThePoolAndGrowPastIt) {
    using List = std::vector<std::string, core::PoolAllocator<std::string, 4>>;
    std::vector<List> lists(500);
    for (size_t i = 0; i < lists.size(); ++i) {
        lists[i].reserve(4);
        // Lengths run from 2 to 6 strings: i = 2 gives 4, which fits the reserved room, while i =
        // 3 gives 5 and forces a move beyond it.
        for (size_t k = 0; k < 2 + i % 5; ++k) lists[i].push_back(std::string(30, char('a' + (i + k) % 26)));
    }
    std::set<const std::string*> rooms;
    for (size_t i = 0; i < lists.size(); ++i) {
        ASSERT_EQ(lists[i].size(), 2 + i % 5);
        for (size_t k = 0; k < lists[i].size(); ++k) ASSERT_EQ(lists[i][k], std::string(30, char('a' + (i + k) % 26)));
        rooms.insert(lists[i].data());
    }
    EXPECT_EQ(rooms.size(), lists.size());
    lists.clear();  // every room goes back, pooled or not
    List again;
    again.reserve(4);
    again.assign(3, "x");
    List copy = again;
    EXPECT_EQ(copy, again);
}

}  // namespace
