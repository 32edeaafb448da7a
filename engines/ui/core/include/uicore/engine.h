#pragma once
// The UI core's node state: handles, node records, the layered value store, the environment and
// the style state, all kept in lazily made library globals and reached through one context.
//
// Every UI node is one node of the library's single layout tree. Its handle is made from the
// layout id: bits 0-20 the slot index + 1, bits 21-30 the low ten bits of the generation, bit 31
// clear. A handle is live when rebuilding it from the slot's record gives the same value; only ten
// generation bits travel, so a slot's 1,024th reuse aliases an old handle.
#include <core/block_pool.h>
#include <core/first_use.h>
#include <uicore/grammar.h>
#include <uicore/paint.h>
#include <uicore/tables.h>
#include <uilayout/tree.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace uicore {

using Handle = uint32_t;
using uilayout::NodeId;

namespace handle {
/// The handle of a layout id (0 when the slot does not fit 21 bits).
inline Handle of(NodeId id) {
    if (id.index >= 0x1FFFFFu) return 0;
    return (id.index + 1) | ((id.generation & 0x3FFu) << 21);
}
/// A pointer-sized value as a handle candidate: 0 when it is 2^32 or more.
inline Handle from_ptr(const void* p) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return static_cast<uint64_t>(v) >> 32 ? 0 : static_cast<Handle>(v);
}
inline const void* to_ptr(Handle h) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(h)); }
inline uint32_t slot(Handle h) { return (h & 0x1FFFFFu) - 1; }
}  // namespace handle

/// Layers with a fixed meaning.
namespace layer {
inline constexpr uint16_t kHost = 255, kInline = 256, kPortrait = 257, kLandscape = 258;
inline constexpr uint16_t kFirstClass = 272, kClassEnd = 60000;  // class layers 272..59999
inline constexpr uint16_t kHovered = 60267, kPressed = 60268, kFocused = 60269, kWidget = 60270;
inline bool inheritable(uint16_t l) { return l >= kFirstClass && l <= kFocused; }
inline bool state(uint16_t l) { return l >= kHovered && l <= kFocused; }
}  // namespace layer

/// Steps every walk along node links may take, so a cycle ends the walk.
inline constexpr uint32_t kWalkLimit = 0x100000;

namespace store {

struct Unset {
    bool operator==(const Unset&) const = default;
};
/// A stored value: a text, the unset marker (wins and resolves to the default) or a number.
using Value = std::variant<text::Text, Unset, float>;
using Pair = std::pair<uint16_t, Value>;

/// One property's values: a single pair, or a list sorted by layer once a second layer came.
struct Prop {
    uint32_t key = 0;
    bool is_list = false;
    Pair single;
    std::vector<Pair> list;

    /// The pairs in ascending layer order.
    std::span<const Pair> pairs() const { return is_list ? std::span<const Pair>(list) : std::span<const Pair>(&single, 1); }
};

/// Inserts (layer, value) into a sorted list, replacing a pair of the same layer.
void insert_sorted(std::vector<Pair>& list, uint16_t layer, Value value);

/// A node's properties: room for the usual few comes from a pool shared by all nodes.
using PropList = std::vector<Prop, core::PoolAllocator<Prop, 4>>;

/// A node's style values: one Prop per key, in the order keys first got a value.
class Store {
public:
    /// The key's pairs after the insert (valid until the store changes).
    std::span<const Pair> insert(uint32_t key, uint16_t layer, Value value);
    /// `insert` of a text, made in its place (a text just made and then moved is read back
    /// before its bytes are stored, a stall on every style write).
    std::span<const Pair> insert_text(uint32_t key, uint16_t layer, std::string_view text);
    bool erase(uint32_t key, uint16_t layer);
    std::vector<uint32_t> with_layer(uint16_t layer) const;
    void merge_layer(uint16_t from, uint16_t to);
    void reset_layer(uint16_t layer);
    /// The pairs of one key in layer order (empty when none).
    std::span<const Pair> layers(uint32_t key) const;
    const Prop* find(uint32_t key) const;
    const PropList& props() const { return props_; }

private:
    static uint64_t bit_of(uint32_t key) { return uint64_t(1) << (key & 63); }
    /// A bit per key hash that was ever stored: a clear bit answers "absent" without the scan.
    uint64_t may_hold_ = 0;
    PropList props_;
};

}  // namespace store

