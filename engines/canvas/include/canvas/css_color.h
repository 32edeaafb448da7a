#pragma once
// CSS colour texts as Canvas 2D reads them: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", the functions
// rgb(), rgba(), hsl() and hsla() (comma, space or slash separated, hue units deg, rad, grad and
// turn), "transparent", "clear" and the 148 named colours of CSS Color 4, case ignored.
//
// Pure functions over a constant table; any thread.
#include <canvas/color.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace dadizaviz {

/// Reads a CSS colour; false (and out untouched) for a null text or one it does not accept.
[[nodiscard]] bool parseCssColor(const char* text, Color& out);
/// The same over `length` bytes, which end early at a NUL byte.
[[nodiscard]] bool parseCssColor(const char* text, size_t length, Color& out);

namespace css {

struct NamedColor {
    const char* name;  // lower case
    uint32_t rgb;      // 0xRRGGBB
};

/// The named colours, sorted by name in byte order ("transparent" is not among them).
extern const std::array<NamedColor, 148> kNamedColors;

/// A colour text packed as 0xRRGGBBAA (red in the top byte): each channel c becomes 0 when
/// c <= 0 or NaN, 255 when c >= 1, else the integer part of c * 255 + 0.5; none when the text
/// (ending at `length` or its first NUL) is no colour.
std::optional<uint32_t> parse_rgba8(const char* text, size_t length);

namespace detail {
/// The hue step of the HSL to RGB conversion.
float hueToRgb(float p, float q, float t);
}  // namespace detail

}  // namespace css
}  // namespace dadizaviz
