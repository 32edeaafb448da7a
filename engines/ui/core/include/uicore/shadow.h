#pragma once
// Box shadows, border radii, the border shorthand's split and the shorthand fans.
#include <uicore/grammar.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

extern "C" {
/// One resolved box shadow as a host reads it (24 bytes): lengths in device pixels.
typedef struct CuiShadow {
    float x;
    float y;
    float blur;
    float spread;
    uint32_t color;  // 0xRRGGBBAA
    uint32_t inset;  // 0 or 1
} CuiShadow;
}
static_assert(sizeof(CuiShadow) == 24);

namespace uicore {
namespace shadow {

/// Not empty and starting with a digit, "+", "-", ".", "calc(", "min(", "max(" or "clamp(".
bool is_length_token(std::string_view token);

/// A list of shadows, or the first error's message.
struct ParseResult {
    std::vector<CuiShadow> list;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};
/// "none" or "" is the empty list; lengths read at the units and multiplied by `density`.
ParseResult parse_shadow(std::string_view text, const Units& units, Reads& reads, float density);

}  // namespace shadow

namespace border {

/// Four radii in CSS pixels (top-left, top-right, bottom-right, bottom-left); form 0 per corner,
/// 1 all equal, 2 unsupported.
struct Radii {
    std::array<float, 4> radii{};
    uint8_t form = 2;
};
Radii parse_border_radius(std::string_view text, const Units& units, Reads& reads);

/// A border shorthand split: the width token (at most 31 bytes) and the colour part.
struct Split {
    std::optional<std::string> width;
    std::optional<std::string> color;
};
Split parse_border(std::string_view text);

}  // namespace border

namespace shorthands {

/// One longhand value: a number or a text.
using Value = std::variant<float, std::string>;
struct Longhand {
    std::string_view name;  // camelCase property name
    Value value;
};

/// Resolves theme variables of a text that holds "var(" for the routing decision; none when it
/// cannot (the text is then used as it stands).
using VarProbe = std::function<std::optional<std::string>(std::string_view)>;

/// Whether the key is one of the seven shorthands.
bool is_shorthand(uint32_t key);
/// A text given to a shorthand as its longhands in registry order; none for other keys.
std::optional<std::vector<Longhand>> split_string(uint32_t key, std::string_view text, const VarProbe& probe = {});
/// A number given to a shorthand; none for other keys. `background` takes no number: an empty
/// list and the warning the caller logs (`background_number_warning`); a number that is not finite
/// gives an empty list too.
std::optional<std::vector<Longhand>> split_float(uint32_t key, float x);
std::string background_number_warning(float x);

}  // namespace shorthands
}  // namespace uicore
