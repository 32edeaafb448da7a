// The node store: slots, ids, links, structural edits, dirty marking and the variable-use
// bookkeeping edits keep. Every walk is a loop: a script may build chains of any depth.
#include <uilayout/tree.h>

#include "flex_scratch.h"

#include <core/log.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace uilayout {

namespace {
constexpr const char* kStale = "a stale NodeId: the node was destroyed";
}

// Being noreturn, it lets callers go on as if the checked condition holds, with no return path of
// their own.
[[noreturn]] void fatal(const char* text) {
    pkgLogf(3, "[uilayout] %s", text);
    std::abort();
}

// The switch has no default, so a value outside the enum falls through to the last return instead
// of leaving the function without a result.
const char* edit_error_text(EditError error) {
    switch (error) {
    case EditError::Stale: return kStale;
    case EditError::Cycle:
        return "a node cannot be under itself: the parent, or the host, is in its subtree or leads back up to it";
    case EditError::ViewportRoot: return "a root with a viewport cannot become a child (clear the viewport first)";
    case EditError::NotRoot: return "only a root has a viewport or a scope host";
    case EditError::BadBefore: return "`before` is not a child of the parent, or is the child itself";
    }
    return "an unknown edit error";
}

// Leaf entries outlive the others: the search starts at the cursor and overwrites the first slot
// that holds something else. With four slots, the cursor at 1 and a leaf entry in slot 1, the new
// entry goes to slot 2 and the cursor moves to 3.
void Cache::put(const Entry& entry) {
    for (unsigned k = 0; k < kSlots; ++k) {
        const unsigned i = (cursor + k) % kSlots;
        if (!std::holds_alternative<LeafEntry>(entries[i])) {
            entries[i] = entry;
            cursor = uint8_t((i + 1) % kSlots);
            return;
        }
    }
    // Here every slot holds a leaf entry. Another kind of entry is then not stored at all, while a
    // leaf entry replaces the one at the cursor, so leaves take turns.
    if (!std::holds_alternative<LeafEntry>(entry)) return;
    entries[cursor] = entry;
    cursor = uint8_t((cursor + 1) % kSlots);
}

Tree::Tree() = default;
Tree::~Tree() = default;

std::unique_ptr<Tree> Tree::with_capacity(uint32_t slots) {
    auto tree = std::make_unique<Tree>();
    tree->reserve(slots);
    return tree;
}

// The count comes on top of the slots that exist, freed ones included. One slot index addresses
// all six arrays, so they are reserved together.
void Tree::reserve(uint32_t additional) {
    const size_t n = links.size() + additional;
    links.reserve(n);
    styles.reserve(n);
    meta.reserve(n);
    computed.reserve(n);
    layouts.reserve(n);
    caches.reserve(n);
}

void fatal_stale() { fatal(kStale); }

uint32_t Tree::slot(NodeId node) const {
    live_meta(node);
    return node.index;
}

// Reuses the slot freed last before growing the arrays. A reused slot carries the generation
// free_slot raised, so ids of its former node differ from the new one; a new slot starts at
// generation 1.
NodeId Tree::take_slot() {
    if (!free.empty()) {
        const uint32_t slot = free.back();
        free.pop_back();
        meta[slot].live = true;
        return {meta[slot].generation, slot};
    }
    // Stops while the index still fits: the highest one given out is 4294967294.
    if (links.size() >= std::numeric_limits<uint32_t>::max()) fatal("the layout tree is full");
    links.emplace_back();
    styles.emplace_back();
    meta.emplace_back();
    computed.emplace_back();
    layouts.emplace_back();
    caches.emplace_back();
    return {1, uint32_t(links.size() - 1)};
}

// Unlike create_node_with_style, this records no variable uses and queues nothing for the styles
// it stores.
NodeId Tree::push_node(Styles s) {
    const NodeId id = take_slot();
    styles[id.index] = std::move(s);
    return id;
}

NodeId Tree::create_node() { return take_slot(); }

