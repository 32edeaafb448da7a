#pragma once
// CSS gradient layers: "linear-gradient(...)" and "radial-gradient(...)" read into a layer record
// with its colour stops resolved (positions filled in, transparent stops adjusted).
#include <uicore/grammar.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace uicore {
namespace gradient {

/// One resolved stop: colour 0xRRGGBBAA, position 0..1, never below the previous stop's.
struct Stop {
    uint32_t color;
    float position;
};
static_assert(sizeof(Stop) == 8);

/// Bytes of a text: (start, length).
struct Range {
    size_t start;
    size_t length;
    std::string_view of(std::string_view text) const { return text.substr(start, length); }
};

/// Cuts at commas outside parentheses; pieces untrimmed, empty ones kept.
std::vector<Range> split_commas(std::string_view text);
/// The runs between white space (bytes 9-13, space) outside parentheses; no empty tokens.
std::vector<Range> split_spaces(std::string_view text);
/// Without leading and trailing white space.
std::string_view trim(std::string_view text);
/// A colour: valid UTF-8, then the CSS colour reader.
std::optional<uint32_t> color(std::string_view text);
/// Sign, digits, fraction (no exponent), accumulated in double precision.
struct NumberEnd {
    float value;
    size_t end;
};
std::optional<NumberEnd> parse_number(std::string_view text, size_t start);
/// 1 top, 2 bottom, 4 left, 8 right, 0 otherwise.
int side_bit(std::string_view word);

}  // namespace gradient
}  // namespace uicore

extern "C" {
/// One background layer as a host reads it (56 bytes).
typedef struct CuiGradient {
    float angle;          // linear: degrees in [0, 360), 0 up, 90 right; radial: 0
    uint32_t kind;        // 0 linear, 1 radial
    uint32_t stopCount;
    uint32_t reserved;
    const uicore::gradient::Stop* stops;
    uint32_t shape;       // radial: 0 ellipse, 1 circle
    uint32_t extent;      // radial: 0 farthest-corner, 1 closest-side, 2 closest-corner, 3 farthest-side, 4 size
    float centerX;        // radial: fraction of the box (0.5)
    float centerY;
    float sizeX;          // radial explicit size: device pixels, or a fraction when sizeXPercent
    float sizeY;
    uint32_t sizeXPercent;
    uint32_t sizeYPercent;
} CuiGradient;
}
static_assert(sizeof(CuiGradient) == 56);

namespace uicore::gradient {

/// A layer with its own stops (the record's `stops` is left null).
struct Layer {
    CuiGradient record{};
    std::vector<Stop> stops;
};

/// One trimmed layer text; radial sizes are read at the units and multiplied by `scale`.
std::optional<Layer> parse_gradient(std::string_view text, const Units& units, float scale);

}  // namespace uicore::gradient
