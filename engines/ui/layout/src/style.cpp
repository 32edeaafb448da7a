/*
 * Answers questions about a style's values: which variables its lengths use, whether two styles
 * are equal, and what an enum value is called. In the tree, a nonzero mask from vars() becomes a
 * node's own uses and queues the node, while set_style drops an edit when the comparison finds no
 * difference. The name functions return string literals, so there is nothing to free.
 */
#include <uilayout/style.h>

namespace uilayout {

uint64_t Style::vars() const {
    uint64_t mask = 0;
    // Most lengths are auto, pixels or percents: only a variable or a formula is asked.
    for_each_length(*this, [&](const Length& l) {
        // Relies on the numbering of LengthKind: kinds that can use a variable must stay at Var or
        // above. Masks are merged with OR, so 0b01 and 0b11 give 0b11.
        if (l.kind() >= LengthKind::Var) mask |= l.uses();
    });
    return mask;
}

// A field left out here would make set_style ignore an edit to that field alone.
bool Style::operator==(const Style& o) const {
    return display == o.display && position == o.position && box_sizing == o.box_sizing &&
           overflow == o.overflow && flex_direction == o.flex_direction && flex_wrap == o.flex_wrap &&
           justify_content == o.justify_content && align_items == o.align_items &&
           align_self == o.align_self && align_content == o.align_content && flex_grow == o.flex_grow &&
           flex_shrink == o.flex_shrink && flex_basis == o.flex_basis && width == o.width &&
           height == o.height && min_width == o.min_width && min_height == o.min_height &&
           max_width == o.max_width && max_height == o.max_height && aspect_ratio == o.aspect_ratio &&
           margin == o.margin && padding == o.padding && border == o.border && inset == o.inset &&
           row_gap == o.row_gap && column_gap == o.column_gap;
}

// Whatever is not None reads as "Flex"; the table versions below answer "?" to a value out of
// range.
const char* name_of(Display v) { return v == Display::None ? "None" : "Flex"; }
const char* name_of(Position v) { return v == Position::Absolute ? "Absolute" : "Relative"; }
const char* name_of(BoxSizing v) { return v == BoxSizing::BorderBox ? "BorderBox" : "ContentBox"; }

const char* name_of(Overflow v) {
    // Indexed by the enumerator's number, so the order must follow the enum's.
    static const char* const names[] = {"Visible", "Hidden", "Scroll"};
    return unsigned(v) < 3 ? names[unsigned(v)] : "?";
}
const char* name_of(FlexDirection v) {
    static const char* const names[] = {"Row", "Column", "RowReverse", "ColumnReverse"};
    return unsigned(v) < 4 ? names[unsigned(v)] : "?";
}
const char* name_of(FlexWrap v) {
    static const char* const names[] = {"NoWrap", "Wrap", "WrapReverse"};
    return unsigned(v) < 3 ? names[unsigned(v)] : "?";
}
const char* name_of(JustifyContent v) {
    static const char* const names[] = {"FlexStart", "FlexEnd", "Center", "SpaceBetween", "SpaceAround",
                                        "SpaceEvenly"};
    return unsigned(v) < 6 ? names[unsigned(v)] : "?";
}
const char* name_of(AlignItems v) {
    static const char* const names[] = {"Stretch", "FlexStart", "FlexEnd", "Center", "Baseline"};
    return unsigned(v) < 5 ? names[unsigned(v)] : "?";
}
const char* name_of(AlignContent v) {
    static const char* const names[] = {"Stretch", "FlexStart", "FlexEnd", "Center", "SpaceBetween",
                                        "SpaceAround", "SpaceEvenly"};
    return unsigned(v) < 7 ? names[unsigned(v)] : "?";
}

}  // namespace uilayout