/// A length or fan slot of the layout bridge: a kind byte and an index byte.
struct LengthKey {
    uint8_t kind = 0;
    uint8_t index = 0;
    bool operator==(const LengthKey&) const = default;
};
using Fan = uint8_t;

/// A node's layout lengths: room for the usual few comes from a pool shared by all nodes.
using LengthEntry = std::pair<LengthKey, uilayout::Length>;
using LengthList = std::vector<LengthEntry, core::PoolAllocator<LengthEntry, 4>>;

/// Per-layer transition timing written by the style setters.
struct Timing {
    std::string easing;
    float duration = 1;
    float delay = 0;
};

/// What the last resolution of one property of a node read.
struct Live {
    std::vector<uint32_t> names;  ///< theme names
    uint64_t vars = 0;            ///< layout variables 0..12
    uint32_t key = 0;
    bool dynamic = false;
    bool active = false;  ///< applied a value or themed default that depends on what it read
    bool em = false;
};

/// One UI node's record.
struct NodeData {
    CuiPaint paint{};
    uint64_t own[2] = {0, 0};  ///< inherited paint fields the node sets itself
    std::vector<Live> lives;
    store::Store store;
    std::vector<uint16_t> layers;  ///< layers the node enabled itself, in order
    std::vector<std::pair<uint16_t, Timing>> timings;
    std::vector<Handle> guests;       ///< roots naming this node as cascade or theme host (may be stale)
    std::vector<Handle> inline_runs;  ///< text runs hosted here
    LengthList lengths;
    std::vector<std::pair<LengthKey, Fan>> fans;
    uint32_t generation = 0;
    uint32_t index = 0;
    const void* owner = nullptr;
    Handle cascade_host = 0, theme_host = 0, inline_host = 0;
    std::unique_ptr<std::unordered_map<uint32_t, text::Text>> theme_scope;
    float laid_size[2] = {0, 0};
    uint32_t screen = 0;
    float em = 14.0f;
    int32_t paint_queue = -1;  ///< position in the paint queue, -1 when not queued
    int32_t shadow_slot = -1;  ///< row of the node's shadow slot, -1 when none
    bool line_height_normal = true;
    bool interactive = false;
    bool theme_root = false;
    bool in_theme_scope = false;
    bool edges_pinned = false;
    bool orientation_indexed = false;
    bool new_layout = false;
    bool moved = false;
    bool laid_out = false;
    uint8_t measure_kind = 0;
    uint16_t style_stale = 0;  ///< layout-style parts not yet derived from the slots (bridge bits)

    NodeData(uint32_t gen, uint32_t idx, uint32_t scr) : generation(gen), index(idx), screen(scr) {}
    static void* operator new(size_t size) { return core::BlockPool<NodeData>::allocate(size); }
    static void operator delete(void* p, size_t size) { core::BlockPool<NodeData>::release(p, size); }
    bool has_layer(uint16_t l) const;
    /// One length or one fan per key: setting either drops what the other list holds for the key.
    void set_length(LengthKey key, std::optional<uilayout::Length> length);
    std::optional<uilayout::Length> length(LengthKey key) const;
    void set_fan(LengthKey key, Fan fan);
    /// 255 when none.
    Fan fan(LengthKey key) const;
    NodeId id() const { return {generation, index}; }
    Handle handle() const { return handle::of(id()); }
};

/// The node slot table, indexed by layout slot.
class Nodes {
public:
    Handle insert(std::unique_ptr<NodeData> record);
    /// The live record of a handle, null for a stale or malformed one. Inline: every setter and
    /// walk asks it many times.
    NodeData* get(Handle h) {
        // A slot of 0 wraps past every slot; the record's own handle (never with the top bit)
        // must then match the whole handle.
        const uint32_t s = handle::slot(h);
        if (s >= slots_.size()) return nullptr;
        NodeData* n = slots_[s].get();
        return n && n->handle() == h ? n : nullptr;
    }
    const NodeData* get(Handle h) const { return const_cast<Nodes*>(this)->get(h); }
    NodeData* of(NodeId id) {
        if (id.index >= slots_.size() || !slots_[id.index]) return nullptr;
        NodeData* n = slots_[id.index].get();
        return n->generation == id.generation ? n : nullptr;
    }
    /// Takes the record out of its slot.
    std::unique_ptr<NodeData> take(uint32_t slot);
    std::vector<Handle> handles() const;
    size_t live_count() const { return live_; }

private:
    std::vector<std::unique_ptr<NodeData>> slots_;
    size_t live_ = 0;
};

