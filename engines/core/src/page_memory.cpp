#include "core/page_memory.h"

#include <sys/mman.h>

#include <cstdint>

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
