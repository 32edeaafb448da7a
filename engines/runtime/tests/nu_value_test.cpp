#include <runtime/nu_value.h>

#include <core/sanitizer.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <thread>

namespace {

// About 1.2 MB of array and object blocks, the shape tree reads produce.
NuValue makeTree(int count, int seed) {
    NuValue::Array items;
    for (int i = 0; i < count; ++i) {
        NuValue::Object o;
        o.emplace_back("id", NuValue(i + seed));
        o.emplace_back("name", NuValue("item" + std::to_string(i)));
        o.emplace_back("pos", NuValue(NuValue::Array{NuValue(i), NuValue(i * 0.5), NuValue(-seed)}));
        items.emplace_back(std::move(o));
    }
    return NuValue(std::move(items));
}

// Values cross threads both ways (workers build results the main thread frees, and the other way
// round); blocks freed on one thread and reused on another must come back intact.
TEST(NuValueBlocks, TreesBuiltAndFreedOnDifferentThreadsStayIntact) {
    for (int round = 0; round < 3; ++round) {
        NuValue built;
        std::thread([&] { built = makeTree(4000, round); }).join();
        EXPECT_EQ(built, makeTree(4000, round));
        NuValue local = makeTree(4000, round + 10);
        std::thread freeing([v = std::move(local)]() mutable { v = NuValue(); });
        built = NuValue();
        EXPECT_EQ(makeTree(4000, round + 20), makeTree(4000, round + 20));
        freeing.join();
    }
}

// A thread keeps a bounded amount, and gives it all back when it ends.
TEST(NuValueBlocks, CachesAreCappedAndReleasedWhenTheThreadEnds) {
    if (core::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer builds keep no cache";
    const size_t before = mallinfo2().uordblks;
    size_t kept = 0;
    std::thread([&] {
        for (int i = 0; i < 20; ++i) makeTree(4000, i);  // 20 trees freed in turn, then one of 24 MB
        NuValue big = makeTree(60000, 0);
        big = NuValue();
        kept = nuBlockCachedBytes();
    }).join();
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, size_t{16} << 20);
    EXPECT_LT(mallinfo2().uordblks, before + (size_t{1} << 20));
}

}  // namespace
