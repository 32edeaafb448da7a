#pragma once
// Memory straight from the kernel for large pools, in 2 MB blocks aligned and advised as transparent
// huge pages: the first touch of a block faults in 2 MB at once instead of 512 pages one by one,
// and giving it back unmaps one entry. Where the kernel keeps huge pages off, the block is ordinary
// pages.
#include <cstddef>
#include <new>
#include <vector>

#include "core/sanitizer.h"

namespace core {

constexpr size_t kHugePageBytes = size_t(2) << 20;

/// `bytes` (a multiple of kHugePageBytes) of zeroed memory aligned to kHugePageBytes, or null.
void* mapHugePages(size_t bytes) noexcept;
/// Gives back a block of mapHugePages.
void unmapHugePages(void* p, size_t bytes) noexcept;

/// For tests: while set, mapHugePages fails as a refused mmap does (vm.max_map_count, a sandbox),
/// so the callers' heap fallbacks can be exercised.
void refuseHugePages(bool refuse) noexcept;

/// `bytes` from the general allocator, aligned for any fundamental type and never aligned to
/// kHugePageBytes (so it is told apart from a block of mapHugePages), or null.
void* takeHeapLarge(size_t bytes) noexcept;
/// Gives back a block of takeHeapLarge or of mapHugePages (`bytes` rounded up to 2 MB for it).
void giveLargeBack(void* p, size_t bytes) noexcept;

/// `bytes` (at most 2 MB) aligned for any fundamental type, carved from huge-page blocks shared by
/// the whole process and never given back (for pools that live as long as the process), or null.
/// Thread safe.
void* takeSharedHugePiece(size_t bytes) noexcept;

/// Pieces of up to 2 MB carved in order from huge-page blocks mapped as needed (a piece that does
/// not fit the rest of a block starts the next one). Nothing is given back before the regions go,
/// all at once.
class HugeRegions {
public:
    HugeRegions() = default;
    HugeRegions(const HugeRegions&) = delete;
    HugeRegions& operator=(const HugeRegions&) = delete;
    ~HugeRegions();

    /// `bytes` aligned to `align` (a power of two up to 4 KB), or null when bytes is over 2 MB or no
    /// block could be mapped.
    void* take(size_t bytes, size_t align);

private:
    std::vector<void*> mBlocks;
    char* mNext = nullptr;
    char* mEnd = nullptr;
};

/// A standard allocator whose large allocations (kHugeFrom bytes and more) are their own huge-page
/// blocks, rounded up to 2 MB, so a growing list faults its memory in 2 MB at a time; smaller ones
/// come from the general allocator, and so do large ones when the kernel refuses the mapping. For
/// lists that grow large and keep their room. Under AddressSanitizer everything comes from the
/// general allocator, so overruns are still found.
template <class T>
struct HugeAllocator {
    using value_type = T;
    static constexpr size_t kHugeFrom = kAddressSanitizer ? size_t(-1) : size_t(256) << 10;

    HugeAllocator() = default;
    template <class U>
    HugeAllocator(const HugeAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes < kHugeFrom) return static_cast<T*>(::operator new(bytes));
        void* p = mapHugePages(roundUp(bytes));
        if (!p) p = takeHeapLarge(bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kHugeFrom) ::operator delete(p);
        else giveLargeBack(p, roundUp(bytes));
    }

    template <class U>
    bool operator==(const HugeAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const HugeAllocator<U>&) const noexcept { return false; }

private:
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned types are not served");
    static size_t roundUp(size_t bytes) { return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; }
};

/// The address space a list takes at its first large step (see roomForOneMore).
constexpr size_t kHugeReach = 4 * kHugePageBytes;

/// Makes room for one more element in a vector of HugeAllocator, doubling as a vector would; once
/// large, the first step takes kHugeReach bytes of address space at once (only the huge pages it
/// fills are ever backed), so a list that grows large is copied once, not at every doubling.
template <class V>
void roomForOneMore(V& list) {
    if (list.size() < list.capacity()) return;
    using T = typename V::value_type;
    size_t bytes = (list.capacity() ? list.capacity() * 2 : 1) * sizeof(T);
    if (bytes >= HugeAllocator<T>::kHugeFrom)
        bytes = bytes < kHugeReach ? kHugeReach : (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    list.reserve(bytes / sizeof(T));
}

}  // namespace core
