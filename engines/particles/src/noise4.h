#pragma once
// The particle displacement noise: gradient noise on a rotated lattice, four lanes per call.
#include <cstdint>

namespace cpart {

using f4 = float __attribute__((vector_size(16)));
using i4 = int32_t __attribute__((vector_size(16)));
using u4 = uint32_t __attribute__((vector_size(16)));

/// Four noise values in about -1..1 at the points (x[i], y[i], z[i]).
f4 noise3(f4 x, f4 y, f4 z, uint32_t seed);

}  // namespace cpart
