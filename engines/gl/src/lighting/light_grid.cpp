// The light grid: a regular grid of baked ambient cubes, sky values and sun visibilities read
// from an "LGRD" file, sampled with wall-aware trilinear interpolation; the entities it lights
// (smoothed cubes handed to their renderables) and the light factor of lit particles.
#include <gl/cbaked.h>
#include <gl/cmodel.h>

#include <core/byte_reader.h>
#include <core/log.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "baked.h"
#include "module.h"
#include "glue_calls.h"
#include "lighting_calls.h"

namespace gl {
namespace {

constexpr size_t kHeaderBytes = 44;
constexpr size_t kCellBytes = 44;
constexpr uint32_t kVersion = 4;

struct Tracked {
    GridSample sample{};
    bool valid = false;
    bool printed = false;
    bool isStatic = false;
};

// What lit particles read of a cell: the face means of R, G and B and the sun visibility.
struct alignas(16) ParticleLight {
    float v[4];
};

struct Grid {
    uint32_t n[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};
    float cell[3] = {1, 1, 1};
    float top[3] = {0, 0, 0};    // n - 1: the clamp of the cell coordinate
    float limit[3] = {0, 0, 0};  // max(n - 2, 0): the largest base cell
    size_t step[3] = {0, 0, 0};  // index step of one cell along each axis
    size_t corner[8] = {};       // index offset of each corner from the base cell (0 outside the grid)
    size_t lightOffset[8] = {};  // the same in bytes of the particle light array
    unsigned inside = 0;         // corners that lie in the grid (bit c): all but those across an axis of one cell
#if defined(__SSE2__)
    __m128 origin4, cell4, top4, limit4, step4;  // the same on three lanes (lane 3: 0, 1, 0, 0, 0)
    bool exactIndex = false;                     // fewer than 2^24 cells: indices are exact floats
#endif
    size_t count = 0;            // cells; 0 without a grid
    // Storage kept across loads (capacity cells): the file's cell records as they are, the flags
    // byte of each cell and what particles read, so that particle sampling stays in small arrays.
    std::unique_ptr<uint8_t[]> records;
    std::unique_ptr<uint8_t[]> flags;
    std::unique_ptr<ParticleLight[]> light;
    size_t capacity = 0;
};

struct LightGrid {
    Grid grid;
    std::unordered_map<uint32_t, Tracked> tracked;
    std::vector<uint32_t> particleMovers;
    std::vector<uint32_t> live;
    bool liveDirty = true;
    float openLight[4] = {0, 0, 0, 0};
    bool openValid = false;
    alignas(16) float particleSun[4] = {0, 0, 0, 0};  // lane 3 stays 0
    alignas(16) float particleRef[4] = {0, 0, 0, 1};  // lane 3 stays 1
    float lastFactor[3] = {1, 1, 1};
    double lastUpdate = 0.0;
    bool haveLast = false;
    double (*clock)() = nullptr;
};

LightGrid& lg() {
    return fileState<LightGrid>(module().files.lightGrid);
}

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// b / 255 for every byte value.
constexpr std::array<float, 256> kByteUnit = [] {
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<float>(b) / 255.0f;
    return t;
}();

#if defined(__SSE2__)
// Eight stored halves (little-endian, unaligned) as two vectors of four floats, the values of
// halfToFloat: with the sign dropped and the all-ones exponent lowered to the largest normal
// half (whose value is the one infinities and NaN take), a normal half's float bits are
// (h << 13) + (118 << 23), built as two 16-bit halves of each 32-bit lane.
inline void halvesToFloats(__m128i h, __m128& lo, __m128& hi) {
    h = _mm_and_si128(h, _mm_set1_epi16(0x7FFF));
    h = _mm_min_epi16(h, _mm_set1_epi16(0x7BFF));
    const __m128i normal = _mm_cmpgt_epi16(h, _mm_set1_epi16(0x03FF));
    const __m128i upper = _mm_and_si128(_mm_add_epi16(_mm_srli_epi16(h, 3), _mm_set1_epi16(0x3B00)), normal);
    const __m128i lower = _mm_and_si128(_mm_slli_epi16(h, 13), normal);
    lo = _mm_castsi128_ps(_mm_unpacklo_epi16(lower, upper));
    hi = _mm_castsi128_ps(_mm_unpackhi_epi16(lower, upper));
}

inline void halvesToFloats(const uint8_t* src, __m128& lo, __m128& hi) {
    halvesToFloats(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), lo, hi);
}

#else
// A stored half times 64, sign ignored: zero and subnormals 0, infinities and NaN 65504 x 64.
// Otherwise (1024 + mantissa) x 2^(exponent - 25) x 64: the float of that exponent (+ 6) and mantissa.
inline float halfToFloat(uint16_t h) {
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t bits = ((exponent + 118u) << 23) | (static_cast<uint32_t>(h & 0x3FFu) << 13);
    bits = exponent == 0 ? 0u : bits;
    bits = exponent == 31 ? 0x4A7FE000u : bits;  // 4192256.0f
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A cell record's 20 values: the 18 cube values, then the sky value and the sun visibility.
inline void cellValues(const uint8_t* rec, float v[20]) {
    for (int k = 0; k < 18; ++k) {
        uint16_t h;
        std::memcpy(&h, rec + 4 + 2 * k, 2);
        v[k] = halfToFloat(h);
    }
    v[18] = kByteUnit[rec[1]];
    v[19] = kByteUnit[rec[2]];
}
#endif

// Corners c = dx + 2 dy + 4 dz as bit masks: the lower corner of each pair along x, y, z.
constexpr unsigned kLower[3] = {0x55, 0x33, 0x0F};

// What particles read of a cell record: the face means of R, G and B (the six faces summed in
// face order, then divided by 6) and the sun visibility.
void storeParticleLight(const uint8_t* rec, float out[4]) {
#if defined(__SSE2__)
    __m128 v[4], unused, last;
    halvesToFloats(rec + 4, v[0], v[1]);
    halvesToFloats(rec + 20, v[2], v[3]);
    halvesToFloats(rec + 24, unused, last);  // values 14..17
    // Face f's (R, G, B) are values 3f .. 3f + 2: lanes 0..2 of these six vectors.
    const __m128 v3to5 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(1, 0, 3, 3));
    const __m128 faces[6] = {v[0],
                             _mm_shuffle_ps(v3to5, v3to5, _MM_SHUFFLE(3, 3, 2, 1)),
                             _mm_shuffle_ps(v[1], v[2], _MM_SHUFFLE(0, 0, 3, 2)),
                             _mm_shuffle_ps(v[2], v[2], _MM_SHUFFLE(3, 3, 2, 1)),
                             v[3],
                             _mm_shuffle_ps(last, last, _MM_SHUFFLE(3, 3, 2, 1))};
    __m128 sum = faces[0];
    for (int f = 1; f < 6; ++f) sum = _mm_add_ps(sum, faces[f]);
    const __m128 mean = _mm_mul_ps(sum, _mm_set1_ps(1.0f / 6.0f));
    // (mean R, mean G, mean B, sun visibility).
    const __m128 blueSun = _mm_unpackhi_ps(mean, _mm_set1_ps(kByteUnit[rec[2]]));  // mean B, sun, ...
    _mm_store_ps(out, _mm_movelh_ps(mean, blueSun));
#else
    float v[20];
    cellValues(rec, v);
    for (int ch = 0; ch < 3; ++ch) out[ch] = (v[ch] + v[3 + ch] + v[6 + ch] + v[9 + ch] + v[12 + ch] + v[15 + ch]) * (1.0f / 6.0f);
    out[3] = v[19];
#endif
}

// The clamps, index steps and corner offsets of the grid's dimensions.
void setCorners(Grid& g) {
    const size_t step[3] = {1, size_t{g.n[0]}, size_t{g.n[0]} * g.n[1]};
    g.inside = 0xFF;
    size_t along[3];
    for (int a = 0; a < 3; ++a) {
        g.top[a] = static_cast<float>(g.n[a] - 1);
        g.limit[a] = g.n[a] >= 2 ? static_cast<float>(g.n[a] - 2) : 0.0f;
        g.step[a] = step[a];
        along[a] = g.n[a] >= 2 ? step[a] : 0;
        if (g.n[a] < 2) g.inside &= kLower[a];
    }
#if defined(__SSE2__)
    g.origin4 = _mm_setr_ps(g.origin[0], g.origin[1], g.origin[2], 0.0f);
    g.cell4 = _mm_setr_ps(g.cell[0], g.cell[1], g.cell[2], 1.0f);
    g.top4 = _mm_setr_ps(g.top[0], g.top[1], g.top[2], 0.0f);
    g.limit4 = _mm_setr_ps(g.limit[0], g.limit[1], g.limit[2], 0.0f);
    g.exactIndex = g.count < (size_t{1} << 24);
    g.step4 = _mm_setr_ps(static_cast<float>(g.step[0]), static_cast<float>(g.step[1]), static_cast<float>(g.step[2]), 0.0f);
#endif
    for (int c = 0; c < 8; ++c) {
        g.corner[c] = (c & 1) * along[0] + ((c >> 1) & 1) * along[1] + ((c >> 2) & 1) * along[2];
        g.lightOffset[c] = g.corner[c] * sizeof(ParticleLight);
    }
}

// Drops the grid; release also frees its storage (a load keeps it for the next one).
void dropGrid(bool release) {
    Grid& g = lg().grid;
    std::fill_n(g.n, 3, 0u);
    std::fill_n(g.origin, 3, 0.0f);
    std::fill_n(g.cell, 3, 1.0f);
    g.count = 0;
    if (release) {
        g.records.reset();
        g.flags.reset();
        g.light.reset();
        g.capacity = 0;
    }
}

float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// The open-air reference: sums over the free cells in the open gathered while decoding, else
// the brightest twentieth of the free cells by the luminance of their face means.
void computeOpenLight(const double openSum[4], size_t openCells) {
    LightGrid& s = lg();
    const Grid& g = s.grid;
    double sum[4] = {openSum[0], openSum[1], openSum[2], openSum[3]};
    size_t used = openCells;
    if (!used) {
        std::vector<std::pair<float, size_t>> ranked;
        for (size_t i = 0; i < g.count; ++i) {
            const float* m = g.light[i].v;
            if (g.flags[i] & 1) ranked.push_back({luminance(m[0], m[1], m[2]), i});
        }
        if (ranked.empty()) return;
        const size_t take = std::max<size_t>(ranked.size() / 20, 1);
        std::partial_sort(ranked.begin(), ranked.begin() + static_cast<ptrdiff_t>(take), ranked.end(),
                          [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
        for (size_t k = 0; k < take; ++k) {
            for (int c = 0; c < 4; ++c) sum[c] += g.light[ranked[k].second].v[c];
        }
        used = take;
    }
    for (int c = 0; c < 4; ++c) s.openLight[c] = static_cast<float>(sum[c] / static_cast<double>(used));
    s.openValid = true;
    pkgPrintf("[lightgrid] the open, for lit particles: %zu cell(s), ambient %.0f %.0f %.0f lux, sun visibility %.2f\n",
              used, s.openLight[0], s.openLight[1], s.openLight[2], s.openLight[3]);
}

void trackOn(uint32_t entity, bool isStatic) {
    LightGrid& s = lg();
    if (!s.tracked.count(entity)) {
        Tracked t;
        t.isStatic = isStatic;
        s.tracked.emplace(entity, t);
    }
    s.liveDirty = true;
}

// The centre of the entity's bounds in world space; false when it has no transform.
bool sampleCentre(uint32_t entity, glm::vec3& out) {
    Module& m = module();
    gfx::EntityRecord* rec = m.engine->entities.get(entity);
    if (!rec) return false;
    glm::vec3 centre(0.0f);
    if (m.glbInstances.count(entity)) {
        float box[6] = {0, 0, 0, 0, 0, 0};
        getGlbBoundingBox(entity, box);
        if (box[0] < box[3] && box[1] < box[4] && box[2] < box[5]) {
            centre = glm::vec3(box[0] + box[3], box[1] + box[4], box[2] + box[5]) * 0.5f;
        }
    } else {
        const auto it = m.engine->renderables.find(entity);
        if (it != m.engine->renderables.end()) centre = it->second.centre;
    }
    out = glm::vec3(rec->world.get() * glm::vec4(centre, 1.0f));
    return true;
}

// Six (r, g, b, 0) faces, the sky value and the sun visibility.
void toCube(const GridSample& smp, float out[26]) {
    for (int f = 0; f < 6; ++f) {
        out[4 * f] = smp.v[3 * f];
        out[4 * f + 1] = smp.v[3 * f + 1];
        out[4 * f + 2] = smp.v[3 * f + 2];
        out[4 * f + 3] = 0.0f;
    }
    out[24] = smp.v[18];
    out[25] = smp.v[19];
}

uint32_t handToRenderables(uint32_t entity, const GridSample& smp) {
    float cube[26];
    toCube(smp, cube);
    return ambientCubeSet(entity, cube, 26);
}

// -1 until read from the environment.
int debugSwitch = -1, particleOffSwitch = -1;

bool debugOn() {
    if (debugSwitch < 0) debugSwitch = envText("VUVOZI_LIGHTGRID_DEBUG") != nullptr;
    return debugSwitch == 1;
}

bool particleLightOff() {
    if (particleOffSwitch < 0) {
        const char* v = envText("VUVOZI_PARTICLE_LIGHT");
        particleOffSwitch = v && v[0] == '0';
    }
    return particleOffSwitch == 1;
}

}  // namespace

bool lightGridPresent() { return lg().grid.count != 0; }

namespace {

// The corners one sample blends: the base cell and each corner's blend weight (0 for the corners
// the flood fill did not reach).
struct Corners {
    size_t base;
    unsigned reached;  // bit c: corner c reached
    alignas(16) float weight[8];
};

#if defined(__SSE2__)
// Lane masks of four bits: lane l all ones when bit l is set.
alignas(16) constexpr std::array<std::array<uint32_t, 4>, 16> kLanes = [] {
    std::array<std::array<uint32_t, 4>, 16> t{};
    for (int m = 0; m < 16; ++m) {
        for (int l = 0; l < 4; ++l) t[m][l] = (m >> l) & 1 ? 0xFFFFFFFFu : 0u;
    }
    return t;
}();
#endif

#if !defined(__SSE2__)
// The corner of the mask with the largest weight, the lowest on ties; -1 for an empty mask.
inline int heaviest(const float* w, unsigned mask) {
    int best = -1;
    for (; mask; mask &= mask - 1) {
        const int c = __builtin_ctz(mask);
        if (best < 0 || w[c] > w[best]) best = c;
    }
    return best;
}

// floor for finite t >= 0: from 2^23 on every float is a whole number.
inline float floorNonNegative(float t) { return t < 8388608.0f ? static_cast<float>(static_cast<int32_t>(t)) : t; }
#endif

// Bit 0 of each of the eight bytes, byte c to bit c.
inline unsigned lowBits(uint64_t bytes) {
    return static_cast<unsigned>(((bytes & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

#if defined(__SSE2__)
// The lowest lane of the mask holding the largest of its values (values >= 0, mask not empty).
inline int heaviestLane(__m128 v, unsigned mask) {
    const __m128 in = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(kLanes[mask].data())));
    v = _mm_or_ps(_mm_and_ps(in, v), _mm_andnot_ps(in, _mm_set1_ps(-1.0f)));
    __m128 m = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    return __builtin_ctz(static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(v, m))) & mask);
}

// The same over eight lanes (lanes 4..7 in hi).
inline int heaviestLane(__m128 lo, __m128 hi, unsigned mask) {
    const __m128 inLo = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(kLanes[mask & 15].data())));
    const __m128 inHi = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(kLanes[mask >> 4].data())));
    const __m128 none = _mm_set1_ps(-1.0f);
    lo = _mm_or_ps(_mm_and_ps(inLo, lo), _mm_andnot_ps(inLo, none));
    hi = _mm_or_ps(_mm_and_ps(inHi, hi), _mm_andnot_ps(inHi, none));
    __m128 m = _mm_max_ps(lo, hi);
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    const unsigned top = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(lo, m)) | _mm_movemask_ps(_mm_cmpeq_ps(hi, m)) << 4);
    return __builtin_ctz(top & mask);
}
#endif

