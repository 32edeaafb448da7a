// strtod and strtof of the grammar: the C library's number syntax, read by hand up to the digits,
// which std::from_chars converts (no locale, no terminator, one rounding to the target precision).
#include <uicore/grammar.h>

#include <core/decimal.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace uicore::grammar {
namespace {

// Space and the codes 9 to 13, tab through carriage return, whatever the locale.
bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// `word` must be lower case, and the caller must have checked that `n` characters remain in `s`.
bool starts_ci(const char* s, const char* word, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (lower(s[i]) != word[i]) return false;
    return true;
}

int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// m × 2^e (m below 2^60, `sticky` telling that nonzero bits were dropped below m) rounded once,
// ties to even, to `bits` significant bits with the lowest bit no finer than 2^min_exp.
double round_binary(uint64_t m, int64_t e, bool sticky, int bits, int min_exp) {
    if (m == 0) return 0.0;
    // The zero test above is needed because the count of leading zeros is undefined for 0. For m =
    // 5 the length is 3, so the highest bit has weight 2^(2 + e).
    int length = 64 - __builtin_clzll(m);
    int64_t high = length - 1 + e;
    // Far beyond either target format; stopping here also keeps the exponent small enough for the
    // casts to int.
    if (high > 20000) return std::numeric_limits<double>::infinity();
    int64_t lsb = high - (bits - 1);
    // Below the normal range the lowest bit stays at `min_exp`, so fewer bits are kept, as
    // subnormal numbers require.
    if (lsb < min_exp) lsb = min_exp;
    int64_t drop = lsb - e;
    // Here m has no more than `bits` bits and is exact. `sticky` cannot matter: it is set only
    // after m reaches 2^56, which is wider than 53 bits.
    if (drop <= 0) return std::ldexp(static_cast<double>(m), static_cast<int>(e));
    uint64_t kept = 0;
    // A larger shift would be undefined, and m below 2^60 is then less than half a unit, so the
    // result stays 0.
    if (drop <= 63) {
        kept = m >> drop;
        const uint64_t rem = m & ((uint64_t{1} << drop) - 1);
        const uint64_t half = uint64_t{1} << (drop - 1);
        // With one bit dropped, m = 11 gives kept 5 and a tie, and the odd 5 goes up to 6. m = 9
        // gives kept 4 and stays, unless `sticky` shows the value lay above the tie.
        if (rem > half || (rem == half && (sticky || (kept & 1)))) ++kept;
    }
    return std::ldexp(static_cast<double>(kept), static_cast<int>(lsb));
}

// For hexadecimal text the value is mantissa × 2^exponent. For decimal text only the span from
// `digits_start` to `end` is kept, and it is converted later. `end` counts from the start of the
// text, leading spaces included.
struct Scan {
    size_t end = 0;       // 0: no number
    bool negative = false;
    enum Kind { Decimal, Hex, Inf, NaN } kind = Decimal;
    size_t digits_start = 0;  // decimal: first digit or '.'
    // hexadecimal mantissa and binary exponent
    uint64_t mantissa = 0;
    int64_t exponent = 0;
    bool sticky = false;
};

Scan scan(const char* s, size_t n) {
    Scan r;
    size_t i = 0;
    while (i < n && is_space(s[i])) ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) r.negative = s[i++] == '-';
    const size_t left = n - i;
    // The long word is tried before "inf", which would otherwise match first and leave "inity"
    // unread.
    if (left >= 8 && starts_ci(s + i, "infinity", 8)) {
        r.kind = Scan::Inf;
        r.end = i + 8;
        return r;
    }
    if (left >= 3 && starts_ci(s + i, "nan", 3)) {
        r.kind = Scan::NaN;
        r.end = i + 3;
        if (r.end < n && s[r.end] == '(') {
            // The bracketed part counts only if it is closed: "nan(1)" ends at 6, "nan(1" at 3.
            size_t j = r.end + 1;
            while (j < n && (is_digit(s[j]) || (lower(s[j]) >= 'a' && lower(s[j]) <= 'z') || s[j] == '_')) ++j;
            if (j < n && s[j] == ')') r.end = j + 1;
        }
        return r;
    }
    if (left >= 3 && starts_ci(s + i, "inf", 3)) {
        r.kind = Scan::Inf;
        r.end = i + 3;
        return r;
    }
    if (left >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        r.kind = Scan::Hex;
        size_t j = i + 2;
        bool any = false;
        auto take = [&](bool fraction) {
            while (j < n) {
                const int d = hex_digit(s[j]);
                if (d < 0) break;
                any = true;
                // A mantissa below 2^56 takes one more digit and stays below 2^60, the bound
                // `round_binary` relies on.
                if (r.mantissa < (uint64_t{1} << 56)) {
                    r.mantissa = r.mantissa * 16 + static_cast<uint64_t>(d);
                    // "0x1.8" gives mantissa 24 and exponent -4, that is 1.5.
                    if (fraction) r.exponent -= 4;
                } else {
                    // A digit that no longer fits leaves a trace for rounding. In the integer part
                    // it still multiplies the value by 16; in the fraction it changes no scale.
                    r.sticky |= d != 0;
                    if (!fraction) r.exponent += 4;
                }
                ++j;
            }
        };
        take(false);
        bool point = false;
        if (j < n && s[j] == '.') {
            point = true;
            ++j;
            take(true);
        }
        if (!any) {  // "0x", "0x.", "0xg": only the 0 counts
            r.mantissa = 0;
            r.exponent = 0;
            r.end = i + 1;
            return r;
        }
        (void)point;
        if (j < n && (s[j] == 'p' || s[j] == 'P')) {
            size_t k = j + 1;
            bool neg = false;
            if (k < n && (s[k] == '+' || s[k] == '-')) neg = s[k++] == '-';
            // The exponent is taken only with a digit: "0x1p" ends before the p.
            if (k < n && is_digit(s[k])) {
                int64_t p = 0;
                while (k < n && is_digit(s[k])) {
                    p = p * 10 + (s[k] - '0');
                    // The cap stops a long exponent from overflowing; the value is already far
                    // outside both formats.
                    if (p > 2147483647) p = 2147483647;
                    ++k;
                }
                r.exponent += neg ? -p : p;
                j = k;
            }
        }
        r.end = j;
        return r;
    }
    r.digits_start = i;
    size_t j = i, digits = 0;
    while (j < n && is_digit(s[j])) ++j, ++digits;
    if (j < n && s[j] == '.') {
        ++j;
        while (j < n && is_digit(s[j])) ++j, ++digits;
    }
    // "5." and ".5" are numbers, a lone "." is not.
    if (digits == 0) return Scan{};
    if (j < n && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        // In "12em" no digit follows the e, so the number ends after 12 and the unit is left to
        // the caller.
        if (k < n && is_digit(s[k])) {
            while (k < n && is_digit(s[k])) ++k;
            j = k;
        }
    }
    r.end = j;
    return r;
}

