#pragma once
// Reading a compiled bundle's head: "// key: value" lines within its first 2000 bytes, and the
// SDK check that decides whether this host runs it.
#include <string>
#include <string_view>

namespace worlds {

inline constexpr const char* kRuntimeSdkVersion = "2.14.1";

/// The value of "// key: " on a line of its own (at the start or after a line feed), up to the
/// next line break; empty when absent.
std::string headerLine(std::string_view text, std::string_view key);

/// Empty when the bundle's "sdk" header names major version 2; otherwise the refusal text.
std::string sdkRefusal(std::string_view bundle);

/// What to change in a refused bundle: for one with no "sdk" header (a hand-written app), the
/// line that makes this host run it; empty otherwise.
std::string sdkFix(std::string_view bundle);

}  // namespace worlds
