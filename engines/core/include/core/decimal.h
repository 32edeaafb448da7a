#pragma once
// Exact decimal conversion for the common short numbers: when the digits' integer mantissa and the
// power of ten are both exact in T, one multiplication or division rounds correctly (the fast path
// of correctly rounded readers), with no locale and no terminator. Callers fall back to
// std::from_chars when it answers false.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace core {

/// Reads digits, an optional fraction and an optional exponent (no sign) over exactly n bytes.
template <typename T>
bool exactDecimal(const char* s, size_t n, T& out) {
    constexpr bool kFloat = std::is_same_v<T, float>;
    constexpr uint64_t kMaxMantissa = kFloat ? (uint64_t{1} << 24) : (uint64_t{1} << 53);
    constexpr int kMaxPower = kFloat ? 10 : 22;
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    uint64_t m = 0;
    int fraction = 0;
    size_t i = 0;
    for (; i < n && (s[i] >= '0' && s[i] <= '9'); ++i) {
        if (m > kMaxMantissa) return false;
        m = m * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    if (i < n && s[i] == '.') {
        for (++i; i < n && (s[i] >= '0' && s[i] <= '9'); ++i) {
            if (m > kMaxMantissa) return false;
            m = m * 10 + static_cast<uint64_t>(s[i] - '0');
            ++fraction;
        }
    }
    int exp = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        for (; i < n && (s[i] >= '0' && s[i] <= '9'); ++i) {
            exp = exp * 10 + (s[i] - '0');
            if (exp > 1000) return false;
        }
        if (neg) exp = -exp;
    }
    if (i != n) return false;
    const int e10 = exp - fraction;
    if (m > kMaxMantissa || e10 < -kMaxPower || e10 > kMaxPower) return false;
    const T mantissa = static_cast<T>(m);
    const T power = static_cast<T>(kPowers[e10 < 0 ? -e10 : e10]);
    out = e10 < 0 ? mantissa / power : mantissa * power;
    return true;
}

/// A short plain decimal at the start of the n bytes ("12", "-3.25", "7."; a sign allowed): few
/// enough digits (15 for a double, 7 for a float) that the mantissa and the power of ten are exact
/// in T, so one division rounds correctly. False when the text needs a full reader: white space, an
/// exponent, a hexadecimal prefix, inf, nan or more digits. `end` is one past the number.
template <typename T>
bool shortDecimal(const char* s, size_t n, size_t& end, T& value) {
    constexpr size_t kDigits = std::is_same_v<T, float> ? 7 : 15;
    static constexpr T kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    auto digit = [](char c, unsigned& d) { return (d = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0') < 10; };
    size_t i = 0;
    bool negative = false;
    if (n != 0 && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    const size_t first = i;
    uint64_t m = 0;
    unsigned d = 0;
    // One digit more than allowed is read, so that too many digits fail below.
    for (const size_t stop = n < first + kDigits + 1 ? n : first + kDigits + 1; i < stop && digit(s[i], d); ++i)
        m = m * 10 + d;
    const size_t whole = i - first;
    if (whole == 0 || whole > kDigits) return false;
    if (i < n && (s[i] | 0x20) == 'x' && whole == 1 && s[first] == '0') return false;
    size_t fraction = 0;
    if (i < n && s[i] == '.') {
        const size_t start = ++i;
        for (const size_t stop = n < start + (kDigits - whole) + 1 ? n : start + (kDigits - whole) + 1;
             i < stop && digit(s[i], d); ++i)
            m = m * 10 + d;
        fraction = i - start;
    }
    if (whole + fraction > kDigits || (i < n && ((s[i] | 0x20) == 'e' || digit(s[i], d)))) return false;
    T v = static_cast<T>(m);
    if (fraction != 0) v /= kPowers[fraction];
    end = i;
    value = negative ? -v : v;
    return true;
}

}  // namespace core
