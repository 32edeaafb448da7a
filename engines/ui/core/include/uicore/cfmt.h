#pragma once
// Number texts and log lines of the UI core: C's "%.*g" spelled out, the JSON number form and the
// one log line every message of the library goes through.
#include <cstddef>
#include <string>
#include <string_view>

namespace uicore {
namespace cfmt {

/// The text printf("%.*g", p, x) gives: "nan"/"-nan", "inf"/"-inf", "-0" for negative zero,
/// correctly rounded (ties to even on the exact binary value). A precision of 0 counts as 1.
std::string g(double x, int precision);
/// Appends g(x, precision) to out.
void append_g(std::string& out, double x, int precision);
/// The most characters g gives for the precision.
size_t g_room(int precision);
/// Writes g(x, precision) at out, which has room for g_room(precision) characters; returns the end.
char* write_g(char* out, double x, int precision);

/// Removes trailing zero digits, then a trailing point, from a text holding a decimal point.
std::string strip_zeros(std::string_view s);

/// A finite integral value below 1e9 in magnitude as a plain integer ("-0" as "0"), else g(x, 4).
std::string json_number(float x);
/// Appends json_number(x) to out.
void append_json_number(std::string& out, float x);
/// The most characters json_number gives.
inline constexpr size_t kJsonNumberRoom = 24;
/// Writes json_number(x) at out, which has room for kJsonNumberRoom characters; returns the end.
char* write_json_number(char* out, float x);

}  // namespace cfmt

namespace log {

/// Prints "[LEVEL] message" (the message cut at its first NUL) as one line through the core log;
/// the levels are "INFO", "WARN" and "ERROR".
void print(std::string_view level, std::string_view message);

/// `message` quoted for a warning: its first 96 bytes, invalid UTF-8 replaced.
std::string quote(std::string_view message);

}  // namespace log
}  // namespace uicore
