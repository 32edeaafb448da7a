// Theme values (global and node-scoped), var() expansion, per-node units, swaps, inset edges,
// theme roots and hosts, and the environment walks.
#include <uicore/cfmt.h>
#include <uicore/engine.h>
#include <uicore/registry.h>
#include <uicore/standins.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace uicore {

namespace {

using registry::hash;

constexpr uint32_t kComfort[4] = {hash("comfort-top"), hash("comfort-right"), hash("comfort-bottom"), hash("comfort-left")};
constexpr uint32_t kSafe[4] = {hash("safe-top"), hash("safe-right"), hash("safe-bottom"), hash("safe-left")};
constexpr uint32_t kKeyboard = hash("keyboard-bottom");
// Stops the build when a change to the hash function or the name would alter this value.
static_assert(kKeyboard == 0x710BA114u);
constexpr uint32_t kViewportNames[4] = {hash("vw"), hash("vh"), hash("vmin"), hash("vmax")};

bool viewport_name(uint32_t h) { return std::find(std::begin(kViewportNames), std::end(kViewportNames), h) != std::end(kViewportNames); }

double number_of(std::string_view text) { return grammar::strtod(text.data(), text.size()).value; }

// Finite or 0: a layout variable never holds NaN or infinity.
float finite(double v) {
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : 0.0f;
}

std::string px_text(float v) { return cfmt::g(v, 6) + "px"; }

}  // namespace

namespace theme {

int comfort_side(uint32_t h) {
    for (int k = 0; k < 4; ++k)
        if (kComfort[k] == h) return k;
    return -1;
}

int safe_side(uint32_t h) {
    for (int k = 0; k < 4; ++k)
        if (kSafe[k] == h) return k;
    return -1;
}

// Sets or clears a global value; null and empty both clear. Comfort sides live in c.env and go
// back to their default, other accepted names live in theme_values. The change is only staged, and
// readers pick it up in a later walk such as the one in apply.
void set_value(Ctx& c, std::string_view name, std::optional<std::string_view> value) {
    const uint32_t h = hash(name);
    if (safe_side(h) >= 0 || h == kKeyboard || viewport_name(h)) return;
    if (const int side = comfort_side(h); side >= 0) {
        c.env.comfort[side] = value && !value->empty() ? static_cast<float>(number_of(*value)) : kComfortDefault[side];
        c.style.stage_name(h);
        // Variable numbers are 5 + side for safe and 9 + side for comfort, as in sync_node, so
        // comfort-bottom is bit 11.
        c.style.dirty_vars |= uint64_t(1) << (9 + side);
        return;
    }
    if (value && !value->empty()) c.style.theme_values[h] = text::Text(*value);
    else c.style.theme_values.erase(h);
    c.style.stage_name(h);
}

std::string get_value(Ctx& c, std::string_view name) {
    const uint32_t h = hash(name);
    if (const int side = comfort_side(h); side >= 0) return px_text(c.env.comfort[side]);
    const auto it = c.style.theme_values.find(h);
    return it == c.style.theme_values.end() ? std::string() : std::string(it->second.bytes());
}

// Accepts other names than set_value: safe sides can be set per node, comfort sides cannot. The
// keyboard goes through override_keyboard instead.
void set_node_value(Ctx& c, Handle node, std::string_view name, std::optional<std::string_view> value) {
    if (!c.nodes.get(node)) return;
    const uint32_t h = hash(name);
    if (comfort_side(h) >= 0 || h == kKeyboard || viewport_name(h)) return;
    if (value && !value->empty()) scope_write(c, node, h, *value);
    else scope_erase(c, node, h);
    c.style.stage_name(h);
    // Comfort is computed from safe, so both bits of the side are marked: safe-top sets bits 5 and
    // 9.
    if (const int side = safe_side(h); side >= 0) c.style.dirty_vars |= (uint64_t(1) << (5 + side)) | (uint64_t(1) << (9 + side));
}

// Writes one value and creates the node's scope if it has none. theme_roots counts the nodes that
// own a scope, so it goes up only for a fresh one; readers use a count of zero to skip their
// walks.
void scope_write(Ctx& c, Handle node, uint32_t h, std::string_view text) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    const bool fresh = !n->theme_scope;
    if (fresh) n->theme_scope = std::make_unique<ThemeMap>();
    (*n->theme_scope)[h] = text::Text(text);
    if (!fresh) return;
    ++c.style.theme_roots;
    // The node can still be listed from an earlier scope, because scope_erase leaves the entry for
    // sync_edges to drop.
    if (std::find(c.style.scopes.begin(), c.style.scopes.end(), node) == c.style.scopes.end()) c.style.scopes.push_back(node);
    for (const registry::PropMeta& row : props_gen::META) {
        if (!row.theme_key) continue;
        const uint32_t name = hash(row.theme_key);
        live::register_theme_default(c, node, row.hash, name);
        c.style.stage_name(name);
    }
}

