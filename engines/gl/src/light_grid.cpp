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
#include "neighbours.h"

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

// One cell as sampled: its 20 values, the particle light (face means of R, G, B and the sun
// visibility), its flags and walls.
struct CellRecord {
    float v[20];
    float particle[4];
    uint8_t flags;    // bit 0 free space; 0x02/0x04/0x08 open towards +x/+y/+z
    uint8_t walls[3];
};

struct Grid {
    uint32_t n[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};
    float cell[3] = {1, 1, 1};
    size_t count = 0;                     // cells; 0 without a grid
    std::unique_ptr<CellRecord[]> cells;  // storage kept across loads (capacity cells)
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
    float particleSun[3] = {0, 0, 0};
    float particleRef[3] = {0, 0, 0};
    float lastFactor[3] = {1, 1, 1};
    double lastUpdate = 0.0;
    bool haveLast = false;
    double (*clock)() = nullptr;
};

LightGrid& lg() {
    static LightGrid s;
    return s;
}

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A stored half times 64, sign ignored: zero and subnormals 0, infinities and NaN 65504 x 64.
// Otherwise (1024 + mantissa) x 2^(exponent - 25) x 64: the float of that exponent (+ 6) and mantissa.
// Branch-free so that a cell's eighteen values convert together.
inline float halfToFloat(uint16_t h) {
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t bits = ((exponent + 118u) << 23) | (static_cast<uint32_t>(h & 0x3FFu) << 13);
    bits = exponent == 0 ? 0u : bits;
    bits = exponent == 31 ? 0x4A7FE000u : bits;  // 4192256.0f
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The eighteen cube values of a cell record (little-endian halves, unaligned).
void halvesToFloats(const uint8_t* src, float* out) {
#if defined(__SSE2__)
    // Eight at a time: the same bit assembly as halfToFloat on four 32-bit lanes.
    const __m128i zero = _mm_setzero_si128(), expMask = _mm_set1_epi32(0x1F), mantMask = _mm_set1_epi32(0x3FF);
    const __m128i bias = _mm_set1_epi32(118), top = _mm_set1_epi32(31), inf = _mm_set1_epi32(0x4A7FE000);
    for (int k = 0; k < 16; k += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * k));
        for (int half = 0; half < 2; ++half) {
            const __m128i w = half ? _mm_unpackhi_epi16(h, zero) : _mm_unpacklo_epi16(h, zero);
            const __m128i e = _mm_and_si128(_mm_srli_epi32(w, 10), expMask);
            __m128i bits = _mm_or_si128(_mm_slli_epi32(_mm_add_epi32(e, bias), 23), _mm_slli_epi32(_mm_and_si128(w, mantMask), 13));
            bits = _mm_andnot_si128(_mm_cmpeq_epi32(e, zero), bits);
            const __m128i isTop = _mm_cmpeq_epi32(e, top);
            bits = _mm_or_si128(_mm_andnot_si128(isTop, bits), _mm_and_si128(isTop, inf));
            _mm_storeu_ps(out + k + 4 * half, _mm_castsi128_ps(bits));
        }
    }
    for (int k = 16; k < 18; ++k) {
        uint16_t h;
        std::memcpy(&h, src + 2 * k, 2);
        out[k] = halfToFloat(h);
    }
#else
    for (int k = 0; k < 18; ++k) {
        uint16_t h;
        std::memcpy(&h, src + 2 * k, 2);
        out[k] = halfToFloat(h);
    }
#endif
}

// b / 255 for every byte value.
constexpr std::array<float, 256> kByteUnit = [] {
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<float>(b) / 255.0f;
    return t;
}();

