#pragma once
// uilayout::Tree: the layout engine's node store.
//
// Every layout node lives in one Tree, addressed by a NodeId that stays valid until the node is
// destroyed and is then detectably stale. Per-slot lists (links, styles, meta, layouts, caches)
// are indexed by the slot, so the pass and the host reach a node's data without lookups; freed
// slots are reused last-freed first and the lists only grow, by blocks of slots that never move.
//
// Errors: the `try_` edits return an EditError and change nothing when they refuse. Every other
// operation treats a stale id as a programming error: it logs the fixed text and aborts (an
// invariant check; callers that cannot vouch for an id test it with `contains` first).
//
// Depth: every walk here is iterative, so a script-built chain of any depth is created, edited,
// resolved, dumped, published and destroyed without deep recursion. The layout computation
// recurses per level and stops at kMaxLayoutDepth: deeper nodes are laid out as `display: none`
// (one warning per root and pass).
//
// Threads: one thread at a time; no locks.
#include <uilayout/measure.h>
#include <uilayout/slot_blocks.h>
#include <uilayout/style.h>
#include <uilayout/tree_types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace uilayout {

/// Levels below a laid-out root that the computation descends; deeper nodes are hidden.
inline constexpr uint32_t kMaxLayoutDepth = 512;

/// Per-slot tree links. Children form a doubly linked list in order.
struct Links {
    NodeId parent, first_child, last_child, prev_sibling, next_sibling;
    uint32_t child_count = 0;
};

/// A root's last laid-out space.
struct LastSpace {
    bool never = true;  ///< never laid out
    Size2 space;
};

/// Per-slot bookkeeping.
struct Meta {
    std::vector<std::pair<VarId, float>> vars;  ///< the node's own variable values
    LastSpace last_space;
    std::optional<Viewport> viewport;
    uint64_t own_uses = 0;  ///< variables the node's declared style uses
    uint64_t uses = 0;      ///< own_uses plus those of nodes taking their variables from it
    NodeId scope_host;
    float phase_x = 0, phase_y = 0;
    uint32_t generation = 1;
    uint32_t dirty_stamp = 0;
    uint32_t resolve_stamp = 0;
    uint32_t scope_stamp = 0;
    uint32_t pass_stamp = 0;
    float published_scale = 0;
    float origin_x = 0, origin_y = 0;  ///< for a root: its viewport's absolute origin at the last pass
    uint32_t pending_at[2] = {};       ///< index + 1 of the slot's Scope and Node entries in `pending`
    bool live = true;
    bool measured = false;
    bool hug = false;
    bool needs_layout = true;
    bool recomputed = false;
    bool is_host = false;
    bool laid_out = false;
    bool parked = false;  ///< its cache is kept with a detached child's (see Tree::park_caches)
};

/// Per-slot styles: the declared one and, while it uses variables, its resolved copy.
struct Styles {
    Style style;
    std::unique_ptr<Style> resolved;
    /// What the layout computation reads.
    const Style& effective() const { return resolved ? *resolved : style; }
};

/// Variable work queued for the next pass.
struct Pending {
    enum class Kind : uint8_t { Scope, Node };
    NodeId node;
    uint64_t mask = 0;
    Kind kind = Kind::Scope;
};

struct FlexScratch;

class Tree {
public:
    Tree();
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    /// An empty tree with room for `slots` nodes reserved.
    static std::unique_ptr<Tree> with_capacity(uint32_t slots);
    /// Reserves room for `additional` more slots in every per-slot list.
    void reserve(uint32_t additional);

    // --- Nodes -----------------------------------------------------------------------------
    /// A new detached node with the default style.
    NodeId create_node();
    /// A new detached node with `style`; records its variable uses.
    NodeId create_node_with_style(const Style& style);
    /// Takes a slot (the last freed one first) and installs `styles`.
    NodeId push_node(Styles styles);
    /// Takes a slot (the last freed one first), its styles the default ones.
    NodeId take_slot();
    /// Destroys the node and its whole subtree (slots freed breadth-first).
    void destroy(NodeId node);
    /// Whether the id names a live node.
    bool contains(NodeId node) const;

