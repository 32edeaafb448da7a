#pragma once
// PointerMap<V>: a map from non-null pointers to small copyable values in one open-addressed table
// (linear probing, at most half full, erase by backward shift, so no tombstones pile up). A lookup
// reads a slot or two and an insert allocates only when the table doubles; the table never shrinks
// (it holds the peak).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

template <class V>
class PointerMap {
public:
    /// Adds p with value; false (nothing changed) when p is null or already present.
    bool insert(const void* p, const V& value) {
        const uintptr_t key = reinterpret_cast<uintptr_t>(p);
        if (key == 0) return false;
        if ((mCount + 1) * 2 > mSlots.size()) grow();
        size_t i = home(key);
        for (; mSlots[i].key != 0; i = (i + 1) & mMask)
            if (mSlots[i].key == key) return false;
        mSlots[i] = {key, value};
        ++mCount;
        return true;
    }

    /// The value of p, or null when p is not present (valid until the next insert or erase).
    const V* find(const void* p) const {
        const size_t i = slotOf(reinterpret_cast<uintptr_t>(p));
        return i == kNone ? nullptr : &mSlots[i].value;
    }
    bool contains(const void* p) const { return slotOf(reinterpret_cast<uintptr_t>(p)) != kNone; }

    /// Removes p; false when it was not present.
    bool erase(const void* p) {
        size_t hole = slotOf(reinterpret_cast<uintptr_t>(p));
        if (hole == kNone) return false;
        // Moves back every later entry of the run whose home does not lie between the hole and it.
        for (size_t j = (hole + 1) & mMask; mSlots[j].key != 0; j = (j + 1) & mMask) {
            const size_t h = home(mSlots[j].key);
            const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (stays) continue;
            mSlots[hole] = mSlots[j];
            hole = j;
        }
        mSlots[hole] = Slot{};
        --mCount;
        return true;
    }

    /// Calls f(key, value) for every entry, in table order; f must not change the map.
    template <class F>
    void forEach(F&& f) const {
        for (const Slot& s : mSlots)
            if (s.key != 0) f(reinterpret_cast<const void*>(s.key), s.value);
    }

    size_t size() const { return mCount; }
    bool empty() const { return mCount == 0; }

    void clear() {
        mSlots.assign(mSlots.size(), Slot{});
        mCount = 0;
    }

private:
    static constexpr size_t kNone = ~size_t{0};
    struct Slot {
        uintptr_t key = 0;  // 0 marks an empty slot
        V value{};
    };

    size_t home(uintptr_t key) const {
        // A full mix: records of a pool lie at a fixed stride, which a plain multiplicative hash
        // can bunch into long runs.
        uint64_t x = key;
        x ^= x >> 32;
        x *= 0xd6e8feb86659fd93ull;
        x ^= x >> 32;
        x *= 0xd6e8feb86659fd93ull;
        x ^= x >> 32;
        return static_cast<size_t>(x) & mMask;
    }

    size_t slotOf(uintptr_t key) const {
        if (key == 0 || mCount == 0) return kNone;
        for (size_t i = home(key); mSlots[i].key != 0; i = (i + 1) & mMask)
            if (mSlots[i].key == key) return i;
        return kNone;
    }

    void grow() {
        std::vector<Slot> old = std::move(mSlots);
        const size_t size = old.empty() ? 64 : old.size() * 2;
        mSlots.assign(size, Slot{});
        mMask = size - 1;
        for (const Slot& s : old) {
            if (s.key == 0) continue;
            size_t i = home(s.key);
            while (mSlots[i].key != 0) i = (i + 1) & mMask;
            mSlots[i] = s;
        }
    }

    std::vector<Slot> mSlots;
    size_t mCount = 0;
    size_t mMask = 0;
};

}  // namespace core