// Step 1 and the corner weights: the base cell, the fractions per axis and the eight weights
// (dx ? f_x : 1 - f_x) x (dy ? f_y : 1 - f_y) x (dz ? f_z : 1 - f_z); false for a non-finite point.
inline bool locate(const Grid& g, float x, float y, float z, size_t& base, float f[4], float w[8]) {
#if defined(__SSE2__)
    // t = (p - origin) / cell - 0.5 on three lanes, clamped to [0, n - 1]; the base cell is
    // min(floor(t), max(n - 2, 0)) and f = t - base (0 with one cell, where t is 0).
    const __m128 t0 = _mm_sub_ps(_mm_div_ps(_mm_sub_ps(_mm_setr_ps(x, y, z, 0.0f), g.origin4), g.cell4), _mm_set1_ps(0.5f));
    const __m128 magnitude = _mm_and_ps(t0, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    if ((_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(INFINITY))) & 7) != 7) return false;  // also a non-finite point
    const __m128 t = _mm_min_ps(g.top4, _mm_max_ps(_mm_setzero_ps(), t0));
    // floor for t >= 0: from 2^23 on every float is whole (and may not fit the conversion).
    const __m128 whole = _mm_cmpge_ps(t, _mm_set1_ps(8388608.0f));
    const __m128 down = _mm_cvtepi32_ps(_mm_cvttps_epi32(t));
    const __m128 i = _mm_min_ps(g.limit4, _mm_or_ps(_mm_and_ps(whole, t), _mm_andnot_ps(whole, down)));
    const __m128 fv = _mm_sub_ps(t, i);
    _mm_storeu_ps(f, fv);
    if (g.exactIndex) {
        // Whole numbers below 2^24 in every product and sum: the index is exact in floats.
        const __m128 terms = _mm_mul_ps(i, g.step4);
        const __m128 pair = _mm_add_ps(terms, _mm_movehl_ps(terms, terms));
        base = static_cast<size_t>(_mm_cvttss_si32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 0x55))));
    } else {
        alignas(16) float cellOf[4];
        _mm_store_ps(cellOf, i);
        base = static_cast<size_t>(cellOf[0]) * g.step[0] + static_cast<size_t>(cellOf[1]) * g.step[1] +
               static_cast<size_t>(cellOf[2]) * g.step[2];
    }
    const __m128 rest = _mm_sub_ps(_mm_set1_ps(1.0f), fv);
    const __m128 xy = _mm_unpacklo_ps(rest, fv);  // 1 - fx, fx, 1 - fy, fy
    const __m128 along = _mm_mul_ps(_mm_shuffle_ps(xy, xy, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(3, 3, 2, 2)));
    const __m128 zz = _mm_unpackhi_ps(rest, fv);  // 1 - fz, fz, ...
    _mm_storeu_ps(w, _mm_mul_ps(along, _mm_shuffle_ps(zz, zz, 0x00)));
    _mm_storeu_ps(w + 4, _mm_mul_ps(along, _mm_shuffle_ps(zz, zz, 0x55)));
