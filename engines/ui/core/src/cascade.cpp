// The cascade: which layers are active on a node, which value wins, classes, states, orientation
// and hosts.
#include <uicore/cfmt.h>
#include <uicore/engine.h>
#include <uicore/registry.h>
#include <uicore/standins.h>

#include <core/utf8.h>

#include <algorithm>

namespace uicore::cascade {

namespace {

// Store key whose text value "none" makes own_displayed and displayed_excluding report the node as
// hidden.
constexpr uint32_t kDisplay = 0x4569F715u;

struct Reserved {
    uint32_t hash;
    uint16_t layer;
};
// These names have fixed layers. class_layer looks here before its own table, so a class cannot be
// given a separate layer under one of them.
constexpr Reserved kReserved[] = {
    {registry::hash("$hovered"), layer::kHovered},     {registry::hash("$pressed"), layer::kPressed},
    {registry::hash("$focused"), layer::kFocused},     {registry::hash("$portrait"), layer::kPortrait},
    {registry::hash("$landscape"), layer::kLandscape},
};

std::optional<uint16_t> reserved(uint32_t hash) {
    for (const Reserved& r : kReserved)
        if (r.hash == hash) return r.layer;
    return std::nullopt;
}

// The winning pair of a key, skipping one layer (0 skips nothing real: layer 0 is never active).
const store::Pair* top_active(Ctx& c, Handle node, std::span<const store::Pair> pairs, int skip = -1) {
    // Walks from the back, so the last active pair wins. This relies on the pairs being ordered
    // from weakest to strongest layer.
    for (size_t k = pairs.size(); k-- > 0;) {
        if (static_cast<int>(pairs[k].first) == skip) continue;
        if (active(c, node, pairs[k].first)) return &pairs[k];
    }
    return nullptr;
}

const store::Pair* winner(Ctx& c, Handle node, const NodeData& n, uint32_t key, int skip = -1) {
    return top_active(c, node, n.store.layers(key), skip);
}

// Applies the current winner of one key and passes on what was read while doing so, so that live
// tracking matches the new value.
void reresolve(Ctx& c, Handle node, uint32_t key) {
    Reads reads;
    const int kind = pipeline::apply_resolved(c, node, key, resolve(c, node, key), reads);
    live::note(c, node, key, kind, reads, true);
}

bool text_is(const store::Value& v, std::string_view s) {
    const text::Text* t = std::get_if<text::Text>(&v);
    return t && t->bytes() == s;
}

}  // namespace

// The host, inline and current orientation layers count as active without looking at the node. Any
// other layer must be on the node itself or come from above.
bool active(Ctx& c, Handle node, uint16_t l) {
    if (l == layer::kHost || l == layer::kInline || l == c.style.orientation) return true;
    const NodeData* n = c.nodes.get(node);
    if (!n) return false;
    if (n->has_layer(l)) return true;
    return inherited(c, node, l);
}

// Looks only at ancestors, not at the node's own layers. An interactive node takes no hover, press
// or focus from above, since it has states of its own.
bool inherited(Ctx& c, Handle node, uint16_t l) {
    if (!layer::inheritable(l)) return false;
    const NodeData* n = c.nodes.get(node);
    if (!n) return false;
    const bool is_state = layer::state(l);
    if (is_state && n->interactive) return false;
    Handle cur = node;
    // The limit ends the walk if hosts form a cycle.
    for (uint32_t k = 0; k < kWalkLimit; ++k) {
        auto [found, next] = links::class_up(c, cur);
        if (!found) return false;
        const NodeData* up = c.nodes.get(next);
        // Checked before the interactive test, because an interactive ancestor still passes its
        // own state down but blocks those from further up.
        if (up->has_layer(l)) return true;
        if (is_state && up->interactive) return false;
        cur = next;
    }
    return false;
}

bool wins(Ctx& c, Handle node, uint32_t key, uint16_t l) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return false;
    const store::Pair* w = winner(c, node, *n, key);
    return w && w->first == l;
}

bool wins_among(Ctx& c, Handle node, std::span<const store::Pair> pairs, uint16_t l) {
    const store::Pair* w = top_active(c, node, pairs);
    return w && w->first == l;
}

// A winning Unset gives none, just as no winner does, but it still hides the weaker layers beneath
// it. Text is copied out, so the result does not depend on the store.
Resolved resolve(Ctx& c, Handle node, uint32_t key) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return std::nullopt;
    const store::Pair* w = winner(c, node, *n, key);
    if (!w) return std::nullopt;
    if (const text::Text* t = std::get_if<text::Text>(&w->second)) return std::string(t->bytes());
    if (const float* f = std::get_if<float>(&w->second)) return *f;
    return std::nullopt;
}

