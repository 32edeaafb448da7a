// Paint records: the template, the writers, inheritance, the queue, holds, collection and JSON.
#include <uicore/cfmt.h>
#include <uicore/pipeline.h>

#include <canvas/css_color.h>
#include <core/env.h>
#include <core/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace uicore {

// Record positions count from 8: position 8 is `words[0]`. The bits are copied, so the float is
// read without breaking aliasing rules.
float props_gen::CuiPaint::number(unsigned w) const {
    float v;
    std::memcpy(&v, &words[w - 8], sizeof v);
    return v;
}

void props_gen::CuiPaint::set_number(unsigned w, float v) { std::memcpy(&words[w - 8], &v, sizeof v); }

namespace paint {

namespace {

using props_gen::kFlagDensity;
using props_gen::kFlagInherited;
using props_gen::kFlagTextMetrics;

constexpr uint32_t kLineHeightKey = registry::hash("lineHeight");
constexpr uint32_t kFontSizeKey = registry::hash("fontSize");
constexpr uint32_t kBorderColorKey = registry::hash("borderColor");
constexpr uint32_t kBorderRadiusKey = registry::hash("borderRadius");
constexpr uint32_t kWidthKey = registry::hash("width");
constexpr uint32_t kHeightKey = registry::hash("height");

// Thirteen is the largest count, which is why the word buffers in this code hold 13.
unsigned word_count(const PropMeta& r) {
    return r.kind == props_gen::kTransform ? 13 : r.kind == props_gen::kOrigin ? 4 : 1;
}

// Tables built once from the property metadata and indexed by paint slot. A slot that no property
// claims has a null row.
struct FieldTable {
    const PropMeta* rows[kFields] = {};
    uint64_t inherited[2] = {0, 0};
    /// The inherited fields and the density-scaled numbers, in field order.
    uint8_t inherited_list[kFields] = {}, density_list[kFields] = {};
    unsigned inherited_count = 0, density_count = 0;
    /// Each field's first word in the record, its word count and how `in_sync` compares it.
    uint16_t word_at[kFields] = {};
    uint8_t word_n[kFields] = {};
    enum Sync : uint8_t { kPlain, kFont, kLine };
    Sync sync[kFields] = {};
    /// For `inherits_all` of a node that sets no inherited field itself: the words of the plain and
    /// font fields, the line field (or none) and whether there is a font field.
    uint8_t plain_words[kFields * 13] = {};
    unsigned plain_word_count = 0;
    int line_field = -1;
    bool any_font = false;
    uint64_t plain_mask[2] = {0, 0};
    FieldTable() {
        for (const PropMeta& r : props_gen::META)
            if (r.paint_slot < kFields) rows[r.paint_slot] = &r;
        for (unsigned i = 0; i < kFields; ++i) {
            if (!rows[i]) continue;
            word_at[i] = static_cast<uint16_t>(rows[i]->paint_field - 8);
            word_n[i] = static_cast<uint8_t>(word_count(*rows[i]));
            sync[i] = rows[i]->hash == kFontSizeKey ? kFont : rows[i]->hash == kLineHeightKey ? kLine : kPlain;
            if (rows[i]->flags & kFlagInherited) {
                set_bit(inherited, i, true);
                inherited_list[inherited_count++] = static_cast<uint8_t>(i);
            }
            // Only numbers can be multiplied by the density; a flagged field of another kind is
            // left out.
            if ((rows[i]->flags & kFlagDensity) && rows[i]->kind == props_gen::kNumber)
                density_list[density_count++] = static_cast<uint8_t>(i);
        }
        for (unsigned k = 0; k < inherited_count; ++k) {
            const unsigned i = inherited_list[k];
            // The line height stays out of the plain words: two nodes with a normal line height
            // agree even when their lengths differ, so `in_sync` has to judge it.
            if (sync[i] == kLine) {
                line_field = static_cast<int>(i);
                continue;
            }
            any_font = any_font || sync[i] == kFont;
            set_bit(plain_mask, i, true);
            for (unsigned w = 0; w < word_n[i]; ++w) plain_words[plain_word_count++] = static_cast<uint8_t>(word_at[i] + w);
        }
    }
    std::span<const uint8_t> inherited_fields() const { return {inherited_list, inherited_count}; }
    std::span<const uint8_t> density_fields() const { return {density_list, density_count}; }
};

// Read in every per-field loop: kept inline, so a call is the guard's one test.
[[gnu::always_inline]] inline const FieldTable& table() {
    static const FieldTable t;
    return t;
}

bool inherited(unsigned field) { return bit(table().inherited, field); }

// `paint_queue` holds the node's position in the queue, with -1 for not queued. Repeated writes
// therefore queue a node once, and `forget` can remove it without a search.
void queue(Ctx& c, NodeData& n) {
    if (n.paint_queue != -1) return;
    n.paint_queue = static_cast<int32_t>(c.style.paint_queue.size());
    c.style.paint_queue.push_back(n.handle());
}

// A node's text may be measured by a host further up, so that host is marked, not the node.
// Without a measured node on the chain nothing happens.
void mark_measurer(Ctx& c, Handle node) {
    if (const NodeData* m = c.nodes.get(measurer(c, node))) c.tree.mark_dirty(m->id());
}

/// What travels from a node to its inheritors for one field.
struct Inherited {
    uint32_t words[13] = {};
    float em = 14;
    bool present = false;
    bool normal = true;
};

// The value is copied out, so it stays the same while the receiving node is changed.
Inherited take(const NodeData& n, unsigned field) {
    Inherited v;
    const PropMeta& r = *table().rows[field];
    std::memcpy(v.words, &n.paint.words[r.paint_field - 8], word_count(r) * 4);
    v.em = n.em;
    v.present = bit(n.paint.present, field);
    v.normal = n.line_height_normal;
    return v;
}

void inherit_field(Ctx& c, NodeData& n, const Inherited& v, unsigned field) {
    const PropMeta& r = *table().rows[field];
    // A normal line height passes down as a flag, not as a length: each node computes its own from
    // its font size. A fixed one is copied like other fields.
    if (r.hash == kLineHeightKey) {
        n.line_height_normal = v.normal;
        if (v.normal) {
            sync_normal_line_height(c, n.handle());
            return;
        }
    }
    std::memcpy(&n.paint.words[r.paint_field - 8], v.words, word_count(r) * 4);
    set_bit(n.paint.present, field, v.present);
    if (r.hash == kFontSizeKey) {
        n.em = v.em;
        // The node's own normal line height depends on the font size just taken.
        sync_normal_line_height(c, n.handle());
    }
}

/// Whether the node's field already holds what the source would pass down.
[[gnu::always_inline]] inline bool in_sync(const NodeData& n, const NodeData& src, unsigned field) {
    const FieldTable& t = table();
    // Written as a negated equality, so a NaN em counts as out of step.
    if (t.sync[field] == FieldTable::kFont && !(n.em == src.em)) return false;
    if (t.sync[field] == FieldTable::kLine) {
        if (n.line_height_normal != src.line_height_normal) return false;
        // Both are normal, so the lengths derive from each node's own font and are not compared.
        if (n.line_height_normal) return true;
    }
    if (bit(n.paint.present, field) != bit(src.paint.present, field)) return false;
    const uint32_t* a = &n.paint.words[t.word_at[field]];
    const uint32_t* b = &src.paint.words[t.word_at[field]];
    for (unsigned k = 0, count = t.word_n[field]; k < count; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

bool inherits_all_by_field(const NodeData& n, const NodeData& src) {
    for (unsigned i : table().inherited_fields())
        if (!bit(n.own, i) && !in_sync(n, src, i)) return false;
    return true;
}

/// Whether every inherited field the node does not set itself already holds the source's value.
/// A node that sets none of them (the common case) is compared word by word, with no per-field walk.
bool inherits_all(const NodeData& n, const NodeData& src) {
    const FieldTable& t = table();
    // A single inherited field set on the node itself forces the slower walk, which skips such
    // fields one by one.
    if ((n.own[0] & t.inherited[0]) | (n.own[1] & t.inherited[1])) return inherits_all_by_field(n, src);
    if (t.any_font && !(n.em == src.em)) return false;
    // The xor leaves the bits where the two records differ, and the mask limits them to the plain
    // and font fields.
    if ((n.paint.present[0] ^ src.paint.present[0]) & t.plain_mask[0]) return false;
    if ((n.paint.present[1] ^ src.paint.present[1]) & t.plain_mask[1]) return false;
    for (unsigned k = 0; k < t.plain_word_count; ++k)
        if (n.paint.words[t.plain_words[k]] != src.paint.words[t.plain_words[k]]) return false;
    return t.line_field < 0 || in_sync(n, src, static_cast<unsigned>(t.line_field));
}

// The nodes a node's inherited values travel to: its layout children, then the roots hosted in
// it as text runs.
template <class F>
void for_inheritors(Ctx& c, Handle node, F&& f) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return;
    for (NodeId ch = c.tree.links[n->index].first_child; ch.is_some(); ch = c.tree.links[ch.index].next_sibling)
        if (const NodeData* k = c.nodes.of(ch)) f(k->handle());
    // A run that has a layout parent inherits from that parent, as in `links::inherit_source`, so
    // it is skipped here.
    for (Handle g : n->inline_runs)
        if (c.nodes.get(g) && !links::parent(c, g)) f(g);
}

// `settle` for a live record.
void settle_record(Ctx& c, NodeData& n, unsigned field, bool present, bool own) {
    // The record is brought fully up to date before anything that depends on it runs: measuring,
    // the line height, then the inheritors.
    set_bit(n.paint.present, field, present);
    const bool inherits = inherited(field);
    if (inherits) set_bit(n.own, field, own);
    set_bit(n.paint.dirty, field, true);
    queue(c, n);
    const PropMeta& r = *table().rows[field];
    // Most of the cost lies below, so a field that affects no text and is not inherited stops
    // here.
    if (!(r.flags & kFlagTextMetrics) && !inherits && r.hash != kFontSizeKey) return;
    const Handle node = n.handle();
    if (r.flags & kFlagTextMetrics) mark_measurer(c, node);
    if (r.hash == kFontSizeKey) sync_normal_line_height(c, node);
    // Comes last, because inheritors copy the value, the em and the line height flag from this
    // node.
    if (inherits) push_down(c, node, field);
}

void write_words(Ctx& c, NodeData& n, const PropMeta& row, const uint32_t* w, unsigned count, bool present) {
    // A property without a paint slot has no words in the record, so the write is dropped.
    if (row.paint_slot >= kFields) return;
    std::memcpy(&n.paint.words[row.paint_field - 8], w, count * 4);
    // A value written during a reset is not marked as the node's own, so later inheritance may
    // still replace it.
    settle_record(c, n, row.paint_slot, present, c.style.reset_depth == 0);
}

void write_words(Ctx& c, Handle node, const PropMeta& row, const uint32_t* w, unsigned count, bool present) {
    if (NodeData* n = c.nodes.get(node)) write_words(c, *n, row, w, count, present);
}

void write_u32(Ctx& c, NodeData& n, const PropMeta& row, uint32_t v, bool present = true) {
    write_words(c, n, row, &v, 1, present);
}

void write_u32(Ctx& c, Handle node, const PropMeta& row, uint32_t v, bool present = true) {
    write_words(c, node, row, &v, 1, present);
}

// The key must be in the registry, because the result is dereferenced unchecked.
const PropMeta& row_by_key(uint32_t key) { return *registry::find(key); }

// The environment is read once, on the first call; later changes to the variable have no effect.
bool trace_on() {
    static const bool on = core::envValue("VUVOZI_PAINT_TRACE") != nullptr;
    return on;
}

// Builds the default record in CSS pixels. Fields that are skipped keep zero words and stay
// absent.
void build_template(Ctx& c) {
    auto t = std::make_unique<CuiPaint>();
    std::memset(t.get(), 0, sizeof(CuiPaint));
    for (unsigned i = 0; i < kFields; ++i) {
        const PropMeta* r = table().rows[i];
        if (!r || r->category != 1) continue;  // themed, optional and table fields start absent
        const unsigned w = r->paint_field;
        switch (r->kind) {
            case props_gen::kNumber: {
                float v = r->default_number;
                if (r->default_keyword) {
                    const std::string_view k = r->default_keyword;
                    // A normal line height starts at 16.8, which is 1.2 times a font size of 14.
                    v = r->hash == kLineHeightKey && k == "normal" ? 16.8f
                                                                   : static_cast<float>(grammar::strtod(k.data(), k.size()).value);
                }
                t->set_number(w, v);  // density-scaled fields are scaled per node at init
                break;
            }
            case props_gen::kColour: {
                uint32_t v = 0;
                if (r->default_keyword) {
                    std::string_view k = r->default_keyword;
                    if (k == "default") k = "#ffffff64";
                    v = color_of(k).value_or(0);
                } else {
                    const float d = r->default_number;
                    // The negated test sends NaN and negative numbers to 0, and the upper bound
                    // avoids a cast that would be undefined outside 32 bits.
                    v = !(d > 0) ? 0 : d > 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
                }
                t->word(w) = v;
                break;
            }
            case props_gen::kKeyword: t->word(w) = r->default_code; break;
            case props_gen::kString: t->word(w) = c.tables.intern(r->default_keyword ? r->default_keyword : ""); break;
            case props_gen::kTransform: {
                // Ones at 0, 4 and 8 form the identity of a 3 by 3 matrix, followed by four zeros.
                const float m[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
                std::memcpy(&t->word(w), m, sizeof m);
                break;
            }
            case props_gen::kOrigin: {
                // The origin starts at the centre: 50 and 50, with both percent flags set.
                t->set_number(w, 50);
                t->set_number(w + 1, 50);
                t->word(w + 2) = 1;
                t->word(w + 3) = 1;
                break;
            }
            // This continues the field loop, not the switch, so the present bit below is not set
            // for other kinds.
            default: continue;
        }
        set_bit(t->present, i, true);
    }
    c.style.paint_template = std::move(t);
}

}  // namespace

std::string_view field_name(unsigned field) {
    return field < kFields && table().rows[field] ? table().rows[field]->name : std::string_view();
}

const PropMeta* row_of(unsigned field) { return field < kFields ? table().rows[field] : nullptr; }

std::optional<uint32_t> color_of(std::string_view text) {
    // Invalid UTF-8 is refused before the bytes reach the parser.
    if (!core::isValidUtf8(text)) return std::nullopt;
    return dadizaviz::css::parse_rgba8(text.data(), text.size());
}

Handle measurer(Ctx& c, Handle node) {
    // The outermost measured node along the inline-host chain, the node itself included.
    Handle found = 0;
    Handle h = node;
    // The walk goes on past the first measured node, so the last one found is the outermost. The
    // step limit ends a loop of hosts.
    for (int step = 0; step < 4096; ++step) {
        const NodeData* n = c.nodes.get(h);
        if (!n) break;
        if (n->measure_kind) found = h;
        h = n->inline_host;
    }
    return found;
}

// Gives a node its first record: the defaults at the current density, then the inherited values of
// its layout parent. The whole record is replaced and queued.
void init(Ctx& c, Handle node) {
    if (!c.style.paint_template) build_template(c);
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    // The template holds CSS pixels; a new node follows the current density (scaled once per density).
    const FieldTable& t = table();
    StyleState& st = c.style;
    // The scaled copy is shared by new nodes and rebuilt only when the bits of the density change.
    if (!st.paint_scaled || std::memcmp(&st.paint_scaled_density, &c.env.density, sizeof(float)) != 0) {
        if (!st.paint_scaled) st.paint_scaled = std::make_unique<CuiPaint>();
        CuiPaint& s = *st.paint_scaled;
        s = *st.paint_template;
        // The copy restarts from the unscaled template, so density changes do not pile up rounding
        // errors.
        for (unsigned i : t.density_fields()) {
            const PropMeta* r = t.rows[i];
            if (bit(s.present, i)) s.set_number(r->paint_field, s.number(r->paint_field) * c.env.density);
        }
        // A new root's normal line height follows its font size, as `sync_normal_line_height` sets it.
        const float f = s.number(t.rows[kFontSize]->paint_field) * 1.2f;
        if (std::isfinite(f)) {
            s.set_number(t.rows[kLineHeight]->paint_field, f);
            set_bit(s.present, kLineHeight, true);
        }
        st.paint_scaled_density = c.env.density;
    }
    n->paint = *st.paint_scaled;
    n->own[0] = n->own[1] = 0;
    // Must be reset before queueing, since `queue` takes another value to mean the node is already
    // listed.
    n->paint_queue = -1;
    const NodeId lp = c.tree.links[n->index].parent;
    // The parent's words are copied unscaled, because they already hold device pixels.
    if (const NodeData* p = lp.is_some() ? c.nodes.of(lp) : nullptr) {
        for (unsigned i : t.inherited_fields()) {
            const PropMeta& r = *t.rows[i];
            std::memcpy(&n->paint.words[r.paint_field - 8], &p->paint.words[r.paint_field - 8], word_count(r) * 4);
            set_bit(n->paint.present, i, bit(p->paint.present, i));
        }
        n->em = p->em;
        n->line_height_normal = p->line_height_normal;
    }
    sync_normal_line_height(c, node);
    n = c.nodes.get(node);
    // Inherited fields start dirty even when absent, so the first collected record reports their
    // state as well.
    n->paint.dirty[0] = n->paint.present[0] | table().inherited[0];
    n->paint.dirty[1] = n->paint.present[1] | table().inherited[1];
    queue(c, *n);
}

// Changes the density of one node's record. Ownership is left alone and nothing is pushed down:
// inheritors hold copies of their own and need a call for themselves.
void rescale(Ctx& c, Handle node, float ratio) {
    NodeData* n = c.nodes.get(node);
    if (!n || ratio == 1.0f || !std::isfinite(ratio)) return;
    bool changed = false, metrics = false;
    for (unsigned i = 0; i < kFields; ++i) {
        const PropMeta* r = table().rows[i];
        if (!r || !(r->flags & kFlagDensity) || r->kind != props_gen::kNumber || !bit(n->paint.present, i)) continue;
        const float v = n->paint.number(r->paint_field) * ratio;
        // A product that overflows is skipped and the old value stays. An unchanged value, such as
        // 0, does not make the field dirty.
        if (!std::isfinite(v) || v == n->paint.number(r->paint_field)) continue;
        n->paint.set_number(r->paint_field, v);
        set_bit(n->paint.dirty, i, true);
        changed = true;
        metrics |= (r->flags & kFlagTextMetrics) != 0;
    }
    if (changed) queue(c, *n);
    if (metrics) mark_measurer(c, node);
}

void settle(Ctx& c, Handle node, unsigned field, bool present, bool own) {
    NodeData* n = c.nodes.get(node);
    if (!n || field >= kFields) return;
    settle_record(c, *n, field, present, own);
}

void write_enum(Ctx& c, Handle node, const PropMeta& row, std::string_view text) {
    if (row.kind != props_gen::kKeyword) return;
    uint32_t code = row.default_code;
    // An unknown keyword is logged and the default code is written in its place, so an earlier
    // value does not survive it.
    if (const auto found = registry::enum_code(row, registry::hash(text))) {
        code = *found;
    } else {
        log::print("WARN", std::string(row.name) + ": unknown value \"" + log::quote(text) + "\"");
    }
    write_u32(c, node, row, code);
}

void write_color(Ctx& c, Handle node, const PropMeta& row, uint32_t rgba) {
    NodeData* n = c.nodes.get(node);
    if (row.kind != props_gen::kColour || !n) return;
    write_u32(c, *n, row, rgba);
    // The shorthand is stored in its own field and also written to the four sides, each of which
    // becomes dirty by itself.
    if (row.hash == kBorderColorKey) {
        static const PropMeta* const kSides[4] = {
            &row_by_key(registry::hash("borderTopColor")), &row_by_key(registry::hash("borderRightColor")),
            &row_by_key(registry::hash("borderBottomColor")), &row_by_key(registry::hash("borderLeftColor"))};
        for (const PropMeta* side : kSides) write_u32(c, *n, *side, rgba);
    }
}

void write_float(Ctx& c, Handle node, const PropMeta& row, float value) {
    // A non-finite number never reaches a paint field: the write is ignored.
    if (row.kind != props_gen::kNumber || !std::isfinite(value)) return;
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    // Cleared before the write, because the write pushes the value down; with the flag still set,
    // inheritors would compute a normal line height and ignore this number.
    if (row.hash == kLineHeightKey) n->line_height_normal = false;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    write_u32(c, *n, row, bits);
    // As with the border colour, the shorthand also sets its four corners, here with the same
    // bits.
    if (row.hash == kBorderRadiusKey) {
        static const PropMeta* const kCorners[4] = {
            &row_by_key(registry::hash("borderTopLeftRadius")), &row_by_key(registry::hash("borderTopRightRadius")),
            &row_by_key(registry::hash("borderBottomRightRadius")), &row_by_key(registry::hash("borderBottomLeftRadius"))};
        for (const PropMeta* corner : kCorners) write_u32(c, *n, *corner, bits);
    }
}

uint32_t write_str(Ctx& c, Handle node, const PropMeta& row, std::string_view text) {
    if (row.kind != props_gen::kString) return 0;
    // The text is interned even if the node is dead, and the id is returned either way.
    const uint32_t id = c.tables.intern(text);
    write_u32(c, node, row, id);
    return id;
}

void write_matrix(Ctx& c, Handle node, const float (&m)[13]) {
    // One bad entry drops the whole matrix, so a transform is not half replaced.
    for (float v : m)
        if (!std::isfinite(v)) return;
    uint32_t w[13];
    std::memcpy(w, m, sizeof w);
    write_words(c, node, *table().rows[kTransform], w, 13, true);
}

void write_origin(Ctx& c, Handle node, bool x_percent, bool y_percent, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    uint32_t w[4];
    std::memcpy(&w[0], &x, 4);
    std::memcpy(&w[1], &y, 4);
    // Four words in order: x, y, then a flag for each telling whether it is a percentage.
    w[2] = x_percent;
    w[3] = y_percent;
    write_words(c, node, *table().rows[kTransformOrigin], w, 4, true);
}

void write_gradient(Ctx& c, Handle node, uint32_t id) {
    // Id 0 means no gradient: the word is still written, but the field is marked absent.
    write_u32(c, node, row_by_key(registry::hash("backgroundGradient")), id, id != 0);
}

void write_shadow(Ctx& c, Handle node, uint32_t id) { write_u32(c, node, *table().rows[kBoxShadow], id, id != 0); }

void write_shadow_list(Ctx& c, Handle node, std::span<const CuiShadow> list) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    // An empty list clears the shadow by id 0. A slot the node already has is kept for later use.
    if (list.empty()) {
        write_shadow(c, node, 0);
        return;
    }
    // The list is checked as a whole before a slot is touched, so a bad shadow leaves the previous
    // list in place.
    for (const CuiShadow& s : list)
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.blur) || !std::isfinite(s.spread)) return;
    // The slot is acquired at the first list and then reused, until `forget` releases it.
    if (n->shadow_slot == -1) n->shadow_slot = static_cast<int32_t>(c.tables.slot_acquire());
    write_shadow(c, node, c.tables.slot_write(static_cast<uint32_t>(n->shadow_slot), list));
}

