// The virtual-list model: keys, rows, offsets, the visible range, the diff and the edges.
#include <uicore/vlist.h>

#include <core/prefetch.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace uicore::vlist {

namespace {
std::atomic<uint64_t> SERIAL{0};
constexpr uint32_t kTaken = kNone - 1;  // position mark of a key taken earlier in the same call
constexpr float kNoHeight = std::numeric_limits<float>::quiet_NaN();

uint64_t load64(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

uint32_t load32(const char* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Keys are hashed several times a scroll step (the diff, the mount and the release each look one
// up): whole words at a time, the tail as two overlapping reads, then a full mix so that both the
// low bits (the table's slot) and the high bits (the recent-slot) spread.
uint32_t hash_key(std::string_view key) {
    const char* p = key.data();
    size_t n = key.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n > 8; n -= 8, p += 8) h = (h ^ load64(p)) * 0xBF58476D1CE4E5B9ull, h ^= h >> 31;
    uint64_t tail = 0;
    if (n >= 4) tail = uint64_t(load32(p)) << 32 | load32(p + n - 4);
    else if (n > 0) tail = uint64_t(uint8_t(p[0])) << 16 | uint64_t(uint8_t(p[n / 2])) << 8 | uint8_t(p[n - 1]);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// g such that h is an odd multiple of 2^g; kNoGrain for 0. h is a sane height.
int grain_of(float h) {
    const uint32_t b = std::bit_cast<uint32_t>(h);
    const int e = static_cast<int>(b >> 23);
    const uint32_t m = b & 0x7FFFFFu;
    if (e == 0) return m ? -149 + std::countr_zero(m) : kNoGrain;
    return e - 150 + std::countr_zero(m | 0x800000u);
}

// to[k] = from[k] + d for count entries, four lanes at a time; the ranges may overlap.
void move_add(float* to, const float* from, size_t count, float d) {
    using V = float __attribute__((vector_size(16)));
    const V dv = {d, d, d, d};
    V x;
    if (to > from) {  // from the end, so nothing is read after it was written
        size_t k = count;
        for (; k >= 4; k -= 4) {
            std::memcpy(&x, from + k - 4, sizeof x);
            x += dv;
            std::memcpy(to + k - 4, &x, sizeof x);
        }
        while (k > 0) --k, to[k] = from[k] + d;
    } else {
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            std::memcpy(&x, from + k, sizeof x);
            x += dv;
            std::memcpy(to + k, &x, sizeof x);
        }
        for (; k < count; ++k) to[k] = from[k] + d;
    }
}
// The first k in [0, n) where past(a[k]) holds, n when none; `past` holds for every element after
// one it holds for. Gallops out from `hint` and bisects the bracket found, so a hint near the
// answer reads a few neighbouring offsets.
template <class Past>
size_t first_past(const float* a, size_t n, size_t hint, Past past) {
    hint = std::min(hint, n);
    size_t lo = 0, hi = hint;  // the answer is in [lo, hi]
    if (hint < n && !past(a[hint])) {
        lo = hint + 1;
        hi = n;
        for (size_t step = 1; lo < n; step *= 2) {
            const size_t probe = std::min(lo + step - 1, n - 1);
            if (past(a[probe])) {
                hi = probe;
                break;
            }
            lo = probe + 1;
        }
    } else {
        for (size_t step = 1; hi > 0; step *= 2) {
            const size_t probe = hi > step ? hi - step : 0;
            if (!past(a[probe])) {
                lo = probe + 1;
                break;
            }
            hi = probe;
        }
    }
    return static_cast<size_t>(std::partition_point(a + lo, a + hi, [&](float x) { return !past(x); }) - a);
}
}  // namespace

// A NaN, infinite or negative height would break the offsets' order and the bisection over them.
float sane_height(float h) { return std::isfinite(h) && h > 0 ? std::min(h, kMaxRowHeight) : 0.0f; }

VList::VList(uint32_t scr, bool anchor, float ov, float start, float end)
    : screen(scr), overscan(ov), start_threshold(start), end_threshold(end), anchor_end(anchor),
      serial(SERIAL.fetch_add(1, std::memory_order_relaxed) + 1) {
    recent_.fill(kNone);
}

std::optional<uint32_t> VList::find(std::string_view key) const { return find_hashed(key, hash_key(key)); }

std::optional<uint32_t> VList::find_hashed(std::string_view key, uint32_t hash) const {
    if (index_.empty()) return std::nullopt;
    uint32_t& recent = recent_[recent_slot(hash)];
    if (recent != kNone && text_[recent] == key) return recent;
    const size_t mask = index_.size() - 1;
    for (size_t k = hash & mask;; k = (k + 1) & mask) {
        const uint64_t slot = index_[k];
        if (!slot) return std::nullopt;
        const uint32_t id = static_cast<uint32_t>(slot) - 1;
        if (static_cast<uint32_t>(slot >> 32) == hash && text_[id] == key) return recent = id;
    }
}

void VList::index_reserve(size_t n) {
    size_t size = std::max<size_t>(index_.size(), 16);
    while (size / 4 * 3 < n) size *= 2;
    if (size == index_.size()) return;
    std::vector<uint64_t> old = std::exchange(index_, std::vector<uint64_t>(size, 0));
    const size_t mask = size - 1;
    for (uint64_t slot : old) {
        if (!slot) continue;
        size_t k = (slot >> 32) & mask;
        while (index_[k]) k = (k + 1) & mask;
        index_[k] = slot;
    }
}

void VList::index_add(uint32_t id, uint32_t hash) {
    index_reserve(index_used_ + 1);
    const size_t mask = index_.size() - 1;
    size_t k = hash & mask;
    while (index_[k]) k = (k + 1) & mask;
    index_[k] = uint64_t(hash) << 32 | (uint64_t(id) + 1);
    ++index_used_;
}

// Linear probing without tombstones: entries after the freed slot whose home is not between it
// and them move back into it.
void VList::index_remove(uint32_t id) {
    const size_t mask = index_.size() - 1;
    const uint32_t hash = hash_key(text_[id]);
    if (recent_[recent_slot(hash)] == id) recent_[recent_slot(hash)] = kNone;
    size_t hole = hash & mask;
    while (static_cast<uint32_t>(index_[hole]) != id + 1) hole = (hole + 1) & mask;
    for (size_t k = (hole + 1) & mask; index_[k]; k = (k + 1) & mask) {
        const size_t home = (index_[k] >> 32) & mask;
        // Moves back unless home lies cyclically in (hole, k].
        if (((k - home) & mask) >= ((k - hole) & mask)) {
            index_[hole] = index_[k];
            hole = k;
        }
    }
    index_[hole] = 0;
    --index_used_;
}

uint32_t VList::intern(std::string_view key) {
    const uint32_t hash = hash_key(key);
    if (const std::optional<uint32_t> found = find_hashed(key, hash)) return *found;
    uint32_t id;
    if (!free_.empty()) {
        id = free_.back();
        free_.pop_back();
    } else {
        id = static_cast<uint32_t>(text_.size());
        text_.emplace_back();
        measured_.push_back(kNoHeight);
        estimate_.push_back(0);
        pos_.push_back(kNone);
        root_.push_back(0);
        epoch_.push_back(0);
    }
    text_[id].assign(key);
    index_add(id, hash);
    return id;
}

std::optional<float> VList::measured(uint32_t id) const {
    const float m = measured_[id];
    return std::isnan(m) ? std::nullopt : std::optional<float>(m);
}

void VList::set_measured(uint32_t id, float h) { measured_[id] = sane_height(h); }

Handle VList::mount(uint32_t id, Handle root) {
    const Handle old = root_[id];
    root_[id] = root;
    if (old) {
        for (Mounted& m : mounted)
            if (m.key == id) m.root = root;
    } else {
        mounted.push_back({id, root});
    }
    return old;
}

Handle VList::unmount(uint32_t id) {
    const Handle old = std::exchange(root_[id], 0);
    if (!old) return 0;
    const auto it = std::find_if(mounted.begin(), mounted.end(), [id](const Mounted& m) { return m.key == id; });
    if (it != mounted.end()) mounted.erase(it);
    release_if_unused(id);
    return old;
}

void VList::hand(const char* const* texts, const Diff& d) {
    const size_t out = d.unmount_ids.size(), n = out + d.mount_ids.size();
    handed_count_ = n <= kMaxHanded ? n : 0;
    for (size_t k = 0; k < handed_count_; ++k) handed_[k] = {texts[k], k < out ? d.unmount_ids[k] : d.mount_ids[k - out]};
}

void VList::release_if_unused(uint32_t id) {
    if (pos_[id] != kNone || root_[id] || !std::isnan(measured_[id])) return;
    handed_count_ = 0;
    index_remove(id);
    std::string().swap(text_[id]);
    free_.push_back(id);
}

// Keys are meant to be unique: a key given twice, or inserted while already a row, keeps its
// first place, so a diff never asks for one key twice.
void VList::set_rows(const std::vector<std::string_view>& keys, const std::vector<float>& estimates_in) {
    const std::vector<uint32_t> old = std::move(items);
    for (uint32_t id : old) pos_[id] = kNone;
    shifts_.clear();
    items.clear();
    index_reserve(index_used_ + keys.size());
    items.reserve(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        // A key equal to the one that stood at its place keeps that id without a table lookup
        // (the usual case of keys set again with a few changes).
        const uint32_t id = k < old.size() && text_[old[k]] == keys[k] ? old[k] : intern(keys[k]);
        if (pos_[id] != kNone) continue;
        place(id, static_cast<uint32_t>(items.size()));
        items.push_back(id);
        estimate_[id] = k < estimates_in.size() ? sane_height(estimates_in[k]) : 0.0f;
    }
    for (uint32_t id : old) release_if_unused(id);
    offsets_valid = 0;
}

float VList::insert_rows(uint32_t at, const std::vector<std::string_view>& keys, const std::vector<float>& estimates_in) {
    std::vector<uint32_t> ids;
    ids.reserve(keys.size());
    float added = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        const uint32_t id = intern(keys[k]);
        if (pos_[id] != kNone) continue;
        pos_[id] = kTaken;
        const float e = k < estimates_in.size() ? sane_height(estimates_in[k]) : 0.0f;
        ids.push_back(id);
        estimate_[id] = e;
        added += std::isnan(measured_[id]) ? e : measured_[id];
    }
    const uint32_t old = static_cast<uint32_t>(items.size());
    at = std::min(at, old);
    const bool exact = exact_offsets(old);
    items.insert(items.begin() + at, ids.begin(), ids.end());
    const uint32_t m = static_cast<uint32_t>(ids.size());
    if (at < old) moved(at, m);
    for (uint32_t k = 0; k < m; ++k) place(ids[k], at + k);
    if (!exact || m == 0 || !shift_offsets(at, m)) invalidate_from(at);
    return added;
}

// Heights that are all whole multiples of q = 2^g have sums that are too; each running sum below
// 2^24·q is then a float and no addition rounds. A rounding addition would leave its sum, and so
// the total (the sums only grow), at or above 2^24·q, hence the strict test on the total.
bool VList::exact_offsets(uint32_t n) const {
    if (offsets_valid != n || offsets.size() != size_t(n) + 1) return false;
    return offsets[n] < std::ldexp(1.0f, std::min(offsets_grain + 24, 127));
}

// With exact sums the moved rows' new offsets are their old ones plus the inserted height d, so
// adding d gives the floats the running sums would, provided the new total passes the same test.
bool VList::shift_offsets(uint32_t at, uint32_t m) {
    const uint32_t n = static_cast<uint32_t>(items.size()), old = n - m;
    const float base = offsets[at], old_total = offsets[old];
    int grain = offsets_grain;
    float x = base;
    for (uint32_t k = at; k < at + m; ++k) {
        const float h = height_of(k);
        grain = std::min(grain, grain_of(h));
        x += h;
    }
    const float d = x - base;
    if (!(old_total + d < std::ldexp(1.0f, std::min(grain + 24, 127)))) return false;
    offsets.resize(size_t(n) + 1);
    float* o = offsets.data();
    move_add(o + at + m + 1, o + at + 1, old - at, d);
    for (uint32_t k = at; k < at + m; ++k) o[k + 1] = o[k] + height_of(k);
    offsets_grain = grain;
    offsets_valid = n;
    return true;
}

void VList::remove_row(uint32_t pos) {
    const uint32_t n = static_cast<uint32_t>(items.size());
    const uint32_t id = items[pos];
    const bool exact = exact_offsets(n);
    const float h = height_of(pos);
    items.erase(items.begin() + pos);
    pos_[id] = kNone;
    measured_[id] = kNoHeight;
    release_if_unused(id);
    if (pos + 1 < n) moved(pos + 1, UINT32_MAX);
    if (!exact) {
        invalidate_from(pos);
        return;
    }
    // Removing a height from exact sums leaves exact sums: the rows after move up by it.
    float* o = offsets.data();
    move_add(o + pos + 1, o + pos + 2, n - pos - 1, -h);
    offsets.resize(n);
    offsets_valid = n - 1;
}

void VList::moved(uint32_t from, uint32_t delta) {
    if (shifts_.size() < kMaxShifts) {
        shifts_.push_back({from, delta});
    } else {
        rebuild_index_from(0);
    }
}

void VList::rebuild_index_from(uint32_t pos) {
    if (!shifts_.empty()) {
        shifts_.clear();
        pos = 0;
    }
    const uint32_t n = static_cast<uint32_t>(items.size());
    for (uint32_t k = pos; k < n; ++k) place(items[k], k);
}

float VList::height_of(uint32_t pos) const {
    const float m = measured_[items[pos]];
    return std::isnan(m) ? estimate_[items[pos]] : m;
}

void VList::ensure_offsets() {
    const uint32_t n = static_cast<uint32_t>(items.size());
    offsets.resize(size_t(n) + 1);
    if (offsets_valid > n) offsets_valid = n;
    if (offsets_valid == 0) {
        offsets[0] = 0;
        offsets_grain = kNoGrain;
    }
    float* o = offsets.data();
    const uint32_t* ids = items.data();
    const float* est = estimate_.data();
    const float* meas = measured_.data();
    int grain = offsets_grain;
    for (uint32_t k = offsets_valid; k < n; ++k) {
        const uint32_t id = ids[k];
        const float m = meas[id], h = m == m ? m : est[id];  // a NaN measured height is none
        grain = std::min(grain, grain_of(h));
        o[k + 1] = o[k] + h;
    }
    offsets_grain = grain;
    offsets_valid = n;
}

float VList::total() {
    ensure_offsets();
    return offsets[items.size()];
}

float VList::base_offset() {
    const float t = total();
    return anchor_end ? std::max(viewport - t, 0.0f) : 0.0f;
}

std::pair<int32_t, int32_t> VList::visible_range() {
    ensure_offsets();
    const size_t n = items.size();
    if (n == 0 || !(viewport > 0)) return {-1, -2};
    const float ov = overscan < 0 ? viewport : overscan;
    const float top = scroll_offset - ov, bottom = scroll_offset + viewport + ov;
    const float* o = offsets.data();
    // Rows whose bottom edge is at or above the top; rows whose top edge is above the bottom.
    const size_t above = near_above_ = first_past(o + 1, n, near_above_, [top](float x) { return top < x; });
    const size_t starts = near_starts_ = first_past(o, n, near_starts_, [bottom](float x) { return !(x < bottom); });
    const size_t cap = size_t(INT32_MAX) - 1;
    const int32_t first = static_cast<int32_t>(std::min(above, cap));
    const int32_t last = static_cast<int32_t>(std::min(std::min(starts, n), cap)) - 1;
    return {first, last};
}

Diff VList::diff() {
    const auto [first, last] = visible_range();
    Diff d = std::move(diff_room);
    d.unmount.clear();
    d.mount.clear();
    d.unmount_ids.clear();
    d.mount_ids.clear();
    d.unmount.reserve(mounted.size());
    if (last >= first) d.mount.reserve(static_cast<size_t>(last - first + 1));
    // Keys are hashed from the model's texts: a copy just written would be read back before its
    // bytes left the store buffer.
    for (const Mounted& m : mounted) {
        const uint32_t pos = position(m.key);
        if (pos == kNone || first < 0 || int64_t(pos) < first || int64_t(pos) > last) {
            d.unmount.push_back(key(m.key));
            d.unmount_ids.push_back(m.key);
            recent_[recent_slot(hash_key(key(m.key)))] = m.key;
        }
    }
    for (int32_t k = std::max(first, 0); k <= last; ++k)
        if (!root_[items[k]]) {
            d.mount.push_back(key(items[k]));
            d.mount_ids.push_back(items[k]);
            recent_[recent_slot(hash_key(key(items[k])))] = items[k];
        }
    // The next scroll step copies the texts of the rows just past either edge, which have not been
    // read for a long time: they are fetched now, a step ahead. (The per-key arrays' lines are left
    // to the reads: fetching them ahead cost more than it saved.)
    const int64_t n = static_cast<int64_t>(items.size());
    if (last >= first)
        for (int64_t k = 1; k <= 3; ++k) {
            if (last + k < n) core::prefetchLines(&text_[items[last + k]], sizeof(std::string));
            if (first - k >= 0) core::prefetchLines(&text_[items[first - k]], sizeof(std::string));
        }
    return d;
}

std::vector<bool> VList::edges() {
    const float t = total();
    std::vector<bool> out;
    if (end_threshold > 0) {
        if (t - (scroll_offset + viewport) <= end_threshold) {
            if (!at_end) {
                at_end = true;
                out.push_back(true);
            }
        } else {
            at_end = false;
        }
    }
    if (start_threshold > 0) {
        if (scroll_offset <= start_threshold) {
            if (!at_start) {
                at_start = true;
                out.push_back(false);
            }
        } else {
            at_start = false;
        }
    }
    return out;
}

VList* Lists::find_other(Handle node) const {
    const auto it = lists_.find(node);
    if (it == lists_.end()) return nullptr;
    last_node_ = node;
    return last_ = it->second.get();
}

void Lists::put(Handle node, std::unique_ptr<VList> list) {
    if (node == last_node_) last_node_ = 0;
    lists_[node] = std::move(list);
}

std::unique_ptr<VList> Lists::take(Handle node) {
    if (node == last_node_) last_node_ = 0;
    const auto it = lists_.find(node);
    if (it == lists_.end()) return nullptr;
    std::unique_ptr<VList> out = std::move(it->second);
    lists_.erase(it);
    return out;
}

}  // namespace uicore::vlist