// Unlike wins, this asks whether any active layer supplies a real value; a winning Unset counts as
// no style.
bool has_active_style(Ctx& c, Handle node, uint32_t key) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return false;
    const store::Pair* w = winner(c, node, *n, key);
    return w && !std::holds_alternative<store::Unset>(w->second);
}

// Looks at the inline layer alone, so a class or state that hides the node does not count. A
// missing node counts as displayed.
bool own_displayed(Ctx& c, Handle node) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return true;
    for (const store::Pair& p : n->store.layers(kDisplay))
        if (p.first == layer::kInline) return !text_is(p.second, "none");
    return true;
}

// Answers as if the excluded layer were off, with the next active layer deciding instead.
bool displayed_excluding(Ctx& c, Handle node, uint16_t excluded) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return true;
    const store::Pair* w = winner(c, node, *n, kDisplay, excluded);
    return !(w && text_is(w->second, "none"));
}

// Finds the layer of a class, giving out the next free number on first use. Once the range is used
// up it returns kInline, which set_class takes as failure.
uint16_t class_layer(Ctx& c, uint32_t hash, std::string_view name) {
    if (const auto r = reserved(hash)) return *r;
    if (auto it = c.style.class_layers.find(hash); it != c.style.class_layers.end()) return it->second;
    if (c.style.next_class_layer < layer::kClassEnd) {
        const uint16_t l = c.style.next_class_layer++;
        c.style.class_layers.emplace(hash, l);
        return l;
    }
    log::print("WARN", "getLayer: class layer range exhausted, \"" + core::sanitizeUtf8(name) +
                           "\" falls back to the default layer");
    return layer::kInline;
}

// May allocate a layer for a new name; known_layer only looks one up. Both want the leading "$".
std::optional<uint16_t> get_layer(Ctx& c, std::string_view name) {
    if (name.empty() || name[0] != '$') return std::nullopt;
    return class_layer(c, registry::hash(name), name);
}

std::optional<uint16_t> known_layer(Ctx& c, std::string_view name) {
    if (name.empty() || name[0] != '$') return std::nullopt;
    const uint32_t hash = registry::hash(name);
    if (const auto r = reserved(hash)) return r;
    if (auto it = c.style.class_layers.find(hash); it != c.style.class_layers.end()) return it->second;
    return std::nullopt;
}

// `name` comes without the "$".
void set_class(Ctx& c, Handle node, std::string_view name, bool on) {
    if (!c.nodes.get(node)) return;
    uint32_t h = registry::hash("$");
    // Carries the hash of "$" on over the name, so the result must equal registry::hash of the
    // full string. Otherwise set_class and get_layer would give one class two layers.
    for (char ch : name) h = (h ^ static_cast<uint8_t>(ch)) * 0x01000193u;
    if (reserved(h)) {
        log::print("WARN", "setNodeClass: \"$" + core::sanitizeUtf8(name) +
                               "\" is a reserved class — the system toggles it");
        return;
    }
    std::string full(1, '$');
    full.append(name);
    const uint16_t l = class_layer(c, h, full);
    // The range is exhausted. Toggling the inline layer would not express the class, as that layer
    // is active on every node.
    if (l == layer::kInline) return;
    if (on) enable_layer(c, node, l);
    else disable_layer(c, node, l);
}

// Records the layer on the node even if an ancestor already provides it, so it remains when the
// ancestor drops it. In that case no value changes and nothing is re-resolved.
void enable_layer(Ctx& c, Handle node, uint16_t l) {
    NodeData* n = c.nodes.get(node);
    if (!n || n->has_layer(l)) return;
    n->layers.push_back(l);
    if (inherited(c, node, l)) return;
    layer_to_node_self(c, node, l, true);
    if (layer::inheritable(l)) spread(c, node, l, true);
}

void disable_layer(Ctx& c, Handle node, uint16_t l) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    auto it = std::find(n->layers.begin(), n->layers.end(), l);
    if (it == n->layers.end()) return;
    // Has to go before the re-resolve, as active reads this list to pick the winners.
    n->layers.erase(it);
    if (inherited(c, node, l)) return;
    layer_to_node_self(c, node, l, false);
    if (layer::inheritable(l)) spread(c, node, l, false);
}

// A transition may take over the change, and then nothing is re-resolved here. Otherwise only keys
// with a value in this layer are resolved again, since the rest cannot have a new winner.
void layer_to_node_self(Ctx& c, Handle node, uint16_t l, bool on) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return;
    if (transition::hand_off(c, node, l, on)) return;
    for (uint32_t key : n->store.with_layer(l)) reresolve(c, node, key);
}

