#pragma once
// uilayout::SlotBlocks: a per-slot list that grows by fixed blocks of slots.
//
// A new slot is made in place in the last block; a full list adds one block and never moves or
// copies the slots it holds, so growing a tree costs the new slots only (a vector would copy every
// slot at each doubling and touch twice the memory). Elements stay at their address until the
// list is destroyed. Indexing is two loads: the block, then the slot in it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace uilayout {

/// Fatal invariant failure: logs the text and aborts.
[[noreturn]] void fatal(const char* text);

template <class T>
class SlotBlocks {
public:
    static constexpr uint32_t kShift = 10;
    static constexpr uint32_t kBlock = 1u << kShift;  ///< slots per block
    static constexpr uint32_t kMask = kBlock - 1;

    SlotBlocks() = default;
    SlotBlocks(const SlotBlocks&) = delete;
    SlotBlocks& operator=(const SlotBlocks&) = delete;
    ~SlotBlocks() {
        for (size_t i = mSize; i-- > 0;) (*this)[i].~T();
        for (T* b : mBlocks) ::operator delete(static_cast<void*>(b), std::align_val_t(alignof(T)));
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

    /// A copy of the slots in order.
    operator std::vector<T>() const {
        std::vector<T> out;
        out.reserve(mSize);
        for (size_t i = 0; i < mSize; ++i) out.push_back((*this)[i]);
        return out;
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
    void add_block() {
        mBlocks.push_back(nullptr);
        mBlocks.back() = static_cast<T*>(::operator new(sizeof(T) * kBlock, std::align_val_t(alignof(T))));
    }

    std::vector<T*> mBlocks;
    size_t mSize = 0;
};

}  // namespace uilayout
