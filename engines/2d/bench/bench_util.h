#pragma once
// What the 2D benchmarks share: a fresh engine on the recording GPU layer and a plain timer.
#include <c2d/c2d.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "engine.h"

/// The engine torn down, reset and set up again with a 1280 x 720 viewport.
inline void freshEngine() {
    c2dShutdown();
    c2d::engine() = c2d::Engine{};
    c2dInit();
    c2dSetViewport(1280, 720);
}

/// Nanoseconds one call of f takes.
template <class F>
double nsOfOneCall(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

/// Fewest nanoseconds one call of f took over reps calls: on a loaded machine the mean mostly
/// measures the time the thread waited for a core.
template <class F>
double minNsPerCall(int reps, F&& f) {
    double best = 0;
    for (int i = 0; i < reps; ++i) {
        const double ns = nsOfOneCall(f);
        if (i == 0 || ns < best) best = ns;
    }
    return best;
}

/// minNsPerCall of each of fs, in rounds of two calls of each in turn, the second timed: figures
/// compared with each other meet the same moments of a loaded machine, each with its data as warm
/// as in a loop of its own.
template <class... F>
std::array<double, sizeof...(F)> minNsPerCallEach(int reps, F&&... fs) {
    std::array<double, sizeof...(F)> best;
    best.fill(INFINITY);
    for (int i = 0; i < reps; ++i) {
        size_t k = 0;
        ((fs(), best[k] = std::min(best[k], nsOfOneCall(fs)), ++k), ...);
    }
    return best;
}

/// Mean nanoseconds of one call of f over reps calls.
template <class F>
double nsPerCall(int reps, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / reps;
}