    // --- Edits -----------------------------------------------------------------------------
    /// Moves `child` under `parent`, before `before` or last.
    EditResult try_insert(NodeId parent, NodeId child, std::optional<NodeId> before);
    EditResult try_append(NodeId parent, NodeId child) { return try_insert(parent, child, std::nullopt); }
    /// The same; a refusal is fatal ("Tree::insert: " and the error text).
    void insert(NodeId parent, NodeId child, std::optional<NodeId> before);
    void append(NodeId parent, NodeId child) { insert(parent, child, std::nullopt); }
    /// Removes the node from its parent; nothing for a root.
    void detach(NodeId node);

    // --- Reading links ----------------------------------------------------------------------
    std::optional<NodeId> parent(NodeId node) const;
    std::optional<NodeId> next_sibling(NodeId node) const;
    uint32_t child_count(NodeId node) const;
    /// The children in order (first child, then next siblings).
    std::vector<NodeId> children(NodeId node) const;
    /// The slot index, after the liveness check.
    uint32_t slot(NodeId node) const;

    // --- Styles and flags -------------------------------------------------------------------
    const Style& style(NodeId node) const;
    /// Replaces the declared style unless equal.
    void set_style(NodeId node, Style style);
    /// After the declared style of the node's slot was changed in place through `styles`.
    void restyled(NodeId node, uint32_t slot);
    void restyled(NodeId node) { restyled(node, slot(node)); }
    /// The published layout.
    const NodeLayout& layout(NodeId node) const;
    /// Marks the node and its ancestors as needing layout and empties their caches.
    void mark_dirty(NodeId node);
    bool needs_layout_at(NodeId node) const;
    /// Leaf sized by the measurer; marks dirty on change.
    void set_measured(NodeId node, bool measured);
    /// Sizes to its content (measured leaves only); marks dirty on change.
    void set_hug(NodeId node, bool hug);

    // --- Relations used by edits --------------------------------------------------------------
    /// Whether walking up from `from` (parents, hosts, scope hosts) reaches `to`.
    bool leads_to(NodeId from, NodeId to) const;
    /// Steps taken up links by this tree's cycle checks and by the walks its owner adds: the work
    /// that grows with depth, which tests read to show an edit costs no walk up a chain.
    uint64_t ancestor_steps() const { return mAncestorSteps; }
    void count_ancestor_steps(uint64_t steps) const { mAncestorSteps += steps; }
    /// Changes whenever a node's parent or published layout may have changed (an insert, a detach,
    /// a destroy or a publish): what is derived from both stays good while it stays the same.
    uint64_t revision() const { return mRevision; }
    /// Takes the node of slot `index` out of its parent's child list.
    static void unlink(SlotBlocks<Links>& links, uint32_t index);
    /// The node's scope parent: its parent, else its viewport's host, else its scope host.
    NodeId scope_parent(uint32_t slot) const;
    /// Adds `mask` to the uses of the node and its scope parents.
    void add_uses(uint32_t slot, uint64_t mask);
    /// Spreads the node's uses to its scope parents and queues a Scope entry.
    void rescope_later(NodeId node);
    /// Sets or clears a root's viewport without checks.
    void set_viewport_unchecked(NodeId node, std::optional<Viewport> viewport);
    /// Sets or clears a root's scope host (none: NodeId{}) without checks.
    void set_scope_host_unchecked(NodeId root, NodeId host);

    // --- Layout variables -----------------------------------------------------------------------
    // A Var length means factor × the variable's value at the node: the node's own value, else the
    // nearest one up its scope parents (parent, else viewport host, else scope host), else the
    // tree-wide value in `globals`. Changes are queued and take effect at the next compute_layout.
    // Ids of kMaxVars or more are a programming error (fatal), as in Length::variable.