NodeId Tree::create_node_with_style(const Style& style) {
    const NodeId id = take_slot();
    // A taken slot holds the default styles (new, or reset when freed): the style is copied in place.
    styles[id.index].style = style;
    // own_uses holds what this node's style uses, while add_uses also carries the bits to the
    // nodes above. A style without variables skips both and the queue.
    const uint64_t mask = style.vars();
    if (mask) {
        meta[id.index].own_uses = mask;
        add_uses(id.index, mask);
        queue(id, mask, Pending::Kind::Node);
    }
    return id;
}

void Tree::free_slot(uint32_t slot) {
    ++mRevision;
    // Must come before the Meta reset below, which would clear the parked flag while the pair is
    // still listed in mParked.
    unpark(slot);
    const uint32_t generation = meta[slot].generation;
    const uint32_t scopeAt = meta[slot].pending_at[0], nodeAt = meta[slot].pending_at[1];
    links[slot] = Links{};
    styles[slot] = Styles{};
    // The slot's next node reuses the room of the variable list (a UI root's own em is one).
    std::vector<std::pair<VarId, float>> vars = std::move(meta[slot].vars);
    vars.clear();
    meta[slot] = Meta{};
    meta[slot].vars = std::move(vars);
    // The slot's queued entries stay findable, so its next node reuses them.
    meta[slot].pending_at[0] = scopeAt;
    meta[slot].pending_at[1] = nodeAt;
    meta[slot].live = false;
    // An id from before the slot was freed no longer matches: generation 7 becomes 8. At the
    // maximum it wraps to 1, so 0 is never given to a node.
    meta[slot].generation = generation == std::numeric_limits<uint32_t>::max() ? 1 : generation + 1;
    computed[slot] = NodeLayout{};
    layouts[slot] = NodeLayout{};
    caches[slot].clear();
    free.push_back(slot);
}

// Works in three steps: cut the node from its parent, list the whole subtree, then release hosting
// relations and slots one by one. The list has to be complete first, because free_slot resets the
// links the walk reads.
void Tree::destroy(NodeId node) {
    live_meta(node);
    if (links[node.index].parent.is_some()) detach(node);
    std::vector<NodeId> order{node};
    // The list grows while it is walked, hence the index instead of an iterator. Parents come
    // before their children.
    for (size_t i = 0; i < order.size(); ++i)
        for (NodeId c = links[order[i].index].first_child; c.is_some(); c = links[c.index].next_sibling)
            order.push_back(c);
    // The pair in `scoped` and the node's scope_host field describe one relation and are removed
    // together. The root is then queued, since its variables may now resolve differently.
    auto dropScopeHost = [this](NodeId root) {
        std::erase_if(scoped, [&](const auto& p) { return p.second == root; });
        meta[root.index].scope_host = NodeId{};
        rescope_later(root);
    };
    for (const NodeId n : order) {
        set_viewport_unchecked(n, std::nullopt);
        if (meta[n.index].scope_host.is_some()) dropScopeHost(n);
        // is_host is raised when a node first hosts something and stays up after the guest leaves,
        // so it only tells whether searching the lists is worthwhile.
        if (meta[n.index].is_host) {
            // The roots are copied out first, because set_viewport_unchecked erases from `hosted`,
            // which would break a loop running over it. The same holds for `scoped` below.
            std::vector<NodeId> roots;
            for (const auto& [host, root] : hosted)
                if (host == n) roots.push_back(root);
            for (const NodeId r : roots) set_viewport_unchecked(r, std::nullopt);
            roots.clear();
            for (const auto& [host, root] : scoped)
                if (host == n) roots.push_back(root);
            for (const NodeId r : roots)
                if (meta[r.index].scope_host.is_some()) dropScopeHost(r);
        }
        free_slot(n.index);
    }
}

