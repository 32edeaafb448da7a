#pragma once
// The `transform` and `transformOrigin` texts: translate, scale and rotate functions composed into
// one 2D affine matrix plus the translation that depends on the box size; an origin as two axis
// values.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace uicore::transform {

/// A 3 x 3 column-order matrix (a, b, m2, c, d, m5, tx, ty, m8) in device pixels and the percent
/// coefficients: x gains p0 * width + p2 * height, y gains p1 * width + p3 * height.
struct Transform2D {
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float percent[4] = {0, 0, 0, 0};

    /// The 13 words of the paint field: the matrix, then the coefficients.
    void record(float out[13]) const;
};

/// Never fails: what it does not understand has no effect.
Transform2D parse_transform(std::string_view text, float scale);

/// One origin axis: kind 0 pixels (times the scale), 1 percent (50 = half), 2 refused.
struct OriginAxis {
    float value = 0.0f;
    uint8_t kind = 2;
};
struct Origin {
    OriginAxis x;
    OriginAxis y;  // kind 2 here refuses the whole origin
    bool refused() const { return y.kind == 2; }
};
Origin parse_transform_origin(std::string_view text, float scale);

/// A length inside a transform function: (is_percent, value); the cursor moves past it.
struct Cursor {
    std::string_view text;
    size_t pos = 0;
    struct LengthRead {
        bool is_percent;
        float value;
    };
    LengthRead length();
};

}  // namespace uicore::transform