using NodeFreeFn = void (*)(const void* node);

/// The device environment.
struct Env {
    static constexpr size_t kMovedSweepFloor = 64;
    std::vector<Handle> moved_nodes;  ///< adopted since their root's last layout (may hold dead handles)
    size_t moved_dead = 0;            ///< freed nodes that were moved, at most as many dead handles
    std::vector<Handle> stale_styles;  ///< nodes with `style_stale` bits (may hold dead handles)
    float viewport[2] = {0, 0};           ///< device pixels
    float safe[4] = {0, 0, 0, 0};         ///< top, right, bottom, left; device pixels
    float comfort[4] = {12, 16, 8, 16};   ///< base safe paddings; CSS pixels
    uint64_t var_uses = 0;
    NodeFreeFn free_handler = nullptr;
    Handle cached_root = 0;
    float cached_size[2] = {0, 0};
    float density = 1.0f;
    uint32_t bars = 0;
    bool needs_layout = false;

    /// The value of layout variable `id` (0 for ids above 12).
    float global(uint8_t id) const;
    /// Writes variables 0..12 into the tree; whether a changed one is read by some layout style.
    bool publish(uilayout::Tree& tree) const;
};

inline constexpr float kComfortDefault[4] = {12, 16, 8, 16};

/// A layer transition waiting for the hand-over.
struct Handoff {
    struct Pair {
        std::string name;
        uint32_t kind = 0;
        std::vector<float> from, to;
    };
    std::vector<Pair> pairs;
    std::string easing;
    Handle node = 0;
    uint32_t screen = 0;
    float duration = 0, delay = 0;
    uint16_t layer = 0;
};

struct CuiLayerTransitionProp {
    const char* prop;
    uint32_t kind;
    const float* from;
    const float* to;
    int32_t count;
};
using LayerTransitionFn = void (*)(const void* node, int screen, unsigned short layer,
                                   const CuiLayerTransitionProp* props, int count, float duration,
                                   float delay, const char* easing);

using ThemeMap = std::unordered_map<uint32_t, text::Text>;

struct SavedTheme {
    ThemeMap values;
    float comfort[4];
};

/// Library-wide cascade and theme bookkeeping.
struct StyleState {
    std::vector<SavedTheme> swap_stack;
    std::vector<Handle> scopes;  ///< nodes holding a theme scope or pinned edges
    std::vector<Handle> oriented;
    std::vector<uint32_t> staged_names;
    std::vector<Handle> pending_edges;
    std::vector<Handoff> handoffs;
    std::unordered_map<uint32_t, uint16_t> class_layers;
    ThemeMap theme_values;
    uint64_t theme_roots = 0;  ///< nodes holding a theme scope
    uint64_t dirty_vars = 0;
    LayerTransitionFn transition_handler = nullptr;
    uint16_t next_class_layer = layer::kFirstClass;
    uint16_t orientation = layer::kPortrait;
    bool edges_pinned_any = false;
    bool restyle_all = false;
    bool viewport_units_used = false;

    // Live values: who read which theme name or layout variable (pruned lazily by walks).
    std::unordered_map<uint32_t, std::vector<Handle>> theme_users;
    std::array<std::vector<Handle>, 13> var_users;
    std::vector<Handle> staged_domains;

    // Paint: the queue of changed nodes, the last collection, holds and the template.
    std::vector<Handle> paint_queue, paint_spare;
    std::vector<const void*> collected_nodes;
    std::vector<CuiPaint> collected_records;
    std::unordered_map<Handle, int32_t> holds;
    std::unique_ptr<CuiPaint> paint_template;
    std::unique_ptr<CuiPaint> paint_scaled;  ///< the template at `paint_scaled_density`
    float paint_scaled_density = 0;
    std::string paint_json;
    int32_t reset_depth = 0;  ///< while above 0, paint writes do not claim fields as the node's own
    std::vector<uint32_t> warned_resets;