// Takes the node out of its sibling list and leaves its own children attached, so a subtree moves
// as a whole. A missing neighbour means the node was at an end, and the parent's first_child or
// last_child moves instead: removing A from A, B makes B the first child. Marking nodes dirty is
// left to the caller.
void Tree::unlink(SlotBlocks<Links>& links, uint32_t index) {
    Links& l = links[index];
    if (!l.parent.is_some()) fatal("unlink: the node has no parent");
    Links& parent = links[l.parent.index];
    if (l.prev_sibling.is_some()) links[l.prev_sibling.index].next_sibling = l.next_sibling;
    else parent.first_child = l.next_sibling;
    if (l.next_sibling.is_some()) links[l.next_sibling.index].prev_sibling = l.prev_sibling;
    else parent.last_child = l.prev_sibling;
    parent.child_count -= 1;
    l.parent = l.prev_sibling = l.next_sibling = NodeId{};
}

// Each refusal comes before the first change to links or caches, so a refused edit leaves the tree
// as it was. A child that already has a parent is moved, and without `before` it goes last.
EditResult Tree::try_insert(NodeId parent, NodeId child, std::optional<NodeId> before) {
    auto refuse = [](EditError e) { return EditResult{e}; };
    if (!contains(parent) || !contains(child)) return refuse(EditError::Stale);
    if (meta[child.index].viewport) return refuse(EditError::ViewportRoot);
    // The child is unlinked further down, so it could not serve as the place to insert before.
    if (before && *before == child) return refuse(EditError::BadBefore);
    // A childless node that hosts nothing is reached only as the parent itself: building a chain
    // downwards then costs no walk up its length.
    const bool leaf = !links[child.index].first_child.is_some() && !meta[child.index].is_host;
    if (leaf ? parent == child : leads_to(parent, child)) return refuse(EditError::Cycle);
    if (before) {
        if (!contains(*before)) return refuse(EditError::Stale);
        if (links[before->index].parent != parent) return refuse(EditError::BadBefore);
    }
    // A detached child coming back alone to the parent it left: the caches kept then hold.
    bool back = false;
    if (meta[parent.index].parked || meta[child.index].parked) {
        for (size_t i = 0; i < mParked.size(); ++i) {
            if (!(mParked[i].parent == parent && mParked[i].child == child)) continue;
            back = !before && !links[parent.index].first_child.is_some() && !links[child.index].parent.is_some();
            if (back) {
                // The pair is removed and both flags lowered before the unpark calls below, which
                // are meant for pairs that do not come back together; the kept caches survive that
                // way.
                mParked.erase(mParked.begin() + std::ptrdiff_t(i));
                meta[parent.index].parked = false;
                meta[child.index].parked = false;
            }
            break;
        }
        unpark(parent.index);
        unpark(child.index);
    }
    ++mRevision;
    // Only the old parent is marked here; the new one is marked once the child is linked in.
    if (links[child.index].parent.is_some()) {
        const NodeId old = links[child.index].parent;
        unlink(links, child.index);
        mark_dirty(old);
    }
    // A node with a parent takes its scope from that parent, so the scope host it had as a root
    // ends here.
    if (meta[child.index].scope_host.is_some()) {
        std::erase_if(scoped, [&](const auto& p) { return p.second == child; });
        meta[child.index].scope_host = NodeId{};
    }
    caches[child.index].root_space.reset();  // its working layout is now its parent's to make
    Links& c = links[child.index];
    Links& p = links[parent.index];
    c.parent = parent;
    // Read after the unlink, which may have changed it. Moving B before C in A, B, C first makes A
    // the previous sibling of C, and so of B; read earlier, it would have been B itself.
    c.prev_sibling = before ? links[before->index].prev_sibling : p.last_child;
    c.next_sibling = before ? *before : NodeId{};
    if (c.prev_sibling.is_some()) links[c.prev_sibling.index].next_sibling = child;
    else p.first_child = child;
    if (before) links[before->index].prev_sibling = child;
    else p.last_child = child;
    p.child_count += 1;
    if (back) {
        // Neither was marked since (a mark would have emptied them): both caches are current. The
        // stamps go back to unmarked, so the next mark empties them again.
        meta[parent.index].needs_layout = true;
        meta[parent.index].dirty_stamp = 0;
        meta[child.index].dirty_stamp = 0;
        restored_caches += 1;
    } else {
        mark_dirty(parent);
    }
    add_uses(parent.index, meta[child.index].uses);
    rescope_later(child);
    return {};
}

