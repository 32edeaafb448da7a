#pragma once
// TextMap<V>: a map from texts to small values in one open-addressed table (linear probing, at
// most half full, erase by backward shift), PointerMap's layout for string keys. Each slot keeps
// its key's hash, so a probe compares texts only when the hashes agree; once the table has grown,
// setting and taking keys allocates only for keys too long to be held in place. The table never
// shrinks (it holds the peak).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

template <class V, class Hash = std::hash<std::string_view>>
class TextMap {
public:
    /// The key's hash as the table keeps it (never 0, which marks an empty slot); callers doing
    /// several operations on one key compute it once.
    static size_t hashOf(std::string_view key) { return Hash()(key) | 1; }

    /// The key's value, or null (valid until the next set or take).
    V* find(std::string_view key, size_t hash) {
        const size_t i = slotOf(key, hash);
        return i == kNone ? nullptr : &mSlots[i].value;
    }
    V* find(std::string_view key) { return find(key, hashOf(key)); }

    /// Sets the key's value, adding the key when it is not present.
    void set(std::string_view key, size_t hash, const V& value) {
        if (V* v = find(key, hash)) {
            *v = value;
            return;
        }
        if ((mCount + 1) * 2 > mSlots.size()) grow();
        size_t i = hash & mMask;
        while (mSlots[i].hash) i = (i + 1) & mMask;
        mSlots[i].hash = hash;
        mSlots[i].key.assign(key);
        mSlots[i].value = value;
        ++mCount;
    }
    void set(std::string_view key, const V& value) { set(key, hashOf(key), value); }

    /// Removes the key, its value moved to `out`; false (out untouched) when it is not present.
    bool take(std::string_view key, size_t hash, V& out) {
        size_t hole = slotOf(key, hash);
        if (hole == kNone) return false;
        out = std::move(mSlots[hole].value);
        // Moves back every later entry of the run whose home does not lie between the hole and it.
        for (size_t j = (hole + 1) & mMask; mSlots[j].hash; j = (j + 1) & mMask) {
            const size_t h = mSlots[j].hash & mMask;
            const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (stays) continue;
            std::swap(mSlots[hole], mSlots[j]);
            hole = j;
        }
        mSlots[hole].hash = 0;
        mSlots[hole].value = V{};
        --mCount;
        return true;
    }
    bool take(std::string_view key, V& out) { return take(key, hashOf(key), out); }

    size_t size() const { return mCount; }
    bool empty() const { return mCount == 0; }

    /// Calls f(key, value) for every entry, in table order; f must not change the map.
    template <class F>
    void forEach(F&& f) const {
        for (const Slot& s : mSlots)
            if (s.hash) f(std::string_view(s.key), s.value);
    }

private:
    static constexpr size_t kNone = ~size_t{0};
    struct Slot {
        size_t hash = 0;  // 0 marks an empty slot
        std::string key;
        V value{};
    };

    size_t slotOf(std::string_view key, size_t hash) const {
        if (mCount == 0) return kNone;
        for (size_t i = hash & mMask; mSlots[i].hash; i = (i + 1) & mMask)
            if (mSlots[i].hash == hash && std::string_view(mSlots[i].key) == key) return i;
        return kNone;
    }

    void grow() {
        std::vector<Slot> old = std::move(mSlots);
        const size_t size = old.empty() ? 32 : old.size() * 2;
        mSlots.clear();
        mSlots.resize(size);
        mMask = size - 1;
        for (Slot& s : old) {
            if (!s.hash) continue;
            size_t i = s.hash & mMask;
            while (mSlots[i].hash) i = (i + 1) & mMask;
            mSlots[i] = std::move(s);
        }
    }

    std::vector<Slot> mSlots;
    size_t mCount = 0;
    size_t mMask = 0;
};

}  // namespace core