void write_side_widths(Ctx& c, Handle node, const float (&w)[4]) {
    static constexpr const char* kSides[4] = {"borderTopWidth", "borderRightWidth", "borderBottomWidth", "borderLeftWidth"};
    for (int k = 0; k < 4; ++k) {
        const PropMeta& row = row_by_key(registry::hash(kSides[k]));
        const NodeData* n = c.nodes.get(node);
        uint32_t bits;
        std::memcpy(&bits, &w[k], 4);
        // Unchanged bits are not written again, which spares the queue and the dirty mask. The
        // node is looked up anew for each side, since a write may have effects beyond its field.
        if (!n || n->paint.word(row.paint_field) != bits) write_float(c, node, row, w[k]);
    }
}

void write_line_height_normal(Ctx& c, Handle node) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    // The flag is set before the length is written, so inheritors receive "normal" and derive
    // their own length. A font size of 20 gives 24 here.
    n->line_height_normal = true;
    const float v = n->paint.number(table().rows[kFontSize]->paint_field) * 1.2f;
    if (!std::isfinite(v)) return;
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    write_u32(c, node, *table().rows[kLineHeight], bits);
}

void clear(Ctx& c, Handle node, const PropMeta& row) {
    NodeData* n = c.nodes.get(node);
    if (!n || row.paint_slot >= kFields) return;
    std::memset(&n->paint.words[row.paint_field - 8], 0, word_count(row) * 4);
    // Absent and not its own: an inherited field can be filled again by the next inheritance pass.
    settle(c, node, row.paint_slot, false, false);
}

