// The layout bridge: style values into layout-engine styles. Lengths are kept per node in CSS
// pixels (length and fan slots) and derived into device pixels in the layout style.
#include <uicore/pipeline.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace uicore::layout {

namespace {

using uilayout::Length;
using uilayout::LengthKind;
using uilayout::Style;

// Size, edge and gap rows go through the length slots and are derived later. Factors write a float
// into the style at once, and keywords write enum fields at once.
enum Kind : uint8_t { kSize = 0, kEdge = 1, kGap = 2, kFactor = 3, kKeyword = 4 };
// The values double as LengthKey kinds and as offsets into the `style_stale` bits (7 + set), and
// settle_node loops from kPadding to kInset, so they must stay contiguous from 0.
enum Set : uint8_t { kPadding = 0, kMargin = 1, kBorder = 2, kInset = 3 };
// Field indices inside an edge set. edges_of sizes its lookup arrays by these nine values, so a
// new field needs kFields raised with it.
enum EdgeField : uint8_t { kAll = 0, kLeft = 1, kTop = 2, kRight = 3, kBottom = 4, kHorizontal = 5, kVertical = 6, kStart = 7, kEnd = 8 };
// Both lie above kInset, so `kind <= kInset` is enough to recognise an edge set.
constexpr uint8_t kSizeSlots = 4, kGapSlots = 6;

// For edges the row's group becomes the key kind, so each edge set has its own slots. Sizes and
// gaps use one shared kind each.
LengthKey key_of(const props_gen::LayoutRow& r) {
    switch (r.kind) {
        case kSize: return {kSizeSlots, r.index};
        case kEdge: return {r.group, r.index};
        case kGap: return {kGapSlots, r.index};
        // This key maps to no stale bit, because stale_bit returns 0 for a kind above kInset that
        // is neither sizes nor gaps.
        default: return {0xFF, 0xFF};  // numbers and keywords have no length slot
    }
}

// Fields 2 and 3 are the minimums, which is why callers of derive pass a zero default for exactly
// these two. An unknown field gives null, and derive then reports no change.
Length* size_field(Style& s, uint8_t field) {
    switch (field) {
        case 0: return &s.width;
        case 1: return &s.height;
        case 2: return &s.min_width;
        case 3: return &s.min_height;
        case 4: return &s.max_width;
        case 5: return &s.max_height;
        case 6: return &s.flex_basis;
        default: return nullptr;
    }
}

// Everything past kBorder lands on inset, so the caller has to reject kinds above kInset first, as
// derive does.
uilayout::Edges<Length>& edge_set(Style& s, uint8_t set) {
    switch (set) {
        case kPadding: return s.padding;
        case kMargin: return s.margin;
        case kBorder: return s.border;
        default: return s.inset;
    }
}

Style& style_of(Ctx& c, const NodeData& n) { return c.tree.styles[n.index].style; }

void restyled(Ctx& c, const NodeData& n) { c.tree.restyled(n.id(), n.index); }

// `style_stale` bits: 0..6 size fields, 7..10 edge sets, 11 gaps, 12 a field written in place.
constexpr uint16_t kStaleGaps = 1u << 11, kStaleWritten = 1u << 12;

// One bit covers a whole edge set, since one field can feed several edges. A left margin key {1,
// 1} gives bit 8, a min-width key {4, 2} gives bit 2. Keys without a slot give 0, which mark_stale
// ignores.
uint16_t stale_bit(LengthKey key) {
    if (key.kind == kSizeSlots) return key.index < 7 ? uint16_t(1u << key.index) : 0;
    if (key.kind == kGapSlots) return kStaleGaps;
    return key.kind <= kInset ? uint16_t(1u << (7 + key.kind)) : 0;
}

void settle_node(Ctx& c, NodeData& n);

// A node enters the stale list when its bits go from zero to non-zero, so later marks before the
// next settle only add bits.
void mark_stale(Ctx& c, NodeData& n, uint16_t bits) {
    if (!bits) return;
    if (!n.style_stale) {
        // Settling here happens before this node is pushed, so its own entry survives the clear.
        // With 100 live nodes the limit is 1024 entries, with 600 it is 1200.
        std::vector<Handle>& list = c.env.stale_styles;
        // Freed nodes leave dead handles: settle once the list outgrows the live nodes.
        if (list.size() >= 1024 && list.size() >= 2 * c.nodes.live_count()) settle_styles(c);
        list.push_back(n.handle());
    }
    n.style_stale |= bits;
}

// The variable a fan gives an edge (0 left, 1 top, 2 right, 3 bottom), or none.
std::optional<uint8_t> fan_var(Fan fan, int edge) {
    // Variable ids run top, right, bottom, left from 5 and from 9, while edges are numbered left
    // first. That is why the last id of each group leads its table.
    static constexpr uint8_t kSafe[4] = {8, 5, 6, 7};     // left, top, right, bottom
    static constexpr uint8_t kComfort[4] = {12, 9, 10, 11};
    switch (fan) {
        case 0: return kSafe[edge];
        case 1: return kComfort[edge];
        // The horizontal fan gives nothing for top and bottom, and the next one nothing for left
        // and right. edges_of then falls through to a less specific field.
        case 2: return edge == 0 || edge == 2 ? std::optional<uint8_t>(kComfort[edge]) : std::nullopt;
        case 3: return edge == 1 || edge == 3 ? std::optional<uint8_t>(kComfort[edge]) : std::nullopt;
        default: return std::nullopt;
    }
}

// Bit set of the variables a fan can read, in the form `var_uses` collects. Fan 2 reads ids 12 and
// 10, so its mask is (1 << 12) | (1 << 10).
uint64_t fan_mask(Fan fan) {
    uint64_t m = 0;
    for (int e = 0; e < 4; ++e)
        if (const auto v = fan_var(fan, e)) m |= uint64_t(1) << *v;
    return m;
}

// Sizes, gaps or one edge set derived into the style; whether it changed.
bool derive(Style& s, const NodeData& n, LengthKey key, bool zero_def, float density) {
    // An empty slot falls back to zero or auto as `zero_def` says. Equal values return false, so
    // the node is not restyled for nothing.
    if (key.kind == kSizeSlots) {
        Length* f = size_field(s, key.index);
        if (!f) return false;
        const auto stored = n.length(key);
        const Length v = stored ? device(*stored, density) : zero_def ? Length::pixels(0) : Length::auto_();
        if (*f == v) return false;
        *f = v;
        return true;
    }
    // Gap slot 0 serves both directions, while slots 1 and 2 override it for rows and columns.
    // With slot 0 at 10 and slot 1 at 4, density 1 gives a row gap of 4 and a column gap of 10.
    if (key.kind == kGapSlots) {
        auto pick = [&](uint8_t own) {
            auto l = n.length({kGapSlots, own});
            if (!l) l = n.length({kGapSlots, 0});
            return l ? device(*l, density) : Length::pixels(0);
        };
        const Length row = pick(1), column = pick(2);
        if (s.row_gap == row && s.column_gap == column) return false;
        s.row_gap = row;
        s.column_gap = column;
        return true;
    }
    // Keeps the slotless 0xFF key away from edge_set, which would map it to inset.
    if (key.kind > kInset) return false;
    // The whole set is rebuilt whatever `key.index` says, because a shorthand field may decide up
    // to four edges.
    const auto e = edges_of(n, key.kind, density);
    auto& target = edge_set(s, key.kind);
    if (target == e) return false;
    target = e;
    return true;
}

// Stores the CSS-pixel length, or clears the slot when given none. The style itself stays as it
// was until settle_node derives it. Variables are recorded here because the slot is the only place
// they enter.
void set_length(Ctx& c, NodeData& n, LengthKey key, std::optional<Length> length) {
    if (length) c.env.var_uses |= length->uses();
    n.set_length(key, length);
    mark_stale(c, n, stale_bit(key));
}

// Brings the style up to date with the slots. Clearing the bits first makes a repeated call return
// at once, so a node settled early may stay in the stale list without harm.
void settle_node(Ctx& c, NodeData& n) {
    const uint16_t bits = std::exchange(n.style_stale, 0);
    if (!bits) return;
    Style& s = style_of(c, n);
    const float density = c.env.density;
    // Factors and keywords are already in the style, so this bit only records that the tree has
    // yet to be told.
    bool changed = (bits & kStaleWritten) != 0;
    for (uint8_t f = 0; f < 7; ++f)
        if (bits & (1u << f)) changed |= derive(s, n, {kSizeSlots, f}, f == 2 || f == 3, density);
    // The edge sets ignore `zero_def`, as edges_of picks their defaults itself.
    for (uint8_t set = kPadding; set <= kInset; ++set)
        if (bits & (1u << (7 + set))) changed |= derive(s, n, {set, 0}, true, density);
    if (bits & kStaleGaps) changed |= derive(s, n, {kGapSlots, 0}, true, density);
    // However many fields changed since the last settle, the tree gets one notification.
    if (changed) restyled(c, n);
}

void write_field(Ctx& c, NodeData& n, uint8_t field, bool present, float v, uint64_t explicit_rows);

// Bit 8 of `explicit_rows` leaves shrink as it was written. Otherwise shrink follows grow: a grow
// of 2 gives 1, a grow of 0 gives 0.
void sync_implied_shrink(Ctx& c, NodeData& n, uint64_t explicit_rows) {
    if (explicit_rows & (uint64_t(1) << 8)) return;
    Style& s = style_of(c, n);
    const float shrink = s.flex_grow > 0 ? 1.0f : 0.0f;
    if (s.flex_shrink == shrink) return;
    s.flex_shrink = shrink;
    mark_stale(c, n, kStaleWritten);
}

// Field 0 is grow, 2 is aspect ratio, and other values go to shrink. When not present, the ratio
// is emptied and the factors become 0.
void write_field(Ctx& c, NodeData& n, uint8_t field, bool present, float v, uint64_t explicit_rows) {
    Style& s = style_of(c, n);
    bool changed = false;
    if (field == 2) {
        const std::optional<float> ar = present ? std::optional<float>(v) : std::nullopt;
        changed = !(s.aspect_ratio == ar);
        s.aspect_ratio = ar;
    } else {
        float& f = field == 0 ? s.flex_grow : s.flex_shrink;
        const float nv = present ? v : 0.0f;
        // Comparing bits instead of values makes a switch between 0 and -0 count as a change, and
        // equal NaN patterns count as none.
        changed = std::memcmp(&f, &nv, sizeof nv) != 0;
        f = nv;
    }
    if (changed) mark_stale(c, n, kStaleWritten);
    // Runs even when grow kept its value, since the explicit bit for shrink may differ from the
    // last call.
    if (field == 0) sync_implied_shrink(c, n, explicit_rows);
}

// Snapshot of the keyword fields as plain bytes, the form the generated keyword table edits. A
// field added here must also be copied back in set_keyword, or its edits are lost.
props_gen::KeywordStyle keywords_of(const Style& s) {
    props_gen::KeywordStyle k;
    k.flex_direction = static_cast<uint8_t>(s.flex_direction);
    k.justify_content = static_cast<uint8_t>(s.justify_content);
    k.align_items = static_cast<uint8_t>(s.align_items);
    k.align_self = static_cast<uint8_t>(s.align_self);
    k.position = static_cast<uint8_t>(s.position);
    k.flex_wrap = static_cast<uint8_t>(s.flex_wrap);
    k.box_sizing = static_cast<uint8_t>(s.box_sizing);
    k.display = static_cast<uint8_t>(s.display);
    k.overflow = static_cast<uint8_t>(s.overflow);
    return k;
}

// The word is applied to a copy of the snapshot, and the style is written only if a byte differs.
// A word that alters nothing leaves the node unmarked.
void set_keyword(Ctx& c, NodeData& n, uint8_t field, std::string_view word) {
    Style& s = style_of(c, n);
    const props_gen::KeywordStyle before = keywords_of(s);
    props_gen::KeywordStyle k = before;
    props_gen::set_keyword(k, field, word);
    if (std::memcmp(&before, &k, sizeof k) == 0) return;
    s.flex_direction = static_cast<uilayout::FlexDirection>(k.flex_direction);
    s.justify_content = static_cast<uilayout::JustifyContent>(k.justify_content);
    s.align_items = static_cast<uilayout::AlignItems>(k.align_items);
    s.align_self = static_cast<uilayout::AlignItems>(k.align_self);
    s.position = static_cast<uilayout::Position>(k.position);
    s.flex_wrap = static_cast<uilayout::FlexWrap>(k.flex_wrap);
    s.box_sizing = static_cast<uilayout::BoxSizing>(k.box_sizing);
    s.display = static_cast<uilayout::Display>(k.display);
    s.overflow = static_cast<uilayout::Overflow>(k.overflow);
    mark_stale(c, n, kStaleWritten);
}

// The tree holds variables in device pixels, while slots hold CSS pixels, so the value is divided
// by the density: 42 at density 2 gives 21. `ctx` must point to the pair that write_string builds.
float resolver(const void* ctx, uint8_t var) {
    const auto* p = static_cast<const std::pair<Ctx*, const NodeData*>*>(ctx);
    const float d = p->first->env.density;
    return p->first->tree.var(p->second->id(), var) / d;
}

// NaN stands for an absent factor. Keyword rows ignore numbers.
void write_number(Ctx& c, NodeData& n, const props_gen::LayoutRow& r, float v, uint64_t explicit_rows) {
    if (r.kind == kFactor) {
        write_field(c, n, r.index, !std::isnan(v), v, explicit_rows);
        return;
    }
    if (r.kind == kKeyword) return;
    // A non-finite number clears the length, as NaN does.
    set_length(c, n, key_of(r), std::isfinite(v) ? std::optional<Length>(Length::pixels(v)) : std::nullopt);
}

// Accepts a number followed directly by the percent sign, with outer white space trimmed. " 50% "
// yields 50, not 0.5, while "50 %" and a lone "%" yield none.
std::optional<float> percent_of(std::string_view text) {
    size_t a = 0, b = text.size();
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; };
    while (a < b && space(text[a])) ++a;
    while (b > a && space(text[b - 1])) --b;
    if (b - a < 2 || text[b - 1] != '%') return std::nullopt;
    const std::string_view body = text.substr(a, b - a - 1);
    // The length check above guarantees a non-empty body, so back() is valid here.
    if (space(body.back())) return std::nullopt;
    return plain_number(body);
}

