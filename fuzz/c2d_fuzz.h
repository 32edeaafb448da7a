#pragma once
// The 2D harnesses' frame: a fresh headless engine per input, and its end.
#include <c2d/c2d.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bind_2d_rows.h"

/// Starts an input on an empty engine (whatever an input that returned early left is freed).
inline void c2dFuzzBegin() {
    c2dShutdown();
    c2dInitHeadless();
    (void)takeWorldEntities();
}

/// Builds the scene's draw list and reads it back whole, then frees everything the input made
/// (here, not by the engine's destructor at exit, where the leak check would see it).
inline void c2dFuzzEnd(int32_t scene) {
    int32_t counts[2] = {0, 0};
    c2dReadDrawList(scene, nullptr, 0, nullptr, 0, counts);
    std::vector<float> floats(static_cast<size_t>(counts[0]));
    std::vector<int32_t> ints(static_cast<size_t>(counts[1]));
    c2dReadDrawList(scene, floats.data(), counts[0], ints.data(), counts[1], counts);
    c2dShutdown();
}