void sync_normal_line_height(Ctx& c, Handle node) {
    NodeData* n = c.nodes.get(node);
    if (!n || !n->line_height_normal) return;
    const unsigned lw = table().rows[kLineHeight]->paint_field;
    const float f = n->paint.number(table().rows[kFontSize]->paint_field) * 1.2f;
    // Comparing first keeps an unchanged length from marking the field dirty and causing a new
    // measurement.
    if (bit(n->paint.present, kLineHeight) && n->paint.number(lw) == f) return;
    // A font size that overflows leaves the last finite line height in place.
    if (!std::isfinite(f)) return;
    n->paint.set_number(lw, f);
    set_bit(n->paint.present, kLineHeight, true);
    set_bit(n->paint.dirty, kLineHeight, true);
    queue(c, *n);
    mark_measurer(c, node);
}

// Pushes one field down an explicit stack, in the order of the recursive definition: a node, its
// inheritors depth first, then the font move of the node once its subtree has its value.
void push_down(Ctx& c, Handle node, unsigned field) {
    if (!inherited(field)) return;
    struct Frame {
        Handle node, source;
        bool after;
    };
    std::vector<Frame> stack;
    auto push_inheritors = [&](Handle from) {
        // Inheritors are gathered first and then reversed, so the first one is popped first.
        const size_t mark = stack.size();
        for_inheritors(c, from, [&](Handle h) { stack.push_back({h, from, false}); });
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    };
    push_inheritors(node);
    const bool text_metrics = table().rows[field]->flags & kFlagTextMetrics;
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        // Runs after the node's subtree has taken the new font size, so em lengths are reapplied
        // in a settled tree.
        if (f.after) {
            live::font_moved(c, f.node);
            continue;
        }
        NodeData* n = c.nodes.get(f.node);
        const NodeData* src = c.nodes.get(f.source);
        // A node that sets the field itself, or already agrees with its source, ends this branch:
        // nothing below it is visited.
        if (!n || !src || bit(n->own, field) || in_sync(*n, *src, field)) continue;
        inherit_field(c, *n, take(*src, field), field);
        n = c.nodes.get(f.node);
        set_bit(n->paint.dirty, field, true);
        queue(c, *n);
        if (text_metrics) mark_measurer(c, f.node);
        // Pushed before the inheritors, so it is popped after them and after what they push in
        // turn.
        if (field == kFontSize) stack.push_back({f.node, 0, true});
        push_inheritors(f.node);
    }
}

