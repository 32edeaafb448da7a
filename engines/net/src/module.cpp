/*
 * Holds the transport's one shared state object and derives its log lines and times from it.
 * Errors and warnings go through one function, which drops them below log level 1 and otherwise
 * picks the cnetSetPrintf function or the host's log.
 */
#include "module.h"

#include <core/log.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace net {

Module& module() {
    static Module state;
    return state;
}

namespace {

void printLine(int hostLevel, const char* format, va_list args) {
    Module& m = module();
    if (m.logLevel < 1) return;
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    if (m.print) {
        m.print("%s", line);
        return;
    }
    size_t size = strlen(line);
    // Only the host's log gets the line without its newline.
    if (size > 0 && line[size - 1] == '\n') line[--size] = '\0';
    pkgLogf(hostLevel, "%s", line);
}

}  // namespace

void printError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // In the host's log a transport line is a failure line like any other.
    printLine(3, format, args);
    va_end(args);
}

void printWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printLine(2, format, args);
    va_end(args);
}

double closeWaitSeconds() { return std::min(kCloseFlushSeconds, module().timeoutSeconds); }

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

uint32_t timeoutMs() {
    double ms = module().timeoutSeconds * 1000.0;
    // At least 1 ms: 0.0004 s gives 0.4, which the cast would turn into 0.
    return ms < 1.0 ? 1u : static_cast<uint32_t>(ms);
}

}  // namespace net