#else
    const float p[3] = {x, y, z};
    base = 0;
    for (int a = 0; a < 3; ++a) {
        float t = (p[a] - g.origin[a]) / g.cell[a] - 0.5f;
        if (!std::isfinite(t)) return false;  // also a non-finite point
        t = t < 0.0f ? 0.0f : t > g.top[a] ? g.top[a] : t;
        const float i = std::min(floorNonNegative(t), g.limit[a]);
        base += static_cast<size_t>(i) * g.step[a];
        f[a] = t - i;  // 0 with one cell, where t is 0
    }
    const float g0[2] = {1 - f[0], f[0]}, g1[2] = {1 - f[1], f[1]}, g2[2] = {1 - f[2], f[2]};
    for (int c = 0; c < 8; ++c) w[c] = g0[c & 1] * g1[(c >> 1) & 1] * g2[(c >> 2) & 1];
#endif
    return true;
}

// The pairs of corners along an axis as four bits, pair l in bit l (pairs as their lower corners:
// x 0, 2, 4, 6; y 0, 1, 4, 5; z 0, 1, 2, 3).
constexpr unsigned pairLanes(int axis, unsigned lower) {
    return axis == 0 ? (lower & 1) | ((lower >> 1) & 2) | ((lower >> 2) & 4) | ((lower >> 3) & 8)
         : axis == 1 ? (lower & 3) | ((lower >> 2) & 12)
                     : lower & 15;
}