// Drops the node's own value for one inherited field and takes its source's. False means nothing
// was taken, because the field is not inherited, there is no source, or the source has no value.
bool inherit_from_parent(Ctx& c, Handle node, const PropMeta& row) {
    if (row.paint_slot >= kFields || !inherited(row.paint_slot)) return false;
    const auto [found, source] = links::inherit_source(c, node);
    NodeData* n = c.nodes.get(node);
    if (!found || !n) return false;
    // Cleared even if no value is taken below, so a value the source gets later can still come
    // down.
    set_bit(n->own, row.paint_slot, false);
    const NodeData* src = c.nodes.get(source);
    if (!src) return false;
    const Inherited v = take(*src, row.paint_slot);
    if (!v.present) return false;
    const float em = n->em;
    inherit_field(c, *n, v, row.paint_slot);
    settle(c, node, row.paint_slot, true, false);
    n = c.nodes.get(node);
    // Comes after `settle`, which has pushed the new size to the inheritors by then.
    if (row.hash == kFontSizeKey && n && !(n->em == em)) live::font_moved(c, node);
    return true;
}

// Takes again the inherited fields the node does not set itself, for instance after its source has
// changed. Each changed field is pushed on to the subtree at once.
void reinherit(Ctx& c, Handle node) {
    const auto [found, source] = links::inherit_source(c, node);
    NodeData* n = c.nodes.get(node);
    if (!found || !n) return;
    // Nothing to take (a new node under a parent that sets none of these): the loop below would
    // pass over every field.
    if (const NodeData* src = c.nodes.get(source); !src || inherits_all(*n, *src)) return;
    const float em = n->em;
    for (unsigned i : table().inherited_fields()) {
        // Both nodes are looked up in every round, since pushing a field down can run other code
        // through a font move.
        const NodeData* src = c.nodes.get(source);
        if (!src) break;
        n = c.nodes.get(node);
        if (!n || bit(n->own, i) || in_sync(*n, *src, i)) continue;
        inherit_field(c, *n, take(*src, i), i);
        set_bit(n->paint.dirty, i, true);
        queue(c, *n);
        if (table().rows[i]->flags & kFlagTextMetrics) mark_measurer(c, node);
        push_down(c, node, i);
    }
    n = c.nodes.get(node);
    // One font move at the end covers the node, after its other inherited fields are in place.
    if (n && !(n->em == em)) live::font_moved(c, node);
}