    // The layout batch.
    std::vector<const void*> batch_nodes, batch_roots;
    std::vector<float> batch_rects;

    void stage_name(uint32_t hash);
};

/// The five references every operation receives.
struct Ctx {
    uilayout::Tree& tree;
    Nodes& nodes;
    Env& env;
    StyleState& style;
    tables::Tables& tables;

    NodeData* node(Handle h) { return nodes.get(h); }
};

namespace engine {
/// The library globals.
struct Globals {
    uilayout::Tree tree;
    Nodes nodes;
    Env env;
    StyleState style;
    tables::Tables tables;
    Globals() { env.publish(tree); }
};
/// The library globals, made on first use.
inline Ctx ctx() {
    Globals& g = core::FirstUse<Globals>::get();
    return Ctx{g.tree, g.nodes, g.env, g.style, g.tables};
}
/// Set while a layout pass runs; every entry point then does nothing.
extern bool LAYING_OUT;
/// Counts what may have changed nodes: every entry point but a recycled list row's own (they
/// count what they change themselves), every return from a host callback and every free. A note
/// of a released row holds while the count stays as it was then.
extern uint64_t CHANGES;
inline void changed() { ++CHANGES; }
}  // namespace engine

/// A resolved value: a text, a number or none.
using Resolved = std::optional<std::variant<std::string, float>>;

namespace links {
bool live(Ctx& c, Handle h);
/// The UI parent (a live UI node that is the layout parent), else 0.
Handle parent(Ctx& c, Handle h);
bool is_root(Ctx& c, Handle h);
/// One step of the class, theme and inheritance chains: the UI parent, at a root the host field.
std::pair<bool, Handle> class_up(Ctx& c, Handle h);
std::pair<bool, Handle> theme_up(Ctx& c, Handle h);
std::pair<bool, Handle> inherit_source(Ctx& c, Handle h);
using Step = std::pair<bool, Handle> (*)(Ctx&, Handle);
/// Whether `target` is `start` or is reached from it by repeating the step.
bool on_chain(Ctx& c, Handle start, Handle target, Step step);
/// Makes the node's layout root take its theme host as layout scope host.
void sync_scope_host(Ctx& c, Handle h);
/// UI children in order (layout children that are live UI nodes).
std::vector<Handle> children(Ctx& c, Handle h);
}  // namespace links

namespace cascade {
bool active(Ctx& c, Handle node, uint16_t l);
bool inherited(Ctx& c, Handle node, uint16_t l);
bool wins(Ctx& c, Handle node, uint32_t key, uint16_t l);
/// `wins` on the key's pairs as the store holds them.
bool wins_among(Ctx& c, Handle node, std::span<const store::Pair> pairs, uint16_t l);
Resolved resolve(Ctx& c, Handle node, uint32_t key);
bool has_active_style(Ctx& c, Handle node, uint32_t key);
bool own_displayed(Ctx& c, Handle node);
bool displayed_excluding(Ctx& c, Handle node, uint16_t excluded);
uint16_t class_layer(Ctx& c, uint32_t hash, std::string_view name);
std::optional<uint16_t> get_layer(Ctx& c, std::string_view name);
/// The layer of a "$" name known already (reserved or handed out), without handing one out.
std::optional<uint16_t> known_layer(Ctx& c, std::string_view name);
void set_class(Ctx& c, Handle node, std::string_view name, bool on);
void enable_layer(Ctx& c, Handle node, uint16_t l);
void disable_layer(Ctx& c, Handle node, uint16_t l);
void layer_to_node_self(Ctx& c, Handle node, uint16_t l, bool on);
void spread(Ctx& c, Handle node, uint16_t l, bool on);
void set_interactive(Ctx& c, Handle node, bool on);
std::vector<uint16_t> inherited_layers(Ctx& c, Handle node);
void link_cascade_host(Ctx& c, Handle node, Handle host, bool join);
void set_inline_host(Ctx& c, Handle node, Handle host);
void merge_layer(Ctx& c, Handle node, uint16_t from, uint16_t to);
void reset_layer(Ctx& c, Handle node, uint16_t l);
void index_orientation(Ctx& c, Handle node);
void flip_orientation(Ctx& c, uint16_t old_layer, uint16_t new_layer);
bool link_loops(Ctx& c, Handle node, Handle host);
}  // namespace cascade