// For each set of cube edges (bits 0..3 the x pairs, 4..7 the y pairs, 8..11 the z pairs, as
// pairLanes numbers them) and each corner: the corners connected to it through those edges.
// Built at start-up: clang's constant evaluator gives up on the 4096 x 8 flood fills.
const std::array<std::array<uint8_t, 8>, 4096> kComponents = [] {
    constexpr int kLowerOf[3][4] = {{0, 2, 4, 6}, {0, 1, 4, 5}, {0, 1, 2, 3}};
    std::array<std::array<uint8_t, 8>, 4096> t{};
    for (unsigned e = 0; e < 4096; ++e) {
        unsigned near[8] = {};
        for (int a = 0; a < 3; ++a) {
            for (int l = 0; l < 4; ++l) {
                if (!((e >> (4 * a + l)) & 1)) continue;
                const int lo = kLowerOf[a][l], hi = lo + (1 << a);
                near[lo] |= 1u << hi;
                near[hi] |= 1u << lo;
            }
        }
        // Each component is filled once, from its lowest corner, and given to all its corners.
        for (int seed = 0; seed < 8; ++seed) {
            if (t[e][seed]) continue;
            unsigned reached = 1u << seed;
            for (unsigned before = 0; before != reached;) {
                before = reached;
                for (int c = 0; c < 8; ++c) {
                    if ((before >> c) & 1) reached |= near[c];
                }
            }
            for (int c = 0; c < 8; ++c) {
                if ((reached >> c) & 1) t[e][c] = static_cast<uint8_t>(reached);
            }
        }
    }
    return t;
}();

// The corners the flood fill reaches when some corner is outside the grid or not free, or some
// edge of the cube is closed (steps 2 to 6 on bit masks, corner c as bit c); 0 when no corner is
// usable.
__attribute__((always_inline)) inline unsigned reachCorners(const Grid& g, size_t base, uint64_t bytes, const float f[4],
                                                            const float w[8]) {
    const unsigned usable = lowBits(bytes) & g.inside;
    if (!usable) return 0;
    // Per axis, the lower corners of the pairs whose lower cell is open towards +axis.
    const unsigned open[3] = {lowBits(bytes >> 1) & kLower[0], lowBits(bytes >> 2) & kLower[1], lowBits(bytes >> 3) & kLower[2]};
#if defined(__SSE2__)
    const __m128 lo = _mm_load_ps(w), hi = _mm_load_ps(w + 4);
    // Which side of a closed wall the point lies on: of the pairs of usable corners whose lower
    // cell is closed, the heaviest (the first on ties) compares f with its wall. Lane l of an
    // axis holds its l-th pair: x (0, 1) (2, 3) (4, 5) (6, 7), y (0, 2) (1, 3) (4, 6) (5, 7),
    // z (0, 4) (1, 5) (2, 6) (3, 7).
    const __m128 pairWeight[3] = {
        _mm_add_ps(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))),
        _mm_add_ps(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 2, 3, 2))),
        _mm_add_ps(lo, hi)};
    static constexpr uint8_t kPairLower[3][4] = {{0, 2, 4, 6}, {0, 1, 4, 5}, {0, 1, 2, 3}};
    unsigned agree = usable;