// The size of an inline node takes part in its host's text layout, so a new width or height makes
// that host measure again.
void remeasure_inline_size(Ctx& c, Handle node, uint32_t key) {
    if (key != kWidthKey && key != kHeightKey) return;
    const NodeData* n = c.nodes.get(node);
    if (n && c.nodes.get(n->inline_host)) mark_measurer(c, n->inline_host);
}

// Holds are counted: two calls with `on` need two without it before the root is released. A
// release without a hold does nothing.
void hold(StyleState& s, Handle root, bool on) {
    if (!root) return;
    if (on) {
        ++s.holds[root];
        return;
    }
    const auto it = s.holds.find(root);
    if (it != s.holds.end() && --it->second <= 0) s.holds.erase(it);
}

void forget(Ctx& c, Handle node) {
    // Done before the lookup, so a hold is dropped even for a handle that is already dead.
    c.style.holds.erase(node);
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    if (n->shadow_slot != -1) {
        c.tables.slot_release(static_cast<uint32_t>(n->shadow_slot));
        n->shadow_slot = -1;
    }
    if (n->paint_queue != -1) {
        auto& q = c.style.paint_queue;
        const auto at = static_cast<size_t>(n->paint_queue);
        // The stored position is trusted only if the queue really has this node there.
        if (at < q.size() && q[at] == node) {
            const Handle last = q.back();
            // The last entry fills the gap, which needs no shifting but changes the order. The
            // moved node has to learn its new position.
            q[at] = last;
            if (NodeData* moved = c.nodes.get(last); moved && last != node) moved->paint_queue = static_cast<int32_t>(at);
            q.pop_back();
        }
        n->paint_queue = -1;
    }
}

