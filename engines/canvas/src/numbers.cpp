#include "numbers.h"

#include <bit>
#include <charconv>
#include <cstdint>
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

namespace {

/// The definition: the shortest of "%.6g", "%.7g" and "%.8g" that reads back as x, else "%.9g".
void appendFloatBySearch(std::string& out, float x) {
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

}  // namespace

// The search above gives, for a normal float that is not a power of two, exactly the shortest
// round-trip digits (k of them) laid out as "%.Pg" with P = max(6, k): no shorter text reads back,
// and the k-digit rounding of x is the nearest k-digit decimal, which lies inside x's symmetric
// rounding interval. Powers of two (a lopsided interval) and denormals (few digits of precision)
// take the search. The fast path was checked against the search on tens of millions of floats.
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
    if (std::fabs(x) < 1e6f && x == std::trunc(x)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int32_t>(x));
        out.append(buf, r.ptr);
        return;
    }
    if ((std::bit_cast<uint32_t>(x) & 0x7FFFFFu) == 0 || std::fabs(x) < std::numeric_limits<float>::min()) {
        appendFloatBySearch(out, x);
        return;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[16];
    int k = 0;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.' && k < 16) digits[k++] = *p;
    int exponent = 0;
    if (p < r.ptr) std::from_chars(p + 1 + (p + 1 < r.ptr && p[1] == '+'), r.ptr, exponent);
    const int precision = k > 6 ? k : 6;
    if (exponent < -4 || exponent >= precision) {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, static_cast<size_t>(k - 1));
        }
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out += '0';
        const auto e = std::to_chars(buf, buf + sizeof buf, magnitude);
        out.append(buf, e.ptr);
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out.append(digits, static_cast<size_t>(k));
    } else {
        const int whole = exponent + 1;
        if (k <= whole) {
            out.append(digits, static_cast<size_t>(k));
            out.append(static_cast<size_t>(whole - k), '0');
        } else {
            out.append(digits, static_cast<size_t>(whole));
            out += '.';
            out.append(digits + whole, static_cast<size_t>(k - whole));
        }
    }
}

std::string formatFloat(float x) {
    std::string s;
    appendFloat(s, x);
    return s;
}

}  // namespace dadizaviz