// Tries the readings in turn: keyword, plain number, pixel number, grammar expression, percentage,
// fan name, then auto or none. Text that fits none of them leaves the earlier value in place.
void write_string(Ctx& c, NodeData& n, const props_gen::PropMeta& row, std::string_view text, uint64_t explicit_rows) {
    const props_gen::LayoutRow& r = row.layout;
    if (r.kind == kKeyword) {
        set_keyword(c, n, r.index, text);
        return;
    }
    if (const auto v = plain_number(text)) {
        write_number(c, n, r, *v, explicit_rows);
        return;
    }
    if (const auto v = grammar::px_number(text)) {  // "12px": what the grammar gives, without parsing
        write_number(c, n, r, *v, explicit_rows);
        return;
    }
    // The grammar reads variables through this pair, so it has to outlive both the parse and the
    // conversions below.
    std::pair<Ctx*, const NodeData*> rc{&c, &n};
    grammar::Parsed parsed = grammar::parse(text, &rc, resolver);
    if (parsed.ok()) {
        // A factor has no slot to keep a formula in, so the expression is reduced to a number now.
        // A length keeps its formula.
        if (r.kind == kFactor) {
            const float v = parsed.value(&rc, resolver);
            write_field(c, n, r.index, !std::isnan(v), v, explicit_rows);
        } else {
            set_length(c, n, key_of(r), grammar::to_length(std::move(parsed), &rc, resolver));
        }
        return;
    }
    if (r.kind == kFactor) return;
    // Percentages are not taken for borders, which border_widths must resolve without knowing the
    // parent's size.
    const bool border = r.kind == kEdge && r.group == kBorder;
    if (!border) {
        if (const auto p = percent_of(text)) {
            set_length(c, n, key_of(r), Length::percent(*p));
            return;
        }
    }
    if (r.kind == kEdge) {
        static constexpr std::string_view kFans[4] = {"safe-all", "comfort-all", "comfort-x", "comfort-y"};
        // A row lists the fans it accepts in `special`. The range test comes first because other
        // values there would index past the name table.
        for (uint8_t fan : row.special)
            if (fan < 4 && text == kFans[fan]) {
                // The used variables are recorded here because set_length, which otherwise does
                // it, is bypassed.
                c.env.var_uses |= fan_mask(fan);
                n.set_fan(key_of(r), fan);
                mark_stale(c, n, stale_bit(key_of(r)));
                return;
            }
    }
    if (text == "auto" || text == "none") {
        // The row decides what the word means: byte0 for "auto", byte1 for "none", which counts
        // only on sizes. Mode 1 stores auto, mode 2 clears the slot back to its default, and other
        // modes ignore the word.
        const uint8_t mode = text == "auto" ? r.byte0 : r.kind == kSize ? r.byte1 : 0;
        if (mode == 1) set_length(c, n, key_of(r), Length::auto_());
        else if (mode == 2) set_length(c, n, key_of(r), std::nullopt);
    }
}

}  // namespace