// Hands over the records of queued nodes in two parallel lists, handles and copies, valid until
// the next call clears them. Nodes under a hold stay queued and keep their dirty bits.
uint32_t collect(Ctx& c) {
    StyleState& s = c.style;
    s.collected_nodes.clear();
    s.collected_records.clear();
    // The queue is moved out first, so held nodes can be put back into a fresh one during the
    // loop. The spare vector lends its capacity.
    std::vector<Handle> taken = std::move(s.paint_queue);
    s.paint_queue = std::move(s.paint_spare);
    s.paint_queue.clear();
    for (Handle h : taken) {
        if (!s.holds.empty()) {
            bool held = false;
            // A hold covers its root and the layout nodes below it, so the search goes up through
            // the parents.
            for (Handle up = h; c.nodes.get(up) && !held; up = links::parent(c, up)) held = s.holds.count(up) != 0;
            if (held) {
                // The position must be updated to the new queue, or `queue` and `forget` would
                // work with a stale one.
                if (NodeData* n = c.nodes.get(h)) n->paint_queue = static_cast<int32_t>(s.paint_queue.size());
                s.paint_queue.push_back(h);
                continue;
            }
        }
        NodeData* n = c.nodes.get(h);
        if (!n) continue;
        s.collected_nodes.push_back(handle::to_ptr(h));
        // Copied before the dirty bits are cleared, so the receiver sees which fields changed.
        s.collected_records.push_back(n->paint);
        if (trace_on()) {
            char head[40];
            std::snprintf(head, sizeof head, "[paint] collect %#x: ", h);
            std::string line = head;
            bool first = true;
            for (unsigned i = 0; i < kFields; ++i)
                if (bit(n->paint.dirty, i)) {
                    if (!first) line += ' ';
                    line += field_name(i);
                    first = false;
                }
            log::print("INFO", line);
        }
        n->paint.dirty[0] = n->paint.dirty[1] = 0;
        n->paint_queue = -1;
    }
    taken.clear();
    // The emptied vector is kept, and the two buffers take turns from one call to the next.
    s.paint_spare = std::move(taken);
    if (trace_on() && !s.collected_records.empty())
        log::print("INFO", "[paint] collect: " + std::to_string(s.collected_records.size()) + " record(s)");
    return static_cast<uint32_t>(s.collected_records.size());
}

// --- JSON -----------------------------------------------------------------------------------------