bool scope_erase(Ctx& c, Handle node, uint32_t h) {
    NodeData* n = c.nodes.get(node);
    if (!n || !n->theme_scope || !n->theme_scope->erase(h)) return false;
    // An empty map counts as no scope, which keeps theme_roots exact. The caller gets true only
    // when a value was removed.
    if (n->theme_scope->empty()) {
        n->theme_scope.reset();
        --c.style.theme_roots;
    }
    return true;
}

// Looks for the nearest scope that holds h, starting at the node itself. The pointer leads into
// that scope's map and ends with the entry.
const text::Text* scoped_value(Ctx& c, Handle node, uint32_t h) {
    if (c.style.theme_roots == 0) return nullptr;
    Handle cur = node;
    // The limit ends the walk even if the links form a loop; the value then counts as not found.
    for (uint32_t k = 0; k < kWalkLimit; ++k) {
        const NodeData* n = c.nodes.get(cur);
        if (!n) return nullptr;
        if (n->theme_scope) {
            const auto it = n->theme_scope->find(h);
            if (it != n->theme_scope->end()) return &it->second;
        }
        auto [found, next] = links::theme_up(c, cur);
        if (!found) return nullptr;
        cur = next;
    }
    return nullptr;
}

bool chain_scoped(Ctx& c, Handle node) {
    if (c.style.theme_roots == 0) return false;
    Handle cur = node;
    for (uint32_t k = 0; k < kWalkLimit; ++k) {
        const NodeData* n = c.nodes.get(cur);
        if (!n) return false;
        if (n->theme_scope) return true;
        auto [found, next] = links::theme_up(c, cur);
        if (!found) return false;
        cur = next;
    }
    return false;
}

// Looks in the order comfort, scope chain, global values, and leaves out untouched when it returns
// false, so resolve_vars can append the fallback in the same place.
bool append_value(Ctx& c, bool scoped, Handle node, uint32_t h, std::string& out) {
    if (const int side = comfort_side(h); side >= 0) {
        out += px_text(c.env.comfort[side]);
        return true;
    }
    if (scoped)
        if (const text::Text* t = scoped_value(c, node, h)) {
            out += t->bytes();
            return true;
        }
    const auto it = c.style.theme_values.find(h);
    if (it == c.style.theme_values.end()) return false;
    out += it->second.bytes();
    return true;
}

namespace {

// Texts whose expansion outgrew the cap and were reported (hashes; bounded).
bool first_overflow(std::string_view text) {
    static std::unordered_set<uint32_t> warned;
    if (warned.size() >= 4096) return false;
    return warned.insert(hash(text)).second;
}

}  // namespace