// The zero minimums match what derive produces for empty min-width and min-height slots, so
// settling an unset minimum does not report a change.
Style base_style() {
    Style s;
    s.min_width = Length::pixels(0);
    s.min_height = Length::pixels(0);
    s.flex_direction = uilayout::FlexDirection::Column;
    s.box_sizing = uilayout::BoxSizing::BorderBox;
    s.align_content = uilayout::AlignContent::FlexStart;
    return s;
}

Style widget_box_style() {
    Style s = base_style();
    s.overflow = uilayout::Overflow::Hidden;
    s.align_items = uilayout::AlignItems::Center;
    s.justify_content = uilayout::JustifyContent::Center;
    return s;
}

std::optional<float> plain_number(std::string_view text) { return grammar::plain_number(text); }

// Turns a stored CSS-pixel length into device pixels: 10 px at density 1.5 becomes 15. Variables
// pass through unscaled because they resolve to device pixels, and percentages and auto carry no
// pixels.
Length device(const Length& l, float density) {
    if (density == 1.0f) return l;
    switch (l.kind()) {
        case LengthKind::Px: return Length::pixels(l.value() * density);
        case LengthKind::Calc: {
            // A copy, so the formula kept in the slot stays in CSS pixels and can be derived again
            // at another density.
            uilayout::OpList<8> ops = l.formula()->ops;
            for (uilayout::Op& op : ops)
                if (op.opcode == grammar::kPixels) op.value *= density;
            uilayout::CalcResult r = Length::calc(ops);
            // A formula that cannot be rebuilt after scaling becomes auto.
            return r.ok() ? *r.length : Length::auto_();
        }
        default: return l;
    }
}

