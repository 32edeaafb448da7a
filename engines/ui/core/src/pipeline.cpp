// The value pipeline: a winning value parsed and handed to the layout bridge and the paint record,
// defaults applied on reset, and re-application after cascade, theme and environment changes.
#include <uicore/cfmt.h>
#include <uicore/pipeline.h>
#include <uicore/shadow.h>
#include <uicore/transform.h>

#include <algorithm>
#include <cmath>

namespace uicore {

namespace testing {
namespace {
bool g_recording = false;
std::vector<std::pair<Handle, uint32_t>> g_applied;
}  // namespace
// Turning recording off also discards what was gathered, so take_applied has to come first.
// Turning it on keeps any entries already there.
void record_applied(bool on) {
    g_recording = on;
    if (!on) g_applied.clear();
}
std::vector<std::pair<Handle, uint32_t>> take_applied() { return std::exchange(g_applied, {}); }
}  // namespace testing

namespace pipeline {

namespace {

using props_gen::PropMeta;

constexpr uint32_t kFontSize = registry::hash("fontSize");
constexpr uint32_t kFontWeight = registry::hash("fontWeight");
constexpr uint32_t kRippleColor = registry::hash("rippleColor");
constexpr uint32_t kFlexShrink = registry::hash("flexShrink");
constexpr uint32_t kFlexGrow = registry::hash("flexGrow");
constexpr uint32_t kBoxShadow = registry::hash("boxShadow");
constexpr uint32_t kBorderRadius = registry::hash("borderRadius");
constexpr uint32_t kTransformOrigin = registry::hash("transformOrigin");
constexpr uint32_t kTransform = registry::hash("transform");
constexpr uint32_t kLineHeight = registry::hash("lineHeight");
constexpr uint32_t kBackgroundGradient = registry::hash("backgroundGradient");
constexpr uint32_t kOpacity = registry::hash("opacity");

// Called where a resolved value is applied or reapplied. Direct calls to set_string or set_float
// leave no entry.
void record(Handle node, uint32_t key) {
    if (testing::g_recording) testing::g_applied.emplace_back(node, key);
}

bool has_flags(const PropMeta& r, uint8_t f) { return (r.flags & f) != 0; }

bool is_border_width(const PropMeta& r) { return r.has_layout && r.layout.kind == 1 && r.layout.group == 2; }

// Tells the layout bridge through bit 8 whether flexShrink has an active style on the node. The
// cascade is asked only for the two flex properties, and other rows pass 0.
uint64_t explicit_rows(Ctx& c, Handle node, const PropMeta& r) {
    if (r.hash != kFlexGrow && r.hash != kFlexShrink) return 0;
    return cascade::has_active_style(c, node, kFlexShrink) ? uint64_t(1) << 8 : 0;
}

}  // namespace

Units units_of(Ctx& c, Handle node) {
    const UnitRecord u = theme::units(c, node);
    Units out;
    out.em = u.em;
    out.vw = u.vw;
    out.vh = u.vh;
    out.vmin = u.vmin;
    out.vmax = u.vmax;
    // Eight insets in one array: 0 to 3 are the safe ones, 4 to 7 the comfort ones.
    for (int k = 0; k < 4; ++k) {
        out.insets[k] = u.safe[k];
        out.insets[4 + k] = u.comfort[k];
    }
    return out;
}

namespace {

void layout_apply(Ctx& c, Handle node, const PropMeta& r, const layout::Value& v) {
    NodeData* n = c.nodes.get(node);
    if (!n || !r.has_layout) return;
    layout::apply(c, *n, r, v, explicit_rows(c, node, r));
}

// Copies the widths the layout holds into the paint record, so it must run after the layout write.
// The order changes on the way: left, top, right, bottom of 1, 2, 3, 4 goes out as 2, 3, 4, 1,
// which is top, right, bottom, left.
void sync_border(Ctx& c, Handle node, const PropMeta& r) {
    const NodeData* n = c.nodes.get(node);
    if (!n || !is_border_width(r)) return;
    const auto w = layout::border_widths(c, *n);  // left, top, right, bottom
    const float sides[4] = {w[1], w[2], w[3], w[0]};
    paint::write_side_widths(c, node, sides);
}

void needs_layout_for(Ctx& c, Handle node, const PropMeta* r, uint32_t key) {
    // A key without a registry row asks for layout as well, since its effect is unknown. The flag
    // is only raised here; consumeNeedsLayout lowers it.
    if (!r || has_flags(*r, props_gen::kFlagTextMetrics | props_gen::kFlagLayout)) c.env.needs_layout = true;
    paint::remeasure_inline_size(c, node, key);
}

// Whether the text holds "var(" (a plain loop: most values are a few bytes without a '(').
bool reads_var(std::string_view t) {
    // Starting at 3 keeps the three look-backs inside the text, and shorter texts skip the loop.
    // "calc(var(--x))" matches at its second parenthesis.
    for (size_t i = 3; i < t.size(); ++i)
        if (t[i] == '(' && t[i - 1] == 'r' && t[i - 2] == 'a' && t[i - 3] == 'v') return true;
    return false;
}

void warn_color(const PropMeta& r, std::string_view text) {
    log::print("WARN", std::string(r.name) + ": invalid color \"" + log::quote(text) + "\" (ignored)");
}

// Handles what the expression reader refused: "normal", bare multiples and percentages. With an em
// of 16, "1.5" gives 24, and "150%" gives 2400 and then 24 after the division.
void line_height(Ctx& c, Handle node, std::string_view text, Reads& reads) {
    reads.reads_vars = true;
    if (text == "normal") {
        paint::write_line_height_normal(c, node);
        return;
    }
    const double n = grammar::strtod(text.data(), text.size()).value;
    // A result of 0 counts only if the text starts with the digit 0. Otherwise it means that no
    // number was read, and the property keeps its value.
    if (n == 0 && (text.empty() || text[0] != '0')) return;
    reads.reads_em = true;
    float v = static_cast<float>(n) * units_of(c, node).em;
    if (text.find('%') != std::string_view::npos) v /= 100;
    set_float(c, node, kLineHeight, v);
}

// The last stage for strings, reached once set_string_at has dealt with colours, keywords and
// plain layout numbers. Special properties come first, then rows with a paint field or no layout,
// then rows that only layout uses.
void value_stage(Ctx& c, Handle node, const PropMeta& r, std::string_view text, Reads& reads) {
    // Inside reset the depth is above 0, so a shadow written as a default is not passed on as an
    // explicit one.
    const bool explicit_write = c.style.reset_depth == 0;
    if (r.hash == kBoxShadow) {
        const uint32_t id = c.tables.shadow_id(text, units_of(c, node), reads, c.env.density);
        if (NodeData* n = c.nodes.get(node)) {
            // A shadow slot that animations wrote is released once the style names a list again.
            if (n->shadow_slot != -1) {
                c.tables.slot_release(static_cast<uint32_t>(n->shadow_slot));
                n->shadow_slot = -1;
            }
            n->paint.word(r.paint_field) = id;
        }
        paint::settle(c, node, r.paint_slot, id != 0, explicit_write);
        return;
    }
    if (r.hash == kBorderRadius) {
        // One "<number>px" radius, the common form, reads no units.
        if (const auto px = grammar::px_number(text); px && std::isfinite(*px) && *px >= 0) {
            set_float(c, node, kBorderRadius, *px);
            return;
        }
        const border::Radii radii = border::parse_border_radius(text, units_of(c, node), reads);
        // Form 0 carries four separate corners, each written as its own property, and form 1 a
        // single radius for all. Any other form is logged and changes nothing.
        if (radii.form == 0) {
            static constexpr uint32_t kCorners[4] = {
                registry::hash("borderTopLeftRadius"), registry::hash("borderTopRightRadius"),
                registry::hash("borderBottomRightRadius"), registry::hash("borderBottomLeftRadius")};
            for (int k = 0; k < 4; ++k) set_float(c, node, kCorners[k], radii.radii[k]);
        } else if (radii.form == 1) {
            set_float(c, node, kBorderRadius, radii.radii[0]);
        } else {
            log::print("WARN", "borderRadius: unsupported value \"" + log::quote(text) + "\"");
        }
        return;
    }
    if (r.hash == kTransformOrigin) {
        const transform::Origin o = transform::parse_transform_origin(text, c.env.density);
        if (o.refused()) {
            log::print("WARN", "transformOrigin: unsupported value \"" + log::quote(text) + "\"");
            return;
        }
        paint::write_origin(c, node, o.x.kind == 1, o.y.kind == 1, o.x.value, o.y.value);
        return;
    }
    if (!r.has_layout || r.paint_slot != 255) {
        // A plain number is a number for every numeric field ("16" for fontSize); lineHeight keeps
        // its unitless form, a multiple of the font size. The expression reader refuses plain
        // numbers, so one is read first, without the node's units.
        vwnum::Result num;
        // lineHeight is left out because its bare number is a multiple: "2" has to become twice
        // the em, not 2.
        const auto plain = r.kind == props_gen::kNumber && r.hash != kLineHeight ? layout::plain_number(text) : std::nullopt;
        if (plain) num = {true, *plain};
        else num = vwnum::parse_vw(text, units_of(c, node), reads);
        if (num.ok && !r.has_layout) {
            set_float(c, node, r.hash, num.value);
            return;
        }
        if (r.has_layout) {
            // Layout gets the original text, while paint gets the parsed number scaled by the
            // density. If no number came out, layout still sees the text and paint keeps its value
            // until the border sync.
            layout_apply(c, node, r, text);
            if (num.ok) paint::write_float(c, node, r, num.value * c.env.density);
            sync_border(c, node, r);
            return;
        }
        if (r.hash == kTransform) {
            const transform::Transform2D t = transform::parse_transform(text, c.env.density);
            float m[13];
            t.record(m);
            paint::write_matrix(c, node, m);
        } else if (r.hash == kLineHeight) {
            line_height(c, node, text, reads);
        } else if (r.hash == kBackgroundGradient) {
            paint::write_gradient(c, node, c.tables.gradient_id(text, units_of(c, node), c.env.density));
        } else if (r.hash == kOpacity) {
            const auto v = grammar::strtod(text.data(), text.size());
            // Text from which no number could be read leaves the opacity as it was and does not
            // set it to 0.
            if (v.end) paint::write_float(c, node, r, static_cast<float>(v.value));
        } else if (r.kind == props_gen::kKeyword) {
            paint::write_enum(c, node, r, text);
        } else if (r.kind == props_gen::kString) {
            paint::write_str(c, node, r, text);
        }
        return;
    }
    // A layout row without a paint field.
    bool special = false;
    static constexpr std::string_view kFans[4] = {"safe-all", "comfort-all", "comfort-x", "comfort-y"};
    // Bits of the variables each keyword depends on: 5 to 8 for the safe insets, 9 to 12 for the
    // comfort ones. 0x1E0 is all four safe bits; comfort-x takes bits 10 and 12, comfort-y 9 and
    // 11.
    static constexpr uint64_t kFanVars[4] = {0x1E0, 0x1E00, (1u << 10) | (1u << 12), (1u << 9) | (1u << 11)};
    for (uint8_t f : r.special)
        if (f < 4 && text == kFans[f]) {
            reads.reads_vars = true;
            reads.var_mask |= kFanVars[f];
            special = true;
        }
    std::optional<float> px;
    if (!special && !(px = grammar::px_number(text))) {
        Reads scratch;  // only what it reads matters, not its value
        (void)vwnum::parse_vw(text, Units{}, scratch);
        // Bits 1 to 4 are the viewport units, so 0x1E tests for any of them. Empty units do for
        // this parse because its numeric result is thrown away.
        if (scratch.reads_vars) reads.reads_vars = true;
        if (scratch.var_mask & 0x1E) c.style.viewport_units_used = true;
    }
    // "12px" is the number the bridge would read from the text again.
    if (px && r.layout.kind != 4) layout_apply(c, node, r, *px);
    else layout_apply(c, node, r, text);
}

// Sends a string to the first handler that fits. The order matters: variables are replaced before
// any parsing, and colours and plain numbers leave early, so value_stage sees only the rest.
void set_string_at(Ctx& c, Handle node, uint32_t key, std::string_view text, Reads& reads, int depth) {
    const PropMeta* r = registry::find(key);
    needs_layout_for(c, node, r, key);
    // Depth 0 limits this to one round: if the expanded text still holds "var(", it goes on to the
    // parsers as it is, so this function cannot recurse without end.
    if (depth == 0 && reads_var(text)) {
        reads.reads_vars = true;
        const auto expanded = theme::resolve_vars(c, true, node, text, reads);
        // Variables that cannot be resolved leave the property unchanged, although a layout may
        // already have been requested above.
        if (!expanded) return;
        set_string_at(c, node, key, *expanded, reads, 1);
        return;
    }
    if (!r) {
        (void)vwnum::parse_vw(text, units_of(c, node), reads);
        // Parsed only to record which units the text reads; there is no property to write the
        // number to.
        return;
    }
    // rippleColor is held back because it accepts the word "default", which the colour parser here
    // would not be given a chance to translate.
    if ((r->flags & props_gen::kFlagColour) && key != kRippleColor) {
        // A colour that does not parse leaves the property as it was.
        if (const auto rgba = paint::color_of(text)) paint::write_color(c, node, *r, *rgba);
        else warn_color(*r, text);
        return;
    }
    if (r->has_layout && r->layout.kind != 4) {
        if (const auto v = layout::plain_number(text)) {
            set_float(c, node, key, *v);
            return;
        }
    }
    if (r->kind == props_gen::kKeyword) {
        paint::write_enum(c, node, *r, text);
        if (r->has_layout) layout_apply(c, node, *r, text);
        return;
    }
    if (key == kRippleColor) {
        const std::string_view t = text == "default" ? std::string_view("#ffffff64") : text;
        if (const auto rgba = paint::color_of(t)) paint::write_color(c, node, *r, *rgba);
        else warn_color(*r, text);
        return;
    }
    if (key == kFontWeight) {
        float v = 0;
        if (text == "bold") v = 700;
        else if (text == "normal") v = 400;
        else v = static_cast<float>(grammar::strtod(text.data(), text.size()).value);
        paint::write_float(c, node, *r, v);
        return;
    }
    // These rows take their text whole: layout interprets it, and plain numbers are not split off
    // as they are for other layout rows.
    if (r->has_layout && r->layout.kind == 4) {
        layout_apply(c, node, *r, text);
        return;
    }
    value_stage(c, node, *r, text, reads);
}

}  // namespace

void set_string(Ctx& c, Handle node, uint32_t key, std::string_view text, Reads& reads) {
    if (!c.nodes.get(node)) return;
    set_string_at(c, node, key, text, reads, 0);
}

// Layout receives the value as given and paint receives it times the density: 12 at density 2 is
// 12 for layout and 24 for paint. Rows without layout are scaled only if their flag asks for it.
void set_float(Ctx& c, Handle node, uint32_t key, float value) {
    if (!c.nodes.get(node)) return;
    const PropMeta* r = registry::find(key);
    needs_layout_for(c, node, r, key);
    if (!r) return;
    const float d = c.env.density;
    if (r->has_layout) {
        layout_apply(c, node, *r, value);
        if (r->paint_slot != 255) paint::write_float(c, node, *r, value * d);
        sync_border(c, node, *r);
        return;
    }
    if (key == kFontSize) {
        // A non-finite size is ignored: it would reach em, the line height and every em length.
        if (!std::isfinite(value) || !std::isfinite(value * d)) return;
        // Stored first, because sync_em reads it back and the values applied after that are worked
        // out from the new em.
        c.nodes.get(node)->em = value;
        paint::write_float(c, node, *r, value * d);
        sync_em(c, node);
        live::apply_dynamic_values(c, node);
        return;
    }
    paint::write_float(c, node, *r, has_flags(*r, props_gen::kFlagDensity) ? value * d : value);
}

// Puts a property back to what it has without a style. A value in the node's own theme scope comes
// first, then inheritance from the parent, then the default for the row's category.
void reset(Ctx& c, Handle node, uint32_t key, Reads& reads) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    const PropMeta* r = registry::find(key);
    if (!r) {
        needs_layout_for(c, node, r, key);
        auto& warned = c.style.warned_resets;
        // Each unknown hash is logged once, so a style that resets it on many nodes does not flood
        // the log.
        if (std::find(warned.begin(), warned.end(), key) == warned.end()) {
            warned.push_back(key);
            log::print("WARN", "resetProp: property hash " + std::to_string(key) + " is not in the registry (properties.mjs)");
        }
        return;
    }
    needs_layout_for(c, node, r, key);
    if (r->category == 2 && r->theme_key) {
        const uint32_t name = registry::hash(r->theme_key);
        reads.name(name);
        // This path returns before the depth guard below, so on an outermost reset the scoped
        // value is written as an explicit one.
        if (n->theme_scope) {
            const auto it = n->theme_scope->find(name);
            if (it != n->theme_scope->end()) {
                const std::string text(it->second.bytes());
                set_string(c, node, key, text, reads);
                reads.reads_vars = true;
                return;
            }
        }
    }
    // Counts nested resets and steps back on every return below. value_stage reads the counter to
    // tell a default from a value that a style set.
    struct Depth {
        int32_t& d;
        explicit Depth(int32_t& v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(c.style.reset_depth);
    if (paint::inherit_from_parent(c, node, *r)) return;
    switch (r->category) {
        case 1:
            if (key == kTransform) {
                // The first nine floats are a 3 by 3 identity matrix, and the other four are zero.
                const float m[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
                paint::write_matrix(c, node, m);
            } else if (is_border_width(*r)) {
                // The layout value is removed first; sync_border then reads the resulting widths,
                // so the sides in the paint record follow what layout really uses.
                layout_apply(c, node, *r, std::nullopt);
                paint::write_float(c, node, *r, r->default_number * c.env.density);
                sync_border(c, node, *r);
            } else if (r->default_keyword) {
                set_string(c, node, key, r->default_keyword, reads);
            } else if (r->kind == props_gen::kColour) {
                const float d = r->default_number;
                paint::write_color(c, node, *r, !(d > 0) ? 0 : d > 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(d));
            } else {
                set_float(c, node, key, r->default_number);
            }
            break;
        case 2: {
            const uint32_t name = registry::hash(r->theme_key ? r->theme_key : "");
            reads.name(name);
            std::string value;
            // An empty theme value counts as none: the paint field is cleared if the row has one,
            // and otherwise the property stays as it is.
            if (theme::append_value(c, true, node, name, value) && !value.empty()) {
                set_string(c, node, key, value, reads);
                reads.reads_vars = true;
            } else if (r->paint_slot != 255) {
                paint::clear(c, node, *r);
            }
            break;
        }
        case 3: paint::clear(c, node, *r); break;
        case 4:
            if (key == kBoxShadow) {
                // An animation's slot has to be given back here as well. Clearing the paint field
                // alone would leave the slot in use and the node still pointing at it.
                if (NodeData* m = c.nodes.get(node); m && m->shadow_slot != -1) {
                    c.tables.slot_release(static_cast<uint32_t>(m->shadow_slot));
                    m->shadow_slot = -1;
                }
            }
            paint::clear(c, node, *r);
            break;
        case 5:
            // A shorthand has no value of its own to restore. Each longhand is resolved again, so
            // one that still has a style keeps it and only the others fall back. Their reads go
            // into a separate record that is dropped.
            for (uint32_t lh : r->longhands) {
                Reads sub;
                (void)apply_resolved(c, node, lh, cascade::resolve(c, node, lh), sub);
            }
            break;
        default: layout_apply(c, node, *r, std::nullopt); break;
    }
}

// The result tells live::note where the value came from: 3 a number, 2 a string, 1 a reset of a
// theme property, 0 another reset.
int apply_resolved(Ctx& c, Handle node, uint32_t key, const Resolved& value, Reads& reads) {
    record(node, key);
    if (value && std::holds_alternative<float>(*value)) {
        set_float(c, node, key, std::get<float>(*value));
        return 3;
    }
    if (value) {
        set_string(c, node, key, std::get<std::string>(*value), reads);
        return 2;
    }
    reset(c, node, key, reads);
    const PropMeta* row = registry::find(key);
    return row && row->category == 2 ? 1 : 0;
}

// The full route for one property: resolve it in the cascade, write it, then note what it read.
void resolve_apply(Ctx& c, Handle node, uint32_t key, bool keep) {
    Reads reads;
    const int kind = apply_resolved(c, node, key, cascade::resolve(c, node, key), reads);
    live::note(c, node, key, kind, reads, keep);
}

// Writes only what a change of theme or environment can alter: strings and theme defaults. A
// number is noted as kind 3 but not written again, and an unset property outside the theme
// category is left alone.
void reapply(Ctx& c, Handle node, uint32_t key) {
    record(node, key);
    const Resolved r = cascade::resolve(c, node, key);
    Reads reads;
    int kind = 3;
    if (!r) {
        const PropMeta* row = registry::find(key);
        kind = row && row->category == 2 ? 1 : 0;
        if (kind == 1) reset(c, node, key, reads);
    } else if (std::holds_alternative<std::string>(*r)) {
        set_string(c, node, key, std::get<std::string>(*r), reads);
        kind = 2;
    }
    live::note(c, node, key, kind, reads, false);
}

void reapply_string(Ctx& c, Handle node, uint32_t key) {
    const Resolved r = cascade::resolve(c, node, key);
    // Numbers and unset properties are skipped before recording, so they leave neither a record
    // nor a note.
    if (!r || !std::holds_alternative<std::string>(*r)) return;
    record(node, key);
    Reads reads;
    set_string(c, node, key, std::get<std::string>(*r), reads);
    live::note(c, node, key, 2, reads, false);
}

void sync_em(Ctx& c, Handle node) { sync_em(c, node, links::is_root(c, node)); }

void sync_em(Ctx& c, Handle node, bool root) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return;
    // A root has to carry an em even without a fontSize style. Other nodes get one only with an
    // active style and otherwise have their own value removed. An em of 16 at density 2 is stored
    // as 32.
    const bool own = root || cascade::has_active_style(c, node, kFontSize);
    layout_vars::set_own(c.tree, n->id(), 0, own ? std::optional<float>(n->em * c.env.density) : std::nullopt);
}

}  // namespace pipeline
}  // namespace uicore