#pragma GCC unroll 3
    for (int a = 0; a < 3; ++a) {
        const unsigned pairs = usable & (usable >> (1 << a)) & kLower[a] & ~open[a];
        if (!pairs) continue;
        const int pick = kPairLower[a][heaviestLane(pairWeight[a], pairLanes(a, pairs))];
        const uint8_t wall = g.records[(base + g.corner[pick]) * kCellBytes + 40 + a];
        agree &= f[a] >= kByteUnit[wall] ? ~kLower[a] : kLower[a];
    }
    // The seed: the heaviest usable corner on every decided side, else the heaviest usable one.
    const unsigned seedFrom = agree ? agree : usable;
    const int seed = heaviestLane(lo, hi, seedFrom);
#else
    // Which side of a closed wall the point lies on: of the pairs of usable corners whose lower
    // cell is closed, the heaviest (the first on ties) compares f with its wall.
    unsigned agree = usable;
    for (int a = 0; a < 3; ++a) {
        const int shift = 1 << a;
        unsigned pairs = usable & (usable >> shift) & kLower[a] & ~open[a];
        if (!pairs) continue;
        int pick = __builtin_ctz(pairs);
        float pickWeight = w[pick] + w[pick + shift];
        for (pairs &= pairs - 1; pairs; pairs &= pairs - 1) {
            const int lo = __builtin_ctz(pairs);
            const float pw = w[lo] + w[lo + shift];
            if (pw > pickWeight) {
                pickWeight = pw;
                pick = lo;
            }
        }
        const uint8_t wall = g.records[(base + g.corner[pick]) * kCellBytes + 40 + a];
        agree &= f[a] >= kByteUnit[wall] ? ~kLower[a] : kLower[a];
    }
    // The seed: the heaviest usable corner on every decided side, else the heaviest usable one.
    int seed = heaviest(w, agree);
    if (seed < 0) seed = heaviest(w, usable);
#endif
    // Flood fill over the cube's edges through open faces: the seed's component of the edges
    // between usable corners whose lower cell is open that way.
    const unsigned edges = pairLanes(0, usable & (usable >> 1) & open[0]) | pairLanes(1, usable & (usable >> 2) & open[1]) << 4 |
                           pairLanes(2, usable & (usable >> 4) & open[2]) << 8;
    return kComponents[edges][seed];
}

// The corners' flags, corner c in byte c, read as four pairs along x. A corner outside the grid
// gets some cell's flags (or the padding byte's); the inside mask drops it.
inline uint64_t cornerFlags(const Grid& g, size_t base) {
    const uint8_t* flags = g.flags.get() + base;
    const auto pair = [flags](size_t offset) {
        uint16_t two;
        std::memcpy(&two, flags + offset, 2);
        return uint64_t{two};
    };
    return pair(0) | pair(g.corner[2]) << 16 | pair(g.corner[4]) << 32 | pair(g.corner[6]) << 48;
}

// Open air: every corner in the grid and in free space, every edge of the cube open (free space
// and open towards +x/+y/+z where the corner has a neighbour that way, byte c of the constant).
// No wall decides a side and the fill from any corner reaches all eight.
inline bool openCube(const Grid& g, uint64_t bytes) {
    constexpr uint64_t kOpenCube = 0x01030507090B0D0Full;
    return g.inside == 0xFF && (bytes & kOpenCube) == kOpenCube;
}

// Blend weights: raised to at least 0.0001 for the reached corners, 0 for the others.
inline void blendWeights(const float w[8], unsigned reached, float out[8]) {
#if defined(__SSE2__)
    const __m128 least = _mm_set1_ps(0.0001f);
    __m128 lo = _mm_max_ps(_mm_load_ps(w), least), hi = _mm_max_ps(_mm_load_ps(w + 4), least);
    if (reached != 0xFF) {
        lo = _mm_and_ps(lo, _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(kLanes[reached & 15].data()))));
        hi = _mm_and_ps(hi, _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(kLanes[reached >> 4].data()))));
    }
    _mm_store_ps(out, lo);
    _mm_store_ps(out + 4, hi);
#else
    for (int c = 0; c < 8; ++c) out[c] = (reached >> c) & 1 ? std::max(w[c], 0.0001f) : 0.0f;
#endif
}

// The same out of line, so that the open-air path of a single sample stays small.
__attribute__((noinline)) unsigned reachedCorners(const Grid& g, size_t base, uint64_t bytes, const float f[4], const float w[8]) {
    return reachCorners(g, base, bytes, f, w);
}

inline bool sampleCorners(const Grid& g, float x, float y, float z, Corners& k) {
    if (!g.count) return false;
    size_t base;
    float f[4];
    alignas(16) float w[8];
    if (!locate(g, x, y, z, base, f, w)) return false;
    k.base = base;
    const uint64_t bytes = cornerFlags(g, base);
    unsigned reached = 0xFF;
    if (!openCube(g, bytes)) {
        reached = reachedCorners(g, base, bytes, f, w);
        if (!reached) return false;
    }
    k.reached = reached;
    blendWeights(w, reached, k.weight);
    return true;
}

