/*
 * Serves application time from one of two sources, chosen by g_fixedDtMs: zero passes the steady
 * clock through, and a positive step makes time a base plus the steps taken so far. With a 16 ms
 * step, three calls to step() put nowMs() 48 ms past the base.
 */
#include "app/app_clock.h"

#include "app/launch.h"

#include <core/env.h>

#include <chrono>
#include <climits>
#include <cstdlib>

namespace app_clock {

int64_t g_fixedDtMs = 0;
int64_t g_virtualMs = 0;
int64_t g_clockBaseMs = 0;

int64_t realMs() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return ns / 1000000;
}

int64_t nowMs() { return g_fixedDtMs == 0 ? realMs() : g_clockBaseMs + g_virtualMs; }

void setFixedDt(int64_t ms) {
    g_fixedDtMs = ms > 0 ? ms : 0;
    g_virtualMs = 0;
    // Basing virtual time on the present keeps nowMs() from jumping when it takes over from the
    // steady clock. Zero or a negative ms goes back to the steady clock.
    g_clockBaseMs = realMs();
}

int64_t fixedDt() { return g_fixedDtMs; }

void step() {
    if (g_fixedDtMs != 0) g_virtualMs += g_fixedDtMs;
}

bool initFromEnv() {
    const char* text = core::envValue("VUVOZI_FIXED_DT");
    if (text) {
        long v = 0;
        const bool whole = launch::readInt(text, LONG_MIN, LONG_MAX, v);
        if (!whole) v = launch::leadingInt(text, LONG_MIN, LONG_MAX);
        if (v >= 1 && v <= 1000) {
            // Used by its leading digits ("16ms"): said, so it is not mistaken for a refusal.
            if (!whole) launch::warnEnvReadAs("VUVOZI_FIXED_DT", text, v, "", "1..1000 ms");
            setFixedDt(v);
        } else {
            launch::warnIgnoredEnv("VUVOZI_FIXED_DT", text, "1..1000 ms");
        }
    }
    return g_fixedDtMs != 0;
}

}  // namespace app_clock
