/*
 * Hands out small integer ids for texts, gradients and shadow lists, and resolves an id back to
 * the stored data. Id 0 means nothing, and a lookup with 0 or an id out of range yields an empty
 * result. Texts, gradients and interned shadow lists are only appended here, and equal input gets
 * the same id again. Shadow slots differ: acquire, write and release reuse rows, and their ids
 * carry the top bit so that shadow_of can tell them from interned lists.
 */
#include <uicore/tables.h>

#include <uicore/cfmt.h>
#include <uicore/registry.h>

#include <cstring>

namespace uicore {
namespace text {

// Overwrites data_ without freeing it, so the object must not own a buffer on entry. The bytes are
// stored without a terminator, and size_ alone marks their end.
void Text::make_heap(std::string_view b) {
    heap_.tag_ = 1;
    heap_.data_ = new char[b.size()];
    std::memcpy(heap_.data_, b.data(), b.size());
    heap_.size_ = b.size();
}

Text& Text::operator=(const Text& o) {
    if (this != &o) {
        // The copy is complete before this object changes, so an allocation that throws leaves the
        // old value in place.
        Text copy(o);
        *this = std::move(copy);
    }
    return *this;
}

}  // namespace text

namespace tables {

uint32_t Tables::intern(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const std::string key(bytes);
    if (auto it = text_ids_.find(key); it != text_ids_.end()) return it->second;
    // Entry 0 is a placeholder that keeps text ids equal to their index: the first real text gets
    // id 1.
    if (texts_.empty()) {
        texts_.push_back(std::make_unique<char[]>(1));
        text_sizes_.push_back(0);
    }
    // The extra byte holds the terminator c_str relies on. text_sizes_ keeps the true length, so
    // text_of also returns bytes after an embedded NUL.
    auto copy = std::make_unique<char[]>(bytes.size() + 1);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    texts_.push_back(std::move(copy));
    text_sizes_.push_back(bytes.size());
    const auto id = static_cast<uint32_t>(texts_.size() - 1);
    text_ids_.emplace(key, id);
    return id;
}

std::string_view Tables::text_of(uint32_t id) const {
    if (id == 0 || id >= texts_.size()) return {"", 0};
    return {texts_[id].get(), text_sizes_[id]};
}

const char* Tables::c_str(uint32_t id) const {
    if (id == 0 || id >= texts_.size()) return "";
    return texts_[id].get();
}

uint32_t Tables::gradient_id(std::string_view text, const Units& units, float density) {
    const std::string key(gradient::trim(text));
    // A refused text is cached too, as id 0, so it is parsed only once.
    if (auto it = gradient_ids_.find(key); it != gradient_ids_.end()) return it->second;
    std::vector<gradient::Layer> layers;
    bool ok = true;
    for (const gradient::Range& r : gradient::split_commas(key)) {
        std::optional<gradient::Layer> layer = gradient::parse_gradient(gradient::trim(r.of(key)), units, density);
        if (!layer) {
            ok = false;
            break;
        }
        layers.push_back(std::move(*layer));
    }
    uint32_t id = 0;
    if (ok) {
        // The stops of all layers are joined before base is taken, because a growing vector would
        // leave the record pointers dangling. Layers with 2 and 3 stops point at base + 0 and base
        // + 2.
        std::vector<gradient::Stop> stops;
        for (const gradient::Layer& l : layers) stops.insert(stops.end(), l.stops.begin(), l.stops.end());
        gradient_stops_.push_back(std::move(stops));
        const gradient::Stop* base = gradient_stops_.back().data();
        std::vector<CuiGradient> records;
        size_t offset = 0;
        for (const gradient::Layer& l : layers) {
            CuiGradient g = l.record;
            g.stops = base + offset;
            offset += l.stops.size();
            records.push_back(g);
        }
        gradients_.push_back(std::move(records));
        id = static_cast<uint32_t>(gradients_.size());
    }
    gradient_ids_.emplace(key, id);
    return id;
}

std::span<const CuiGradient> Tables::gradient_layers(uint32_t id) const {
    if (id == 0 || id > gradients_.size()) return {};
    return gradients_[id - 1];
}

std::span<const gradient::Stop> Tables::gradient_stops(uint32_t id, size_t layer) const {
    const std::span<const CuiGradient> layers = gradient_layers(id);
    if (layer >= layers.size()) return {};
    size_t offset = 0;
    for (size_t k = 0; k < layer; ++k) offset += layers[k].stopCount;
    return std::span<const gradient::Stop>(gradient_stops_[id - 1]).subspan(offset, layers[layer].stopCount);
}

uint32_t Tables::shadow_id(std::string_view text, const Units& units, Reads& reads, float density) {
    shadow::ParseResult r = shadow::parse_shadow(text, units, reads, density);
    if (r.ok()) return intern_shadows(r.list);
    const uint32_t h = registry::hash(text);
    // One warning per text hash, since a bad text would otherwise log on each call.
    for (uint32_t w : warned_)
        if (w == h) return 0;
    warned_.push_back(h);
    log::print("WARN", "boxShadow: " + r.error + ": \"" + log::quote(text) + "\"");
    return 0;
}

uint32_t Tables::intern_shadows(std::span<const CuiShadow> list) {
    if (list.empty()) return 0;
    for (size_t k = shadow_lists_.size(); k-- > 0;) {
        const std::vector<CuiShadow>& l = shadow_lists_[k];
        if (l.size() == list.size() && std::memcmp(l.data(), list.data(), list.size_bytes()) == 0)
            return static_cast<uint32_t>(k + 1);
    }
    shadow_lists_.emplace_back(list.begin(), list.end());
    return static_cast<uint32_t>(shadow_lists_.size());
}

std::span<const CuiShadow> Tables::shadow_of(uint32_t id) const {
    // 0x80000003 names slot row 3, while plain 3 names the interned list at index 2.
    if (id & 0x80000000u) {
        const uint32_t row = id & 0x7FFFFFFFu;
        if (row >= slots_.size() || !slots_[row].in_use || !slots_[row].current) return {};
        return {slots_[row].current.get(), slots_[row].length};
    }
    if (id == 0 || id > shadow_lists_.size()) return {};
    return shadow_lists_[id - 1];
}

uint32_t Tables::slot_acquire() {
    uint32_t row;
    if (!free_slots_.empty()) {
        row = free_slots_.back();
        free_slots_.pop_back();
    } else {
        slots_.emplace_back();
        row = static_cast<uint32_t>(slots_.size() - 1);
    }
    slots_[row].in_use = true;
    return row;
}

uint32_t Tables::slot_write(uint32_t row, std::span<const CuiShadow> list) {
    if (row >= slots_.size() || list.empty()) return 0;
    Slot& s = slots_[row];
    if (s.capacity < list.size()) {
        // A pointer a host took earlier stays valid: the old buffer is retired, not freed.
        if (s.current) s.retired.push_back(std::move(s.current));
        s.current = std::make_unique<CuiShadow[]>(list.size());
        s.capacity = list.size();
    }
    // A list that fits is written over the current buffer, so a pointer taken earlier then shows
    // the new shadows.
    std::memcpy(s.current.get(), list.data(), list.size_bytes());
    s.length = list.size();
    return row | 0x80000000u;
}

void Tables::slot_release(uint32_t row) {
    if (row >= slots_.size() || !slots_[row].in_use) return;
    // The fresh Slot frees the current and the retired buffers, so pointers into this row end
    // here. The in_use test above keeps a row from entering the free list twice.
    slots_[row] = Slot{};
    free_slots_.push_back(row);
}

}  // namespace tables
}  // namespace uicore