// The weighted means of the reached corners. Unreached corners weigh 0 and add exact zeros (all
// values are finite), so the sums are the ones of adding the reached corners alone in order.
void blendValues(const Grid& g, const Corners& k, float out[20]) {
    const uint8_t* records = g.records.get() + k.base * kCellBytes;
#if defined(__SSE2__)
    // The weights summed in corner order first (unreached ones add exact zeros), so that the five
    // sums stay in registers.
    float weightSum = 0.0f;
    for (int c = 0; c < 8; ++c) weightSum += k.weight[c];
    const __m128 total = _mm_set1_ps(weightSum);
    __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
    const auto add = [&](const uint8_t* rec, __m128 last, float weight) {
        __m128 v0, v1, v2, v3;
        halvesToFloats(rec + 4, v0, v1);
        halvesToFloats(rec + 20, v2, v3);
        const __m128 w = _mm_set1_ps(weight);
        s0 = _mm_add_ps(s0, _mm_mul_ps(w, v0));
        s1 = _mm_add_ps(s1, _mm_mul_ps(w, v1));
        s2 = _mm_add_ps(s2, _mm_mul_ps(w, v2));
        s3 = _mm_add_ps(s3, _mm_mul_ps(w, v3));
        s4 = _mm_add_ps(s4, _mm_mul_ps(w, last));
    };
    const auto skySun = [](const uint8_t* rec) { return _mm_unpacklo_ps(_mm_set_ss(kByteUnit[rec[1]]), _mm_set_ss(kByteUnit[rec[2]])); };
    // The reached corners in order (the others weigh 0), by pairs along x: the last two cube
    // values of both corners of a pair take one conversion.
#pragma GCC unroll 1
    for (int c = 0; c < 8; c += 2) {
        const unsigned two = (k.reached >> c) & 3;
        if (!two) continue;
        const uint8_t* r0 = records + g.corner[c] * kCellBytes;
        const uint8_t* r1 = records + g.corner[c + 1] * kCellBytes;
        uint32_t tail0, tail1;
        std::memcpy(&tail0, r0 + 36, 4);
        std::memcpy(&tail1, r1 + 36, 4);
        __m128 tails, unused;  // values 16 and 17 of both corners
        halvesToFloats(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(tail0)), _mm_cvtsi32_si128(static_cast<int>(tail1))),
                       tails, unused);
        if (two & 1) add(r0, _mm_shuffle_ps(tails, skySun(r0), _MM_SHUFFLE(1, 0, 1, 0)), k.weight[c]);
        if (two & 2) add(r1, _mm_shuffle_ps(tails, skySun(r1), _MM_SHUFFLE(1, 0, 3, 2)), k.weight[c + 1]);
    }
    const __m128 sum[5] = {s0, s1, s2, s3, s4};
    for (int i = 0; i < 5; ++i) _mm_storeu_ps(out + 4 * i, _mm_div_ps(sum[i], total));
#else
    float sum[20] = {};
    float total = 0.0f;
    for (int c = 0; c < 8; ++c) {
        float v[20];
        cellValues(records + g.corner[c] * kCellBytes, v);
        for (int i = 0; i < 20; ++i) sum[i] += k.weight[c] * v[i];
        total += k.weight[c];
    }
    for (int i = 0; i < 20; ++i) out[i] = sum[i] / total;
#endif
}

__attribute__((always_inline)) inline void blendLight(const Grid& g, size_t base, const float weight[8], float out[4]) {
    const ParticleLight* light = g.light.get() + base;
#if defined(__SSE2__)
    const auto* bytes = reinterpret_cast<const uint8_t*>(light);
    const __m128 lo = _mm_load_ps(weight), hi = _mm_load_ps(weight + 4);
    const auto term = [&](int c, __m128 w) {
        return _mm_mul_ps(w, _mm_load_ps(reinterpret_cast<const float*>(bytes + g.lightOffset[c])));
    };
    const __m128 w0 = _mm_shuffle_ps(lo, lo, 0x00), w1 = _mm_shuffle_ps(lo, lo, 0x55), w2 = _mm_shuffle_ps(lo, lo, 0xAA),
                 w3 = _mm_shuffle_ps(lo, lo, 0xFF), w4 = _mm_shuffle_ps(hi, hi, 0x00), w5 = _mm_shuffle_ps(hi, hi, 0x55),
                 w6 = _mm_shuffle_ps(hi, hi, 0xAA), w7 = _mm_shuffle_ps(hi, hi, 0xFF);
    // In corner order, as the reached corners alone would add (0 + x is x for the first).
    __m128 sum = term(0, w0), total = w0;
    sum = _mm_add_ps(sum, term(1, w1));
    total = _mm_add_ps(total, w1);
    sum = _mm_add_ps(sum, term(2, w2));
    total = _mm_add_ps(total, w2);
    sum = _mm_add_ps(sum, term(3, w3));
    total = _mm_add_ps(total, w3);
    sum = _mm_add_ps(sum, term(4, w4));
    total = _mm_add_ps(total, w4);
    sum = _mm_add_ps(sum, term(5, w5));
    total = _mm_add_ps(total, w5);
    sum = _mm_add_ps(sum, term(6, w6));
    total = _mm_add_ps(total, w6);
    sum = _mm_add_ps(sum, term(7, w7));
    total = _mm_add_ps(total, w7);
    _mm_storeu_ps(out, _mm_div_ps(sum, total));
#else
    float sum[4] = {};
    float total = 0.0f;
    for (int c = 0; c < 8; ++c) {
        for (int i = 0; i < 4; ++i) sum[i] += weight[c] * light[g.corner[c]].v[i];
        total += weight[c];
    }
    for (int i = 0; i < 4; ++i) out[i] = sum[i] / total;
#endif
}

}  // namespace

bool lightGridSample(float x, float y, float z, GridSample& out) {
    Corners k;
    if (!sampleCorners(lg().grid, x, y, z, k)) return false;
    blendValues(lg().grid, k, out.v);
    return true;
}

size_t lightGridTrackedCount() { return lg().tracked.size(); }
bool lightGridTracked(uint32_t entity) { return lg().tracked.count(entity) != 0; }
void lightGridForgetTime() { lg().haveLast = false; }
void lightGridSetClock(double (*clock)()) { lg().clock = clock; }
void lightGridRereadEnv() { debugSwitch = particleOffSwitch = -1; }

void particleLightTrack(uint32_t entity, bool track) {
    std::vector<uint32_t>& movers = lg().particleMovers;
    const auto it = std::find(movers.begin(), movers.end(), entity);
    const bool member = it != movers.end();
    if (track == member) return;
    if (track) {
        movers.push_back(entity);
    } else {
        movers.erase(it);
    }
    lightVolumeTrack(entity, track, false);
}

