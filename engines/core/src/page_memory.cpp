/*
 * Hands out large memory blocks, on huge pages where the system gives them and from the heap
 * otherwise. The address itself tells the two kinds apart: a mapped block starts on a huge page
 * boundary and a heap block is kept off one, so giveLargeBack needs no flag. HugeRegions cuts
 * smaller pieces from whole huge pages and frees them only together, in its destructor.
 */
#include "core/page_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace core {

namespace {
std::atomic<bool> gRefused{false};
}  // namespace

void refuseHugePages(bool refuse) noexcept { gRefused.store(refuse); }

void* mapHugePages(size_t bytes) noexcept {
    // Only whole multiples of the huge page size are accepted, since the trimming below leaves
    // exactly that many bytes mapped.
    if (bytes == 0 || bytes % kHugePageBytes != 0 || gRefused.load(std::memory_order_relaxed)) return nullptr;
    // Over-map by one huge page and trim both ends to the aligned block.
    const size_t span = bytes + kHugePageBytes;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    // Rounds up to the next boundary: with 2 MB pages, a start at 3 MB gives 4 MB, so 1 MB is cut
    // in front and 1 MB behind.
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t(kHugePageBytes) - 1);
    if (aligned > start) munmap(p, aligned - start);
    const uintptr_t end = aligned + bytes;
    if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
    void* block = reinterpret_cast<void*>(aligned);
    // The advice is only a hint and its result is ignored; the block is usable with ordinary pages
    // as well.
    madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void unmapHugePages(void* p, size_t bytes) noexcept {
    if (p) munmap(p, bytes);
}

// The block starts one or two alignment steps into the allocation, whichever is not on a 2 MB
// boundary, with the allocation's own address stored just before it.
void* takeHeapLarge(size_t bytes) noexcept {
    constexpr size_t step = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    static_assert(step >= sizeof(void*));
    if (bytes > size_t(-1) - 2 * step) return nullptr;
    char* raw = static_cast<char*>(std::malloc(bytes + 2 * step));
    if (!raw) return nullptr;
    char* block = raw + step;
    // With a step of 16, a block that would land on a boundary moves from raw + 16 to raw + 32.
    // Without this, giveLargeBack would unmap heap memory.
    if (reinterpret_cast<uintptr_t>(block) % kHugePageBytes == 0) block += step;
    reinterpret_cast<void**>(block)[-1] = raw;
    return block;
}

void giveLargeBack(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (reinterpret_cast<uintptr_t>(p) % kHugePageBytes == 0) unmapHugePages(p, bytes);
    else std::free(static_cast<void**>(p)[-1]);
}

}  // namespace core

namespace core {

HugeRegions::~HugeRegions() {
    for (void* b : mBlocks) unmapHugePages(b, kHugePageBytes);
}

void* HugeRegions::take(size_t bytes, size_t align) {
    if (bytes == 0 || bytes > kHugePageBytes) return nullptr;
    const auto fits = [&](char* at) {
        const uintptr_t p = (reinterpret_cast<uintptr_t>(at) + align - 1) & ~(uintptr_t(align) - 1);
        return p + bytes <= reinterpret_cast<uintptr_t>(mEnd) ? reinterpret_cast<char*>(p) : nullptr;
    };
    char* at = mNext ? fits(mNext) : nullptr;
    if (!at) {
        // Room is reserved before mapping, so the push_back below cannot throw and lose the new
        // block.
        mBlocks.reserve(mBlocks.size() + 1);
        void* block = mapHugePages(kHugePageBytes);
        if (!block) return nullptr;
        mBlocks.push_back(block);
        // What was left of the previous block is not used again; the new one starts aligned for
        // any power of two up to its size.
        mNext = static_cast<char*>(block);
        mEnd = mNext + kHugePageBytes;
        at = mNext;
    }
    mNext = at + bytes;
    return at;
}

}  // namespace core

namespace core {

void* takeSharedHugePiece(size_t bytes) noexcept {
    // Never destroyed: the pieces outlive every static that still holds one.
    static std::mutex* lock = new std::mutex();
    static HugeRegions* regions = new HugeRegions();
    std::lock_guard<std::mutex> hold(*lock);
    try {
        return regions->take(bytes, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace core
