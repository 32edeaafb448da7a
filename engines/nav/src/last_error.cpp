// The module's per-thread last-error text: only failures write it, nothing clears it.
#include "nav_internal.h"

#include <cstdarg>
#include <cstdio>

namespace cnav {
namespace {

thread_local char g_error[512];

}  // namespace

void setError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_error, sizeof g_error, format, args);
    va_end(args);
}

const char* lastError() { return g_error; }

}  // namespace cnav