namespace {

// Each field's quoted name, its member head `,"name":` and its member when absent, made once.
struct JsonNames {
    std::string quoted[kFields];
    std::string head[kFields];
    std::string absent[kFields];
    JsonNames() {
        for (unsigned i = 0; i < kFields; ++i) {
            paint_json::string(quoted[i], field_name(i));
            head[i] = "," + quoted[i] + ":";
            absent[i] = head[i] + "null";
        }
    }
};

const JsonNames& json_names() {
    static const JsonNames names;
    return names;
}

// Writes at the end of a string through a cursor: room is made 4 KiB at a time (the string's own
// capacity grows geometrically), so most pieces cost one copy. The string takes its final size
// when the cursor goes.
class Cursor {
public:
    explicit Cursor(std::string& s) : s_(s), at_(s.size()) {}
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    // Until this runs the string may end in unused bytes, so it must not be read or changed
    // elsewhere while the cursor lives.
    ~Cursor() { s_.resize(at_); }

    // Reserves space without advancing; the pointer holds until the next call, which may move the
    // buffer.
    [[gnu::always_inline]] char* room(size_t n) {
        if (s_.size() - at_ < n) [[unlikely]] s_.resize(at_ + std::max<size_t>(n, 4096));
        return s_.data() + at_;
    }
    void wrote(char* end) { at_ = static_cast<size_t>(end - s_.data()); }
    [[gnu::always_inline]] Cursor& operator+=(std::string_view v) {
        std::memcpy(room(v.size()), v.data(), v.size());
        at_ += v.size();
        return *this;
    }
    template <size_t N>
    [[gnu::always_inline]] Cursor& operator+=(const char (&literal)[N]) {
        // The length leaves out the literal's closing zero.
        return *this += std::string_view(literal, N - 1);
    }
    [[gnu::always_inline]] Cursor& operator+=(char ch) {
        *room(1) = ch;
        ++at_;
        return *this;
    }

private:
    std::string& s_;
    size_t at_;
};

void number(Cursor& out, float v) {
    // JSON has no NaN or infinity, so they are written as null.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    out.wrote(cfmt::write_json_number(out.room(cfmt::kJsonNumberRoom), v));
}

void g4(Cursor& out, float v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    out.wrote(cfmt::write_g(out.room(cfmt::g_room(4)), v, 4));
}

// Writes "#rrggbbaa" (11 characters, quotes included) at `at`; returns the end.
char* put_color(char* at, uint32_t c) {
    static constexpr char kHex[] = "0123456789abcdef";
    at[0] = '"';
    at[1] = '#';
    // Nibbles go from the highest down: i = 0 shifts by 28, i = 7 by 0, so 0xff800040 becomes
    // "#ff800040".
    for (int i = 0; i < 8; ++i) at[2 + i] = kHex[(c >> (28 - 4 * i)) & 15];
    at[10] = '"';
    return at + 11;
}

void color(Cursor& out, uint32_t c) { out.wrote(put_color(out.room(11), c)); }

void string(Cursor& out, std::string_view bytes) {
    // Text that needs no escaping is copied straight in; other text takes a detour through a
    // temporary string.
    if (paint_json::plain_length(bytes) == bytes.size()) {
        out += '"';
        out += bytes;
        out += '"';
        return;
    }
    std::string escaped;
    paint_json::string(escaped, bytes);
    out += escaped;
}

// A mask's JSON array; the last text made for each of the three masks is kept, since most records
// share their masks with the record written before them.
struct MaskText {
    uint64_t mask[2] = {~uint64_t(0), ~uint64_t(0)};
    std::string text;
};

void masks(Cursor& out, const uint64_t (&m)[2], MaskText& last) {
    if (m[0] != last.mask[0] || m[1] != last.mask[1]) {
        const JsonNames& names = json_names();
        last.mask[0] = m[0];
        last.mask[1] = m[1];
        last.text = "[";
        for (unsigned i = 0; i < kFields; ++i)
            if (bit(m, i)) {
                if (last.text.size() > 1) last.text += ',';
                last.text += names.quoted[i];
            }
        last.text += ']';
    }
    out += last.text;
}

// A present field's value.
void value(Cursor& out, const PropMeta& r, const CuiPaint& p, const tables::Tables& tables) {
    const unsigned w = r.paint_field;
    switch (r.kind) {
        case props_gen::kNumber: number(out, p.number(w)); return;
        case props_gen::kColour: color(out, p.word(w)); return;
        case props_gen::kKeyword:
            // A code without a keyword name goes out as a bare number: plain digits below
            // 1000000000, four significant digits from there on.
            if (p.word(w) < r.keyword_names.size()) string(out, r.keyword_names[p.word(w)]);
            else if (p.word(w) < 1000000000u) out.wrote(std::to_chars(out.room(16), out.room(16) + 16, p.word(w)).ptr);
            else out.wrote(cfmt::write_g(out.room(cfmt::g_room(4)), p.word(w), 4));
            return;
        case props_gen::kString: string(out, tables.text_of(p.word(w))); return;
        case props_gen::kTransform:
            out += '[';
            for (unsigned k = 0; k < 13; ++k) {
                if (k) out += ',';
                number(out, p.number(w + k));
            }
            out += ']';
            return;
        case props_gen::kOrigin:
            out += "{\"x\":";
            g4(out, p.number(w));
            out += ",\"y\":";
            g4(out, p.number(w + 1));
            out += p.word(w + 2) ? ",\"xPercent\":true" : ",\"xPercent\":false";
            out += p.word(w + 3) ? ",\"yPercent\":true}" : ",\"yPercent\":false}";
            return;
        case props_gen::kGradient: {
            const auto layers = tables.gradient_layers(p.word(w));
            // An id without layers is written as null, not as an empty array; shadows do the same.
            if (layers.empty()) {
                out += "null";
                return;
            }
            out += '[';
            for (size_t k = 0; k < layers.size(); ++k) {
                if (k) out += ',';
                out += layers[k].kind == 1 ? "{\"type\":\"radial\",\"angle\":" : "{\"type\":\"linear\",\"angle\":";
                g4(out, layers[k].angle);
                out += ",\"stops\":[";
                const auto stops = tables.gradient_stops(p.word(w), k);
                for (size_t s = 0; s < stops.size(); ++s) {
                    out += s ? ",{\"color\":" : "{\"color\":";
                    color(out, stops[s].color);
                    out += ",\"position\":";
                    g4(out, stops[s].position);
                    out += '}';
                }
                out += "]}";
            }
            out += ']';
            return;
        }
        case props_gen::kShadows: {
            const auto list = tables.shadow_of(p.word(w));
            if (list.empty()) {
                out += "null";
                return;
            }
            out += '[';
            for (size_t k = 0; k < list.size(); ++k) {
                const CuiShadow& s = list[k];
                out += k ? ",{\"x\":" : "{\"x\":";
                number(out, s.x);
                out += ",\"y\":";
                number(out, s.y);
                out += ",\"blur\":";
                number(out, s.blur);
                out += ",\"spread\":";
                number(out, s.spread);
                out += ",\"color\":";
                color(out, s.color);
                // The member appears only for inset shadows; its absence means false.
                if (s.inset) out += ",\"inset\":true";
                out += '}';
            }
            out += ']';
            return;
        }
        default: out += "null"; return;
    }
}

// Values read from the record's words alone are kept as text per field: most records repeat the
// values of the record written before them.
bool from_words(const PropMeta& r) {
    return r.kind == props_gen::kNumber || r.kind == props_gen::kColour || r.kind == props_gen::kKeyword ||
           r.kind == props_gen::kTransform || r.kind == props_gen::kOrigin;
}

struct ValueText {
    // Tells an entry not yet filled from one whose words are really all zero.
    bool made = false;
    uint32_t words[13] = {};
    std::string text;
};

}  // namespace

