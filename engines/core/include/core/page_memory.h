#pragma once
// Memory straight from the kernel for large pools, in 2 MB blocks aligned and advised as transparent
// huge pages: the first touch of a block faults in 2 MB at once instead of 512 pages one by one,
// and giving it back unmaps one entry. Where the kernel keeps huge pages off, the block is ordinary
// pages.
#include <cstddef>

namespace core {

constexpr size_t kHugePageBytes = size_t(2) << 20;

/// `bytes` (a multiple of kHugePageBytes) of zeroed memory aligned to kHugePageBytes, or null.
void* mapHugePages(size_t bytes) noexcept;
/// Gives back a block of mapHugePages.
void unmapHugePages(void* p, size_t bytes) noexcept;

}  // namespace core
