/*
 * Keeps a node's style values by property and layer, its lengths and fans, and the table that owns
 * the node records. A property starts with one inline pair and moves to a list sorted by layer
 * when a second layer arrives. Store::find runs a bit filter before its scan, and the inserts must
 * keep that filter up to date. The spans handed out point into the store and are valid until it
 * next changes. Records live in slots numbered by their own index, and they enter and leave by
 * unique_ptr.
 */
#include <uicore/engine.h>

#include <algorithm>

namespace uicore {

namespace store {

// Keeps the list ascending with each layer in it once: an equal layer has its value replaced, and
// a new one goes in at its sorted place.
void insert_sorted(std::vector<Pair>& list, uint16_t layer, Value value) {
    auto it = std::lower_bound(list.begin(), list.end(), layer,
                               [](const Pair& p, uint16_t l) { return p.first < l; });
    if (it != list.end() && it->first == layer) it->second = std::move(value);
    else list.insert(it, Pair{layer, std::move(value)});
}

// A clear bit proves the key is absent. A set bit proves nothing, since keys can share bits and
// erase leaves them set, so the scan decides.
const Prop* Store::find(uint32_t key) const {
    if (!(may_hold_ & bit_of(key))) return nullptr;
    for (const Prop& p : props_)
        if (p.key == key) return &p;
    return nullptr;
}

std::span<const Pair> Store::insert(uint32_t key, uint16_t layer, Value value) {
    if (Prop* p = const_cast<Prop*>(find(key))) {
        if (p->is_list) {
            insert_sorted(p->list, layer, std::move(value));
        } else if (p->single.first == layer) {
            p->single.second = std::move(value);
        } else {
            // Second layer for this key: the inline pair moves into the list before the new one is
            // placed. With layer 3 held and layer 1 arriving, the list ends as 1, 3. The property
            // stays a list from then on, even when erase leaves one pair.
            p->list.reserve(2);
            p->list.push_back(std::move(p->single));
            p->single = Pair{};
            p->is_list = true;
            insert_sorted(p->list, layer, std::move(value));
        }
        return p->pairs();
    }
    Prop p;
    p.key = key;
    p.single = Pair{layer, std::move(value)};
    if (props_.capacity() == 0) props_.reserve(4);  // one allocation for the usual few
    props_.push_back(std::move(p));
    // Without this bit find would report the key as absent, and a later insert would add it a
    // second time.
    may_hold_ |= bit_of(key);
    return props_.back().pairs();
}

// Builds the text directly inside the stored value when the key is new or holds just this layer.
// Other cases go through insert with a finished Text.
std::span<const Pair> Store::insert_text(uint32_t key, uint16_t layer, std::string_view text) {
    if (Prop* p = const_cast<Prop*>(find(key))) {
        if (p->is_list || p->single.first != layer) return insert(key, layer, text::Text(text));
        // A view into the value it replaces is copied before that value goes.
        const text::Text* old = std::get_if<text::Text>(&p->single.second);
        const std::string_view o = old ? old->bytes() : std::string_view();
        // Overlap test of two half-open byte ranges. With old bytes at 100 to 110 and text at 104
        // to 108, 104 < 110 and 100 < 108, so they overlap. In that case emplace would destroy the
        // old bytes before reading them.
        const bool inside = !o.empty() && !text.empty() && text.data() < o.data() + o.size() && o.data() < text.data() + text.size();
        if (inside) p->single.second = text::Text(text);
        else p->single.second.emplace<text::Text>(text);
        return p->pairs();
    }
    if (props_.capacity() == 0) props_.reserve(4);
    Prop& p = props_.emplace_back();
    may_hold_ |= bit_of(key);
    p.key = key;
    p.single.first = layer;
    p.single.second.emplace<text::Text>(text);
    return p.pairs();
}

// Returns whether a value was removed, which the reset setter uses to skip keys. A property that
// loses its last layer is removed entirely, so find returns null for it.
bool Store::erase(uint32_t key, uint16_t layer) {
    if (!(may_hold_ & bit_of(key))) return false;
    for (auto it = props_.begin(); it != props_.end(); ++it) {
        if (it->key != key) continue;
        if (!it->is_list) {
            if (it->single.first != layer) return false;
            props_.erase(it);
            return true;
        }
        auto& list = it->list;
        auto pos = std::find_if(list.begin(), list.end(), [&](const Pair& p) { return p.first == layer; });
        if (pos == list.end()) return false;
        list.erase(pos);
        if (list.empty()) props_.erase(it);
        return true;
    }
    return false;
}

// Returns a copy of the keys, so merge_layer and reset_layer can change props_ while they walk it.
std::vector<uint32_t> Store::with_layer(uint16_t layer) const {
    std::vector<uint32_t> keys;
    for (const Prop& p : props_)
        for (const Pair& pair : p.pairs())
            if (pair.first == layer) {
                keys.push_back(p.key);
                break;
            }
    return keys;
}

// A value in from replaces one that to already holds. It is copied out first because erase may
// remove the whole property.
void Store::merge_layer(uint16_t from, uint16_t to) {
    if (from == to) return;
    for (uint32_t key : with_layer(from)) {
        Value copy;
        for (const Pair& pair : find(key)->pairs())
            if (pair.first == from) copy = pair.second;
        erase(key, from);
        insert(key, to, std::move(copy));
    }
}

void Store::reset_layer(uint16_t layer) {
    for (uint32_t key : with_layer(layer)) erase(key, layer);
}

std::span<const Pair> Store::layers(uint32_t key) const {
    const Prop* p = find(key);
    return p ? p->pairs() : std::span<const Pair>();
}

}  // namespace store

bool NodeData::has_layer(uint16_t l) const { return std::find(layers.begin(), layers.end(), l) != layers.end(); }

// An empty value removes the length. Either way the key's fan goes, so a key holds a length or a
// fan but not both. Removal fills the gap with the last entry, so the order of lengths is not
// kept.
void NodeData::set_length(LengthKey key, std::optional<uilayout::Length> value) {
    std::erase_if(fans, [&](const auto& f) { return f.first == key; });
    auto it = std::find_if(lengths.begin(), lengths.end(), [&](const auto& l) { return l.first == key; });
    if (it != lengths.end()) {
        if (value) {
            it->second = *value;
        } else {
            *it = std::move(lengths.back());
            lengths.pop_back();
        }
    } else if (value) {
        if (lengths.capacity() == 0) lengths.reserve(4);  // one allocation for the usual few
        lengths.emplace_back(key, *value);
    }
}

std::optional<uilayout::Length> NodeData::length(LengthKey key) const {
    for (const auto& [k, l] : lengths)
        if (k == key) return l;
    return std::nullopt;
}

// The set_length call clears the key's length and any earlier fan, which keeps the append from
// making a duplicate.
void NodeData::set_fan(LengthKey key, Fan f) {
    set_length(key, std::nullopt);
    fans.emplace_back(key, f);
}

Fan NodeData::fan(LengthKey key) const {
    for (const auto& [k, f] : fans)
        if (k == key) return f;
    // 255 is the answer for a key without a fan.
    return 255;
}

// Takes ownership and places the record at its own index, growing the table with empty slots:
// index 5 in a table of 3 makes it 6 long. A record already there is destroyed and live_ stays the
// same. The handle is read before the move empties record.
Handle Nodes::insert(std::unique_ptr<NodeData> record) {
    const uint32_t idx = record->index;
    if (idx >= slots_.size()) slots_.resize(size_t(idx) + 1);
    const Handle h = record->handle();
    if (!slots_[idx]) ++live_;
    slots_[idx] = std::move(record);
    return h;
}

// Hands ownership to the caller, or returns null for a slot that is empty or out of range. The
// slot stays in the table as null, so other indexes do not shift.
std::unique_ptr<NodeData> Nodes::take(uint32_t slot) {
    if (slot >= slots_.size() || !slots_[slot]) return nullptr;
    --live_;
    return std::move(slots_[slot]);
}

std::vector<Handle> Nodes::handles() const {
    std::vector<Handle> out;
    for (const auto& s : slots_)
        if (s) out.push_back(s->handle());
    return out;
}

void StyleState::stage_name(uint32_t hash) {
    if (std::find(staged_names.begin(), staged_names.end(), hash) == staged_names.end()) staged_names.push_back(hash);
}

}  // namespace uicore
