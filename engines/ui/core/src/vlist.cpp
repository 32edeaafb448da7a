// The virtual-list model: keys, rows, offsets, the visible range, the diff and the edges.
#include <uicore/vlist.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace uicore::vlist {

namespace {
std::atomic<uint64_t> SERIAL{0};
constexpr uint32_t kTaken = kNone - 1;  // position mark of a key taken earlier in the same call
constexpr float kNoHeight = std::numeric_limits<float>::quiet_NaN();
}  // namespace

// A NaN, infinite or negative height would break the offsets' order and the bisection over them.
float sane_height(float h) { return std::isfinite(h) && h > 0 ? std::min(h, kMaxRowHeight) : 0.0f; }

VList::VList(uint32_t scr, bool anchor, float ov, float start, float end)
    : screen(scr), overscan(ov), start_threshold(start), end_threshold(end), anchor_end(anchor),
      serial(SERIAL.fetch_add(1, std::memory_order_relaxed) + 1) {}

std::optional<uint32_t> VList::find(std::string_view key) const {
    const auto it = ids_.find(key);
    return it == ids_.end() ? std::nullopt : std::optional<uint32_t>(*it);
}

uint32_t VList::intern(std::string_view key) {
    if (const auto it = ids_.find(key); it != ids_.end()) return *it;
    uint32_t id;
    if (!free_.empty()) {
        id = free_.back();
        free_.pop_back();
    } else {
        id = static_cast<uint32_t>(text_.size());
        text_.emplace_back();
        measured_.push_back(kNoHeight);
        pos_.push_back(kNone);
        root_.push_back(0);
    }
    text_[id].assign(key);
    ids_.insert(id);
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

void VList::release_if_unused(uint32_t id) {
    if (pos_[id] != kNone || root_[id] || !std::isnan(measured_[id])) return;
    ids_.erase(id);
    std::string().swap(text_[id]);
    free_.push_back(id);
}

// Keys are meant to be unique: a key given twice, or inserted while already a row, keeps its
// first place, so a diff never asks for one key twice.
void VList::set_rows(const std::vector<std::string_view>& keys, const std::vector<float>& estimates_in) {
    const std::vector<uint32_t> old = std::move(items);
    for (uint32_t id : old) pos_[id] = kNone;
    items.clear();
    estimates.clear();
    ids_.reserve(ids_.size() + keys.size());
    items.reserve(keys.size());
    estimates.reserve(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        const uint32_t id = intern(keys[k]);
        if (pos_[id] != kNone) continue;
        pos_[id] = static_cast<uint32_t>(items.size());
        items.push_back(id);
        estimates.push_back(k < estimates_in.size() ? sane_height(estimates_in[k]) : 0.0f);
    }
    for (uint32_t id : old) release_if_unused(id);
    offsets_valid = 0;
}

float VList::insert_rows(uint32_t at, const std::vector<std::string_view>& keys, const std::vector<float>& estimates_in) {
    std::vector<uint32_t> ids;
    std::vector<float> est;
    ids.reserve(keys.size());
    est.reserve(keys.size());
    float added = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        const uint32_t id = intern(keys[k]);
        if (pos_[id] != kNone) continue;
        pos_[id] = kTaken;
        const float e = k < estimates_in.size() ? sane_height(estimates_in[k]) : 0.0f;
        ids.push_back(id);
        est.push_back(e);
        added += std::isnan(measured_[id]) ? e : measured_[id];
    }
    at = std::min<uint32_t>(at, static_cast<uint32_t>(items.size()));
    items.insert(items.begin() + at, ids.begin(), ids.end());
    estimates.insert(estimates.begin() + at, est.begin(), est.end());
    rebuild_index_from(at);
    invalidate_from(at);
    return added;
}

void VList::remove_row(uint32_t pos) {
    const uint32_t id = items[pos];
    items.erase(items.begin() + pos);
    estimates.erase(estimates.begin() + pos);
    pos_[id] = kNone;
    measured_[id] = kNoHeight;
    release_if_unused(id);
}

void VList::rebuild_index_from(uint32_t pos) {
    const uint32_t n = static_cast<uint32_t>(items.size());
    for (uint32_t k = pos; k < n; ++k) pos_[items[k]] = k;
}

float VList::height_of(uint32_t pos) const {
    const float m = measured_[items[pos]];
    return std::isnan(m) ? estimates[pos] : m;
}

void VList::ensure_offsets() {
    const uint32_t n = static_cast<uint32_t>(items.size());
    offsets.resize(size_t(n) + 1);
    if (offsets_valid > n) offsets_valid = n;
    if (offsets_valid == 0) offsets[0] = 0;
    float* o = offsets.data();
    const uint32_t* ids = items.data();
    const float* est = estimates.data();
    const float* meas = measured_.data();
    for (uint32_t k = offsets_valid; k < n; ++k) {
        const float m = meas[ids[k]];
        o[k + 1] = o[k] + (m == m ? m : est[k]);  // a NaN measured height is none
    }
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
    const auto b = offsets.begin();
    // Rows whose bottom edge is at or above the top; rows whose top edge is above the bottom.
    const size_t above = static_cast<size_t>(std::upper_bound(b + 1, b + 1 + n, top) - (b + 1));
    const size_t starts = static_cast<size_t>(std::lower_bound(b, b + n, bottom) - b);
    const size_t cap = size_t(INT32_MAX) - 1;
    const int32_t first = static_cast<int32_t>(std::min(above, cap));
    const int32_t last = static_cast<int32_t>(std::min(std::min(starts, n), cap)) - 1;
    return {first, last};
}

Diff VList::diff() {
    const auto [first, last] = visible_range();
    Diff d;
    d.unmount.reserve(mounted.size());
    if (last >= first) d.mount.reserve(static_cast<size_t>(last - first + 1));
    for (const Mounted& m : mounted) {
        const uint32_t pos = pos_[m.key];
        if (pos == kNone || first < 0 || int64_t(pos) < first || int64_t(pos) > last) d.unmount.push_back(key(m.key));
    }
    for (int32_t k = std::max(first, 0); k <= last; ++k)
        if (!root_[items[k]]) d.mount.push_back(key(items[k]));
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

VList* Lists::find(Handle node) const {
    const auto it = lists.find(node);
    return it == lists.end() ? nullptr : it->second.get();
}

Lists& table() {
    static Lists* t = new Lists();  // outlives every static that may free nodes at exit
    return *t;
}

}  // namespace uicore::vlist
