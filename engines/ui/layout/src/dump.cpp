// The tree's diagnostic text dump. The walk is iterative (a chain of any depth dumps in constant
// stack).
#include <uilayout/dump.h>
#include <uilayout/tree.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace uilayout {

namespace debug {

std::string f32(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // The shortest digits that read back as v, written out without an exponent.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, size_t(r.ptr - buf));
    const size_t e = sci.find('e');
    std::string digits;
    // Keeps the bare digits; the minus sign is dropped here and put back below.
    for (char c : sci.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    const int exponent = std::stoi(std::string(sci.substr(e + 1)));
    std::string out = v < 0 ? "-" : "";
    const int point = exponent + 1;  // digits before the decimal point
    // 0.05 is 5e-02, so point is -1 and one zero goes between "0." and the 5.
    if (point <= 0) {
        out += "0." + std::string(size_t(-point), '0') + digits;
    } else if (size_t(point) >= digits.size()) {
        // 1500 is 1.5e+03: digits 15 and point 4, so two zeros are appended.
        out += digits + std::string(size_t(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
    }
    return out;
}

// Keeps a whole number recognisable as a float: 2 becomes 2.0, while NaN and inf stay as they are.
std::string f32_debug(float v) {
    std::string s = f32(v);
    if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string length(const Length& l) {
    switch (l.kind()) {
    case LengthKind::Auto: return "auto";
    case LengthKind::Px: return f32(l.value()) + "px";
    case LengthKind::Percent: return f32(l.value()) + "%";
    case LengthKind::Var: return f32(l.value()) + "\u00b7var" + std::to_string(l.var());
    // The expression is not printed, so two different calc lengths look the same in the dump.
    case LengthKind::Calc: return "calc(\u2026)";
    }
    return "?";
}

// Four equal edges shrink to one value. Otherwise they follow the CSS order, top, right, bottom,
// left, and not the left, top, right, bottom order used for the box model's edges.
std::string edges(const Edges<Length>& e) {
    if (e.left == e.top && e.left == e.right && e.left == e.bottom) return length(e.left);
    return length(e.top) + " " + length(e.right) + " " + length(e.bottom) + " " + length(e.left);
}

}  // namespace debug

namespace {

// Indentation stops growing here: a chain of 100,000 nodes would otherwise need 10 GB of spaces.
constexpr uint32_t kMaxIndent = 64;

// Lists the fields that differ from a default Style, in a fixed order. The first one added opens
// the brace, so a default style gives an empty string and no braces.
std::string styleDiffs(const Style& s) {
    const Style d;
    std::string out;
    auto add = [&](const char* name, const std::string& value) {
        out += out.empty() ? " { " : ", ";
        out += name;
        out += ": ";
        out += value;
    };
    if (s.display != d.display) add("display", name_of(s.display));
    if (s.position != d.position) add("position", name_of(s.position));
    if (s.box_sizing != d.box_sizing) add("box-sizing", name_of(s.box_sizing));
    if (s.overflow != d.overflow) add("overflow", name_of(s.overflow));
    if (s.flex_direction != d.flex_direction) add("flex-direction", name_of(s.flex_direction));
    if (s.flex_wrap != d.flex_wrap) add("flex-wrap", name_of(s.flex_wrap));
    if (s.justify_content != d.justify_content) add("justify-content", name_of(s.justify_content));
    if (s.align_items != d.align_items) add("align-items", name_of(s.align_items));
    if (s.has_align_self()) add("align-self", std::string("Some(") + name_of(s.align_self) + ")");
    if (s.align_content != d.align_content) add("align-content", name_of(s.align_content));
    if (!(s.flex_grow == d.flex_grow)) add("flex-grow", debug::f32(s.flex_grow));
    if (!(s.flex_shrink == d.flex_shrink)) add("flex-shrink", debug::f32(s.flex_shrink));
    const std::pair<const char*, const Length Style::*> lengths[] = {
        {"flex-basis", &Style::flex_basis}, {"width", &Style::width},         {"height", &Style::height},
        {"min-width", &Style::min_width},   {"min-height", &Style::min_height}, {"max-width", &Style::max_width},
        {"max-height", &Style::max_height},
    };
    for (const auto& [name, field] : lengths)
        if (!(s.*field == d.*field)) add(name, debug::length(s.*field));
    // Printed as the style holds it, even a ratio such as 0 that BoxModel::resolve ignores.
    if (s.aspect_ratio) add("aspect-ratio", "Some(" + debug::f32_debug(*s.aspect_ratio) + ")");
    const std::pair<const char*, const Edges<Length> Style::*> edges[] = {
        {"margin", &Style::margin}, {"padding", &Style::padding}, {"border", &Style::border}, {"inset", &Style::inset}};
    for (const auto& [name, field] : edges)
        if (!(s.*field == d.*field)) add(name, debug::edges(s.*field));
    if (!(s.row_gap == d.row_gap)) add("row-gap", debug::length(s.row_gap));
    if (!(s.column_gap == d.column_gap)) add("column-gap", debug::length(s.column_gap));
    if (!out.empty()) out += " }";
    return out;
}

}  // namespace

std::string Tree::dump(bool expanded) const {
    using debug::f32;
    uint32_t nodes = 0, roots = 0;
    for (uint32_t i = 0; i < meta.size(); ++i) {
        // Slots that are not live are skipped. A root here is a live node without a parent,
        // counted apart from the size of live_roots.
        if (!meta[i].live) continue;
        ++nodes;
        roots += !links[i].parent.is_some();
    }
    // The header reports needs_layout as true for the flag itself, for pending entries or for
    // changed globals.
    std::string out = "Tree { " + std::to_string(nodes) + " nodes, " + std::to_string(roots) + " roots (" +
                      std::to_string(live_roots.size()) + " live), scale " + f32(scale) + ", needs_layout: " +
                      (needs_layout || !pending.empty() || globals_changed ? "true" : "false") + " }\n";
    if (!roots) return out;
    // The budget is shared by the roots and not renewed for the next one: once 64 lines are
    // printed, further nodes are just counted.
    size_t budget = expanded ? SIZE_MAX : 64;
    std::vector<std::pair<uint32_t, uint32_t>> stack;  // (slot, depth)
    std::vector<uint32_t> kids;
    for (uint32_t root = 0; root < meta.size(); ++root) {
        if (!meta[root].live || links[root].parent.is_some()) continue;
        uint64_t hidden = 0;
        stack.assign(1, {root, 0});
        while (!stack.empty()) {
            const auto [slot, depth] = stack.back();
            stack.pop_back();
            kids.clear();
            for (NodeId c = links[slot].first_child; c.is_some(); c = links[c.index].next_sibling) kids.push_back(c.index);
            // Children are pushed last to first, so the first is popped first and siblings print
            // in order. This comes before the limit test, so the descendants of a node left out
            // are still visited and counted.
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
            // The short dump prints depths 0 to 2: a lone chain of 10 nodes gives 3 lines and
            // reports 7 more.
            if (budget == 0 || (!expanded && depth >= 3)) {
                ++hidden;
                continue;
            }
            --budget;
            const Meta& m = meta[slot];
            // Two spaces a level, up to 128.
            out.append(size_t(std::min(depth, kMaxIndent)) * 2, ' ');
            out.append("n").append(std::to_string(slot));
            if (m.laid_out) {
                // These numbers come from `layouts`, not from `computed`, the working layouts that
                // finish and layout_root write.
                const NodeLayout& l = layouts[slot];
                out += " @ " + f32(l.x) + "," + f32(l.y) + " " + f32(l.width) + "\u00d7" + f32(l.height);
            } else {
                out += " not laid out";
            }
            if (m.measured) out += " measured";
            if (m.hug) out += " hug";
            if (m.needs_layout) out += " dirty";
            if (m.viewport) {
                if (m.viewport->kind == Viewport::Kind::Fixed) {
                    // An axis without a size prints as "any", so a viewport with just a width of
                    // 800 shows 800×any.
                    auto axis = [](const std::optional<float>& v) { return v ? f32(*v) : std::string("any"); };
                    out += " [viewport " + axis(m.viewport->width) + "\u00d7" + axis(m.viewport->height) + "]";
                } else {
                    out += " [hosted in n" + std::to_string(m.viewport->host.index) + "]";
                }
            }
            if (m.scope_host.is_some()) out += " [scope host n" + std::to_string(m.scope_host.index) + "]";
            // Uses the stored style and not the effective() one that layout reads.
            out += styleDiffs(styles[slot].style);
            out += '\n';
        }
        if (hidden)
            out += "  \u2026 " + std::to_string(hidden) + " more nodes under n" + std::to_string(root) +
                   " (`{:#?}` prints them)\n";
    }
    return out;
}

}  // namespace uilayout
