#pragma once
// HandlePool<T>: the registry behind every id the modules hand out.
//
// A handle is a uint32_t: the slot index in the low 20 bits, the slot's generation in the high
// 12. Slot 0 is never used and generations start at 1 and skip 0 when they wrap, so 0 is never a
// live handle; 0xFFFFFFFF is never handed out either (the last index is kept back). A pool made
// with a kind (1..15) keeps that kind in the top 4 bits of every handle and 8 bits of
// generation, so a handle of another pool's kind is refused rather than read as a slot here.
// Destroying and creating again reuses the slot with a new generation. A slot whose generation
// has run through every value is retired instead of reused, so a handle, once freed, is never
// valid again (a retired slot costs its few bytes for the pool's lifetime).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace core {

template <class T>
class HandlePool {
public:
    static constexpr uint32_t kIndexBits = 20;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr uint32_t kMaxIndex = kIndexMask - 1;  // keeps 0xFFFFFFFF unused

    explicit HandlePool(uint32_t kind = 0, uint32_t capacity = kMaxIndex)
        : mKind(kind & 0xF), mCapacity(capacity < kMaxIndex ? capacity : kMaxIndex) {}

    /// Stores value and returns its handle; 0 when the pool is full.
    uint32_t add(T value) {
        uint32_t index;
        if (!mFreeSlots.empty()) {
            index = mFreeSlots.back();
            mFreeSlots.pop_back();
        } else {
            if (mSlots.size() > mCapacity) return 0;
            if (mSlots.empty()) mSlots.emplace_back();  // slot 0 is never live
            if (mSlots.size() > mCapacity) return 0;
            index = static_cast<uint32_t>(mSlots.size());
            if (mSlots.size() == mSlots.capacity()) ++mLayout;  // the values move
            mSlots.emplace_back();
        }
        Slot& s = mSlots[index];
        s.value = std::move(value);
        s.live = true;
        ++mLive;
        return makeHandle(index, s.generation);
    }

    /// The value of a live handle; nullptr when unknown, freed, stale or of another kind.
    T* get(uint32_t handle) {
        const uint32_t index = slotOf(handle);
        return index ? &mSlots[index].value : nullptr;
    }
    const T* get(uint32_t handle) const {
        const uint32_t index = slotOf(handle);
        return index ? &mSlots[index].value : nullptr;
    }

    bool contains(uint32_t handle) const { return slotOf(handle) != 0; }

    /// Frees a handle's slot; false when the handle is not live. Never asserts.
    bool remove(uint32_t handle) {
        const uint32_t index = slotOf(handle);
        if (!index) return false;
        release(index);
        --mLive;
        ++mLayout;
        return true;
    }

    /// Calls f(handle, value) for every live entry in slot order.
    template <class F>
    void forEach(F&& f) {
        for (uint32_t i = 1; i < mSlots.size(); ++i) {
            if (mSlots[i].live) f(makeHandle(i, mSlots[i].generation), mSlots[i].value);
        }
    }

    /// Frees every entry; generations move on, so no handle given out before stays valid.
    void clear() {
        for (uint32_t i = 1; i < mSlots.size(); ++i)
            if (mSlots[i].live) release(i);
        mLive = 0;
        ++mLayout;
    }

    /// Moves whenever a pointer from get() may have gone stale: an entry removed or the storage
    /// moved. While it stands still, pointers to live values stay valid and keep their handles.
    uint64_t layoutVersion() const { return mLayout; }

    uint32_t size() const { return mLive; }
    /// Slots allocated so far (live or free), the pool's memory footprint in entries.
    size_t slotCount() const { return mSlots.size(); }

    static uint32_t indexOf(uint32_t handle) { return handle & kIndexMask; }

private:
    struct Slot {
        T value{};
        uint16_t generation = 1;
        bool live = false;
    };

    uint32_t generationBits() const { return mKind ? 8 : 12; }

    // Frees a live slot: it goes back to the free list with the next generation, or is retired
    // when its generations are used up.
    void release(uint32_t index) {
        Slot& s = mSlots[index];
        s.value = T{};
        s.live = false;
        if (s.generation + 1u < (1u << generationBits())) {
            ++s.generation;
            mFreeSlots.push_back(index);
        }
    }
    uint32_t makeHandle(uint32_t index, uint16_t generation) const {
        return (mKind << 28) | (static_cast<uint32_t>(generation) << kIndexBits) | index;
    }
    // The slot index of a live handle, 0 otherwise.
    uint32_t slotOf(uint32_t handle) const {
        const uint32_t index = handle & kIndexMask;
        if (index == 0 || index >= mSlots.size()) return 0;
        const Slot& s = mSlots[index];
        return s.live && makeHandle(index, s.generation) == handle ? index : 0;
    }

    uint32_t mKind;
    uint32_t mCapacity;
    uint32_t mLive = 0;
    uint64_t mLayout = 0;
    std::vector<Slot> mSlots;
    std::vector<uint32_t> mFreeSlots;
};

}  // namespace core
