#pragma once
// Outside text inside log lines.
#include <string>
#include <string_view>

/// Text from outside (a script, a file, a peer) as it may stand inside one log line: control bytes
/// and DEL shown as escapes (\n, \r, \t, \x1b, ...), so it never begins a line of its own.
std::string logSafe(std::string_view text);
