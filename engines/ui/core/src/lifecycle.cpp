// Creating, moving, detaching and freeing UI nodes; the layer flip and transition hand-over.
#include <uicore/cfmt.h>
#include <uicore/engine.h>
#include <uicore/standins.h>

#include <algorithm>
#include <atomic>

namespace uicore {

namespace lifecycle {

namespace {

std::atomic<uint32_t> EDITS{0};

bool push_unique(std::vector<Handle>& list, Handle h) {
    if (std::find(list.begin(), list.end(), h) != list.end()) return false;
    list.push_back(h);
    return true;
}

// The layout ids of a subtree, breadth first, the node first.
std::vector<NodeId> subtree(const uilayout::Tree& tree, NodeId root) {
    std::vector<NodeId> ids{root};
    for (size_t k = 0; k < ids.size(); ++k)
        for (NodeId ch = tree.links[ids[k].index].first_child; ch.is_some(); ch = tree.links[ch.index].next_sibling)
            ids.push_back(ch);
    return ids;
}

// Calls `f` with each layout id of a subtree, the node first, depth first, without allocating.
template <class F>
void for_subtree(const uilayout::Tree& tree, NodeId root, F&& f) {
    NodeId at = root;
    for (;;) {
        f(at);
        if (const NodeId first = tree.links[at.index].first_child; first.is_some()) {
            at = first;
            continue;
        }
        while (!(at == root) && !tree.links[at.index].next_sibling.is_some()) at = tree.links[at.index].parent;
        if (at == root) return;
        at = tree.links[at.index].next_sibling;
    }
}

// Drops the handles of freed nodes from the list of moved nodes once they are half of it, so
// nodes moved and freed before any layout of their root cost nothing for good.
void sweep_moved(Ctx& c) {
    std::vector<Handle>& moved = c.env.moved_nodes;
    if (c.env.moved_dead * 2 < moved.size() + Env::kMovedSweepFloor) return;
    std::erase_if(moved, [&](Handle h) {
        const NodeData* n = c.nodes.get(h);
        return !n || !n->moved;
    });
    c.env.moved_dead = 0;
}

// A new detached layout node for a UI node, or none when its slot would not fit a handle.
std::optional<NodeId> new_layout_node(Ctx& c) {
    static const uilayout::Style kBase = layout::base_style();
    const NodeId id = c.tree.create_node_with_style(kBase);
    if (id.index >= 0x1FFFFFu) {
        c.tree.destroy(id);
        return std::nullopt;
    }
    return id;
}

// Inserts the child under the parent at the position (a 16-bit value; past the end appends).
uilayout::EditResult insert_at(Ctx& c, NodeId parent, NodeId child, int position) {
    const uint32_t pos = static_cast<uint16_t>(position);
    std::optional<NodeId> before;
    if (pos < c.tree.child_count(parent)) {
        NodeId k = c.tree.links[parent.index].first_child;
        for (uint32_t s = 0; s < pos; ++s) k = c.tree.links[k.index].next_sibling;
        before = k;
    }
    const uilayout::EditResult r = c.tree.try_insert(parent, child, before);
    if (r.ok()) EDITS.fetch_add(1, std::memory_order_relaxed);
    return r;
}

}  // namespace

uint32_t edits() { return EDITS.load(std::memory_order_relaxed); }

Handle create_root(Ctx& c, uint32_t screen) {
    const std::optional<NodeId> id = new_layout_node(c);
    if (!id) return 0;
    const Handle h = c.nodes.insert(std::make_unique<NodeData>(id->generation, id->index, screen));
    paint::init(c, h);
    pipeline::sync_em(c, h);
    return h;
}

Handle create_child(Ctx& c, Handle parent, int position, bool measured) {
    const NodeData* p = c.nodes.get(parent);
    if (!p) return 0;
    const uint32_t screen = p->screen;
    const NodeId pid = p->id();
    const std::optional<NodeId> id = new_layout_node(c);
    if (!id) return 0;
    const uilayout::EditResult r = insert_at(c, pid, *id, position);
    if (!r.ok()) {
        log::print("ERROR", std::string("createNode: ") + uilayout::edit_error_text(*r.error));
        c.tree.destroy(*id);
        return 0;
    }
    auto rec = std::make_unique<NodeData>(id->generation, id->index, screen);
    if (measured) {
        c.tree.set_measured(*id, true);
        c.tree.set_hug(*id, true);
        rec->measure_kind = 1;
    }
    const Handle h = c.nodes.insert(std::move(rec));
    c.nodes.get(h)->in_theme_scope = theme::chain_scoped(c, parent);
    paint::init(c, h);
    return h;
}

void adopt(Ctx& c, Handle parent, Handle child, int position, bool recycled) {
    const NodeData* p = c.nodes.get(parent);
    NodeData* ch = c.nodes.get(child);
    if (!p || !ch) return;
    const NodeId old_parent = c.tree.links[ch->index].parent;
    if (old_parent.is_some() && c.nodes.of(old_parent)) return;
    // Back first and alone in the root it left, nothing changed since: its inherited values are
    // the root's still. Anything else may change nodes others noted.
    const bool back = recycled && !old_parent.is_some() && !c.tree.links[p->index].first_child.is_some();
    if (!back) engine::changed();
    const uint32_t screen = p->screen;
    const uilayout::EditResult r = insert_at(c, p->id(), ch->id(), position);
    if (!r.ok()) {
        log::print("ERROR", std::string("adoptNode: ") + uilayout::edit_error_text(*r.error) + " — not adopted");
        return;
    }
    if (old_parent.is_some() && c.tree.contains(old_parent)) c.tree.destroy(old_parent);  // the empty widget box
    if (c.env.cached_root == child) c.env.cached_root = 0;
    for_subtree(c.tree, ch->id(), [&](NodeId id) {
        if (NodeData* n = c.nodes.of(id)) n->screen = screen;
    });
    ch = c.nodes.get(child);
    ch->theme_host = 0;
    if (!ch->moved) {
        ch->moved = true;
        c.env.moved_nodes.push_back(child);
    }
    if (!back) paint::reinherit(c, child);
    // Without theme scopes, one the node is not in leaves it out of any.
    ch = c.nodes.get(child);
    const bool scoping = c.style.theme_roots != 0 || !ch || ch->in_theme_scope;
    if (scoping) theme::rescope(c, child);
    // Under a UI node now, unless the scoping moved it.
    if (scoping || !back) pipeline::sync_em(c, child);
    else pipeline::sync_em(c, child, false);
    theme::sync_edges(c);
}

void detach(Ctx& c, Handle parent, Handle child) {
    const NodeData* p = c.nodes.get(parent);
    const NodeData* ch = c.nodes.get(child);
    if (!p || !ch || !(c.tree.links[ch->index].parent == p->id())) return;
    EDITS.fetch_add(1, std::memory_order_relaxed);
    c.tree.detach(ch->id());
    push_unique(c.style.pending_edges, child);
    pipeline::sync_em(c, child, true);  // parentless now
    theme::sync_edges(c);
}

void free(Ctx& c, Handle node) {
    if (!c.nodes.get(node)) return;
    engine::changed();
    if (c.env.free_handler) {
        c.env.free_handler(handle::to_ptr(node));
        engine::changed();
        // The handler may have freed the node itself.
        if (!c.nodes.get(node)) return;
    }
    EDITS.fetch_add(1, std::memory_order_relaxed);
    if (c.env.cached_root == node) c.env.cached_root = 0;
    const NodeId id = c.nodes.get(node)->id();
    const NodeId lp = c.tree.links[id.index].parent;
    const std::optional<NodeId> box = lp.is_some() && !c.nodes.of(lp) ? std::optional<NodeId>(lp) : std::nullopt;
    const std::vector<NodeId> ids = subtree(c.tree, id);
    std::vector<Handle> freed;
    freed.reserve(ids.size());
    for (NodeId k : ids) {
        NodeData* n = c.nodes.of(k);
        if (!n) continue;
        const Handle h = n->handle();
        freed.push_back(h);
        if (n->moved) ++c.env.moved_dead;
        paint::forget(c, h);
        if (NodeData* host = c.nodes.get(n->inline_host)) std::erase(host->inline_runs, h);
        // Left in its hosts' guest lists, a freed root would stay there for good: a list's host
        // would gather one entry per row it ever mounted.
        for (const Handle host : {n->theme_host, n->cascade_host})
            if (NodeData* hn = c.nodes.get(host)) std::erase(hn->guests, h);
        for (Handle r : std::vector<Handle>(n->inline_runs)) {
            NodeData* rn = c.nodes.get(r);
            if (!rn) continue;
            push_unique(c.style.pending_edges, r);
            if (rn->inline_host == h) {
                rn->inline_host = 0;
                if (rn->cascade_host == h) rn->cascade_host = 0;
                if (rn->theme_host == h) rn->theme_host = 0;
            }
        }
        for (Handle g : std::vector<Handle>(n->guests)) {
            NodeData* gn = c.nodes.get(g);
            if (!gn) continue;
            if (gn->theme_host == h) push_unique(c.style.pending_edges, g);
            if (gn->theme_host == h) gn->theme_host = 0;
            if (gn->cascade_host == h) gn->cascade_host = 0;
        }
        theme::forget(c, h);
    }
    for (NodeId k : ids)
        if (c.nodes.of(k)) c.nodes.take(k.index);
    sweep_moved(c);
    c.tree.destroy(box ? *box : id);
    theme::sync_edges(c);
    for (Handle h : freed) vlist::forget(h);
}

std::optional<NodeId> widget_box(Ctx& c, Handle node) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return std::nullopt;
    const NodeId lp = c.tree.links[n->index].parent;
    if (lp.is_some()) return c.nodes.of(lp) ? std::nullopt : std::optional<NodeId>(lp);
    const NodeId box = c.tree.create_node_with_style(layout::widget_box_style());
    const uilayout::EditResult r = c.tree.try_append(box, n->id());
    if (!r.ok()) {
        log::print("ERROR", std::string("calculateWidget: ") + uilayout::edit_error_text(*r.error) + " — not laid out");
        c.tree.destroy(box);
        return std::nullopt;
    }
    EDITS.fetch_add(1, std::memory_order_relaxed);
    links::sync_scope_host(c, node);
    return box;
}

void take_out_of_box(Ctx& c, Handle node) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return;
    const NodeId lp = c.tree.links[n->index].parent;
    if (!lp.is_some() || c.nodes.of(lp)) return;
    EDITS.fetch_add(1, std::memory_order_relaxed);
    c.tree.detach(n->id());
    c.tree.destroy(lp);
    links::sync_scope_host(c, node);
}

}  // namespace lifecycle

namespace layers {

void flip(Ctx& c, Handle node, uint16_t l, bool on) {
    if (engine::LAYING_OUT) return;
    if (on) cascade::enable_layer(c, node, l);
    else cascade::disable_layer(c, node, l);
    hand_over(c);
}

void hand_over(Ctx& c) {
    std::vector<Handoff> list = std::exchange(c.style.handoffs, {});
    const LayerTransitionFn fn = c.style.transition_handler;
    if (!fn) return;
    for (const Handoff& h : list) {
        std::vector<CuiLayerTransitionProp> props;
        props.reserve(h.pairs.size());
        for (const Handoff::Pair& p : h.pairs)
            props.push_back({p.name.c_str(), p.kind, p.from.data(), p.to.data(), static_cast<int32_t>(p.to.size())});
        fn(handle::to_ptr(h.node), static_cast<int>(h.screen), h.layer, props.data(), static_cast<int>(props.size()),
           h.duration, h.delay, h.easing.c_str());
        engine::changed();
    }
}

}  // namespace layers

}  // namespace uicore
