#pragma once
// The layout style of one node: flexbox settings, sizes, limits and edges.
#include <uilayout/value.h>

#include <cstdint>
#include <optional>

namespace uilayout {

// Each enumeration is one byte with the numbers shown; the UI core writes them by number.
enum class Display : uint8_t { Flex = 0, None = 1 };
enum class Position : uint8_t { Relative = 0, Absolute = 1 };
enum class BoxSizing : uint8_t { ContentBox = 0, BorderBox = 1 };
enum class Overflow : uint8_t { Visible = 0, Hidden = 1, Scroll = 2 };
enum class FlexDirection : uint8_t { Row = 0, Column = 1, RowReverse = 2, ColumnReverse = 3 };
enum class FlexWrap : uint8_t { NoWrap = 0, Wrap = 1, WrapReverse = 2 };
enum class JustifyContent : uint8_t {
    FlexStart = 0, FlexEnd = 1, Center = 2, SpaceBetween = 3, SpaceAround = 4, SpaceEvenly = 5
};
enum class AlignItems : uint8_t { Stretch = 0, FlexStart = 1, FlexEnd = 2, Center = 3, Baseline = 4 };
enum class AlignContent : uint8_t {
    Stretch = 0, FlexStart = 1, FlexEnd = 2, Center = 3, SpaceBetween = 4, SpaceAround = 5, SpaceEvenly = 6
};
/// `Style::align_self` when absent ("auto": the container's align_items applies).
inline constexpr AlignItems kAlignSelfAuto = static_cast<AlignItems>(255);

/// A node's declared style. Copying shares formulas; equality is field by field (a NaN float
/// never equals itself).
struct Style {
    Display display = Display::Flex;
    Position position = Position::Relative;
    BoxSizing box_sizing = BoxSizing::ContentBox;
    Overflow overflow = Overflow::Visible;
    FlexDirection flex_direction = FlexDirection::Row;
    FlexWrap flex_wrap = FlexWrap::NoWrap;
    JustifyContent justify_content = JustifyContent::FlexStart;
    AlignItems align_items = AlignItems::Stretch;
    AlignItems align_self = kAlignSelfAuto;
    AlignContent align_content = AlignContent::Stretch;
    float flex_grow = 0;
    float flex_shrink = 1;
    Length flex_basis;
    Length width, height;
    Length min_width, min_height;
    Length max_width, max_height;
    std::optional<float> aspect_ratio;
    Edges<Length> margin{Length::pixels(0), Length::pixels(0), Length::pixels(0), Length::pixels(0)};
    Edges<Length> padding{Length::pixels(0), Length::pixels(0), Length::pixels(0), Length::pixels(0)};
    Edges<Length> border{Length::pixels(0), Length::pixels(0), Length::pixels(0), Length::pixels(0)};
    Edges<Length> inset;
    Length row_gap = Length::pixels(0);
    Length column_gap = Length::pixels(0);

    bool has_align_self() const { return align_self != kAlignSelfAuto; }
    /// The variable mask over the style's 25 lengths.
    uint64_t vars() const;
    bool operator==(const Style& other) const;
};

/// Calls f(length) for each of the style's 25 lengths (flex_basis, gaps, sizes, limits, edges).
template <class S, class F>
void for_each_length(S& style, F&& f) {
    f(style.flex_basis);
    f(style.row_gap);
    f(style.column_gap);
    f(style.width);
    f(style.height);
    f(style.min_width);
    f(style.min_height);
    f(style.max_width);
    f(style.max_height);
    for (auto* e : {&style.margin, &style.padding, &style.border, &style.inset}) {
        f(e->left);
        f(e->top);
        f(e->right);
        f(e->bottom);
    }
}

/// Variant names as the dump writes them ("Row", "SpaceBetween", ...).
const char* name_of(Display v);
const char* name_of(Position v);
const char* name_of(BoxSizing v);
const char* name_of(Overflow v);
const char* name_of(FlexDirection v);
const char* name_of(FlexWrap v);
const char* name_of(JustifyContent v);
const char* name_of(AlignItems v);
const char* name_of(AlignContent v);

}  // namespace uilayout