void Tree::insert(NodeId parent, NodeId child, std::optional<NodeId> before) {
    const EditResult r = try_insert(parent, child, before);
    if (!r.ok()) {
        const std::string text = std::string("Tree::insert: ") + edit_error_text(*r.error);
        fatal(text.c_str());
    }
}

// Does nothing to a node without a parent. Otherwise the node becomes a root with its subtree
// intact, and it gets no viewport, so no pass lays it out until it is given one or inserted again.
void Tree::detach(NodeId node) {
    live_meta(node);
    const NodeId old = links[node.index].parent;
    if (!old.is_some()) return;
    ++mRevision;
    unpark(old.index);
    unpark(node.index);
    unlink(links, node.index);
    // The only child leaving a parentless parent without a viewport, both laid out: marked as
    // mark_dirty would, their caches kept (see park_caches).
    if (park_caches && !links[old.index].first_child.is_some() && !links[old.index].parent.is_some() &&
        !meta[old.index].viewport && caches[old.index].layout_entry && caches[node.index].layout_entry) {
        // The same stamp mark_dirty gives, the number of the next pass. The tree-wide needs_layout
        // stays as it is, because the parent is a root without a viewport.
        const uint32_t e = layout_epoch + 1;
        for (const uint32_t s : {old.index, node.index}) {
            meta[s].dirty_stamp = e;
            meta[s].needs_layout = true;
            meta[s].parked = true;
        }
        // Keeps the list bounded: the oldest pair goes, and its caches are emptied.
        if (mParked.size() >= kMaxParked) drop_parked(mParked.front().parent.index);
        mParked.push_back({old, node});
    } else {
        mark_dirty(old);
        mark_dirty(node);
    }
    rescope_later(node);
}

// The slot may be either half of a pair. Both halves lose their caches, since those are of use
// only if the two nodes come back together unchanged.
void Tree::drop_parked(uint32_t slot) {
    for (size_t i = 0; i < mParked.size(); ++i) {
        const Parked& p = mParked[i];
        if (p.parent.index != slot && p.child.index != slot) continue;
        for (const uint32_t s : {p.parent.index, p.child.index}) {
            meta[s].parked = false;
            caches[s].clear();
        }
        mParked.erase(mParked.begin() + std::ptrdiff_t(i));
        return;
    }
    meta[slot].parked = false;
}

// A root gives nullopt.
std::optional<NodeId> Tree::parent(NodeId node) const {
    live_meta(node);
    const NodeId p = links[node.index].parent;
    return p.is_some() ? std::optional(p) : std::nullopt;
}

std::optional<NodeId> Tree::next_sibling(NodeId node) const {
    live_meta(node);
    const NodeId s = links[node.index].next_sibling;
    return s.is_some() ? std::optional(s) : std::nullopt;
}

uint32_t Tree::child_count(NodeId node) const {
    live_meta(node);
    return links[node.index].child_count;
}

// Returns a copy in sibling order, so the caller can edit the tree while going through it.
std::vector<NodeId> Tree::children(NodeId node) const {
    live_meta(node);
    std::vector<NodeId> out;
    out.reserve(links[node.index].child_count);
    for (NodeId c = links[node.index].first_child; c.is_some(); c = links[c.index].next_sibling) out.push_back(c);
    return out;
}

// The style as it was set, with variables still in it; the resolved form is kept apart.
const Style& Tree::style(NodeId node) const {
    live_meta(node);
    return styles[node.index].style;
}

// Setting an equal style costs one comparison and leaves the caches alone.
void Tree::set_style(NodeId node, Style style) {
    live_meta(node);
    if (styles[node.index].style == style) return;
    styles[node.index].style = std::move(style);
    restyled(node, node.index);
}

