#include <core/block_pool.h>

#include <gtest/gtest.h>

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
    virtual ~Record() = default;
    std::string text;
    int value = 0;
};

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
    std::set<Record*> distinct(made.begin(), made.end());
    EXPECT_EQ(distinct.size(), made.size());
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(made[i]->value, i);
        EXPECT_EQ(made[i]->text, std::string(40, static_cast<char>('a' + i % 26)));
    }
    Record* last = made.back();
    made.pop_back();
    delete last;
#if !defined(__SANITIZE_ADDRESS__)
    auto* again = new Record();
    EXPECT_EQ(again, last);  // the newest freed block first
    made.push_back(again);
#endif
    for (Record* r : made) delete r;
}

TEST(BlockPool, DerivedTypesAndThreadsUseItSafely) {
    // A larger derived record is deleted through the base with its own size.
    Record* big = new Bigger();
    static_cast<Bigger*>(big)->extra[199] = 7;
    delete big;
    std::vector<std::thread> threads;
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
    core::BlockArena arena(40, 2, 8);  // chunks of 2, 4, 8, 8, ... blocks
    ASSERT_GE(arena.blockSize(), 40u);
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 100; ++i) {
        auto* b = static_cast<unsigned char*>(arena.allocate());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
        std::memset(b, i, arena.blockSize());
        blocks.push_back(b);
    }
    for (int i = 0; i < 100; ++i) {
        for (size_t k = 0; k < arena.blockSize(); ++k) ASSERT_EQ(blocks[i][k], i) << "block " << i;
    }
    arena.release(blocks[10]);
    arena.release(blocks[20]);
    EXPECT_EQ(arena.allocate(), blocks[20]);  // the newest freed block first
    EXPECT_EQ(arena.allocate(), blocks[10]);
    arena.releaseAll();
    void* again = arena.allocate();  // a fresh chunk after everything went
    ASSERT_NE(again, nullptr);
    std::memset(again, 1, arena.blockSize());
}

}  // namespace