// Resolves each edge from its most specific filled field. With 8 on kAll and 2 on kLeft, density 1
// gives left 2 and the other three edges 8.
uilayout::Edges<Length> edges_of(const NodeData& n, uint8_t set, float density) {
    // One row per edge in the order left, top, right, bottom, most specific field first. Start is
    // tied to left and end to right, whatever the text direction. 0xFF closes the shorter rows.
    static constexpr uint8_t kOrder[4][4] = {
        {kStart, kLeft, kHorizontal, kAll}, {kTop, kVertical, kAll, 0xFF}, {kEnd, kRight, kHorizontal, kAll}, {kBottom, kVertical, kAll, 0xFF}};
    // The set's fans and lengths by field, gathered in one pass over each list (a key holds a fan
    // or a length, never both).
    constexpr size_t kFields = 9;
    Fan fans[kFields];
    const Length* lengths[kFields] = {};
    std::fill(fans, fans + kFields, Fan{255});
    // The first entry for a field is kept if a list holds more than one; 255 marks a field without
    // a fan.
    for (const auto& [k, f] : n.fans)
        if (k.kind == set && k.index < kFields && fans[k.index] == 255) fans[k.index] = f;
    for (const auto& [k, l] : n.lengths)
        if (k.kind == set && k.index < kFields && !lengths[k.index]) lengths[k.index] = &l;
    Length out[4];
    for (int e = 0; e < 4; ++e) {
        std::optional<Length> found;
        for (uint8_t field : kOrder[e]) {
            if (field == 0xFF) break;
            const Fan fan = fans[field];
            if (fan != 255) {
                // A fan that does not cover this edge does not end the search. With fan 2 on kAll,
                // the top edge finds nothing and takes the default below.
                if (const auto v = fan_var(fan, e)) {
                    found = Length::variable(1.0f, *v);
                    break;
                }
            }
            if (const Length* l = lengths[field]) {
                found = device(*l, density);
                break;
            }
        }
        // An unset inset has to be auto, since zero would pin the node to that side.
        out[e] = found ? *found : set == kInset ? Length::auto_() : Length::pixels(0);
    }
    return {out[0], out[1], out[2], out[3]};
}