// Expects the new style to be in place already and brings the bookkeeping up to date. A style with
// variables is only queued here, for resolve_pending at the start of the next pass; a plain one is
// marked dirty at once unless its values turn out unchanged.
void Tree::restyled(NodeId node, uint32_t slot) {
    live_meta(node);
    if (slot != node.index) fatal("Tree::restyled: the slot is not the node's");
    const uint64_t mask = styles[slot].style.vars();
    meta[slot].own_uses = mask;
    add_uses(slot, mask);
    if (mask) {
        queue(node, mask, Pending::Kind::Node);
        return;
    }
    // The style used variables before and no longer does. If a width that resolved to 10 pixels is
    // now plainly 10 pixels and the rest matches too, layout would see the same values, so nothing
    // is marked.
    if (styles[slot].resolved) {
        const bool same = *styles[slot].resolved == styles[slot].style;
        styles[slot].resolved.reset();
        if (same) return;
    }
    mark_dirty(node);
}

// Gives what publish last stored, snapped to device pixels, and not the working values in
// `computed`. After an edit it stays at the old result until a pass publishes the node again.
const NodeLayout& Tree::layout(NodeId node) const {
    live_meta(node);
    return layouts[node.index];
}

// Climbs from the node to its root and empties each cache on the way. A node already stamped for
// the next pass ends the climb, as the nodes above it were marked with it, so repeated edits stay
// cheap. At epoch 5 the stamp is 6; once a pass has raised the epoch to 6, marks use 7 and climb
// again.
void Tree::mark_dirty(NodeId node) {
    live_meta(node);
    const uint32_t e = layout_epoch + 1;
    NodeId n = node;
    while (true) {
        Meta& m = meta[n.index];
        // Has to precede the stamp test: detach gives parked nodes the current stamp but keeps
        // their caches, so returning early would leave outdated entries in them.
        if (m.parked) drop_parked(n.index);
        if (m.dirty_stamp == e) return;
        m.dirty_stamp = e;
        m.needs_layout = true;
        caches[n.index].clear();
        const NodeId p = links[n.index].parent;
        if (!p.is_some()) {
            // A root without a viewport is not among the live roots, so changes under it need no
            // pass.
            if (m.viewport) needs_layout = true;
            return;
        }
        n = p;
    }
}

bool Tree::needs_layout_at(NodeId node) const { return live_meta(node).needs_layout; }

void Tree::set_measured(NodeId node, bool measured) {
    if (live_meta(node).measured == measured) return;
    meta[node.index].measured = measured;
    // The flag changes how publish rounds the far edges, so the node must go through layout again
    // even with the same style.
    mark_dirty(node);
}

void Tree::set_hug(NodeId node, bool hug) {
    if (live_meta(node).hug == hug) return;
    meta[node.index].hug = hug;
    mark_dirty(node);
}

// Tells whether going up from `from` reaches `to`, through parents, viewport hosts and scope
// hosts. try_insert uses it to refuse an edit that would put a node above itself.
bool Tree::leads_to(NodeId from, NodeId to) const {
    if (from == to) return true;
    std::vector<NodeId> branches;
    std::vector<uint32_t> passed;  // hosted roots with a scope host already walked through
    NodeId cur = from;
    // Each step moves to a distinct relation; a cap keeps a corrupt cycle from hanging.
    for (size_t steps = 0; steps < (size_t(meta.size()) + 1) * 4; ++steps) {
        const Meta& m = meta[cur.index];
        NodeId next;
        if (links[cur.index].parent.is_some()) {
            next = links[cur.index].parent;
        } else if (m.viewport && m.viewport->kind == Viewport::Kind::Hosted) {
            // A hosted root with a scope host has two ways up: the viewport host is followed now
            // and the scope host put aside. On a second visit neither is taken again, so paths
            // that meet here are not repeated.
            const bool seen = std::find(passed.begin(), passed.end(), cur.index) != passed.end();
            if (!(m.scope_host.is_some() && seen)) {
                passed.push_back(cur.index);
                if (m.scope_host.is_some()) branches.push_back(m.scope_host);
                next = m.viewport->host;
            }
        } else if (m.scope_host.is_some()) {
            next = m.scope_host;
        }
        // This path ends at the top. The walk goes on from the scope host put aside last, and the
        // answer is no when none is left.
        if (!next.is_some()) {
            if (branches.empty()) return false;
            next = branches.back();
            branches.pop_back();
        }
        ++mAncestorSteps;
        if (next == to) return true;
        cur = next;
    }
    return false;
}

