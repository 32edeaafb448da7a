#include "noise4.h"

namespace cpart {
namespace {

// Lattice coordinates are kept where float-to-int conversion is defined; NaN goes to the edge.
constexpr float kLatticeLimit = 1.0e9f;

inline f4 fade(f4 s) { return s * s * s * (s * (s * 6.0f - 15.0f) + 10.0f); }

inline f4 lerp(f4 a, f4 b, f4 t) { return a + (b - a) * t; }

inline f4 clampLattice(f4 v) {
    v = v > -kLatticeLimit ? v : -kLatticeLimit;  // NaN compares false: becomes the lower edge
    return v < kLatticeLimit ? v : kLatticeLimit;
}

inline f4 select(i4 mask, f4 whenSet, f4 otherwise) {
    return reinterpret_cast<f4>((reinterpret_cast<i4>(whenSet) & mask) |
                                (reinterpret_cast<i4>(otherwise) & ~mask));
}

// h is seed ^ the corner's primed coordinates.
inline f4 grad(u4 h, f4 dx, f4 dy, f4 dz) {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // g = h & 15: u = dx for g < 8, else dy; v = dy for g < 4, dx for 12 and 14, else dz.
    i4 high = reinterpret_cast<i4>(h << 28) >> 31;  // bit 3: g >= 8
    f4 u = select(high, dy, dx);
    f4 v = select((h & 12u) == 0u, dy, select((h & 13u) == 12u, dx, dz));
    u4 signU = h << 31;
    u4 signV = (h << 30) & 0x80000000u;
    return reinterpret_cast<f4>(reinterpret_cast<u4>(u) ^ signU) +
           reinterpret_cast<f4>(reinterpret_cast<u4>(v) ^ signV);
}

// Floor of a lattice-safe coordinate as an integer, and the fraction above it.
inline i4 floorSplit(f4 v, f4& frac) {
    i4 i = __builtin_convertvector(v, i4);
    f4 fi = __builtin_convertvector(i, f4);
    i4 below = v < fi;  // truncation rounded a negative value up: step down (mask is -1)
    fi = select(below, fi - 1.0f, fi);
    frac = v - fi;
    return i + below;
}

}  // namespace

// On x86-64 a second copy uses AVX2 (three-operand forms, one-instruction 32-bit multiplies and
// blends), chosen once at load time. Neither copy contracts multiply-adds, so both give the
// same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
f4 noise3(f4 x, f4 y, f4 z, uint32_t seed) {
    f4 r = (x + y + z) * 0.6666667f;
    f4 fx, fy, fz;
    i4 i = floorSplit(clampLattice(r - x), fx);
    i4 j = floorSplit(clampLattice(r - y), fy);
    i4 k = floorSplit(clampLattice(r - z), fz);

    u4 x0 = reinterpret_cast<u4>(i) * 0x27D4EB2Du, x1 = x0 + 0x27D4EB2Du;
    u4 y0 = reinterpret_cast<u4>(j) * 0x165667B1u, y1 = y0 + 0x165667B1u;
    u4 z0 = reinterpret_cast<u4>(k) * 0x9E3779B1u, z1 = z0 + 0x9E3779B1u;
    u4 s = u4{seed, seed, seed, seed};
    u4 sy0 = s ^ y0, sy1 = s ^ y1;
    u4 h00 = sy0 ^ z0, h10 = sy1 ^ z0, h01 = sy0 ^ z1, h11 = sy1 ^ z1;
    f4 gx = fx - 1.0f, gy = fy - 1.0f, gz = fz - 1.0f;

    f4 u = fade(fx), v = fade(fy), w = fade(fz);
    f4 n00 = lerp(grad(h00 ^ x0, fx, fy, fz), grad(h00 ^ x1, gx, fy, fz), u);
    f4 n10 = lerp(grad(h10 ^ x0, fx, gy, fz), grad(h10 ^ x1, gx, gy, fz), u);
    f4 n01 = lerp(grad(h01 ^ x0, fx, fy, gz), grad(h01 ^ x1, gx, fy, gz), u);
    f4 n11 = lerp(grad(h11 ^ x0, fx, gy, gz), grad(h11 ^ x1, gx, gy, gz), u);
    return lerp(lerp(n00, n10, v), lerp(n01, n11, v), w) * 0.9647f;
}

}  // namespace cpart