// Each pass can multiply the text (a value naming a variable twice whose value does the same), so
// an expansion that grows past kMaxExpandedText gives no value, with one warning per text.
std::optional<std::string> resolve_vars(Ctx& c, bool scoped, Handle node, std::string_view text, Reads& reads) {
    // Each of at most four passes replaces the references it finds and hands its output to the
    // next. With a = var(--b) and b = 4, var(--a) becomes var(--b) in the first pass and 4 in the
    // second. Text that still contains var( after the fourth pass gives no value, which also ends
    // circular references.
    std::string in(text), out;
    auto overflow = [&]() -> std::optional<std::string> {
        if (first_overflow(text))
            log::print("WARN", "a theme value expands past 1 MiB and is ignored: \"" + log::quote(text) + "\"");
        return std::nullopt;
    };
    for (int pass = 0; pass < 4; ++pass) {
        out.clear();
        out.reserve(std::min(in.size() + 16, kMaxExpandedText + 1));
        size_t i = 0;
        while (i < in.size()) {
            const size_t v = in.find("var(", i);
            if (v == std::string::npos) {
                out.append(in, i, std::string::npos);
                break;
            }
            out.append(in, i, v - i);
            size_t j = v + 4;
            while (j < in.size() && in[j] == ' ') ++j;
            if (!(j + 1 < in.size() && in[j] == '-' && in[j + 1] == '-')) {
                out.append("var(");
                i = v + 4;
                continue;
            }
            const size_t ns = j + 2;
            size_t ne = ns;
            while (ne < in.size() && in[ne] != '\0' && in[ne] != ' ' && in[ne] != ')' && in[ne] != ',') ++ne;
            const uint32_t h = hash(std::string_view(in).substr(ns, ne - ns));
            size_t k = ne;
            while (k < in.size() && in[k] == ' ') ++k;
            // Optional so that an empty fallback, as in var(--x,), differs from none: the first
            // yields empty text, the second makes the whole expansion fail.
            std::optional<size_t> fallback;
            if (k < in.size() && in[k] == ',') {
                ++k;
                while (k < in.size() && in[k] == ' ') ++k;
                fallback = k;
            }
            // Finds the parenthesis that belongs to this var(. In var(--a, calc(1 + 2)) the one
            // after 2 only brings depth back to 0, and the next one closes.
            size_t close = std::string::npos, depth = 0;
            for (size_t m = k; m < in.size(); ++m) {
                if (in[m] == '(') ++depth;
                else if (in[m] == ')') {
                    if (depth == 0) {
                        close = m;
                        break;
                    }
                    --depth;
                }
            }
            // Unclosed references are copied as they stand; since var( remains in the output, the
            // call ends without a value.
            if (close == std::string::npos) {
                out.append(in, v, std::string::npos);
                break;
            }
            // Recorded before the lookup, so a name that has no value yet is still among the reads
            // when it gets one.
            reads.name(h);
            if (!append_value(c, scoped, node, h, out)) {
                if (!fallback) return std::nullopt;
                size_t e = close;
                while (e > *fallback && in[e - 1] == ' ') --e;
                out.append(in, *fallback, e - *fallback);
            }
            // Checked after each reference, so a single pass cannot go on multiplying the text;
            // the check below covers a tail copied on the way out of the loop.
            if (out.size() > kMaxExpandedText) return overflow();
            i = close + 1;
        }
        if (out.size() > kMaxExpandedText) return overflow();
        if (out.find("var(") == std::string::npos) return out;
        in.swap(out);
    }
    return std::nullopt;
}

UnitRecord units(Ctx& c, Handle node) {
    UnitRecord u{};
    const float d = c.env.density;
    u.vw = c.env.viewport[0] / d / 100.0f;
    u.vh = c.env.viewport[1] / d / 100.0f;
    u.vmin = std::min(u.vw, u.vh);
    u.vmax = std::max(u.vw, u.vh);
    const NodeData* n = c.nodes.get(node);
    u.em = n ? n->em : 14.0f;
    for (int side = 0; side < 4; ++side) {
        const float s = c.env.safe[side] / d, cf = c.env.comfort[side];
        const bool bar = (c.env.bars >> side) & 1;
        u.safe[side] = s;
        // With a bar on the side the comfort margin is added to the safe inset, otherwise the
        // larger wins. Safe 24 and comfort 16 give 40 with a bar and 24 without.
        u.comfort[side] = std::max(s, (bar ? s : 0.0f) + cf);
        if (c.style.theme_roots == 0) continue;
        // A scoped keyboard value takes precedence over a scoped safe-bottom. Scoped numbers are
        // already free of density, as override_keyboard divides before storing, so they are not
        // divided again.
        if (side == 2)
            if (const text::Text* kb = scoped_value(c, node, kKeyboard)) {
                const float k = static_cast<float>(number_of(kb->bytes()));
                u.safe[side] = k;
                u.comfort[side] = std::max(k, (bar ? k : 0.0f) + cf);
                continue;
            }
        if (const text::Text* sv = scoped_value(c, node, kSafe[side])) {
            const float v = static_cast<float>(number_of(sv->bytes()));
            u.safe[side] = v;
            u.comfort[side] = std::max(v, v + cf);
        }
    }
    return u;
}

// Puts the global theme on a stack and starts over with no values and default comfort sides. Names
// are staged on the way so that their readers are re-evaluated. Calls can nest, and end_swap takes
// back the latest one.
void begin_swap(Ctx& c) {
    SavedTheme saved;
    saved.values = std::exchange(c.style.theme_values, {});
    for (const auto& [h, t] : saved.values) c.style.stage_name(h);
    for (int side = 0; side < 4; ++side) {
        saved.comfort[side] = c.env.comfort[side];
        if (!(c.env.comfort[side] == kComfortDefault[side])) {
            c.style.stage_name(kComfort[side]);
            c.style.dirty_vars |= uint64_t(1) << (9 + side);
        }
        c.env.comfort[side] = kComfortDefault[side];
    }
    c.style.swap_stack.push_back(std::move(saved));
}

