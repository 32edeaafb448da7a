// Live values: what each resolution read, the indexes from theme names and layout variables to
// the nodes that read them, and the walks that re-apply exactly those values.
#include <uicore/pipeline.h>

#include <algorithm>

namespace uicore::live {

namespace {

constexpr uint32_t kFontSize = registry::hash("fontSize");
constexpr int kVars = 13;

// The pointer goes into `lives`, so adding a record to the node can invalidate it.
Live* find(NodeData& n, uint32_t key) {
    for (Live& l : n.lives)
        if (l.key == key) return &l;
    return nullptr;
}

// Asked before a node is appended to a name's index, so a node with several records reading one
// name is normally listed once.
bool lists(const NodeData& n, uint32_t name) {
    for (const Live& l : n.lives)
        if (std::find(l.names.begin(), l.names.end(), name) != l.names.end()) return true;
    return false;
}

bool shares(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    for (uint32_t x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
}

// Whether `target` is reached from `from` along UI parents (mode 1) or the theme chain (mode 2).
bool reaches(Ctx& c, Handle from, Handle target, int mode) {
    Handle h = from;
    // Ends at handle 0, which is what `links::parent` returns past the top, or at the step limit
    // if the hosts form a loop.
    for (uint32_t step = 0; step < kWalkLimit && h; ++step) {
        if (h == target) return true;
        if (mode == 1) {
            h = links::parent(c, h);
        } else {
            const auto [found, up] = links::theme_up(c, h);
            if (!found) return false;
            h = up;
        }
    }
    return false;
}

bool in_domain(Ctx& c, int mode, Handle domain, Handle node) {
    if (mode == 0) return true;
    return reaches(c, node, domain, mode);
}

template <class F>
void for_domain(Ctx& c, int mode, Handle node, F&& f) {
    if (mode == 0) {
        for (Handle h : c.nodes.handles()) f(h);
        return;
    }
    for (Handle h : domain_nodes(c, mode, node)) f(h);
}

// Appends a reader to an index list. A node that stops and starts reading again is appended
// again, so a list that outgrows twice the live nodes is compacted (dead and repeated handles
// dropped; walks sort their candidates anyway).
void add_user(Ctx& c, std::vector<Handle>& list, Handle node) {
    list.push_back(node);
    // With 100 live nodes the limit is 264 entries, so the append that makes 265 triggers the
    // cleanup. The constant keeps small lists from being sorted over and over.
    if (list.size() <= 2 * c.nodes.live_count() + 64) return;
    std::erase_if(list, [&](Handle h) { return !c.nodes.get(h); });
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// A property the registry marks as affecting layout, or one it does not know.
bool affects_layout(uint32_t key) {
    const registry::PropMeta* r = registry::find(key);
    // An unknown key counts as layout, since missing a needed layout pass would be worse than
    // running a spare one.
    return !r || r->has_layout || (r->flags & (props_gen::kFlagLayout | props_gen::kFlagTextMetrics));
}

}  // namespace

// Records what one resolution of a property read and adds the node to the matching indexes. Kinds
// 1 and 2 keep their reads; another kind leaves the record in place but empty and inactive. Index
// entries that no longer apply stay until `walk` prunes them.
void note(Ctx& c, Handle node, uint32_t key, int kind, const Reads& reads, bool create) {
    // Bits 1 to 4 are the four viewport ids of `Env::global`. The flag is set before the node is
    // looked up, so even a read for a dead node counts.
    if (reads.var_mask & 0x1E) c.style.viewport_units_used = true;
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    Live* rec = find(*n, key);
    if (!rec) {
        // A new record needs both the caller's permission and a read of variables; an existing one
        // is updated either way.
        if (!create || !reads.reads_vars) return;
        n->lives.push_back(Live{{}, 0, key, false, false, false});
        rec = &n->lives.back();
    }
    // Gathers the variables the node's records read so far, the old state of this one included. It
    // must run before `rec->vars` is replaced, or new reads would look already indexed.
    uint64_t had = 0;
    for (const Live& l : n->lives) had |= l.vars;
    const bool keep = kind == 1 || kind == 2;
    std::vector<uint32_t> names = keep ? reads.names : std::vector<uint32_t>{};
    // Keeps the low 13 bits, one for each variable id from 0 to 12.
    const uint64_t vars = keep ? reads.var_mask & ((uint64_t(1) << kVars) - 1) : 0;
    // The test looks at the records as they were, so it has to come before `rec->names` is
    // overwritten.
    for (uint32_t name : names)
        if (!lists(*n, name)) add_user(c, c.style.theme_users[name], node);
    rec->active = keep;
    rec->names = std::move(names);
    rec->vars = vars;
    rec->dynamic = keep && reads.reads_vars;
    rec->em = keep && reads.reads_em;
    for (int i = 0; i < kVars; ++i)
        if (((vars & ~had) >> i) & 1) add_user(c, c.style.var_users[i], node);
}

// The new record is inactive and reads no variables, but it carries the name, so a change of that
// theme name finds the node and reapplies the key.
void register_theme_default(Ctx& c, Handle node, uint32_t key, uint32_t name) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    // Taken before the push, because the new record itself would make `lists` true and the index
    // entry would be skipped.
    const bool listed = lists(*n, name);
    if (!find(*n, key)) n->lives.push_back(Live{{name}, 0, key, false, false, false});
    if (!listed) add_user(c, c.style.theme_users[name], node);
}

// Lists the node and what lies below it, parents before their children. Mode 0 returns all nodes,
// mode 1 follows layout children, and other modes also follow roots themed by a visited node. A
// dead start gives an empty list.
std::vector<Handle> domain_nodes(Ctx& c, int mode, Handle node) {
    std::vector<Handle> visited;
    if (mode == 0) return c.nodes.handles();
    if (!c.nodes.get(node)) return visited;
    std::vector<Handle> stack{node};
    std::vector<uint8_t> seen;
    auto mark = [&](Handle h) {
        const uint32_t s = handle::slot(h);
        // Marks are kept by handle slot, so a node reachable by two paths is listed once and a
        // loop of hosts ends.
        if (s >= seen.size()) seen.resize(s + 1, 0);
        if (seen[s]) return false;
        seen[s] = 1;
        return true;
    };
    while (!stack.empty()) {
        const Handle h = stack.back();
        stack.pop_back();
        if (!mark(h)) continue;
        visited.push_back(h);
        const NodeData* n = c.nodes.get(h);
        if (!n) continue;
        const size_t at = stack.size();
        for (NodeId ch = c.tree.links[n->index].first_child; ch.is_some(); ch = c.tree.links[ch.index].next_sibling)
            if (const NodeData* k = c.nodes.of(ch)) stack.push_back(k->handle());
        // The stack pops from its end: children A, B pushed in order are turned to B, A, so A is
        // visited first.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
        if (mode != 1) {
            for (const auto* list : {&n->guests, &n->inline_runs})
                for (Handle g : *list) {
                    const NodeData* gn = c.nodes.get(g);
                    // Mirrors `links::theme_up`, where a theme host counts only for a root; a
                    // guest with a layout parent is reached through that parent.
                    if (gn && gn->theme_host == h && links::is_root(c, g)) stack.push_back(g);
                }
        }
    }
    return visited;
}

// Adds changes still waiting in the style state to a request, without repeating a name, so one
// walk covers both.
Request with_staged(Ctx& c, Request r) {
    for (uint32_t name : c.style.staged_names)
        if (std::find(r.names.begin(), r.names.end(), name) == r.names.end()) r.names.push_back(name);
    r.vars |= c.style.dirty_vars;
    r.restyle_all |= c.style.restyle_all;
    return r;
}

void stage_domain(Ctx& c, Handle node, bool flag) {
    if (!flag || !c.nodes.get(node)) return;
    auto& d = c.style.staged_domains;
    if (std::find(d.begin(), d.end(), node) == d.end()) d.push_back(node);
}

// Reapplies the affected live values in a domain and returns whether a reapplied key affects
// layout. Candidates come from the indexes, or from the whole domain on a full restyle; staged
// domains follow.
bool walk(Ctx& c, int mode, Handle node, const Request& req) {
    bool layout = false;
    auto reapply = [&](Handle h, uint32_t k) {
        pipeline::reapply(c, h, k);
        layout |= affects_layout(k);
    };
    std::vector<Handle> candidates;
    if (req.restyle_all) {
        for_domain(c, mode, node, [&](Handle h) {
            const NodeData* n = c.nodes.get(h);
            if (n && !n->store.props().empty()) candidates.push_back(h);
        });
    } else {
        for (uint32_t name : req.names) {
            const auto it = c.style.theme_users.find(name);
            if (it == c.style.theme_users.end()) continue;
            auto& list = it->second;
            // Pruning happens here, when the list is read: dead nodes and nodes that stopped
            // reading the name are dropped.
            std::erase_if(list, [&](Handle h) {
                const NodeData* n = c.nodes.get(h);
                return !n || !lists(*n, name);
            });
            candidates.insert(candidates.end(), list.begin(), list.end());
        }
        for (int i = 0; i < kVars; ++i) {
            if (!((req.vars >> i) & 1)) continue;
            auto& list = c.style.var_users[i];
            std::erase_if(list, [&](Handle h) {
                const NodeData* n = c.nodes.get(h);
                if (!n) return true;
                for (const Live& l : n->lives)
                    if ((l.vars >> i) & 1) return false;
                return true;
            });
            candidates.insert(candidates.end(), list.begin(), list.end());
        }
        // One node can be listed under several names and variables; merging the repeats makes it
        // reapply once.
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    }
    std::vector<Handle> done;
    for (Handle h : candidates) {
        // A full restyle gathered its candidates from the domain already, while the indexes cover
        // the whole context.
        if (!req.restyle_all && mode != 0 && !in_domain(c, mode, node, h)) continue;
        const NodeData* n = c.nodes.get(h);
        if (!n) continue;
        // The keys are copied first, because reapplying may add records to the vector being looped
        // over.
        std::vector<uint32_t> keys;
        for (const Live& l : n->lives) {
            if (!req.restyle_all && !(l.vars & req.vars) && !shares(l.names, req.names)) continue;
            if (req.stored_only && !n->store.find(l.key)) continue;
            keys.push_back(l.key);
        }
        for (uint32_t k : keys) reapply(h, k);
        done.push_back(h);
    }
    // `done` covers only the index walk, so these two kinds of request end before the staged
    // domains.
    if (req.restyle_all || req.stored_only) return layout;
    std::sort(done.begin(), done.end());
    // The nodes of a staged domain may now resolve against another theme, so their live values are
    // reapplied whatever they read.
    for (Handle d : std::vector<Handle>(c.style.staged_domains)) {
        for (Handle m : domain_nodes(c, 2, d)) {
            if (std::binary_search(done.begin(), done.end(), m)) continue;
            if (mode != 0 && !in_domain(c, mode, node, m)) continue;
            const NodeData* n = c.nodes.get(m);
            if (!n) continue;
            std::vector<uint32_t> keys;
            for (const Live& l : n->lives) keys.push_back(l.key);
            for (uint32_t k : keys) reapply(m, k);
            // Inserting in place keeps `done` sorted for the binary search, and a node in two
            // overlapping domains is handled once.
            done.insert(std::upper_bound(done.begin(), done.end(), m), m);
        }
    }
    return layout;
}

// Foretells whether a walk could affect layout, without reapplying. With `stored_only` a record
// counts if its property is in the store, otherwise if it is active.
bool any_layout(Ctx& c, int mode, Handle node, bool stored_only) {
    bool any = false;
    for_domain(c, mode, node, [&](Handle h) {
        if (any) return;
        const NodeData* n = c.nodes.get(h);
        if (!n) return;
        for (const Live& l : n->lives) {
            if (stored_only ? !n->store.find(l.key) : !l.active) continue;
            if (affects_layout(l.key)) {
                any = true;
                return;
            }
        }
    });
    return any;
}

bool any_dynamic(Ctx& c, int mode, Handle node) {
    bool any = false;
    for_domain(c, mode, node, [&](Handle h) {
        const NodeData* n = c.nodes.get(h);
        if (any || !n) return;
        for (const Live& l : n->lives) any |= l.dynamic;
    });
    return any;
}

// The em is synced first, so em lengths resolve against the new size. The font size itself is left
// out, since reapplying it could move the font again.
void font_moved(Ctx& c, Handle node) {
    pipeline::sync_em(c, node);
    const NodeData* n = c.nodes.get(node);
    if (!n) return;
    std::vector<uint32_t> keys;
    for (const Live& l : n->lives)
        if (l.em && l.key != kFontSize) keys.push_back(l.key);
    for (uint32_t k : keys) pipeline::reapply_string(c, node, k);
}

void apply_dynamic_values(Ctx& c, Handle node) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return;
    std::vector<uint32_t> keys;
    for (const Live& l : n->lives)
        if (l.key != kFontSize) keys.push_back(l.key);
    for (uint32_t k : keys) pipeline::reapply_string(c, node, k);
}

}  // namespace uicore::live