// Whether a decimal text that from_chars found out of range is too large (else too small).
bool decimal_overflows(const char* s, size_t n) {
    size_t i = 0;
    // Roughly the decimal exponent: digits from the first nonzero one before the point, or minus
    // the zeros right after it. "1e400" gives 1 + 400, too large; "0.001e-400" gives -2 - 400, too
    // small.
    int64_t magnitude = 0;
    bool seen = false;  // a nonzero digit
    while (i < n && is_digit(s[i])) {
        if (s[i] != '0') seen = true;
        if (seen) ++magnitude;
        ++i;
    }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) {
            if (s[i] != '0') seen = true;
            if (!seen) --magnitude;
            ++i;
        }
    }
    int64_t exp = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        while (i < n && is_digit(s[i])) {
            exp = exp * 10 + (s[i] - '0');
            if (exp > 4000000000) exp = 4000000000;
            ++i;
        }
        if (neg) exp = -exp;
    }
    // The sign is enough, because the text is already known to lie outside the range.
    return magnitude + exp > 0;
}

template <typename T>
T decimal(const char* s, size_t n) {
    T v = 0;
    if (core::exactDecimal(s, n, v)) return v;
    // `from_chars` reports both ends of the range with one error and leaves v unchanged, so the
    // side has to be worked out from the text.
    auto r = std::from_chars(s, s + n, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        return decimal_overflows(s, n) ? std::numeric_limits<T>::infinity() : T(0);
    return v;
}

}  // namespace