void end_swap(Ctx& c, bool restore) {
    if (c.style.swap_stack.empty()) return;
    SavedTheme saved = std::move(c.style.swap_stack.back());
    c.style.swap_stack.pop_back();
    if (!restore) return;
    // Both sets are staged: a name found only in the outgoing theme loses its value, one found
    // only in the saved theme gains it. This must come before theme_values is replaced.
    for (const auto& [h, t] : c.style.theme_values) c.style.stage_name(h);
    for (const auto& [h, t] : saved.values) c.style.stage_name(h);
    for (int side = 0; side < 4; ++side) {
        if (!(c.env.comfort[side] == saved.comfort[side])) {
            c.style.stage_name(kComfort[side]);
            c.style.dirty_vars |= uint64_t(1) << (9 + side);
        }
        c.env.comfort[side] = saved.comfort[side];
    }
    c.style.theme_values = std::move(saved.values);
}

// An empty needle occurs in every text (it would otherwise end the program).
bool contains(std::string_view text, std::string_view needle) {
    if (needle.empty()) return false;
    return text.find(needle) != std::string_view::npos;
}

namespace {

struct Pin {
    bool pinned = false;
    float safe = 0, comfort = 0;
};

bool own_holds(const NodeData& n, uint32_t h) { return n.theme_scope && n.theme_scope->count(h); }

// Per-node step of sync_edges: whether to keep the node in `scopes`, and whether it pinned a side.
std::pair<bool, bool> sync_node(Ctx& c, Handle h) {
    NodeData* n = c.nodes.get(h);
    if (!n) return {false, false};
    // A node whose scope is gone but which still has pinned edges goes on, so that its layout
    // variables are cleared below.
    if (!n->theme_scope && !n->edges_pinned) return {false, false};
    const float d = c.env.density;
    Pin pins[4];
    for (int side = 0; side < 4; ++side) {
        const float cf = c.env.comfort[side];
        const bool bar = (c.env.bars >> side) & 1;
        // The node must hold a bottom value itself, but the keyboard is then looked up along the
        // chain, so an inherited keyboard beats the node's own safe-bottom, as in units.
        if (side == 2 && (own_holds(*n, kKeyboard) || own_holds(*n, kSafe[2])))
            if (const text::Text* kb = scoped_value(c, h, kKeyboard)) {
                const double k = number_of(kb->bytes());
                // At density 2, a keyboard of 300 with comfort 16 and a bar gives 600 and 632.
                pins[side] = {true, finite(k * d), finite(d * std::max(k, (bar ? k : 0.0) + cf))};
                continue;
            }
        if (n->theme_scope) {
            const auto it = n->theme_scope->find(kSafe[side]);
            if (it != n->theme_scope->end()) {
                const double v = number_of(it->second.bytes());
                pins[side] = {true, finite(v * d), finite(d * std::max(v, v + cf))};
            }
        }
    }
    bool any = false;
    for (int side = 0; side < 4; ++side) {
        const Pin& p = pins[side];
        layout_vars::set_own(c.tree, n->id(), 5 + side, p.pinned ? std::optional<float>(p.safe) : std::nullopt);
        layout_vars::set_own(c.tree, n->id(), 9 + side, p.pinned ? std::optional<float>(p.comfort) : std::nullopt);
        any |= p.pinned;
    }
    n->edges_pinned = any;
    return {n->theme_scope != nullptr || any, any};
}

}  // namespace

void sync_edges(Ctx& c) {
    c.style.pending_edges.clear();
    // edges_pinned_any lets one more sync run after the last scope is gone, which clears the
    // remaining pins.
    if (c.style.theme_roots == 0 && !c.style.edges_pinned_any) return;
    bool pinned_any = false;
    std::vector<Handle>& list = c.style.scopes;
    size_t kept = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        const auto [keep, pinned] = sync_node(c, list[k]);
        if (keep) list[kept++] = list[k];
        pinned_any |= pinned;
    }
    list.resize(kept);
    c.style.edges_pinned_any = pinned_any;
}

