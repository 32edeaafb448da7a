/*
 * Turns printf-style calls into text that goes either to an installed sink or to stdout. A message
 * is formatted first, then a level line has its control characters made visible, and only then is
 * the mutex taken for the output. That mutex guards both the sink and the write, so messages from
 * several threads do not mix and a sink is not swapped while it runs.
 */
#include <core/log.h>
#include <core/log_text.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// A function-local static is built on first use, so logging works even from another file's static
// initialiser.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

LogSink& logSink() {
    static LogSink sink;
    return sink;
}

// Formats into a stack buffer; lines of 1024 bytes or more go to an exact-size heap string.
bool formatText(std::string& heap, char* stackBuf, size_t stackSize, const char*& out,
                const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf uses up args, so the second pass for long text needs its own copy, taken
    // beforehand.
    va_copy(copy, args);
    int n = vsnprintf(stackBuf, stackSize, format, args);
    if (n < 0) {
        va_end(copy);
        return false;
    }
    if (static_cast<size_t>(n) < stackSize) {
        out = stackBuf;
    } else {
        heap.resize(static_cast<size_t>(n) + 1);
        vsnprintf(heap.data(), heap.size(), format, copy);
        heap.resize(static_cast<size_t>(n));
        out = heap.c_str();
    }
    va_end(copy);
    return true;
}

void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
}

// Takes unsigned char because a signed char holding a UTF-8 byte of 0x80 or more would be negative
// and count as a control.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A level line's text: its line breaks begin indented lines, its other controls but tab are escaped.
const char* levelText(const char* text, std::string& out) {
    const char* p = text;
    while (*p && (!isControl(static_cast<unsigned char>(*p)) || *p == '\t')) ++p;
    if (!*p) return text;
    out.assign(text, p);
    for (; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // "a\nb\n" becomes "a", a break, two spaces and "b"; the final break is dropped because
        // emit adds one.
        if (c == '\n' && p[1] == '\0') break;  // the line's own break follows
        if (c == '\n') out += "\n  ";
        else if (isControl(c) && c != '\t') appendEscape(out, c);
        else out += *p;
    }
    return out.c_str();
}

void emit(int level, const char* prefix, const char* text, bool newline) {
    std::string shown;
    if (newline) text = levelText(text, shown);
    std::lock_guard<std::mutex> lock(logMutex());
    // The sink runs under the mutex, so it must not log or replace itself. It gets the text
    // without prefix or added newline.
    if (LogSink& sink = logSink()) {
        sink(level, text);
        return;
    }
    std::string line;
    line.reserve(64);
    line += prefix;
    line += text;
    if (newline) line += '\n';
    fwrite(line.data(), 1, line.size(), stdout);
}

// Formats and writes one line; a formatting error writes nothing.
void vemit(int level, const char* prefix, bool newline, const char* format, va_list args) {
    char buf[1024];
    std::string heap;
    const char* text = nullptr;
    if (formatText(heap, buf, sizeof buf, text, format, args)) emit(level, prefix, text, newline);
}

}  // namespace

void pkgLogf(int level, const char* format, ...) {
    static const char* const kPrefixes[4] = {"[DEBUG] ", "[INFO] ", "[WARN] ", "[ERROR] "};
    // Only the prefix uses the clamped level: level 7 prints as "[ERROR] ", yet a sink still
    // receives 7.
    int clamped = level < 0 ? 0 : (level > 3 ? 3 : level);
    va_list args;
    va_start(args, format);
    vemit(level, kPrefixes[clamped], true, format, args);
    va_end(args);
}

void pkgPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vemit(kLogPlain, "", false, format, args);
    va_end(args);
}

std::string logSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unlike levelText, this escapes line breaks and tabs too, so the result stays on one
        // line.
        if (isControl(static_cast<unsigned char>(ch))) appendEscape(out, static_cast<unsigned char>(ch));
        else out += ch;
    }
    return out;
}

void pkgSetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(logMutex());
    logSink() = std::move(sink);
}
