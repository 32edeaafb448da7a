// Under AddressSanitizer (either compiler) the pools leave records to the general allocator and an
// arena poisons the blocks it holds: a use after free of a pooled record is reported. Outside the
// sanitizer these tests only check that the build did not miss it.
#include <core/block_pool.h>
#include <core/page_memory.h>
#include <core/sanitizer.h>

#include <gtest/gtest.h>

#include <vector>

// Defined only by the sanitizer's runtime.
extern "C" int __asan_address_is_poisoned(const volatile void* addr) __attribute__((weak));
extern "C" void __sanitizer_set_report_path(const char* path) __attribute__((weak));

namespace {

struct Pooled {
    static void* operator new(size_t size) { return core::BlockPool<Pooled>::allocate(size); }
    static void operator delete(void* p, size_t size) { core::BlockPool<Pooled>::release(p, size); }
    int value = 7;
};

// Accesses in calls of their own, which the optimiser keeps even where it can prove them undefined.
[[gnu::noinline]] int readByte(const volatile void* p) { return *static_cast<const volatile char*>(p); }
[[gnu::noinline]] void writeByte(volatile void* p) { *static_cast<volatile char*>(p) = 1; }

// The child reports to stderr, where the death test reads it, whatever log path the run set.
void reportToStderr() { __sanitizer_set_report_path("stderr"); }

int readAfterFree() {
    Pooled* p = new Pooled();
    delete p;
    return readByte(&p->value);
}

int readReleasedArenaBlock() {
    core::BlockArena arena(64, 4, 4);
    auto* kept = static_cast<int*>(arena.allocate());
    auto* gone = static_cast<int*>(arena.allocate());
    *kept = *gone = 1;
    arena.release(gone);
    return readByte(gone);
}

int readUnusedArenaBlock() {
    core::BlockArena arena(64, 4, 4);
    auto* first = static_cast<char*>(arena.allocate());
    return readByte(first + arena.blockSize());  // the next block, not handed out
}

void writePastAList() {
    std::vector<char, core::HugeAllocator<char>> list(size_t(1) << 20);  // large enough for huge pages
    writeByte(list.data() + list.size());
}

TEST(AddressSanitizer, TheBuildSeesItWhereItsRuntimeIsLinked) {
    EXPECT_EQ(core::kAddressSanitizer, __asan_address_is_poisoned != nullptr);
}

TEST(AddressSanitizer, ReportsUseAfterFreeOfPooledRecordsAndOverruns) {
    if (!core::kAddressSanitizer) GTEST_SKIP() << "not an AddressSanitizer build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ reportToStderr(); readAfterFree(); }, "AddressSanitizer: heap-use-after-free");
    EXPECT_DEATH({ reportToStderr(); readReleasedArenaBlock(); }, "AddressSanitizer: use-after-poison");
    EXPECT_DEATH({ reportToStderr(); readUnusedArenaBlock(); }, "AddressSanitizer: use-after-poison");
    EXPECT_DEATH({ reportToStderr(); writePastAList(); }, "AddressSanitizer: heap-buffer-overflow");
    // Blocks handed out again are usable: allocate, release and reuse raise no report.
    core::BlockArena arena(64, 2, 2);
    for (int round = 0; round < 3; ++round) {
        std::vector<int*> blocks;
        for (int i = 0; i < 9; ++i) blocks.push_back(static_cast<int*>(arena.allocate()));
        for (int* b : blocks) *b = round;
        for (int* b : blocks) arena.release(b);
    }
    arena.releaseAll();
}

}  // namespace
