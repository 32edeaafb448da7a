#pragma once
// Locale-free number conversions shared by the canvas readers and printers: the numeric locale of
// the process changes no byte they read or write.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace dadizaviz {

/// Reads a decimal float at the start of text (an optional '+' or '-', digits with an optional
/// fraction and exponent; no "inf", "nan" or hexadecimal forms). A value too large for a float
/// reads as infinity and one too small as zero, as strtof gives them. Returns the number of bytes
/// read, 0 when no number starts there.
size_t readFloat(std::string_view text, float& out);

/// The float truncated toward zero to 32 bits; INT32_MIN when it is not a number or out of range.
inline int32_t truncToInt(float v) {
    const double d = v;
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(d);
}

/// The double as a float; values beyond the float range become infinities (a plain conversion of
/// them is undefined), NaN stays NaN.
inline float narrowFloat(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

/// The shortest of the precisions 6, 7 and 8 whose "%g" text reads back as x, else precision 9;
/// "null" for NaN, "1e38" and "-1e38" for infinities, "0" for either zero.
std::string formatFloat(float x);
/// As formatFloat, appending to out.
void appendFloat(std::string& out, float x);

}  // namespace dadizaviz
