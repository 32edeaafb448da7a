#pragma once
// The reason a settings blob reader gives when it refuses a blob, formatted like printf.
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

namespace phys {

/// Writes the reason into *error (when error is not null) and returns std::nullopt, so a reader
/// can `return refusal(error, "...", ...);`.
[[gnu::format(printf, 2, 3)]] inline std::nullopt_t refusal(std::string* error, const char* format, ...) {
    if (!error) return std::nullopt;
    char text[320];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *error = n < 0 ? "refused" : text;
    return std::nullopt;
}

}  // namespace phys