// Depth first over children, then inline runs, then guest roots, as a recursive walk would visit
// them, but on an explicit stack: a script can build a chain deeper than any thread stack. Hosts
// linked into a cycle by later moves end the walk once it has made as many visits as there are
// nodes.
void spread(Ctx& c, Handle node, uint16_t l, bool on) {
    const bool is_state = layer::state(l);
    // A node with the layer on itself already has it, and so does what inherits through it, so the
    // walk stops there. Interactive nodes stop states in the same way.
    auto reaches = [&](Handle h) {
        const NodeData* n = c.nodes.get(h);
        return n && !n->has_layer(l) && !(is_state && n->interactive);
    };
    std::vector<Handle> stack;
    std::vector<Handle> targets;
    auto push_targets = [&](Handle from) {
        targets.clear();
        const NodeData* n = c.nodes.get(from);
        if (!n) return;
        for (NodeId k = c.tree.links[n->index].first_child; k.is_some(); k = c.tree.links[k.index].next_sibling) {
            const NodeData* kn = c.nodes.of(k);
            if (kn && reaches(kn->handle())) targets.push_back(kn->handle());
        }
        for (Handle r : n->inline_runs) {
            const NodeData* rn = c.nodes.get(r);
            // The lists may hold nodes whose cascade host has since changed or that now have a
            // parent. Such nodes inherit from elsewhere and are passed over.
            if (rn && rn->cascade_host == from && links::is_root(c, r) && reaches(r)) targets.push_back(r);
        }
        for (Handle g : n->guests) {
            // A guest that is also an inline run of this node was handled in the loop above, so it
            // is skipped to avoid a second visit.
            const NodeData* gn = c.nodes.get(g);
            if (gn && gn->cascade_host == from && gn->inline_host != from && links::is_root(c, g) && reaches(g))
                targets.push_back(g);
        }
        // Pushed in reverse, so that the first child is popped first.
        stack.insert(stack.end(), targets.rbegin(), targets.rend());
    };
    push_targets(node);
    size_t budget = c.nodes.live_count() + 1;
    while (!stack.empty() && budget-- > 0) {
        const Handle h = stack.back();
        stack.pop_back();
        layer_to_node_self(c, h, l, on);
        push_targets(h);
    }
}

void set_interactive(Ctx& c, Handle node, bool on) {
    NodeData* n = c.nodes.get(node);
    if (!n || n->interactive == on) return;
    constexpr uint16_t kStates[3] = {layer::kHovered, layer::kPressed, layer::kFocused};
    bool before[3];
    // Has to be read before the flag flips, since inherited depends on it.
    for (int k = 0; k < 3; ++k) before[k] = inherited(c, node, kStates[k]);
    n->interactive = on;
    for (int k = 0; k < 3; ++k) {
        // Looked up again on each round, because applying values may have changed or freed the
        // node. States the node holds itself are active either way and need no update.
        n = c.nodes.get(node);
        if (!n || n->has_layer(kStates[k])) continue;
        const bool now = inherited(c, node, kStates[k]);
        if (now == before[k]) continue;
        layer_to_node_self(c, node, kStates[k], now);
        spread(c, node, kStates[k], now);
    }
}

// Collects what inherited would accept, in one walk: class and state layers, nearest ancestor
// first, without duplicates. Layers set on the node itself are not filtered out.
std::vector<uint16_t> inherited_layers(Ctx& c, Handle node) {
    std::vector<uint16_t> out;
    const NodeData* start = c.nodes.get(node);
    if (!start) return out;
    bool states = !start->interactive;
    Handle cur = node;
    for (uint32_t k = 0; k < kWalkLimit; ++k) {
        auto [found, next] = links::class_up(c, cur);
        if (!found) break;
        const NodeData* up = c.nodes.get(next);
        for (uint16_t l : up->layers) {
            const bool take = (l >= layer::kFirstClass && l < layer::kHovered) || (layer::state(l) && states);
            if (take && std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
        }
        // Set after the ancestor's own states were taken, matching the order of checks in
        // inherited.
        if (up->interactive) states = false;
        cur = next;
    }
    return out;
}

// Moves a node to another host and updates only the layers that differ. If it inherited {a, b} and
// now inherits {b, c}, c is switched on, a is switched off and b is left alone.
void link_cascade_host(Ctx& c, Handle node, Handle host, bool join) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    if (n->cascade_host == host) {
        theme::link_theme_host(c, node, host);
        return;
    }
    const std::vector<uint16_t> before = inherited_layers(c, node);
    n->cascade_host = host;
    // Joining adds the node to the host's guest list, once, so that spread can reach it. Inline
    // runs do not join, since spread finds them in `inline_runs`.
    if (join)
        if (NodeData* hn = c.nodes.get(host))
            if (std::find(hn->guests.begin(), hn->guests.end(), node) == hn->guests.end()) hn->guests.push_back(node);
    theme::link_theme_host(c, node, host);
    const std::vector<uint16_t> after = inherited_layers(c, node);
    auto apply = [&](const std::vector<uint16_t>& from, const std::vector<uint16_t>& minus, bool on) {
        for (uint16_t l : from) {
            if (std::find(minus.begin(), minus.end(), l) != minus.end()) continue;
            // Looked up again because applying the previous layer may have altered the node.
            // Layers it holds itself do not depend on the host.
            const NodeData* cur = c.nodes.get(node);
            if (!cur || cur->has_layer(l)) continue;
            layer_to_node_self(c, node, l, on);
            spread(c, node, l, on);
        }
    };
    apply(after, before, true);
    apply(before, after, false);
}

