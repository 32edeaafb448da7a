#include "core/page_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

namespace core {

void* mapHugePages(size_t bytes) noexcept {
    if (bytes == 0 || bytes % kHugePageBytes != 0) return nullptr;
    // Over-map by one huge page and trim both ends to the aligned block.
    const size_t span = bytes + kHugePageBytes;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t(kHugePageBytes) - 1);
    if (aligned > start) munmap(p, aligned - start);
    const uintptr_t end = aligned + bytes;
    if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void unmapHugePages(void* p, size_t bytes) noexcept {
    if (p) munmap(p, bytes);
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
        mBlocks.reserve(mBlocks.size() + 1);
        void* block = mapHugePages(kHugePageBytes);
        if (!block) return nullptr;
        mBlocks.push_back(block);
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
