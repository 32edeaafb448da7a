/*
 * Computes seeded 2D and 3D gradient noise one sample at a time, as a single octave or as a
 * weighted sum of octaves. A sample is scaled by the frequency, in 3D also turned into the
 * lattice's frame, and then goes through perlin2 or perlin3 once per octave. Those clamp the
 * point, hash the surrounding lattice corners with the seed, look up a gradient for each in tables
 * built at compile time, and blend the dot products. Sampling changes no state, and the octave and
 * gain setters refresh the normalising factor, so the setters may run in either order.
 */
#include "noise_generator.h"

#include <particles/cpart.h>

#include <array>
#include <cmath>

namespace part {
namespace {

// Each axis has its own multiplier, so corners (1, 2) and (2, 1) feed different values into the
// hash.
constexpr int32_t kPrimeX = 501125321;
constexpr int32_t kPrimeY = 1136930381;
constexpr int32_t kPrimeZ = 1720413743;

// 24 unit directions 15 degrees apart (starting at 82.5 degrees, clockwise), repeated five
// times, then eight diagonal-ish ones: 128 pairs.
constexpr float kDirections2D[48] = {
    0.130526192220052f,  0.99144486137381f,   0.38268343236509f,   0.923879532511287f,
    0.608761429008721f,  0.793353340291235f,  0.793353340291235f,  0.608761429008721f,
    0.923879532511287f,  0.38268343236509f,   0.99144486137381f,   0.130526192220051f,
    0.99144486137381f,   -0.130526192220051f, 0.923879532511287f,  -0.38268343236509f,
    0.793353340291235f,  -0.60876142900872f,  0.608761429008721f,  -0.793353340291235f,
    0.38268343236509f,   -0.923879532511287f, 0.130526192220052f,  -0.99144486137381f,
    -0.130526192220052f, -0.99144486137381f,  -0.38268343236509f,  -0.923879532511287f,
    -0.608761429008721f, -0.793353340291235f, -0.793353340291235f, -0.608761429008721f,
    -0.923879532511287f, -0.38268343236509f,  -0.99144486137381f,  -0.130526192220052f,
    -0.99144486137381f,  0.130526192220051f,  -0.923879532511287f, 0.38268343236509f,
    -0.793353340291235f, 0.608761429008721f,  -0.608761429008721f, 0.793353340291235f,
    -0.38268343236509f,  0.923879532511287f,  -0.130526192220052f, 0.99144486137381f,
};
// These eight directions also occur in the table above, so they come up six times in 128 and the
// other sixteen five times.
constexpr float kTail2D[16] = {
    0.38268343236509f,  0.923879532511287f,  0.923879532511287f,  0.38268343236509f,
    0.923879532511287f, -0.38268343236509f,  0.38268343236509f,   -0.923879532511287f,
    -0.38268343236509f, -0.923879532511287f, -0.923879532511287f, -0.38268343236509f,
    -0.923879532511287f, 0.38268343236509f,  -0.38268343236509f,  0.923879532511287f,
};

// The 12 cube-edge directions repeated five times, then four of them again: 64 of 4 floats.
constexpr float kEdges3D[48] = {
    0, 1, 1, 0, 0, -1, 1, 0, 0, 1, -1, 0, 0, -1, -1, 0,
    1, 0, 1, 0, -1, 0, 1, 0, 1, 0, -1, 0, -1, 0, -1, 0,
    1, 1, 0, 0, -1, 1, 0, 0, 1, -1, 0, 0, -1, -1, 0, 0,
};
constexpr float kTail3D[16] = {1, 1, 0, 0, 0, -1, 1, 0, -1, 1, 0, 0, 0, -1, -1, 0};

// body must hold 48 floats and tail 16: 5 x 48 + 16 = 256, a power of two, so a masked hash is a
// valid index.
constexpr std::array<float, 256> makeGradients(const float* body, const float* tail) {
    std::array<float, 256> g{};
    for (int i = 0; i < 240; ++i) g[i] = body[i % 48];
    for (int i = 0; i < 16; ++i) g[240 + i] = tail[i];
    return g;
}

constexpr std::array<float, 256> kGradients2D = makeGradients(kDirections2D, kTail2D);
constexpr std::array<float, 256> kGradients3D = makeGradients(kEdges3D, kTail3D);

// Truncates, then steps down for negatives. An exact -2.0 gives -3 with a fraction of 1;
// quintic(1) is 1, so the blend still lands on lattice point -2.
inline int fastFloor(float f) { return f >= 0 ? static_cast<int>(f) : static_cast<int>(f) - 1; }
inline float lerp(float a, float b, float t) { return a + t * (b - a); }
// First and second derivatives are zero at 0 and at 1, which hides the seams between cells.
inline float quintic(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
// Goes through unsigned because signed overflow is undefined, and these products overflow
// routinely.
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The multiplication carries bits upward only, so the high bits are folded down before masking.
// The mask 254 leaves an even index, with the y component right after it.
inline float grad2(int seed, int32_t xp, int32_t yp, float xd, float yd) {
    int32_t hash = wrapMul(seed ^ xp ^ yp, 0x27d4eb2d);
    hash ^= hash >> 15;
    hash &= 127 << 1;
    return xd * kGradients2D[hash] + yd * kGradients2D[hash | 1];
}

// The mask 252 leaves a multiple of four, so hash | 1 and hash | 2 stay within the same gradient.
inline float grad3(int seed, int32_t xp, int32_t yp, int32_t zp, float xd, float yd, float zd) {
    int32_t hash = wrapMul(seed ^ xp ^ yp ^ zp, 0x27d4eb2d);
    hash ^= hash >> 15;
    hash &= 63 << 2;
    return xd * kGradients3D[hash] + yd * kGradients3D[hash | 1] + zd * kGradients3D[hash | 2];
}

// Lattice coordinates stay where float-to-int conversion is defined (NaN goes to 0).
inline float latticeSafe(float v) {
    // Inside the int range, with room for fastFloor's step down and for the next corner.
    constexpr float kLimit = 1.0e9f;
    // The negated comparison lets NaN take this branch too.
    if (!(v > -kLimit)) return std::isnan(v) ? 0.0f : -kLimit;
    return v < kLimit ? v : kLimit;
}

float perlin2(int seed, float x, float y) {
    x = latticeSafe(x);
    y = latticeSafe(y);
    int x0 = fastFloor(x), y0 = fastFloor(y);
    float xd0 = x - static_cast<float>(x0), yd0 = y - static_cast<float>(y0);
    float xd1 = xd0 - 1, yd1 = yd0 - 1;
    float xs = quintic(xd0), ys = quintic(yd0);
    int32_t px0 = wrapMul(x0, kPrimeX), py0 = wrapMul(y0, kPrimeY);
    // Adding the multiplier once equals multiplying x0 + 1 by it, modulo 2^32.
    int32_t px1 = wrapAdd(px0, kPrimeX), py1 = wrapAdd(py0, kPrimeY);
    float xf0 = lerp(grad2(seed, px0, py0, xd0, yd0), grad2(seed, px1, py0, xd1, yd0), xs);
    float xf1 = lerp(grad2(seed, px0, py1, xd0, yd1), grad2(seed, px1, py1, xd1, yd1), xs);
    return lerp(xf0, xf1, ys) * 1.4247691104677813f;
}

// Blends eight corners: four times along x, twice along y, once along z. At a lattice point the
// result is 0, because that corner has full weight and its offsets are zero.
float perlin3(int seed, float x, float y, float z) {
    x = latticeSafe(x);
    y = latticeSafe(y);
    z = latticeSafe(z);
    int x0 = fastFloor(x), y0 = fastFloor(y), z0 = fastFloor(z);
    float xd0 = x - static_cast<float>(x0), yd0 = y - static_cast<float>(y0),
          zd0 = z - static_cast<float>(z0);
    float xd1 = xd0 - 1, yd1 = yd0 - 1, zd1 = zd0 - 1;
    float xs = quintic(xd0), ys = quintic(yd0), zs = quintic(zd0);
    int32_t px0 = wrapMul(x0, kPrimeX), py0 = wrapMul(y0, kPrimeY), pz0 = wrapMul(z0, kPrimeZ);
    int32_t px1 = wrapAdd(px0, kPrimeX), py1 = wrapAdd(py0, kPrimeY), pz1 = wrapAdd(pz0, kPrimeZ);
    float xf00 = lerp(grad3(seed, px0, py0, pz0, xd0, yd0, zd0),
                      grad3(seed, px1, py0, pz0, xd1, yd0, zd0), xs);
    float xf10 = lerp(grad3(seed, px0, py1, pz0, xd0, yd1, zd0),
                      grad3(seed, px1, py1, pz0, xd1, yd1, zd0), xs);
    float xf01 = lerp(grad3(seed, px0, py0, pz1, xd0, yd0, zd1),
                      grad3(seed, px1, py0, pz1, xd1, yd0, zd1), xs);
    float xf11 = lerp(grad3(seed, px0, py1, pz1, xd0, yd1, zd1),
                      grad3(seed, px1, py1, pz1, xd1, yd1, zd1), xs);
    float yf0 = lerp(xf00, xf10, ys);
    float yf1 = lerp(xf01, xf11, ys);
    return lerp(yf0, yf1, zs) * 0.964921414852142333984375f;
}

}  // namespace

// Zero and negative counts mean one octave. mFbm is true exactly when mOctaves is above 1.
void NoiseGenerator::setOctaves(int octaves) {
    // Each octave is one more noise evaluation per sample: an unbounded count would stall the
    // caller, so it is kept to a range that covers every useful detail level.
    if (octaves > 1) {
        mOctaves = octaves < CPART_MAX_NOISE_OCTAVES ? octaves : CPART_MAX_NOISE_OCTAVES;
        mFbm = true;
    } else {
        mOctaves = 1;
        mFbm = false;
    }
    updateBounding();
}

void NoiseGenerator::setGain(float gain) {
    mGain = gain;
    updateBounding();
}

// Inverse of the summed octave amplitudes: three octaves at gain 0.5 give 1 / (1 + 0.5 + 0.25) =
// 0.571. The absolute gain keeps the sum at 1 or more, so a negative gain cannot make the divisor
// zero.
void NoiseGenerator::updateBounding() {
    float gain = std::fabs(mGain);
    float amp = gain;
    float ampFractal = 1.0f;
    for (int i = 1; i < mOctaves; ++i) {
        ampFractal += amp;
        amp *= gain;
    }
    mFractalBounding = 1.0f / ampFractal;
}

float NoiseGenerator::noise2(float x, float y) const {
    x *= mFrequency;
    y *= mFrequency;
    if (!mFbm) return perlin2(mSeed, x, y);
    int seed = mSeed;
    float sum = 0.0f;
    // Starting from the factor makes the weights add up to 1 in magnitude: 0.571, 0.286 and 0.143
    // in the three-octave case.
    float amp = mFractalBounding;
    for (int i = 0; i < mOctaves; ++i) {
        // Each octave takes the next seed, so the layers do not share one pattern.
        sum += perlin2(seed++, x, y) * amp;  // weighted strength 0: the amplitude only scales
        x *= mLacunarity;
        y *= mLacunarity;
        amp *= mGain;
    }
    return sum;
}

float NoiseGenerator::noise3(float x, float y, float z) const {
    x *= mFrequency;
    y *= mFrequency;
    z *= mFrequency;
    // Keeps lengths: (3, 0, 0) has r = 2 and becomes (-1, 2, 2). The transform is linear, so doing
    // it once before the octaves equals doing it in each, apart from rounding.
    float r = (x + y + z) * (2.0f / 3.0f);
    x = r - x;
    y = r - y;
    z = r - z;
    if (!mFbm) return perlin3(mSeed, x, y, z);
    int seed = mSeed;
    float sum = 0.0f;
    float amp = mFractalBounding;
    for (int i = 0; i < mOctaves; ++i) {
        sum += perlin3(seed++, x, y, z) * amp;
        x *= mLacunarity;
        y *= mLacunarity;
        z *= mLacunarity;
        amp *= mGain;
    }
    return sum;
}

}  // namespace part
