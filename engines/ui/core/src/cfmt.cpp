/*
 * Formats numbers as short decimal text in the manner of printf's %g without trailing zeros, and
 * hands log messages to pkgLogf. The write_ functions fill a caller's buffer without a closing NUL
 * and return the end of the text; the append_ and string forms wrap them with a local buffer. JSON
 * numbers try an integer form first and otherwise share the %g path.
 */
#include <uicore/cfmt.h>

#include <core/log.h>
#include <core/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace uicore {
namespace cfmt {

// Meant for plain decimals: "1.500" becomes "1.5" and "2.000" becomes "2", while "100" has no
// point and keeps its zeros.
std::string strip_zeros(std::string_view s) {
    if (s.find('.') == std::string_view::npos) return std::string(s);
    while (!s.empty() && s.back() == '0') s.remove_suffix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return std::string(s);
}

namespace {

char* put(char* out, std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

// Puts text less its trailing fraction zeros (and then a trailing point) when it has a point.
char* put_stripped(char* out, std::string_view s) {
    if (s.find('.') != std::string_view::npos) {
        while (!s.empty() && s.back() == '0') s.remove_suffix(1);
        while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    }
    return put(out, s);
}

// The upper bound is what keeps the results within the fixed-size buffers below.
int clamp_precision(int precision) { return precision <= 0 ? 1 : (precision > 400 ? 400 : precision); }

}  // namespace

size_t g_room(int precision) { return 2 * static_cast<size_t>(clamp_precision(precision)) + 8; }

char* write_g(char* out, double x, int precision) {
    if (std::isnan(x)) return put(out, std::signbit(x) ? "-nan" : "nan");
    if (std::isinf(x)) return put(out, x < 0 ? "-inf" : "inf");
    if (x == 0) return put(out, std::signbit(x) ? "-0" : "0");
    const int p = clamp_precision(precision);
    // Scientific form with p - 1 fraction digits gives the decimal exponent after rounding.
    char sci[480];
    auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific, p - 1);
    const std::string_view text(sci, static_cast<size_t>(r.ptr - sci));
    const size_t e = text.find('e');
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus is skipped first.
    std::from_chars(sci + e + (sci[e + 1] == '+' ? 2 : 1), r.ptr, exponent);
    // The test uses the rounded exponent: with p = 4, 9.9996 becomes 1.000e+01, so the fixed form
    // gets two fraction digits and "10.00" strips to "10".
    if (exponent < -4 || exponent >= p) {
        out = put_stripped(out, text.substr(0, e));
        const int mag = exponent < 0 ? -exponent : exponent;
        out = put(out, exponent < 0 ? "e-" : "e+");
        if (mag < 10) *out++ = '0';
        return std::to_chars(out, out + 8, mag).ptr;
    }
    // Fixed form: exponent < p <= 400, so at most 2p + 5 characters.
    const int digits = p - 1 - exponent > 0 ? p - 1 - exponent : 0;
    char fixed[900];
    auto f = std::to_chars(fixed, fixed + sizeof fixed, x, std::chars_format::fixed, digits);
    return put_stripped(out, std::string_view(fixed, static_cast<size_t>(f.ptr - fixed)));
}

void append_g(std::string& out, double x, int precision) {
    char buf[900];
    out.append(buf, write_g(buf, x, precision));
}

std::string g(double x, int precision) {
    std::string out;
    append_g(out, x, precision);
    return out;
}

char* write_json_number(char* out, float x) {
    // Whole values below 1e9 keep all their digits, 123456 rather than 1.235e+05, and negative
    // zero comes out as 0.
    if (std::isfinite(x) && std::fabs(x) < 1e9f && std::trunc(x) == x)
        return std::to_chars(out, out + kJsonNumberRoom, static_cast<int64_t>(x)).ptr;
    return write_g(out, x, 4);
}

void append_json_number(std::string& out, float x) {
    char buf[kJsonNumberRoom];
    out.append(buf, write_json_number(buf, x));
}

std::string json_number(float x) {
    std::string out;
    append_json_number(out, x);
    return out;
}

}  // namespace cfmt

namespace log {

void print(std::string_view level, std::string_view message) {
    const size_t nul = message.find('\0');
    if (nul != std::string_view::npos) message = message.substr(0, nul);
    int code = 1;
    if (level == "WARN") code = 2;
    else if (level == "ERROR") code = 3;
    // The message is an argument, not the format, so a percent sign in it stays literal.
    pkgLogf(code, "%.*s", static_cast<int>(message.size()), message.data());
}

std::string quote(std::string_view message) {
    constexpr size_t kQuoted = 96;
    // The cut counts bytes and can split a character, so sanitizing comes after it.
    return core::sanitizeUtf8(message.substr(0, kQuoted));
}

}  // namespace log
}  // namespace uicore