// Works only on a node without a parent; a host of 0 unlinks it. The loop test runs before
// anything is changed, so a refused link leaves the old one whole.
void set_inline_host(Ctx& c, Handle node, Handle host) {
    NodeData* n = c.nodes.get(node);
    if (!n || links::parent(c, node)) return;
    if (host != 0) {
        if (!c.nodes.get(host)) return;
        if (link_loops(c, node, host)) {
            log::print("ERROR", "setNodeInlineHost: the host is the run itself or inside it — not linked");
            return;
        }
    }
    if (n->inline_host == host) {
        link_cascade_host(c, node, host, false);
        if (host) paint::reinherit(c, node);
        return;
    }
    // Leaving the old host's list before joining the new one keeps a run in a single `inline_runs`
    // list.
    if (NodeData* old = c.nodes.get(n->inline_host)) std::erase(old->inline_runs, node);
    n->inline_host = host;
    if (NodeData* hn = c.nodes.get(host)) hn->inline_runs.push_back(node);
    link_cascade_host(c, node, host, false);
    if (host) paint::reinherit(c, node);
}

// Classes, themes and inherited values each climb by their own route, so the link is refused if
// the node is found on any of the three chains above the host.
bool link_loops(Ctx& c, Handle node, Handle host) {
    if (host == 0) return false;
    return links::on_chain(c, host, node, links::class_up) || links::on_chain(c, host, node, links::theme_up) ||
           links::on_chain(c, host, node, links::inherit_source);
}

// Re-resolves nothing itself, so the caller has to refresh the affected keys. Values merged into
// an orientation layer need the node indexed, or flip_orientation would pass it by.
void merge_layer(Ctx& c, Handle node, uint16_t from, uint16_t to) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    n->store.merge_layer(from, to);
    if (auto it = std::find(n->layers.begin(), n->layers.end(), from); it != n->layers.end()) n->layers.erase(it);
    if (to == layer::kPortrait || to == layer::kLandscape) index_orientation(c, node);
}

// Drops the layer's timings along with its values, but leaves the layer in the node's active list
// and applies nothing.
void reset_layer(Ctx& c, Handle node, uint16_t l) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    n->store.reset_layer(l);
    std::erase_if(n->timings, [&](const auto& t) { return t.first == l; });
}

// The flag keeps a node from being listed twice.
void index_orientation(Ctx& c, Handle node) {
    NodeData* n = c.nodes.get(node);
    if (!n || n->orientation_indexed) return;
    n->orientation_indexed = true;
    c.style.oriented.push_back(node);
}

void flip_orientation(Ctx& c, uint16_t old_layer, uint16_t new_layer) {
    // Set first, because active compares against it when the keys below are resolved.
    c.style.orientation = new_layer;
    auto& list = c.style.oriented;
    if (list.empty()) return;
    std::erase_if(list, [&](Handle h) {
        const NodeData* n = c.nodes.get(h);
        return !n || !n->orientation_indexed;
    });
    // A sorted copy gives a fixed order by handle and stays valid if applying a value indexes
    // another node.
    std::vector<Handle> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    for (Handle h : sorted) {
        const NodeData* n = c.nodes.get(h);
        if (!n) continue;
        // Keys are gathered before any is applied, so the store is not walked while values change.
        // A key with values in both orientations is taken once.
        std::vector<uint32_t> keys;
        for (const store::Prop& p : n->store.props())
            for (const store::Pair& pair : p.pairs())
                if (pair.first == old_layer || pair.first == new_layer) {
                    keys.push_back(p.key);
                    break;
                }
        for (uint32_t key : keys) reresolve(c, h, key);
    }
}

}  // namespace uicore::cascade
