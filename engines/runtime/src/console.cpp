/*
 * Builds a console object whose five methods share one templated body: the arguments are turned
 * into text, joined with single spaces and logged as one entry. The template argument is the log
 * level, with log and debug both at 0 and error highest at 3.
 */
#include "console.h"

#include <runtime/jsb.h>
#include <core/log.h>

#include <string>

namespace {

template <int Level>
JSValueRef consoleBody(const jsb::Args& args) {
    if (args.count == 0) return jsb::jsc::g_undefined;
    std::string line;
    for (size_t i = 0; i < args.count; ++i) {
        if (i) line += ' ';
        line += jsb::jsc::valueToLogString(args.ctx, args[i]);
    }
    // Shown whole: the log takes a C text, which a NUL would end.
    for (size_t at = line.find('\0'); at != std::string::npos; at = line.find('\0', at + 4)) line.replace(at, 1, "\\x00");
    // The text goes through "%s" so that percent signs in script output are not read as format
    // directives.
    pkgLogf(Level, "%s", line.c_str());
    return jsb::jsc::g_undefined;
}

constexpr jsb::Entry kConsole[] = {
    {"log", 1, jsb::trampoline<consoleBody<0>>, nullptr},
    {"debug", 1, jsb::trampoline<consoleBody<0>>, nullptr},
    {"info", 1, jsb::trampoline<consoleBody<1>>, nullptr},
    {"warn", 1, jsb::trampoline<consoleBody<2>>, nullptr},
    {"error", 1, jsb::trampoline<consoleBody<3>>, nullptr},
};

}  // namespace

JSValueRef consoleHandler() {
    JSValueRef o = jsb::newObject();
    jsb::install(o, kConsole);
    return o;
}