// A parent comes first, then the viewport host, then the scope host. With both hosts set the scope
// host is passed over, but it takes over when the viewport stops being hosted, which is why
// leads_to checks both.
NodeId Tree::scope_parent(uint32_t slot) const {
    if (links[slot].parent.is_some()) return links[slot].parent;
    const Meta& m = meta[slot];
    if (m.viewport && m.viewport->kind == Viewport::Kind::Hosted) return m.viewport->host;
    return m.scope_host;
}

// Keeps the rule that a node's uses cover those of the nodes it gives scope to, so the climb can
// stop at the first node that has all the bits. A node with 0b001 given 0b011 becomes 0b011 and
// the climb goes on. Bits are only added, so uses may still name a variable that restyling
// removed.
void Tree::add_uses(uint32_t slot, uint64_t mask) {
    // The scope-parent chain cannot cycle (edits refuse cycles); the cap is a guard.
    for (size_t steps = 0; steps <= meta.size(); ++steps) {
        Meta& m = meta[slot];
        if ((m.uses & mask) == mask) return;
        m.uses |= mask;
        const NodeId p = scope_parent(slot);
        if (!p.is_some()) return;
        slot = p.index;
    }
}

// Called after a node's scope parent may have changed. Without uses, nothing in its subtree
// depends on the scope and there is nothing to queue.
void Tree::rescope_later(NodeId node) {
    const uint64_t uses = meta[node.index].uses;
    if (!uses) return;
    const NodeId p = scope_parent(node.index);
    if (p.is_some()) add_uses(p.index, uses);
    queue(node, uses, Pending::Kind::Scope);
}

// Keeps live_roots, `hosted` and the node's viewport in step; nullopt clears it. An unchanged
// viewport returns early and asks for no pass.
void Tree::set_viewport_unchecked(NodeId node, std::optional<Viewport> viewport) {
    unpark(node.index);
    Meta& m = meta[node.index];
    const std::optional<Viewport>& old = m.viewport;
    using K = Viewport::Kind;
    if (!old && !viewport) return;
    if (old && viewport && old->kind == viewport->kind) {
        if (old->kind == K::Hosted && old->host == viewport->host) return;
        if (old->kind == K::Fixed && old->width == viewport->width && old->height == viewport->height) return;
    }
    // Taken now because `old` is a reference to m.viewport and shows the new value after the
    // assignment below.
    const bool wasHosted = old && old->kind == K::Hosted;
    if (!old) live_roots.push_back(node);
    if (wasHosted) std::erase_if(hosted, [&](const auto& p) { return p.second == node; });
    if (!viewport) std::erase(live_roots, node);
    m.viewport = viewport;
    const bool isHosted = viewport && viewport->kind == K::Hosted;
    if (isHosted) {
        hosted.push_back({viewport->host, node});
        meta[viewport->host.index].is_host = true;
    }
    // Clearing a viewport asks for no pass, since the root has left live_roots.
    if (viewport) needs_layout = true;
    // Only a hosted viewport supplies a scope, so a change between fixed sizes leaves the
    // variables alone.
    if (wasHosted || isHosted) rescope_later(node);
}

// An empty host id clears the relation. When one host replaces another, the old pair is erased
// first, so a root appears in `scoped` at most once.
void Tree::set_scope_host_unchecked(NodeId root, NodeId host) {
    unpark(root.index);
    Meta& m = meta[root.index];
    if (m.scope_host.is_some()) {
        if (m.scope_host == host) return;
        std::erase_if(scoped, [&](const auto& p) { return p.second == root; });
        m.scope_host = host;
        if (!host.is_some()) {
            rescope_later(root);
            return;
        }
    } else {
        if (!host.is_some()) return;
        m.scope_host = host;
    }
    scoped.push_back({host, root});
    meta[host.index].is_host = true;
    rescope_later(root);
}

}  // namespace uilayout
