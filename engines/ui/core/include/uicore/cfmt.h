#pragma once
// Number texts and log lines of the UI core: C's "%.*g" spelled out, the JSON number form and the
// one log line every message of the library goes through.
#include <string>
#include <string_view>

namespace uicore {
namespace cfmt {

/// The text printf("%.*g", p, x) gives: "nan"/"-nan", "inf"/"-inf", "-0" for negative zero,
/// correctly rounded (ties to even on the exact binary value). A precision of 0 counts as 1.
std::string g(double x, int precision);

/// Removes trailing zero digits, then a trailing point, from a text holding a decimal point.
std::string strip_zeros(std::string_view s);

/// A finite integral value below 1e9 in magnitude as a plain integer ("-0" as "0"), else g(x, 4).
std::string json_number(float x);

}  // namespace cfmt

namespace log {

/// Prints "[LEVEL] message" (the message cut at its first NUL) as one line through the core log;
/// the levels are "INFO", "WARN" and "ERROR".
void print(std::string_view level, std::string_view message);

/// `message` quoted for a warning: its first 96 bytes, invalid UTF-8 replaced.
std::string quote(std::string_view message);

}  // namespace log
}  // namespace uicore
