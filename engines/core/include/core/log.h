#pragma once
// The one log function every module writes through.
//
// pkgLogf prints "[DEBUG] ", "[INFO] ", "[WARN] " or "[ERROR] " (level clamped to 0..3), the text
// and a line break on standard output; a line break within the text is followed by two spaces and
// other control bytes but tab are shown as escapes, so no text of a line passes for one of its own. pkgPrintf writes its text exactly as formatted, for the
// host's own fixed-format lines ("[server] ...\n"). Both may be called from any thread; each call
// is written in one piece. A sink installed with pkgSetLogSink receives every line instead of
// standard output: pkgLogf lines with their level and without prefix or line break, pkgPrintf text
// with level kLogPlain and as formatted.
#include <functional>

constexpr int kLogPlain = -1000;

using LogSink = std::function<void(int level, const char* text)>;

[[gnu::format(printf, 2, 3)]] void pkgLogf(int level, const char* format, ...);
[[gnu::format(printf, 1, 2)]] void pkgPrintf(const char* format, ...);

/// Installs (or, with an empty sink, removes) the log sink.
void pkgSetLogSink(LogSink sink);