// Entry point for one property value. An empty value restores the property's default, a float goes
// to write_number and text to write_string.
void apply(Ctx& c, NodeData& n, const props_gen::PropMeta& row, const Value& value, uint64_t explicit_rows) {
    if (!row.has_layout) return;
    c.env.needs_layout = true;
    const props_gen::LayoutRow& r = row.layout;
    if (!value) {
        if (r.kind == kKeyword) {
            static constexpr const char* kDefaults[10] = {"column",   "flex-start", "stretch", "auto", "relative",
                                                          "nowrap",   "border-box", "flex",    "visible", "vertical"};
            // The first seven defaults are fixed. Indices 7 to 9 may be replaced by the row's own
            // `default_keyword`.
            if (r.index < 7) set_keyword(c, n, r.index, kDefaults[r.index]);
            else if (r.index < 10) write_string(c, n, row, row.default_keyword ? row.default_keyword : kDefaults[r.index], explicit_rows);
        } else if (r.kind == kFactor) {
            write_field(c, n, r.index, false, 0, explicit_rows);
            // write_field has just set shrink to 0, so the implied value is worked out again. With
            // grow at 1 and no explicit bit, shrink ends at 1.
            if (r.index == 1) sync_implied_shrink(c, n, explicit_rows);
        } else {
            set_length(c, n, key_of(r), std::nullopt);
        }
        return;
    }
    if (const float* v = std::get_if<float>(&*value)) write_number(c, n, r, *v, explicit_rows);
    else write_string(c, n, row, std::get<std::string_view>(*value), explicit_rows);
}

