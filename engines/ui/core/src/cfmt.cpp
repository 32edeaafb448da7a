#include <uicore/cfmt.h>

#include <core/log.h>
#include <core/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace uicore {
namespace cfmt {

std::string strip_zeros(std::string_view s) {
    if (s.find('.') == std::string_view::npos) return std::string(s);
    while (!s.empty() && s.back() == '0') s.remove_suffix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return std::string(s);
}

std::string g(double x, int precision) {
    if (std::isnan(x)) return std::signbit(x) ? "-nan" : "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    if (x == 0) return std::signbit(x) ? "-0" : "0";
    const int p = precision <= 0 ? 1 : (precision > 400 ? 400 : precision);
    // Scientific form with p - 1 fraction digits gives the decimal exponent after rounding.
    char sci[480];
    auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific, p - 1);
    std::string_view text(sci, static_cast<size_t>(r.ptr - sci));
    const size_t e = text.find('e');
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    if (exponent < -4 || exponent >= p) {
        std::string out = strip_zeros(text.substr(0, e));
        const int mag = exponent < 0 ? -exponent : exponent;
        out += exponent < 0 ? "e-" : "e+";
        if (mag < 10) out += '0';
        out += std::to_string(mag);
        return out;
    }
    // Fixed form: exponent < p <= 400, so at most ~800 characters.
    const int digits = p - 1 - exponent > 0 ? p - 1 - exponent : 0;
    std::string buf(static_cast<size_t>(digits) + 32, '\0');
    auto f = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, digits);
    return strip_zeros(std::string_view(buf.data(), static_cast<size_t>(f.ptr - buf.data())));
}

std::string json_number(float x) {
    if (std::isfinite(x) && std::fabs(x) < 1e9f && std::trunc(x) == x) {
        return std::to_string(static_cast<int64_t>(x));
    }
    return g(x, 4);
}

}  // namespace cfmt

namespace log {

void print(std::string_view level, std::string_view message) {
    const size_t nul = message.find('\0');
    if (nul != std::string_view::npos) message = message.substr(0, nul);
    int code = 1;
    if (level == "WARN") code = 2;
    else if (level == "ERROR") code = 3;
    pkgLogf(code, "%.*s", static_cast<int>(message.size()), message.data());
}

std::string quote(std::string_view message) {
    constexpr size_t kQuoted = 96;
    return core::sanitizeUtf8(message.substr(0, kQuoted));
}

}  // namespace log
}  // namespace uicore
