// The store half of the style setters: values into a node's layers, the win test and the reset step.
#include <uicore/cfmt.h>
#include <uicore/engine.h>
#include <uicore/registry.h>
#include <uicore/shadow.h>
#include <uicore/standins.h>

#include <algorithm>
#include <cmath>

namespace uicore::setters {

namespace {

constexpr uint32_t kEasing = registry::hash("easing");
constexpr uint32_t kDuration = registry::hash("duration");
constexpr uint32_t kDelay = registry::hash("delay");

// Finds the layer's entry or appends a default one. The reference points into n.timings, so use it
// before another call can append and move the entries.
Timing& timing(NodeData& n, uint16_t l) {
    for (auto& [tl, t] : n.timings)
        if (tl == l) return t;
    n.timings.emplace_back(l, Timing{});
    return n.timings.back().second;
}

int default_kind(uint32_t key) {
    const registry::PropMeta* row = registry::find(key);
    return row && row->theme_key ? 1 : 0;
}

}  // namespace

namespace {

// The win test of a value just stored.
bool won(Ctx& c, Handle node, uint32_t key, uint16_t l, std::span<const store::Pair> pairs) {
    // The pairs span points into the node's store and goes stale with the next insert there. The
    // two orientation layers do not use it: they are indexed first and then tested by key.
    if (l != layer::kPortrait && l != layer::kLandscape) return cascade::wins_among(c, node, pairs, l);
    cascade::index_orientation(c, node);
    return cascade::wins(c, node, key, l);
}

}  // namespace

// False means either that the node is gone or that the value lost. A losing value is still stored.
bool insert(Ctx& c, Handle node, uint32_t key, uint16_t l, store::Value value) {
    NodeData* n = c.nodes.get(node);
    if (!n) return false;
    return won(c, node, key, l, n->store.insert(key, l, std::move(value)));
}

void set_string(Ctx& c, Handle node, uint16_t l, uint32_t key, std::string_view text) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    if (key == kEasing) {
        timing(*n, l).easing = std::string(text);
        return;
    }
    const registry::PropMeta* row = registry::find(key);
    const bool shorthand = row && row->category == 5;
    if (const auto longhands = shorthand ? shorthands::split_string(key, text) : std::nullopt) {
        // The shorthand itself is not stored. Each longhand goes through its own setter and gets
        // its own win test, so one part may win while another loses. The recursion ends there
        // because no longhand name is itself a shorthand.
        for (const shorthands::Longhand& lh : *longhands) {
            const uint32_t k = registry::hash(lh.name);
            if (const float* f = std::get_if<float>(&lh.value)) set_float(c, node, l, k, *f);
            else set_string(c, node, l, k, std::get<std::string>(lh.value));
        }
        return;
    }
    // A text that loses stays in its layer, but the pipeline does not run for it.
    if (!won(c, node, key, l, n->store.insert_text(key, l, text))) return;
    Reads reads;
    pipeline::set_string(c, node, key, text, reads);
    live::note(c, node, key, 2, reads, true);
}

void set_float(Ctx& c, Handle node, uint16_t l, uint32_t key, float value) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    if (key == kDelay) {
        timing(*n, l).delay = value;
        return;
    }
    if (key == kDuration) {
        // NaN is kept as it is, and other values are raised to at least 1, so 0.25 becomes 1.
        timing(*n, l).duration = std::isnan(value) ? value : std::max(value, 1.0f);
        return;
    }
    const registry::PropMeta* row = registry::find(key);
    if (row && (row->flags & props_gen::kFlagColour)) {
        log::print("WARN", std::string(row->name) + ": a color must be a string, got the number " +
                               cfmt::g(value, 6) + " (dropped)");
        return;
    }
    // An empty list differs from no list: it comes back for a background or a number that is not
    // finite, and the return below then ends the call with nothing stored. No list means the key
    // is handled as a plain property.
    if (const auto longhands = row && row->category == 5 ? shorthands::split_float(key, value) : std::nullopt) {
        if (longhands->empty() && row && row->name == "background")
            log::print("WARN", shorthands::background_number_warning(value));
        for (const shorthands::Longhand& lh : *longhands) {
            const uint32_t k = registry::hash(lh.name);
            if (const float* f = std::get_if<float>(&lh.value)) set_float(c, node, l, k, *f);
            else set_string(c, node, l, k, std::get<std::string>(lh.value));
        }
        return;
    }
    if (!insert(c, node, key, l, value)) return;
    Reads reads;
    pipeline::set_float(c, node, key, value);
    live::note(c, node, key, 3, reads, false);
}

// Host and inline layers drop their value, and whatever the cascade then resolves is applied.
// Other layers store an Unset instead, which takes part in the win test like a value and resets
// the property if it wins. A shorthand is replaced by its longhands first, since those are the
// keys the store holds.
void reset(Ctx& c, Handle node, uint16_t l, uint32_t key) {
    if (!c.nodes.get(node)) return;
    std::vector<uint32_t> keys{key};
    if (const registry::PropMeta* row = registry::find(key); row && shorthands::is_shorthand(key))
        keys.assign(row->longhands.begin(), row->longhands.end());
    for (uint32_t k : keys) {
        NodeData* n = c.nodes.get(node);
        if (!n) return;
        Reads reads;
        if (l == layer::kHost || l == layer::kInline) {
            // Nothing was stored in this layer, so the resolved value cannot have changed and the
            // next key follows.
            if (!n->store.erase(k, l)) continue;
            const int kind = pipeline::apply_resolved(c, node, k, cascade::resolve(c, node, k), reads);
            live::note(c, node, k, kind, reads, true);
        } else {
            if (!insert(c, node, k, l, store::Unset{})) continue;
            pipeline::reset(c, node, k, reads);
            live::note(c, node, k, default_kind(k), reads, true);
        }
    }
}

}  // namespace uicore::setters