namespace setters {
/// Stores a value; whether the layer now wins the key.
bool insert(Ctx& c, Handle node, uint32_t key, uint16_t l, store::Value value);
void set_string(Ctx& c, Handle node, uint16_t l, uint32_t key, std::string_view text);
void set_float(Ctx& c, Handle node, uint16_t l, uint32_t key, float value);
void reset(Ctx& c, Handle node, uint16_t l, uint32_t key);
}  // namespace setters

/// The unit values of one node, CSS pixels.
struct UnitRecord {
    float safe[4];
    float comfort[4];
    float vw, vh, vmin, vmax, em;
};

namespace theme {
/// A "comfort-" (0..3), "safe-" (4..7) name, or -1.
int comfort_side(uint32_t hash);
int safe_side(uint32_t hash);
void set_value(Ctx& c, std::string_view name, std::optional<std::string_view> value);
std::string get_value(Ctx& c, std::string_view name);
void set_node_value(Ctx& c, Handle node, std::string_view name, std::optional<std::string_view> value);
void scope_write(Ctx& c, Handle node, uint32_t hash, std::string_view text);
bool scope_erase(Ctx& c, Handle node, uint32_t hash);
const text::Text* scoped_value(Ctx& c, Handle node, uint32_t hash);
bool chain_scoped(Ctx& c, Handle node);
bool append_value(Ctx& c, bool scoped, Handle node, uint32_t hash, std::string& out);
/// The text with its var() references expanded, or none.
std::optional<std::string> resolve_vars(Ctx& c, bool scoped, Handle node, std::string_view text, Reads& reads);
UnitRecord units(Ctx& c, Handle node);
void begin_swap(Ctx& c);
void end_swap(Ctx& c, bool restore);
bool contains(std::string_view text, std::string_view needle);
void sync_edges(Ctx& c);
void override_keyboard(Ctx& c, Handle node, float height);
void set_theme_root(Ctx& c, Handle node);
void link_theme_host(Ctx& c, Handle node, Handle host);
void rescope(Ctx& c, Handle node);
void forget(Ctx& c, Handle node);
/// Re-applies what depends on the staged names and variables, everywhere or in one domain.
void apply(Ctx& c);
void recalc_domain(Ctx& c, Handle node, uint64_t vars, bool restyle_all);
}  // namespace theme

/// The expanded text of a theme value may grow to at most this many bytes.
inline constexpr size_t kMaxExpandedText = 1u << 20;

namespace environment {
/// Re-applies values that read the variables, then publishes and re-pins the edges.
void walk_all(Ctx& c, uint64_t vars, bool stored_only);
/// The layout variable `id` as the node sees it.
float var(Ctx& c, Handle node, uint8_t id);
}  // namespace environment

namespace layout_vars {
/// Sets or removes the node's own value of a layout variable.
void set_own(uilayout::Tree& tree, NodeId node, uint8_t id, std::optional<float> value);
/// The value of variable `id` seen from the node (own values up the scope chain, else tree-wide).
float read(const uilayout::Tree& tree, NodeId node, uint8_t id);
std::optional<NodeId> scope_host(const uilayout::Tree& tree, NodeId root);
uilayout::EditResult try_set_scope_host(uilayout::Tree& tree, NodeId root, std::optional<NodeId> host);
}  // namespace layout_vars

namespace lifecycle {
Handle create_root(Ctx& c, uint32_t screen);
Handle create_child(Ctx& c, Handle parent, int position, bool measured);
/// `recycled`: the child left this parent with nothing changed since (vlist::take_release).
void adopt(Ctx& c, Handle parent, Handle child, int position, bool recycled = false);
void detach(Ctx& c, Handle parent, Handle child);
void free(Ctx& c, Handle node);
void take_out_of_box(Ctx& c, Handle node);
/// The widget's layout box: its layout parent when that is a box, else a new box around a root
/// widget; none when the widget has a UI parent or the box cannot be made.
std::optional<NodeId> widget_box(Ctx& c, Handle node);
/// A count of structural edits, for the child cursor.
uint32_t edits();
}  // namespace lifecycle

namespace layers {
void flip(Ctx& c, Handle node, uint16_t l, bool on);
void hand_over(Ctx& c);
}  // namespace layers

}  // namespace uicore