void particleLightFrame() {
    LightGrid& s = lg();
    Module& m = module();
    if (!m.engine || !m.currentScene || !m.currentScene->hasScene || !s.grid.count || !s.openValid) return;
    const gfx::Light* sun = nullptr;
    uint32_t sunEntity = 0;
    for (uint32_t entity : m.currentScene->entities) {
        const auto it = m.engine->lights.find(entity);
        if (it == m.engine->lights.end()) continue;
        const gfx::Light& l = it->second;
        if (l.type != gfx::Light::Type::Sun && l.type != gfx::Light::Type::Directional) continue;
        // Brightest first; ties keep the lower entity id (the set has no order of its own).
        if (!sun || l.intensity > sun->intensity || (l.intensity == sun->intensity && entity < sunEntity)) {
            sun = &l;
            sunEntity = entity;
        }
    }
    for (int c = 0; c < 3; ++c) {
        s.particleSun[c] = sun && sun->intensity > 0.0f ? sun->colour[c] * sun->intensity * 0.5f : 0.0f;
        s.particleRef[c] = s.openLight[c] + s.openLight[3] * s.particleSun[c];
    }
}

namespace {

// The light factor of a blended sample: (sun x visibility + face mean) / reference per channel,
// 1 where the reference is 0.001 or less.
inline void lightFactor(const LightGrid& s, const float light[4], float out[3]) {
#if defined(__SSE2__)
    const __m128 l = _mm_load_ps(light), ref = _mm_load_ps(s.particleRef);
    const __m128 factor = _mm_div_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(s.particleSun), _mm_shuffle_ps(l, l, 0xFF)), l), ref);
    const __m128 use = _mm_cmpgt_ps(ref, _mm_set1_ps(0.001f));
    alignas(16) float all[4];
    _mm_store_ps(all, _mm_or_ps(_mm_and_ps(use, factor), _mm_andnot_ps(use, _mm_set1_ps(1.0f))));
    std::copy_n(all, 3, out);
#else
    for (int c = 0; c < 3; ++c) out[c] = s.particleRef[c] > 0.001f ? (s.particleSun[c] * light[3] + light[c]) / s.particleRef[c] : 1.0f;
#endif
}

}  // namespace

void particleLightAt(const float* position, float* rgb) {
    LightGrid& s = lg();
    if (particleLightOff() || !s.grid.count || !s.openValid) {
        rgb[0] = rgb[1] = rgb[2] = 1.0f;
        return;
    }
    // Only the face means and the sun visibility matter here: four values per corner.
    Corners k;
    if (sampleCorners(s.grid, position[0], position[1], position[2], k)) {
        alignas(16) float light[4];
        blendLight(s.grid, k.base, k.weight, light);
        lightFactor(s, light, s.lastFactor);
    }
    std::copy_n(s.lastFactor, 3, rgb);
}

void particleLightAtMany(const float* positions, uint32_t count, float* rgb) {
    LightGrid& s = lg();
    if (particleLightOff() || !s.grid.count || !s.openValid) {
        std::fill_n(rgb, size_t{count} * 3, 1.0f);
        return;
    }
    // In chunks, each in stages: place every point and sort out the cubes in the open; run the
    // wall path for the others; then blend in order, failed samples taking the last factor. No
    // stage branches on the kind of cube, and the points of a stage do not wait on each other.
    constexpr uint32_t kChunk = 64;
    size_t base[kChunk];
    alignas(16) float weight[kChunk][8];
    float f[kChunk][4];
    uint64_t bytes[kChunk];
    unsigned reached[kChunk];  // 0: the sample failed
    uint8_t walled[kChunk];
    const Grid& g = s.grid;
    float last[3] = {s.lastFactor[0], s.lastFactor[1], s.lastFactor[2]};
    for (uint32_t first = 0; first < count; first += kChunk) {
        const uint32_t n = std::min(kChunk, count - first);
        const float* p = positions + 3 * size_t{first};
        uint32_t walls = 0;
        for (uint32_t i = 0; i < n; ++i) {
            reached[i] = 0;
            if (!locate(g, p[3 * i], p[3 * i + 1], p[3 * i + 2], base[i], f[i], weight[i])) continue;
            bytes[i] = cornerFlags(g, base[i]);
            reached[i] = 0xFF;
            walled[walls] = static_cast<uint8_t>(i);
            walls += !openCube(g, bytes[i]);
        }
        for (uint32_t j = 0; j < walls; ++j) {
            const uint32_t i = walled[j];
            reached[i] = reachCorners(g, base[i], bytes[i], f[i], weight[i]);
        }
        float* out = rgb + 3 * size_t{first};
        for (uint32_t i = 0; i < n; ++i) {
            if (reached[i]) {
                alignas(16) float w[8], light[4];
                blendWeights(weight[i], reached[i], w);
                blendLight(g, base[i], w, light);
                lightFactor(s, light, last);
            }
            out[3 * i] = last[0];
            out[3 * i + 1] = last[1];
            out[3 * i + 2] = last[2];
        }
    }
    std::copy_n(last, 3, s.lastFactor);
}

}  // namespace gl

using namespace gl;

