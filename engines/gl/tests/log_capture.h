#pragma once
// Collects the log lines written while it lives (plain text as formatted, levelled lines as given).
#include <core/log.h>

#include <string>
#include <vector>

namespace gltest {

struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        pkgSetLogSink([this](int, const char* text) { lines.emplace_back(text); });
    }
    ~LogCapture() { pkgSetLogSink({}); }
    /// Lines containing piece.
    size_t count(const std::string& piece) const {
        size_t n = 0;
        for (const std::string& l : lines) n += l.find(piece) != std::string::npos;
        return n;
    }
};

}  // namespace gltest
