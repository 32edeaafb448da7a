#pragma once
// shared_blocks: read-only blocks shared by every holder of equal contents (clones of one model
// keep one copy of their tables, which stays in the caches while a pass walks them all).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace core {

/// Read-only blocks shared by equal contents, found by a hash of them; expired entries are swept
/// as the table grows.
template <class T>
class SharedBlocks {
public:
    /// The live block equal to value (by equal), else a new one made from value.
    template <class Eq>
    std::shared_ptr<const T> intern(size_t key, T&& value, Eq&& equal) {
        auto [first, last] = map_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            std::shared_ptr<const T> p = it->second.lock();
            if (p && equal(*p, value)) return p;
        }
        auto made = std::make_shared<const T>(std::move(value));
        map_.emplace(key, made);
        if (map_.size() >= std::max<size_t>(64, 2 * swept_)) {
            std::erase_if(map_, [](const auto& e) { return e.second.expired(); });
            swept_ = map_.size();
        }
        return made;
    }
    void clear() {
        map_.clear();
        swept_ = 0;
    }
    /// Blocks still held by someone.
    size_t live() const {
        return size_t(std::count_if(map_.begin(), map_.end(), [](const auto& e) { return !e.second.expired(); }));
    }

private:
    std::unordered_multimap<size_t, std::weak_ptr<const T>> map_;
    size_t swept_ = 0;
};

/// A read-only list of plain values, shared with every list of the same bytes made through the
/// same SharedBlocks; reads like a const vector.
template <class T>
class SharedList {
    static_assert(std::is_trivially_copyable_v<T>, "shared lists compare their bytes");

public:
    using Blocks = SharedBlocks<std::vector<T>>;

    SharedList() = default;
    /// values, or the list of the same bytes blocks already holds.
    SharedList(Blocks& blocks, std::vector<T>&& values) {
        if (values.empty()) return;
        const size_t key = std::hash<std::string_view>()(bytes(values));
        list_ = blocks.intern(key, std::move(values),
                              [](const std::vector<T>& a, const std::vector<T>& b) { return bytes(a) == bytes(b); });
    }

    size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return size() == 0; }
    const T* data() const { return list_ ? list_->data() : nullptr; }
    const T& operator[](size_t i) const { return (*list_)[i]; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }

private:
    static std::string_view bytes(const std::vector<T>& v) {
        return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T)};
    }
    std::shared_ptr<const std::vector<T>> list_;
};

}  // namespace core