// Null text or text with no number gives an empty result. Short decimals take the quick path; the
// rest are scanned for their extent first and converted afterwards.
NumberRead strtod(const char* text, size_t length) {
    if (!text) return {};
    if (NumberRead quick; core::shortDecimal(text, length, quick.end, quick.value)) return quick;
    const Scan r = scan(text, length);
    if (r.end == 0) return {};
    double v = 0;
    switch (r.kind) {
        case Scan::Inf: v = std::numeric_limits<double>::infinity(); break;
        case Scan::NaN: return {r.end, std::numeric_limits<double>::quiet_NaN()};
        case Scan::Hex: v = round_binary(r.mantissa, r.exponent, r.sticky, 53, -1074); break;
        // Conversion starts past the spaces and the sign, since `from_chars` accepts neither
        // leading spaces nor a plus.
        case Scan::Decimal: v = decimal<double>(text + r.digits_start, r.end - r.digits_start); break;
    }
    // The sign goes on last, so "-0" gives negative zero.
    return {r.end, r.negative ? -v : v};
}

FloatRead strtof(const char* text, size_t length) {
    if (!text) return {};
    if (FloatRead quick; core::shortDecimal(text, length, quick.end, quick.value)) return quick;
    const Scan r = scan(text, length);
    if (r.end == 0) return {};
    float v = 0;
    switch (r.kind) {
        case Scan::Inf: v = std::numeric_limits<float>::infinity(); break;
        case Scan::NaN: return {r.end, std::numeric_limits<float>::quiet_NaN()};
        // Rounded once to single precision (not through a double).
        case Scan::Hex: v = static_cast<float>(round_binary(r.mantissa, r.exponent, r.sticky, 24, -149)); break;
        // Converted straight to float; going through a double could round twice and end one unit
        // off.
        case Scan::Decimal: v = decimal<float>(text + r.digits_start, r.end - r.digits_start); break;
    }
    return {r.end, r.negative ? -v : v};
}

std::optional<float> plain_number(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // A plain number ends in a digit or its point: anything else ("12px", "auto") is refused
    // before it is read.
    if (text.empty() || !(is_digit(text.back()) || text.back() == '.')) return std::nullopt;
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    // Refuses "inf", "nan" and a second sign or space after the sign.
    if (i < n && !is_digit(text[i]) && text[i] != '.') return std::nullopt;
    const FloatRead r = strtof(text.data(), n);
    // The whole text must be used: "1 2" ends in a digit but stops after 1.
    if (r.end != n || n == 0) return std::nullopt;
    // Only digits, a point and an exponent: no inf, nan or hexadecimal forms.
    for (size_t k = i; k < n; ++k)
        if (text[k] == 'x' || text[k] == 'X') return std::nullopt;
    return r.value;
}

// Only leading space is trimmed, so "12px " is refused. "1px" is the shortest text with a digit
// and the unit.
std::optional<float> px_number(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    if (text.size() < 3 || !text.ends_with("px")) return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - 2);
    // A short plain decimal, the common case, is what strtod reads below.
    size_t used = 0;
    double quick = 0.0;
    // A quick result counts only if it used the whole body; otherwise the stricter path below
    // decides.
    if (core::shortDecimal(body.data(), body.size(), used, quick) && used == body.size()) return static_cast<float>(quick);
    const size_t sign = body.front() == '+' || body.front() == '-' ? 1 : 0;
    // `strtod` skips leading spaces and reads words such as "inf", so the first character after
    // the sign is checked beforehand.
    if (sign == body.size() || !(is_digit(body[sign]) || body[sign] == '.')) return std::nullopt;
    if (body.find_first_of("xX") != std::string_view::npos) return std::nullopt;
    const NumberRead r = strtod(body.data(), body.size());
    if (r.end != body.size()) return std::nullopt;
    return static_cast<float>(r.value);
}

}  // namespace uicore::grammar
