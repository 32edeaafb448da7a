#pragma once
// uilayout::SlotBlocks: a per-slot list that grows by fixed blocks of slots.
//
// A new slot is made in place in the last block; a full list adds one block and never moves or
// copies the slots it holds, so growing a tree costs the new slots only (a vector would copy every
// slot at each doubling and touch twice the memory). Elements stay at their address until the
// list is destroyed. Indexing is two loads: the block, then the slot in it.
//
// Lists given a HugeRegions (the tree's lists share one) take their first block from the general
// allocator and every later one from the regions' huge-page blocks: a small tree costs the pages its
// slots touch, a large one faults its slots in 2 MB at a time.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <core/page_memory.h>
#include <core/sanitizer.h>

namespace uilayout {

/// Fatal invariant failure: logs the text and aborts.
[[noreturn]] void fatal(const char* text);

template <class T>
class SlotBlocks {
public:
    static constexpr uint32_t kShift = 8;
    static constexpr uint32_t kBlock = 1u << kShift;  ///< slots per block
    static constexpr uint32_t kMask = kBlock - 1;

    SlotBlocks() = default;
    /// Blocks after the first come from `regions`, which must outlive the list.
    explicit SlotBlocks(core::HugeRegions* regions) : mRegions(regions) {}
    SlotBlocks(const SlotBlocks&) = delete;
    SlotBlocks& operator=(const SlotBlocks&) = delete;
    ~SlotBlocks() {
        for (size_t i = mSize; i-- > 0;) (*this)[i].~T();
        for (T* b : mHeapBlocks) ::operator delete(static_cast<void*>(b), std::align_val_t(alignof(T)));
    }

    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }

    T& operator[](size_t i) { return mBlocks[i >> kShift][i & kMask]; }
    const T& operator[](size_t i) const { return mBlocks[i >> kShift][i & kMask]; }
    T& at(size_t i) {
        if (i >= mSize) fatal("SlotBlocks::at: no such slot");
        return (*this)[i];
    }
    const T& at(size_t i) const {
        if (i >= mSize) fatal("SlotBlocks::at: no such slot");
        return (*this)[i];
    }
    T& back() { return (*this)[mSize - 1]; }

    /// Makes a default slot at the end.
    T& emplace_back() {
        if (mSize == mBlocks.size() * kBlock) add_block();
        T* p = new (&mBlocks[mSize >> kShift][mSize & kMask]) T();
        ++mSize;
        return *p;
    }

    /// Allocates the blocks for `n` slots in all.
    void reserve(size_t n) {
        mBlocks.reserve((n + kMask) >> kShift);
        while (mBlocks.size() * kBlock < n) add_block();
    }

    template <class List, class V>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = V*;
        using reference = V&;
        Iter(List* list, size_t i) : mList(list), mIndex(i) {}
        V& operator*() const { return (*mList)[mIndex]; }
        V* operator->() const { return &(*mList)[mIndex]; }
        Iter& operator++() {
            ++mIndex;
            return *this;
        }
        Iter operator++(int) {
            Iter before = *this;
            ++mIndex;
            return before;
        }
        bool operator==(const Iter& o) const { return mIndex == o.mIndex; }
        bool operator!=(const Iter& o) const { return mIndex != o.mIndex; }

    private:
        List* mList;
        size_t mIndex;
    };
    using iterator = Iter<SlotBlocks, T>;
    using const_iterator = Iter<const SlotBlocks, const T>;
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, mSize}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, mSize}; }

private:
    static constexpr size_t kBlockBytes = sizeof(T) * kBlock;

    void add_block() {
        mBlocks.reserve(mBlocks.size() + 1);
        void* b = nullptr;
        // Under the sanitizer heap blocks keep overruns visible.
        if constexpr (!core::kAddressSanitizer && kBlockBytes <= core::kHugePageBytes && alignof(T) <= 4096) {
            if (mRegions && !mBlocks.empty()) b = mRegions->take(kBlockBytes, alignof(T));
        }
        if (!b) {
            mHeapBlocks.reserve(mHeapBlocks.size() + 1);
            b = ::operator new(kBlockBytes, std::align_val_t(alignof(T)));
            mHeapBlocks.push_back(static_cast<T*>(b));
        }
        mBlocks.push_back(static_cast<T*>(b));
    }

    core::HugeRegions* mRegions = nullptr;
    std::vector<T*> mBlocks;
    std::vector<T*> mHeapBlocks;  // blocks of the general allocator (the rest belong to mRegions)
    size_t mSize = 0;
};

}  // namespace uilayout