// Drops the grid; release also frees its storage (a load keeps it for the next one).
void dropGrid(bool release) {
    Grid& g = lg().grid;
    std::fill_n(g.n, 3, 0u);
    std::fill_n(g.origin, 3, 0.0f);
    std::fill_n(g.cell, 3, 1.0f);
    g.count = 0;
    if (release) {
        g.cells.reset();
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
            const float* m = g.cells[i].particle;
            if (g.cells[i].flags & 1) ranked.push_back({luminance(m[0], m[1], m[2]), i});
        }
        if (ranked.empty()) return;
        const size_t take = std::max<size_t>(ranked.size() / 20, 1);
        std::partial_sort(ranked.begin(), ranked.begin() + static_cast<ptrdiff_t>(take), ranked.end(),
                          [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
        for (size_t k = 0; k < take; ++k) {
            for (int c = 0; c < 4; ++c) sum[c] += g.cells[ranked[k].second].particle[c];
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
    out = glm::vec3(rec->world * glm::vec4(centre, 1.0f));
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
    if (debugSwitch < 0) debugSwitch = getenv("VUVOZI_LIGHTGRID_DEBUG") != nullptr;
    return debugSwitch == 1;
}

bool particleLightOff() {
    if (particleOffSwitch < 0) {
        const char* v = getenv("VUVOZI_PARTICLE_LIGHT");
        particleOffSwitch = v && v[0] == '0';
    }
    return particleOffSwitch == 1;
}

}  // namespace

bool lightGridPresent() { return lg().grid.count != 0; }

namespace {

// The corners one sample blends: their cells and weights, and which the flood fill reached.
struct Corners {
    const CellRecord* cell[8];
    float weight[8];
    bool reached[8];
};

bool sampleCorners(const Grid& g, float x, float y, float z, Corners& k) {
    if (!g.count) return false;
    const float p[3] = {x, y, z};
    size_t base[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
        float t = (p[a] - g.origin[a]) / g.cell[a] - 0.5f;
        if (!std::isfinite(t)) return false;  // also a non-finite point
        const float top = static_cast<float>(g.n[a] - 1);
        t = t < 0.0f ? 0.0f : t > top ? top : t;
        const float limit = g.n[a] >= 2 ? static_cast<float>(g.n[a] - 2) : 0.0f;
        const float i = std::min(std::floor(t), limit);
        base[a] = static_cast<size_t>(i);
        f[a] = g.n[a] < 2 ? 0.0f : t - i;
    }
    const float g0[2] = {1 - f[0], f[0]}, g1[2] = {1 - f[1], f[1]}, g2[2] = {1 - f[2], f[2]};
    for (int c = 0; c < 8; ++c) k.weight[c] = g0[c & 1] * g1[(c >> 1) & 1] * g2[(c >> 2) & 1];
    const size_t strideY = g.n[0], strideZ = size_t{g.n[0]} * g.n[1];
    const CellRecord* origin = &g.cells[base[0] + strideY * base[1] + strideZ * base[2]];
    // Open air: every corner in the grid and in free space, every edge of the cube open. No wall
    // decides a side and the fill from any corner reaches all eight. With two or more cells per
    // axis every corner is in the grid; the test runs without branches.
    if (g.n[0] >= 2 && g.n[1] >= 2 && g.n[2] >= 2) {
        // Free space, and open towards +x/+y/+z where the corner has a neighbour that way.
        static constexpr uint8_t kNeed[8] = {15, 13, 11, 9, 7, 5, 3, 1};
        unsigned missing = 0;
        for (int c = 0; c < 8; ++c) {
            k.cell[c] = origin + ((c & 1) + strideY * ((c >> 1) & 1) + strideZ * ((c >> 2) & 1));
            missing |= kNeed[c] & ~unsigned{k.cell[c]->flags};
        }
        if (!missing) {
            std::fill_n(k.reached, 8, true);
            return true;
        }
    }
    bool usable[8];
    for (int c = 0; c < 8; ++c) {
        const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
        k.reached[c] = false;
        usable[c] = base[0] + dx < g.n[0] && base[1] + dy < g.n[1] && base[2] + dz < g.n[2];
        k.cell[c] = nullptr;
        if (usable[c]) {
            k.cell[c] = origin + (dx + strideY * dy + strideZ * dz);
            usable[c] = (k.cell[c]->flags & 1) != 0;
        }
    }
    int best = -1;
    for (int c = 0; c < 8; ++c) {
        if (usable[c] && (best < 0 || k.weight[c] > k.weight[best])) best = c;
    }
    if (best < 0) return false;

    // Which side of a closed wall the point lies on, per axis (-1 undecided).
    static constexpr int kPairs[3][4][2] = {{{0, 1}, {2, 3}, {4, 5}, {6, 7}},
                                            {{0, 2}, {1, 3}, {4, 6}, {5, 7}},
                                            {{0, 4}, {1, 5}, {2, 6}, {3, 7}}};
    int side[3] = {-1, -1, -1};
    for (int a = 0; a < 3; ++a) {
        const uint8_t openBit = static_cast<uint8_t>(2u << a);
        int pick = -1;
        float pickWeight = -1.0f;
        for (int q = 0; q < 4; ++q) {
            const int lo = kPairs[a][q][0], hi = kPairs[a][q][1];
            if (!usable[lo] || !usable[hi] || (k.cell[lo]->flags & openBit)) continue;
            const float w = k.weight[lo] + k.weight[hi];
            if (w > pickWeight) {
                pickWeight = w;
                pick = lo;
            }
        }
        if (pick >= 0) side[a] = f[a] >= static_cast<float>(k.cell[pick]->walls[a]) / 255.0f ? 1 : 0;
    }
    int seed = -1;
    for (int c = 0; c < 8; ++c) {
        if (!usable[c]) continue;
        bool agrees = true;
        for (int a = 0; a < 3; ++a) agrees = agrees && (side[a] < 0 || ((c >> a) & 1) == side[a]);
        if (agrees && (seed < 0 || k.weight[c] > k.weight[seed])) seed = c;
    }
    if (seed < 0) seed = best;

    // Flood fill over the cube's edges through open faces.
    int stack[8];
    int top = 0;
    stack[top++] = seed;
    k.reached[seed] = true;
    while (top) {
        const int c = stack[--top];
        for (int a = 0; a < 3; ++a) {
            const int nb = c ^ (1 << a);
            if (!usable[nb] || k.reached[nb]) continue;
            if (!(k.cell[c & ~(1 << a)]->flags & (2u << a))) continue;
            k.reached[nb] = true;
            stack[top++] = nb;
        }
    }
    return true;
}

// The weighted mean of N values of the reached corners (member: CellRecord::v or ::particle).
template <size_t N, float (CellRecord::*Values)[N]>
void blend(const Corners& k, float* out) {
    float sum[N] = {};
    float total = 0.0f;
    for (int c = 0; c < 8; ++c) {
        if (!k.reached[c]) continue;
        const float w = std::max(k.weight[c], 0.0001f);
        const float* v = k.cell[c]->*Values;
        for (size_t i = 0; i < N; ++i) sum[i] += w * v[i];
        total += w;
    }
    for (size_t i = 0; i < N; ++i) out[i] = sum[i] / total;
}

}  // namespace

bool lightGridSample(float x, float y, float z, GridSample& out) {
    Corners k;
    if (!sampleCorners(lg().grid, x, y, z, k)) return false;
    blend<20, &CellRecord::v>(k, out.v);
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

void particleLightAt(const float* position, float* rgb) {
    LightGrid& s = lg();
    if (particleLightOff() || !s.grid.count || !s.openValid) {
        rgb[0] = rgb[1] = rgb[2] = 1.0f;
        return;
    }
    // Only the face means and the sun visibility matter here: four values per corner.
    Corners k;
    if (sampleCorners(s.grid, position[0], position[1], position[2], k)) {
        float light[4];
        blend<4, &CellRecord::particle>(k, light);
        for (int c = 0; c < 3; ++c) {
            s.lastFactor[c] = s.particleRef[c] > 0.001f ? (s.particleSun[c] * light[3] + light[c]) / s.particleRef[c] : 1.0f;
        }
    }
    std::copy_n(s.lastFactor, 3, rgb);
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
        g.cells.reset();
        g.cells.reset(new CellRecord[total]);  // not zeroed: every cell is written below
        g.capacity = total;
    }
    size_t free = 0, openCells = 0;
    double openSum[4] = {0, 0, 0, 0};
    const uint8_t* rec = bytes + kHeaderBytes;
    for (size_t i = 0; i < total; ++i, rec += kCellBytes) {
        CellRecord& c = g.cells[i];
        c.flags = rec[0];
        halvesToFloats(rec + 4, c.v);
        c.v[18] = kByteUnit[rec[1]];
        c.v[19] = kByteUnit[rec[2]];
        for (int ch = 0; ch < 3; ++ch) {
            c.particle[ch] = (c.v[ch] + c.v[3 + ch] + c.v[6 + ch] + c.v[9 + ch] + c.v[12 + ch] + c.v[15 + ch]) * (1.0f / 6.0f);
        }
        c.particle[3] = c.v[19];
        std::memcpy(c.walls, rec + 40, 3);
        if (!(rec[0] & 1)) continue;
        ++free;
        if (c.v[19] >= 0.95f) {
            for (int k = 0; k < 4; ++k) openSum[k] += c.particle[k];
            ++openCells;
        }
    }
    g.count = total;
    std::copy_n(n, 3, g.n);
    std::copy_n(origin, 3, g.origin);
    std::copy_n(cell, 3, g.cell);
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
