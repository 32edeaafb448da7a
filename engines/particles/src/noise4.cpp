#include "noise4.h"

// The eight-lane helpers below are always inlined (even unoptimised): a 32-byte vector never
// crosses a call between code built for different vector units (see CMakeLists.txt: -Wno-psabi).

namespace cpart {
namespace {

// Lattice coordinates are kept where float-to-int conversion is defined; NaN goes to the edge.
constexpr float kLatticeLimit = 1.0e9f;

[[gnu::always_inline]] inline f4 fade(f4 s) { return s * s * s * (s * (s * 6.0f - 15.0f) + 10.0f); }

[[gnu::always_inline]] inline f4 lerp(f4 a, f4 b, f4 t) { return a + (b - a) * t; }

[[gnu::always_inline]] inline f4 clampLattice(f4 v) {
    v = v > -kLatticeLimit ? v : -kLatticeLimit;  // NaN compares false: becomes the lower edge
    return v < kLatticeLimit ? v : kLatticeLimit;
}

using f8 = float __attribute__((vector_size(32)));
using i8 = int32_t __attribute__((vector_size(32)));
using u8 = uint32_t __attribute__((vector_size(32)));

template <class F, class I>
[[gnu::always_inline]] inline F select(I mask, F whenSet, F otherwise) {
    return reinterpret_cast<F>((reinterpret_cast<I>(whenSet) & mask) | (reinterpret_cast<I>(otherwise) & ~mask));
}

// Gradient dot products of the corners hashed in h (seed ^ the corner's primed coordinates).
// Eight lanes: two corners (x0 and x1) of four points at once.
[[gnu::always_inline]] inline f8 grad(u8 h, f8 dx, f8 dy, f8 dz) {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // g = h & 15: u = dx for g < 8, else dy; v = dy for g < 4, dx for 12 and 14, else dz.
    i8 high = reinterpret_cast<i8>(h << 28) >> 31;  // bit 3: g >= 8
    f8 u = select(high, dy, dx);
    f8 v = select((h & 12u) == 0u, dy, select((h & 13u) == 12u, dx, dz));
    u8 signU = h << 31;
    u8 signV = (h << 30) & 0x80000000u;
    return reinterpret_cast<f8>(reinterpret_cast<u8>(u) ^ signU) + reinterpret_cast<f8>(reinterpret_cast<u8>(v) ^ signV);
}

// Floor of a lattice-safe coordinate as an integer, and the fraction above it.
[[gnu::always_inline]] inline i4 floorSplit(f4 v, f4& frac) {
    i4 i = __builtin_convertvector(v, i4);
    f4 fi = __builtin_convertvector(i, f4);
    i4 below = v < fi;  // truncation rounded a negative value up: step down (mask is -1)
    fi = select(below, fi - 1.0f, fi);
    frac = v - fi;
    return i + below;
}

template <class V>
[[gnu::always_inline]] inline auto pair(V a, V b) {
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

/// Blends the x0 half of g with its x1 half.
[[gnu::always_inline]] inline f4 lerpHalves(f8 g, f4 t) {
    f4 lo = __builtin_shufflevector(g, g, 0, 1, 2, 3);
    f4 hi = __builtin_shufflevector(g, g, 4, 5, 6, 7);
    return lerp(lo, hi, t);
}

// The same gradients on four lanes, one corner at a time.
[[gnu::always_inline]] inline f4 grad(u4 h, f4 dx, f4 dy, f4 dz) {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    i4 high = reinterpret_cast<i4>(h << 28) >> 31;
    f4 u = select(high, dy, dx);
    f4 v = select((h & 12u) == 0u, dy, select((h & 13u) == 12u, dx, dz));
    u4 signU = h << 31;
    u4 signV = (h << 30) & 0x80000000u;
    return reinterpret_cast<f4>(reinterpret_cast<u4>(u) ^ signU) + reinterpret_cast<f4>(reinterpret_cast<u4>(v) ^ signV);
}

struct Lattice {
    f4 fx, fy, fz, gx, gy, gz;  // offsets from the low and the high corner
    u4 x0, x1, sy0, sy1, z0, z1;
};

[[gnu::always_inline]] inline Lattice lattice(f4 x, f4 y, f4 z, uint32_t seed) {
    Lattice l;
    f4 r = (x + y + z) * 0.6666667f;
    i4 i = floorSplit(clampLattice(r - x), l.fx);
    i4 j = floorSplit(clampLattice(r - y), l.fy);
    i4 k = floorSplit(clampLattice(r - z), l.fz);
    l.gx = l.fx - 1.0f, l.gy = l.fy - 1.0f, l.gz = l.fz - 1.0f;
    l.x0 = reinterpret_cast<u4>(i) * 0x27D4EB2Du, l.x1 = l.x0 + 0x27D4EB2Du;
    u4 y0 = reinterpret_cast<u4>(j) * 0x165667B1u;
    l.z0 = reinterpret_cast<u4>(k) * 0x9E3779B1u, l.z1 = l.z0 + 0x9E3779B1u;
    u4 s = u4{seed, seed, seed, seed};
    l.sy0 = s ^ y0, l.sy1 = s ^ (y0 + 0x165667B1u);
    return l;
}

[[gnu::always_inline]] inline f4 blend(const Lattice& l, f4 n00, f4 n10, f4 n01, f4 n11) {
    f4 v = fade(l.fy), w = fade(l.fz);
    return lerp(lerp(n00, n10, v), lerp(n01, n11, v), w) * 0.9647f;
}

/// Four lanes per corner: for 128-bit vector units.
[[gnu::always_inline]] inline f4 noise3Narrow(f4 x, f4 y, f4 z, uint32_t seed) {
    const Lattice l = lattice(x, y, z, seed);
    f4 u = fade(l.fx);
    u4 h00 = l.sy0 ^ l.z0, h10 = l.sy1 ^ l.z0, h01 = l.sy0 ^ l.z1, h11 = l.sy1 ^ l.z1;
    f4 n00 = lerp(grad(h00 ^ l.x0, l.fx, l.fy, l.fz), grad(h00 ^ l.x1, l.gx, l.fy, l.fz), u);
    f4 n10 = lerp(grad(h10 ^ l.x0, l.fx, l.gy, l.fz), grad(h10 ^ l.x1, l.gx, l.gy, l.fz), u);
    f4 n01 = lerp(grad(h01 ^ l.x0, l.fx, l.fy, l.gz), grad(h01 ^ l.x1, l.gx, l.fy, l.gz), u);
    f4 n11 = lerp(grad(h11 ^ l.x0, l.fx, l.gy, l.gz), grad(h11 ^ l.x1, l.gx, l.gy, l.gz), u);
    return blend(l, n00, n10, n01, n11);
}

/// The x0 and x1 corners side by side in eight lanes: for 256-bit vector units (called only where
/// the AVX2 form below is built).
[[gnu::always_inline, maybe_unused]] inline f4 noise3Wide(f4 x, f4 y, f4 z, uint32_t seed) {
    const Lattice l = lattice(x, y, z, seed);
    f4 u = fade(l.fx);
    u8 xs = pair(l.x0, l.x1);
    f8 dx = pair(l.fx, l.gx);
    f8 dy0 = pair(l.fy, l.fy), dy1 = pair(l.gy, l.gy), dz0 = pair(l.fz, l.fz), dz1 = pair(l.gz, l.gz);
    u4 h00 = l.sy0 ^ l.z0, h10 = l.sy1 ^ l.z0, h01 = l.sy0 ^ l.z1, h11 = l.sy1 ^ l.z1;
    f4 n00 = lerpHalves(grad(pair(h00, h00) ^ xs, dx, dy0, dz0), u);
    f4 n10 = lerpHalves(grad(pair(h10, h10) ^ xs, dx, dy1, dz0), u);
    f4 n01 = lerpHalves(grad(pair(h01, h01) ^ xs, dx, dy0, dz1), u);
    f4 n11 = lerpHalves(grad(pair(h11, h11) ^ xs, dx, dy1, dz1), u);
    return blend(l, n00, n10, n01, n11);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define CPART_WIDE_NOISE 1
__attribute__((target("avx2"))) f4 noise3Avx2(f4 x, f4 y, f4 z, uint32_t seed) { return noise3Wide(x, y, z, seed); }
#endif

}  // namespace

// With AVX2 (looked up once) the eight-lane form runs, else the four-lane one. Both do the same
// float operations in the same order and contract no multiply-adds, so every machine gives the
// same bits.
f4 noise3(f4 x, f4 y, f4 z, uint32_t seed) {
#ifdef CPART_WIDE_NOISE
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return noise3Avx2(x, y, z, seed);
#endif
    return noise3Narrow(x, y, z, seed);
}

}  // namespace cpart
