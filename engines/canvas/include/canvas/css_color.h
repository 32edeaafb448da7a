#pragma once
// CSS colour texts as Canvas 2D reads them: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", the functions
// rgb(), rgba(), hsl() and hsla() (comma, space or slash separated, hue units deg, rad, grad and
// turn), "transparent", "clear" and the 148 named colours of CSS Color 4, case ignored.
//
// Pure functions over a constant table; any thread.
#include <canvas/color.h>

#include <array>
#include <cstdint>

namespace dadizaviz {

/// Reads a CSS colour; false (and out untouched) for a null text or one it does not accept.
[[nodiscard]] bool parseCssColor(const char* text, Color& out);

namespace css {

struct NamedColor {
    const char* name;  // lower case
    uint32_t rgb;      // 0xRRGGBB
};

/// The named colours, sorted by name in byte order ("transparent" is not among them).
extern const std::array<NamedColor, 148> kNamedColors;

namespace detail {
/// The hue step of the HSL to RGB conversion.
float hueToRgb(float p, float q, float t);
}  // namespace detail

}  // namespace css
}  // namespace dadizaviz