// Appends one node's paint record as a JSON object: the three masks first, then each field by
// name, null when absent.
void append_json(std::string& text, const NodeData& n, const tables::Tables& tables) {
    Cursor out(text);
    const JsonNames& names = json_names();
    const CuiPaint& p = n.paint;
    // The kept texts are static and have no lock, so calls must not run at the same time on two
    // threads.
    static MaskText last[3];
    static ValueText values[kFields];
    out += "{\"present\":";
    masks(out, p.present, last[0]);
    out += ",\"dirty\":";
    masks(out, p.dirty, last[1]);
    out += ",\"own\":";
    masks(out, n.own, last[2]);
    for (unsigned i = 0; i < kFields; ++i) {
        if (!bit(p.present, i)) {
            out += names.absent[i];
            continue;
        }
        const PropMeta& r = *table().rows[i];
        out += names.head[i];
        // Strings, gradients and shadows store only an id, whose meaning depends on the tables
        // passed in, so their text is made anew.
        if (!from_words(r)) {
            value(out, r, p, tables);
            continue;
        }
        ValueText& v = values[i];
        const uint32_t* words = &p.words[r.paint_field - 8];
        const unsigned count = word_count(r);
        bool same = v.made;
        for (unsigned k = 0; k < count && same; ++k) same = v.words[k] == words[k];
        if (!same) {
            v.made = true;
            std::copy(words, words + count, v.words);
            v.text.clear();
            // This cursor ends with the block, which trims `v.text` to its real length before it
            // is appended below.
            Cursor once(v.text);
            value(once, r, p, tables);
        }
        out += v.text;
    }
    out += '}';
}

}  // namespace paint

// Gives tests both comparisons, so the quick word-by-word one can be checked against the field
// walk.
bool testing::inherits_all(const NodeData& n, const NodeData& src, bool by_field) {
    return by_field ? paint::inherits_all_by_field(n, src) : paint::inherits_all(n, src);
}

namespace paint_json {

// Counts the leading bytes that can go into a JSON string unchanged; equal to the length when
// nothing needs escaping.
size_t plain_length(std::string_view bytes) {
    size_t plain = 0;
    while (plain < bytes.size()) {
        const auto u = static_cast<unsigned char>(bytes[plain]);
        if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') break;
        ++plain;
    }
    return plain;
}

void string(std::string& out, std::string_view bytes) {
    // Printable ASCII without a quote or a backslash goes in as it stands.
    const size_t plain = plain_length(bytes);
    out += '"';
    out.append(bytes.data(), plain);
    if (plain < bytes.size()) {
        // Ill-formed UTF-8 would make the text invalid JSON: such sequences become U+FFFD.
        const std::string_view tail = bytes.substr(plain);
        // The prefix is pure ASCII, so cutting there cannot split a multibyte character. Only
        // ill-formed text pays for a cleaned copy.
        const std::string clean = core::isValidUtf8(tail) ? std::string() : core::sanitizeUtf8(tail);
        for (char ch : clean.empty() ? tail : std::string_view(clean)) {
            const auto u = static_cast<unsigned char>(ch);
            switch (ch) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (u < 0x20) {
                        char esc[8];
                        std::snprintf(esc, sizeof esc, "\\u%04x", u);
                        out += esc;
                    } else {
                        out += ch;
                    }
            }
        }
    }
    out += '"';
}

void color(std::string& out, uint32_t c) {
    // Exactly the 11 characters `put_color` writes, quotes included, with no closing zero.
    char buf[11];
    out.append(buf, paint::put_color(buf, c));
}

}  // namespace paint_json
}  // namespace uicore