    /// The variable's value as seen from the node.
    float var(NodeId node, VarId id) const;
    /// Sets (a value) or removes (nullopt) the node's own value; an equal value queues nothing,
    /// a NaN always counts as a change.
    void set_var(NodeId node, VarId id, std::optional<float> value);
    /// The same, but a change that nothing in the node's scope uses queues nothing: a node that
    /// comes to use the variable later is queued then (restyled, inserted or rescoped) and reads
    /// the value it holds at the pass.
    void set_var_unused(NodeId node, VarId id, std::optional<float> value);
    /// Sets a tree-wide value; marks it changed only when the bits differ.
    void set_global(VarId id, float value);
    /// Rebuilds the node's resolved style from the current variable values; marks the node dirty
    /// when it changed.
    void resolve_node(NodeId node);
    /// Re-resolves the nodes of the node's scope (its subtree, the roots hosted or scoped in it,
    /// onwards) that use a variable of `mask`; a node's own values shadow the change from above
    /// unless `start`.
    void resolve_scope(NodeId node, uint64_t mask, bool start);

    // --- Roots: scope hosts, viewports, scale ---------------------------------------------------
    /// The root's scope host: the node it inherits variables from.
    std::optional<NodeId> scope_host(NodeId root) const;
    /// Sets (a host) or clears (nullopt) the root's scope host. Refuses Stale, NotRoot, Cycle.
    EditResult try_set_scope_host(NodeId root, std::optional<NodeId> host);
    /// The same; a refusal is fatal ("Tree::set_scope_host: " and the error text).
    void set_scope_host(NodeId root, std::optional<NodeId> host);
    /// Makes the root live with a viewport: Fixed (a non-finite axis becomes undefined) or Hosted
    /// in a node's content box. Refuses Stale, NotRoot, Cycle (the host leads back to the root).
    EditResult try_set_viewport(NodeId root, Viewport viewport);
    /// The same; a refusal is fatal ("Tree::set_viewport: " and the error text).
    void set_viewport(NodeId root, Viewport viewport);
    /// Removes the node's viewport (it is no longer laid out).
    void clear_viewport(NodeId node);
    /// The display scale (device pixels per layout unit); anything but a finite positive value
    /// is ignored. A change marks every root dirty.
    void set_scale(float scale);

    // --- Layout --------------------------------------------------------------------------------
    /// The pass: the queued variable work, then, when the tree needs layout, each live root laid
    /// out at most once (host trees first) and published snapped to device pixels. `changes`
    /// lists the nodes whose published layout changed, in publish order.
    void compute_layout(Measurer& measurer);
    /// The root laid out alone in a fixed viewport of `space` (a non-finite axis is undefined), as
    /// set_viewport, compute_layout and clear_viewport would. A root settled in that space that
    /// would publish as before, with no other root live, only has the queued variable work done
    /// and its flags cleared as the pass would clear them. Refuses Stale, NotRoot.
    EditResult try_lay_out_alone(NodeId root, Size2 space, Measurer& measurer);
    /// Lays out one root in `space` (an axis may be undefined) into the working layouts
    /// `computed`: display none hides it; otherwise its box is sized from the space and its style
    /// and the subtree computed. No snapping or publishing.
    void layout_root(NodeId root, Size2 space, Measurer& measurer);

    /// The text dump (short: at most 64 nodes, three levels; expanded: everything).
    std::string dump(bool expanded) const;

    // --- Storage (per slot; read by the pass and the host) ------------------------------------
    core::HugeRegions slot_regions;  ///< the per-slot lists' blocks after their first
    SlotBlocks<Links> links{&slot_regions};
    SlotBlocks<Styles> styles{&slot_regions};
    SlotBlocks<Meta> meta{&slot_regions};
    SlotBlocks<NodeLayout> computed{&slot_regions};
    SlotBlocks<NodeLayout> layouts{&slot_regions};
    SlotBlocks<Cache> caches{&slot_regions};
    std::vector<std::unique_ptr<FlexScratch>> scratch;
    std::vector<uint32_t> free;
    std::vector<NodeId> live_roots;
    std::vector<std::pair<NodeId, NodeId>> hosted;  ///< (host, root)
    std::vector<std::pair<NodeId, NodeId>> scoped;  ///< (host, root)
    std::vector<Pending> pending;
    std::vector<Change> changes;
    std::array<float, kMaxVars> globals{};
    uint64_t globals_changed = 0;
    float scale = 1.0f;
    uint32_t layout_epoch = 0;
    uint32_t resolve_epoch = 0;
    bool needs_layout = false;

    /// Set during a layout when a node deeper than kMaxLayoutDepth was hidden.
    bool depth_cut = false;