// Derives all lengths afresh from the CSS-pixel slots, so repeated density changes do not add up
// rounding errors. Pending marks are settled first, and the style is handed to the tree whether or
// not a length changed.
void rescale(Ctx& c, Handle node) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    settle_node(c, *n);
    Style s = style_of(c, *n);
    for (uint8_t f = 0; f < 7; ++f) derive(s, *n, {kSizeSlots, f}, f == 2 || f == 3, c.env.density);
    for (uint8_t set = 0; set < 4; ++set) derive(s, *n, {set, 0}, true, c.env.density);
    derive(s, *n, {kGapSlots, 0}, true, c.env.density);
    c.tree.set_style(n->id(), std::move(s));
}

namespace {

// A length's device-pixel value from the environment; none for auto and percentages.
std::optional<float> resolve_env(Ctx& c, const NodeData& n, const Length& l, int edge) {
    // Values are in device pixels, so em and comfort are scaled by the density while viewport and
    // safe insets are used as they are. A viewport of 1200 by 800 gives 12, 8, 8 and 12 for ids 1
    // to 4.
    auto var = [&](uint8_t id) -> float {
        const Env& e = c.env;
        switch (id) {
            case 0: return n.em * e.density;
            case 1: return e.viewport[0] / 100;
            case 2: return e.viewport[1] / 100;
            case 3: return std::min(e.viewport[0], e.viewport[1]) / 100;
            case 4: return std::max(e.viewport[0], e.viewport[1]) / 100;
            default:
                if (id >= 5 && id <= 8) return e.safe[id - 5];
                if (id >= 9 && id <= 12) {
                    const int side = id - 9;
                    // Comfort padding is raised by the safe inset on sides whose bar bit is set,
                    // and is at least that inset. Comfort 16, density 2 and safe 40 give 40 with
                    // the bit clear and 72 with it set.
                    const float base = e.comfort[side] * e.density + ((e.bars >> side) & 1 ? e.safe[side] : 0.0f);
                    return std::max(e.safe[side], base);
                }
                return 0.0f;
        }
    };
    (void)edge;
    switch (l.kind()) {
        case LengthKind::Px: return l.value();
        case LengthKind::Var: return l.value() * var(l.var());
        case LengthKind::Calc: {
            // A percentage needs the parent's size, which is not known here.
            if (l.has_percent()) return std::nullopt;
            // The evaluator takes a plain function and a context pointer, so the capturing lambda
            // is passed through this small struct.
            struct Ctx2 {
                decltype(var)* f;
            } ctx{&var};
            const auto& ops = l.formula()->ops;
            return grammar::evaluate(ops.data(), ops.size(), &ctx,
                                     [](const void* p, uint8_t id) { return (*static_cast<const Ctx2*>(p)->f)(id); });
        }
        default: return std::nullopt;
    }
}

}  // namespace