bool lightVolumeLoad(const uint8_t* bytes, size_t count) {
    LightGrid& s = lg();
    dropGrid(false);
    if (!bytes || count < kHeaderBytes) return false;
    core::ByteReader r(bytes, count);
    uint32_t magic = 0, version = 0, n[3] = {0, 0, 0};
    float origin[3], cell[3];
    r.u32(magic);
    r.u32(version);
    if (std::memcmp(bytes, "LGRD", 4) != 0 || version != kVersion) {
        pkgPrintf("[lightgrid] not a light grid (magic %08x, version %u)\n", magic, version);
        return false;
    }
    for (uint32_t& v : n) r.u32(v);
    for (float& v : origin) r.f32(v);
    for (float& v : cell) r.f32(v);
    // The cell count in 64 bits, then against the bytes left: nx x ny x nz may overflow 32 bits.
    uint64_t cells = 0;
    const bool fits = core::checkedMul(uint64_t{n[0]}, uint64_t{n[1]}, cells) && core::checkedMul(cells, uint64_t{n[2]}, cells);
    if (!fits || cells == 0 || !r.has(cells, kCellBytes)) {
        pkgPrintf("[lightgrid] truncated: %u bytes for %zu cell(s)\n", static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX)),
                  fits ? static_cast<size_t>(cells) : SIZE_MAX);
        return false;
    }
    Grid& g = s.grid;
    const size_t total = static_cast<size_t>(cells);
    if (g.capacity < total) {
        dropGrid(true);
        // Not zeroed: every cell is written below.
        g.records.reset(new uint8_t[total * kCellBytes]);
        g.flags.reset(new uint8_t[total + 1]);  // the flags of a corner pair are read as two bytes
        g.light.reset(new ParticleLight[total]);
        g.capacity = total;
    }
    const uint8_t* const cellBytes = bytes + kHeaderBytes;
    size_t free = 0, openCells = 0;
    double openSum[4] = {0, 0, 0, 0};
    // In blocks, so that the decoding reads the block the copy has just brought into the cache.
    constexpr size_t kBlock = 1024;
    for (size_t first = 0; first < total; first += kBlock) {
        const size_t end = std::min(total, first + kBlock);
        std::memcpy(g.records.get() + first * kCellBytes, cellBytes + first * kCellBytes, (end - first) * kCellBytes);
        const uint8_t* rec = cellBytes + first * kCellBytes;
        for (size_t i = first; i < end; ++i, rec += kCellBytes) {
            g.flags[i] = rec[0];
            ParticleLight& light = g.light[i];
            storeParticleLight(rec, light.v);
            if (!(rec[0] & 1)) continue;
            ++free;
            if (light.v[3] >= 0.95f) {
                for (int k = 0; k < 4; ++k) openSum[k] += light.v[k];
                ++openCells;
            }
        }
    }
    g.count = total;
    std::copy_n(n, 3, g.n);
    std::copy_n(origin, 3, g.origin);
    std::copy_n(cell, 3, g.cell);
    setCorners(g);
    for (auto& [entity, t] : s.tracked) t.valid = false;
    s.liveDirty = true;
    s.openValid = false;
    computeOpenLight(openSum, openCells);
    lightmapStaticsCast(false);
    pkgPrintf("[lightgrid] %u x %u x %u cells of %.2f x %.2f x %.2f m, %zu in free space; %zu mover(s) tracked\n", n[0],
              n[1], n[2], cell[0], cell[1], cell[2], free, s.tracked.size());
    return true;
}

void lightVolumeClear() {
    LightGrid& s = lg();
    std::vector<uint32_t> entities;
    entities.reserve(s.tracked.size());
    for (const auto& [entity, t] : s.tracked) entities.push_back(entity);
    std::sort(entities.begin(), entities.end());
    s.tracked.clear();
    if (module().engine) {
        for (uint32_t entity : entities) ambientCubeSet(entity, nullptr, 0);
    }
    for (uint32_t entity : s.particleMovers) s.tracked.emplace(entity, Tracked{});
    s.live.clear();
    s.liveDirty = true;
    dropGrid(true);
    s.openValid = false;
    lightmapStaticsCast(true);
    s.haveLast = false;
}

void lightVolumeTrack(uint32_t entity, bool on, bool onlyUnbaked) {
    LightGrid& s = lg();
    if (on && onlyUnbaked && !glbHasUnbakedPrimitive(entity)) return;
    if (!on) {
        if (s.tracked.erase(entity)) {
            if (module().engine) ambientCubeSet(entity, nullptr, 0);
            s.liveDirty = true;
        }
        return;
    }
    trackOn(entity, onlyUnbaked);
}

bool lightVolumeSample(float* out, float x, float y, float z) {
    if (!out) return false;
    GridSample smp;
    if (!lightGridSample(x, y, z, smp)) return false;
    float cube[26];
    toCube(smp, cube);
    std::copy_n(cube, 25, out);
    return true;
}

void lightVolumeUpdate() {
    LightGrid& s = lg();
    if (!s.grid.count || s.tracked.empty() || !module().engine) return;
    const double now = s.clock ? s.clock() : steadySeconds();
    const double dt = s.haveLast ? std::clamp(now - s.lastUpdate, 0.0, 0.25) : 0.0;
    s.lastUpdate = now;
    s.haveLast = true;
    const float blend = static_cast<float>(1.0 - std::exp(-dt / 0.06));
    if (s.liveDirty) {
        s.live.clear();
        for (const auto& [entity, t] : s.tracked) {
            if (!(t.isStatic && t.valid)) s.live.push_back(entity);
        }
        std::sort(s.live.begin(), s.live.end());
        s.liveDirty = false;
    }
    std::vector<uint32_t> gone;
    for (uint32_t entity : s.live) {
        const auto it = s.tracked.find(entity);
        if (it == s.tracked.end()) continue;
        Tracked& t = it->second;
        if (t.isStatic && t.valid) continue;
        glm::vec3 p;
        if (!sampleCentre(entity, p)) {
            gone.push_back(entity);
            continue;
        }
        GridSample smp;
        if (!lightGridSample(p.x, p.y, p.z, smp)) continue;
        if (!t.valid) {
            t.sample = smp;
            t.valid = true;
            if (t.isStatic) s.liveDirty = true;
        } else {
            for (int k = 0; k < 20; ++k) t.sample.v[k] += (smp.v[k] - t.sample.v[k]) * blend;
        }
        const uint32_t taken = handToRenderables(entity, t.sample);
        if (debugOn() && !t.printed) {
            t.printed = true;
            pkgPrintf("[lightgrid] mover %u at (%.2f, %.2f, %.2f): up %.0f lux, sky %.2f -> %u renderable(s)\n", entity, p.x,
                      p.y, p.z, luminance(t.sample.v[6], t.sample.v[7], t.sample.v[8]), t.sample.v[18], taken);
        }
    }
    for (uint32_t entity : gone) {
        if (debugOn()) pkgPrintf("[lightgrid] mover %u is gone\n", entity);
        s.tracked.erase(entity);
        s.liveDirty = true;
    }
}
