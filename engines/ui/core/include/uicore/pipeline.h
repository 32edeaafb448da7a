#pragma once
// The write path behind the setters: the value pipeline, live values and their re-application
// walks, the layout bridge into layout styles, paint writers and inheritance, the layout batch and
// layout-pass timing. Internal to the library; the C functions are in ui.h, paint.h and passes.h.
#include <uicore/engine.h>
#include <uicore/registry.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace uicore {

namespace pipeline {
/// Applies a resolved value; the live kind: 3 a number, 2 a text, 1 a themed default, 0 a default.
int apply_resolved(Ctx& c, Handle node, uint32_t key, const Resolved& value, Reads& reads);
/// Applies the property's default.
void reset(Ctx& c, Handle node, uint32_t key, Reads& reads);
/// Applies a text or a number to the node's layout and paint without storing it.
void set_string(Ctx& c, Handle node, uint32_t key, std::string_view text, Reads& reads);
void set_float(Ctx& c, Handle node, uint32_t key, float value);
/// Resolves again, applies and records what the value read.
void resolve_apply(Ctx& c, Handle node, uint32_t key, bool keep);
/// Re-application after a theme or environment change (numbers are left alone).
void reapply(Ctx& c, Handle node, uint32_t key);
/// Re-applies a text value only.
void reapply_string(Ctx& c, Handle node, uint32_t key);
/// The node's own em variable: font size × density on a root or a node with its own fontSize.
void sync_em(Ctx& c, Handle node);
/// The same for a node the caller knows to be a root (`root`) or under a UI parent.
void sync_em(Ctx& c, Handle node, bool root);
/// The node's units (em, viewport units, safe and comfortable insets) in CSS pixels.
Units units_of(Ctx& c, Handle node);
}  // namespace pipeline

namespace live {
/// A walk request: theme names, layout variables, restyle all, stored only.
struct Request {
    std::vector<uint32_t> names;
    uint64_t vars = 0;
    bool restyle_all = false;
    bool stored_only = false;
};
void note(Ctx& c, Handle node, uint32_t key, int kind, const Reads& reads, bool create);
void register_theme_default(Ctx& c, Handle node, uint32_t key, uint32_t name_hash);
/// Mode 0: every live node; 1: the node and its layout descendants; 2: its theme domain.
std::vector<Handle> domain_nodes(Ctx& c, int mode, Handle node);
Request with_staged(Ctx& c, Request request);
void stage_domain(Ctx& c, Handle node, bool flag);
/// Whether it re-applied a value that affects layout.
bool walk(Ctx& c, int mode, Handle node, const Request& request);
bool any_layout(Ctx& c, int mode, Handle node, bool stored_only);
bool any_dynamic(Ctx& c, int mode, Handle node);
/// After a node's font size moved: its em variable and its em-relative values.
void font_moved(Ctx& c, Handle node);
/// After the node's own fontSize was set: every recorded value but fontSize, from its text.
void apply_dynamic_values(Ctx& c, Handle node);
}  // namespace live

namespace layout {
/// The style every new UI node starts with, and a widget's box.
uilayout::Style base_style();
uilayout::Style widget_box_style();
/// value: a number, a text, or none (the default). `explicit_rows` bit 8: flexShrink is styled.
using Value = std::optional<std::variant<float, std::string_view>>;
void apply(Ctx& c, NodeData& n, const props_gen::PropMeta& row, const Value& value, uint64_t explicit_rows);
uilayout::Length device(const uilayout::Length& length, float density);
uilayout::Edges<uilayout::Length> edges_of(const NodeData& n, uint8_t set, float density);
/// Re-derives every length of the node at the current density.
void rescale(Ctx& c, Handle node);
/// Writes are kept in the node's length slots and derived into its layout style later: this
/// derives every node written since the last call. Anything that reads layout styles or the
/// layout tree's dirty state (a pass, tests) calls it first.
void settle_styles(Ctx& c);
/// Left, top, right, bottom border widths in device pixels.
std::array<float, 4> border_widths(Ctx& c, const NodeData& n);
/// The fixed width (axis 0) or height (1) in device pixels.
std::optional<float> fixed_size(Ctx& c, const NodeData& n, int axis);
/// Sets the node's width in device pixels; whether its layout style changed.
bool force_width(Ctx& c, NodeData& n, float device_width);
void force_absolute(Ctx& c, NodeData& n);
std::optional<float> plain_number(std::string_view text);
}  // namespace layout

