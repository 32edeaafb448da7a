#pragma once
// What the 2D benchmarks share: a fresh engine on the recording GPU layer and a plain timer.
#include <c2d/c2d.h>

#include <chrono>

#include "engine.h"

/// The engine torn down, reset and set up again with a 1280 x 720 viewport.
inline void freshEngine() {
    c2dShutdown();
    c2d::engine() = c2d::Engine{};
    c2dInit();
    c2dSetViewport(1280, 720);
}

/// Fewest nanoseconds one call of f took over reps calls: on a loaded machine the mean mostly
/// measures the time the thread waited for a core.
template <class F>
double minNsPerCall(int reps, F&& f) {
    double best = 0;
    for (int i = 0; i < reps; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (i == 0 || ns < best) best = ns;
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