    /// A full layout of unknown height reuses its sizing pass when the result is bit-identical;
    /// false always runs both passes (tests compare the two).
    bool fuse_sizing = true;
    /// Full layouts that reused their sizing pass.
    uint64_t fused_layouts = 0;
    /// A flex item that is a leaf is laid out with the box its container resolved for it; false
    /// resolves it again (tests compare).
    bool reuse_item_boxes = true;

    /// Detaching the only child of a parentless node without a viewport keeps both caches aside
    /// (nothing reads them meanwhile); inserting that child back into it, before either was marked,
    /// edited, laid out or freed, takes them up again, so the pair answers from its caches (a
    /// recycled row). Anything else empties them, as the detach would have. False never keeps them
    /// (tests compare).
    bool park_caches = true;
    /// `layout_root` in the space of the root's last one, with nothing marked or laid out in its
    /// subtree since, returns at once (the caches would answer it unchanged); false always computes
    /// (tests compare).
    bool settled_roots = true;
    /// Root layouts that returned at once, settled.
    uint64_t settled_layouts = 0;
    /// `try_lay_out_alone` of a settled root skips the viewport and the pass; false always makes
    /// them (tests compare).
    bool settled_passes = true;
    /// Passes `try_lay_out_alone` skipped.
    uint64_t skipped_passes = 0;
    /// Pairs whose caches were taken up again.
    uint64_t restored_caches = 0;
    /// Empties the kept caches of the pair the slot is in (nothing unless it is parked).
    void unpark(uint32_t slot) {
        if (meta[slot].parked) drop_parked(slot);
    }

    /// Queues variable work, one entry per node and kind (masks are OR-ed into it).
    void queue(NodeId node, uint64_t mask, Pending::Kind kind);

private:
    const Meta& live_meta(NodeId node) const;  // fatal when stale
    void free_slot(uint32_t slot);
    void resolve_pending();
    void compute_root(NodeId root, Measurer& measurer);
    void lay_out_root(NodeId root, Measurer& measurer);
    void publish(NodeId node, float ox, float oy, float sx, float sy);
    // Whether the slot's root was last laid out in this very space and nothing marked it since.
    bool settled_in(uint32_t slot, const Size2& space) const;
    float var_at(uint32_t slot, VarId id);
    // Sets or removes the node's own value; whether it changed.
    bool put_var(NodeId node, VarId id, std::optional<float> value);

    // Variable reads during resolution: per variable and slot, the value the node sees, valid
    // while its stamp is mVarStamp (allocated for the variables read).
    std::array<std::vector<std::pair<uint32_t, float>>, kMaxVars> mVarSeen;
    std::vector<uint32_t> mVarPath;
    uint32_t mVarStamp = 0;
    mutable uint64_t mAncestorSteps = 0;
    uint64_t mRevision = 0;
    bool mResolving = false;
    // Scratch lists of the pass, kept to spare allocations on every frame.
    std::vector<Pending> mWork;
    struct ScopeFrame {
        NodeId node;
        uint64_t mask;
        bool start;
        bool after;  // the node's scope is done: stamp it
    };
    std::vector<ScopeFrame> mScopeStack;  // resolve_scope's walk (it never nests)
    std::vector<NodeId> mScopeNext;
    std::vector<std::pair<NodeId, bool>> mRootStack;
    struct PublishFrame {
        uint32_t slot;
        float ox, oy, sx, sy;
    };
    std::vector<PublishFrame> mPublishStack;
    // Pairs whose caches detach kept; both slots carry `Meta::parked` while their entry is here.
    struct Parked {
        NodeId parent, child;
    };
    static constexpr size_t kMaxParked = 32;
    std::vector<Parked> mParked;
    void drop_parked(uint32_t slot);
};

/// Fatal invariant failure: logs the text and aborts.
[[noreturn]] void fatal(const char* text);
/// The same for a stale NodeId.
[[noreturn]] void fatal_stale();

inline bool Tree::contains(NodeId node) const {
    return node.index < meta.size() && meta[node.index].live && meta[node.index].generation == node.generation;
}

inline const Meta& Tree::live_meta(NodeId node) const {
    if (!contains(node)) fatal_stale();
    return meta[node.index];
}

}  // namespace uilayout