// A height of zero or more, in physical pixels, pins the keyboard for this node; a negative one
// removes the pin, and nothing is recalculated if there was none. A height of 600 at density 2 is
// stored as 300.
void override_keyboard(Ctx& c, Handle node, float height) {
    if (!c.nodes.get(node)) return;
    if (height >= 0) {
        scope_write(c, node, kKeyboard, cfmt::g(height / c.env.density, 6));
    } else if (!scope_erase(c, node, kKeyboard)) {
        return;
    }
    sync_edges(c);
    // Bits 7 and 11 are safe-bottom and comfort-bottom, the two values the keyboard feeds.
    recalc_domain(c, node, (uint64_t(1) << 7) | (uint64_t(1) << 11), false);
}

void set_theme_root(Ctx& c, Handle node) {
    NodeData* n = c.nodes.get(node);
    if (!n || n->theme_root) return;
    n->theme_root = true;
    for (const registry::PropMeta& row : props_gen::META) {
        if (!row.theme_key) continue;
        live::register_theme_default(c, node, row.hash, hash(row.theme_key));
        // A property with its own active style keeps it; only the others are reset here.
        if (cascade::has_active_style(c, node, row.hash)) continue;
        Reads reads;
        pipeline::reset(c, node, row.hash, reads);
        live::note(c, node, row.hash, 1, reads, true);
    }
}

void link_theme_host(Ctx& c, Handle node, Handle host) {
    NodeData* n = c.nodes.get(node);
    if (!n || links::parent(c, node)) return;
    NodeData* hn = c.nodes.get(host);
    if (!hn) host = 0;
    if (n->theme_host == host) return;
    n->theme_host = host;
    if (hn && std::find(hn->guests.begin(), hn->guests.end(), node) == hn->guests.end()) hn->guests.push_back(node);
    links::sync_scope_host(c, node);
    sync_edges(c);
    rescope(c, node);
}

// Judges by the chain above the node, not by its own scope. A node that leaves a scope needs the
// walk as much as one that enters it, hence the test of the old flag.
void rescope(Ctx& c, Handle node) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    bool scoped = false;
    if (c.style.theme_roots != 0) {
        auto [found, up] = links::theme_up(c, node);
        scoped = found && chain_scoped(c, up);
    }
    if (scoped || n->in_theme_scope) recalc_domain(c, node, 0, true);
    // Looked up again because the earlier pointer may not outlive the walk.
    if ((n = c.nodes.get(node))) n->in_theme_scope = scoped;
}

void forget(Ctx& c, Handle node) {
    NodeData* n = c.nodes.get(node);
    if (!n || !n->theme_scope) return;
    n->theme_scope.reset();
    --c.style.theme_roots;
}

// Runs the staged changes through the whole tree. The staged state is cleared only after the walk
// has used it, and layout is requested if the walk or publish reports a change.
void apply(Ctx& c) {
    // What the walk re-applied decides the layout question: scanning every record of every node
    // after each apply would cost the whole tree for a value read by a few nodes.
    const bool layout = live::walk(c, 0, 0, live::with_staged(c, {}));
    c.style.staged_names.clear();
    c.style.staged_domains.clear();
    c.style.dirty_vars = 0;
    c.style.restyle_all = false;
    const bool published = c.env.publish(c.tree);
    sync_edges(c);
    if (published || layout) c.env.needs_layout = true;
}

// Like apply for one node's domain, but it leaves the staged names and dirty bits in place for a
// later full walk.
void recalc_domain(Ctx& c, Handle node, uint64_t vars, bool restyle_all) {
    if (!c.nodes.get(node)) return;
    live::Request req;
    req.vars = vars;
    req.restyle_all = restyle_all;
    const bool layout = live::walk(c, 2, node, live::with_staged(c, std::move(req)));
    const bool published = c.env.publish(c.tree);
    sync_edges(c);
    if (published || layout) c.env.needs_layout = true;
}

}  // namespace theme

namespace environment {

void walk_all(Ctx& c, uint64_t vars, bool stored_only) {
    live::Request req;
    req.vars = vars | c.style.dirty_vars;
    req.stored_only = stored_only;
    const bool layout = live::walk(c, 0, 0, req);
    // With stored_only the staged names and dirty bits survive for a later walk.
    if (!stored_only) {
        c.style.staged_names.clear();
        c.style.pending_edges.clear();
        c.style.dirty_vars = 0;
        c.style.restyle_all = false;
    }
    const bool published = c.env.publish(c.tree);
    theme::sync_edges(c);
    if (published || layout) c.env.needs_layout = true;
}

}  // namespace environment

}  // namespace uicore