namespace paint {
using props_gen::PropMeta;
/// The registry row of a paint field.
const PropMeta* row_of(unsigned field);
void init(Ctx& c, Handle node);
void write_enum(Ctx& c, Handle node, const PropMeta& row, std::string_view text);
void write_color(Ctx& c, Handle node, const PropMeta& row, uint32_t rgba);
void write_float(Ctx& c, Handle node, const PropMeta& row, float value);
uint32_t write_str(Ctx& c, Handle node, const PropMeta& row, std::string_view text);
void write_matrix(Ctx& c, Handle node, const float (&m)[13]);
void write_origin(Ctx& c, Handle node, bool x_percent, bool y_percent, float x, float y);
void write_gradient(Ctx& c, Handle node, uint32_t id);
void write_shadow(Ctx& c, Handle node, uint32_t id);
void write_shadow_list(Ctx& c, Handle node, std::span<const CuiShadow> list);
/// Top, right, bottom, left; each written only when its bits differ.
void write_side_widths(Ctx& c, Handle node, const float (&w)[4]);
void write_line_height_normal(Ctx& c, Handle node);
void clear(Ctx& c, Handle node, const PropMeta& row);
void settle(Ctx& c, Handle node, unsigned field, bool present, bool own);
/// Multiplies the device-pixel numbers of the record by `ratio` (a density change).
void rescale(Ctx& c, Handle node, float ratio);
void hold(StyleState& s, Handle root, bool on);
void forget(Ctx& c, Handle node);
uint32_t collect(Ctx& c);
/// A CSS colour text (0 when it is not UTF-8 or no colour).
std::optional<uint32_t> color_of(std::string_view text);
void push_down(Ctx& c, Handle node, unsigned field);
bool inherit_from_parent(Ctx& c, Handle node, const PropMeta& row);
void reinherit(Ctx& c, Handle node);
void sync_normal_line_height(Ctx& c, Handle node);
void remeasure_inline_size(Ctx& c, Handle node, uint32_t key);
/// The node the host measures for this node's text (itself or an inline host up the chain).
Handle measurer(Ctx& c, Handle node);
/// Appends the JSON form of the node's paint record.
void append_json(std::string& out, const NodeData& n, const tables::Tables& tables);
}  // namespace paint

namespace passes {
/// One layout pass of a root (or a widget in its box) in (width, height); a non-finite axis is free.
void lay_out(Ctx& c, Handle node, bool widget, float width, float height);
}  // namespace passes

namespace batch {
void flag_changes(Ctx& c, Handle node, NodeId target);
void root(Ctx& c, Handle root);
void subtree(Ctx& c, Handle node);
bool take_new_layout(Ctx& c, Handle node);
/// x, y, width, height; (0, 0, NaN, NaN) when never laid out.
std::array<float, 4> layout_of(Ctx& c, Handle node);
float content_extent(Ctx& c, Handle node, bool vertical);
}  // namespace batch

namespace times {
using Clock = std::chrono::steady_clock;
/// 0 off, 1 reports, 2 reports and slow passes (read once from VUVOZI_LAYOUT_TIMES).
int mode();
void pass_begin();
void measured(Clock::duration d);
void pass_end(Clock::duration pass, Clock::duration batch, float width, float height);
float percentile(std::vector<float> values, double p);
namespace testing {
/// Forces the mode as if read from `value` (null: unset), resets the totals and replaces the clock.
void reset(const char* value, Clock::time_point (*now)());
}
}  // namespace times

namespace testing {
/// Starts or stops recording re-applications (off by default).
void record_applied(bool on);
/// The (node, property) re-applications since the last call, in order.
std::vector<std::pair<Handle, uint32_t>> take_applied();
/// Whether the node's inherited fields it does not set already hold the source's values: as
/// reinherit decides it, or (`by_field`) field by field.
bool inherits_all(const NodeData& n, const NodeData& src, bool by_field);
}  // namespace testing

}  // namespace uicore