// Works from the slots and not from the layout style, so it is right even while the node is stale.
// Edges that resolve to nothing or to a non-finite value count as 0.
std::array<float, 4> border_widths(Ctx& c, const NodeData& n) {
    const auto e = edges_of(n, kBorder, c.env.density);
    const Length* ls[4] = {&e.left, &e.top, &e.right, &e.bottom};
    std::array<float, 4> out{};
    for (int k = 0; k < 4; ++k) {
        const float v = resolve_env(c, n, *ls[k], k).value_or(0.0f);
        out[k] = std::isfinite(v) ? v : 0.0f;
    }
    return out;
}

// Axis 0 is width and 1 is height. Gives none when the slot is empty, auto or depends on a
// percentage.
std::optional<float> fixed_size(Ctx& c, const NodeData& n, int axis) {
    const auto l = n.length({kSizeSlots, static_cast<uint8_t>(axis)});
    if (!l) return std::nullopt;
    return resolve_env(c, n, device(*l, c.env.density), axis);
}

// Sets a width in device pixels and reports whether the style changed. It also returns true when
// the node had marks pending, as settling them may have altered other fields.
bool force_width(Ctx& c, NodeData& n, float device_width) {
    const bool stale = n.style_stale != 0;
    settle_node(c, n);
    n.set_length({kSizeSlots, 0}, Length::pixels(device_width / c.env.density));
    Style& s = style_of(c, n);
    // Written straight into the style, because deriving it from the slot would divide and multiply
    // by the density and could miss the exact width.
    const Length w = Length::pixels(device_width);
    if (s.width == w) return stale;
    s.width = w;
    restyled(c, n);
    return true;
}

// Handles of freed nodes look up to null and are skipped.
void settle_styles(Ctx& c) {
    // Settling writes no slot, so the list cannot grow while it is walked.
    for (const Handle h : c.env.stale_styles)
        if (NodeData* n = c.nodes.get(h)) settle_node(c, *n);
    c.env.stale_styles.clear();
}

// Settles first and notifies the tree at once, so the node leaves with no marks pending. The
// position is not stored in any slot, so a later position keyword replaces it.
void force_absolute(Ctx& c, NodeData& n) {
    settle_node(c, n);
    Style& s = style_of(c, n);
    if (s.position == uilayout::Position::Absolute) return;
    s.position = uilayout::Position::Absolute;
    restyled(c, n);
}

}  // namespace uicore::layout
