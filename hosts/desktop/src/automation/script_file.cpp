/*
 * Turns script text into commands, one per line, and hands them to the runner. load reads the
 * whole file, parseScript cuts the text at line feeds, and parseLine splits each piece into a
 * command word and its arguments. args and quoted grow together, so quoted[i] tells whether
 * args[i] was written in quotes. No command runs here.
 */
#include "automation/script.h"

#include <core/env.h>
#include <core/log.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

#include "automation/script_runner.h"

namespace script {
namespace {

// Commands whose single argument is the raw rest of the line, quotes and backslashes included.
constexpr std::string_view kRawRestWords[] = {"shot", "type", "fill", "dump"};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool takesRawRest(std::string_view word) {
    for (std::string_view w : kRawRestWords)
        if (word == w) return true;
    return false;
}

// One line without its line break; false for an empty or comment line.
bool parseLine(std::string_view line, ScriptCmd& cmd) {
    while (!line.empty() && (isBlank(line.back()) || line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    size_t pos = 0;
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] == '#') return false;

    bool first = true;
    while (pos < line.size()) {
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        if (pos >= line.size()) break;
        std::string token;
        bool quoted = false;
        // Quotes count only at the start of an argument: the command word is taken as it stands,
        // and ab"c is one plain token.
        if (!first && line[pos] == '"') {
            quoted = true;
            ++pos;
            while (pos < line.size() && line[pos] != '"') {
                // A backslash takes the next character as it is, so "a\"b" yields a"b. As the last
                // character of the line it stands for itself.
                if (line[pos] == '\\' && pos + 1 < line.size()) ++pos;
                token.push_back(line[pos++]);
            }
            if (pos < line.size()) ++pos;  // the closing quote
        } else {
            while (pos < line.size() && !isBlank(line[pos])) token.push_back(line[pos++]);
        }
        if (first) {
            cmd.word = std::move(token);
            first = false;
            if (takesRawRest(cmd.word)) break;
        } else {
            cmd.args.push_back(std::move(token));
            cmd.quoted.push_back(quoted);
        }
    }
    if (takesRawRest(cmd.word)) {
        // Only blanks precede the word, so the first match is the word itself. The line type  say
        // "hi" gives one argument, say "hi" with its quotes.
        size_t rest = line.find(cmd.word) + cmd.word.size();
        while (rest < line.size() && isBlank(line[rest])) ++rest;
        if (rest < line.size()) {
            cmd.args.emplace_back(line.substr(rest));
            cmd.quoted.push_back(false);
        }
    }
    return true;
}

}  // namespace

std::vector<ScriptCmd> parseScript(const std::string& text) {
    std::vector<ScriptCmd> commands;
    int32_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Blank and comment lines count too, so cmd.line matches the line in the file.
        ++lineNumber;
        ScriptCmd cmd;
        cmd.line = lineNumber;
        if (parseLine(std::string_view(text).substr(start, end - start), cmd)) commands.push_back(std::move(cmd));
        start = end + 1;
    }
    return commands;
}

bool load(const std::string& path, const Sink& sink) {
    FILE* f = fopen(path.c_str(), "rb");
    struct stat st {};
    // On Linux a directory can be opened for reading, so the mode is checked as well as the open.
    if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        fclose(f);
        f = nullptr;
    }
    if (!f) {
        pkgPrintf("[script] ERROR: can't read VUVOZI_SCRIPT '%s'\n", path.c_str());
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);

    std::vector<ScriptCmd> commands = parseScript(text);
    const char* restore = core::envValue("VUVOZI_DUMP_PNG");
    // Taken before the move below empties the vector.
    const size_t count = commands.size();
    runner().start(std::move(commands), sink, restore ? restore : "");
    pkgPrintf("[script] loaded %d commands from '%s'\n", static_cast<int>(count), path.c_str());
    return true;
}

}  // namespace script
