#include "numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace dadizaviz {

size_t readFloat(std::string_view text, float& out) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // from_chars takes no '+' and would read "inf" and "nan": only a digit or a point starts here.
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return 0;
    float value = 0.0f;
    auto [stop, ec] = std::from_chars(p, end, value, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return 0;
    if (ec == std::errc::result_out_of_range) {
        // Out of float range: a double says which side (a denormal or zero, or infinity).
        double wide = 0.0;
        auto [wideStop, wideEc] = std::from_chars(p, end, wide, std::chars_format::general);
        stop = wideStop;
        if (wideEc == std::errc()) {
            // Converting a double beyond the float range is undefined: saturate to infinity.
            value = std::fabs(wide) > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity()
                                                                         : static_cast<float>(std::fabs(wide));
        } else {
            // Beyond double too: the exponent's sign decides.
            bool tiny = false;
            for (const char* q = p; q < stop; ++q)
                if ((*q == 'e' || *q == 'E') && q + 1 < stop && q[1] == '-') tiny = true;
            value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
        }
    }
    out = negative ? -value : value;
    return static_cast<size_t>(stop - begin);
}

void appendFloat(std::string& out, float x) {
    if (std::isnan(x)) {
        out += "null";
        return;
    }
    if (std::isinf(x)) {
        out += x > 0 ? "1e38" : "-1e38";
        return;
    }
    if (x == 0.0f) {
        out += '0';
        return;
    }
    char buf[32];
    for (int precision = 6;; ++precision) {
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(x), std::chars_format::general,
                                     precision);
        if (precision == 9) {
            out.append(buf, r.ptr);
            return;
        }
        float back = 0.0f;
        const auto read = std::from_chars(buf, r.ptr, back, std::chars_format::general);
        if (read.ec == std::errc() && back == x) {
            out.append(buf, r.ptr);
            return;
        }
    }
}

std::string formatFloat(float x) {
    std::string s;
    appendFloat(s, x);
    return s;
}

}  // namespace dadizaviz
