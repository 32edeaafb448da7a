// Particle entities: one system of the particle module per entity (in the 2D registry, keyed by
// the entity id), stepped each frame with the entity's world matrix and drawn as flat quads or a
// ribbon strip, with an optional sprite sheet.
#include "engine.h"
#include "neighbours.h"
#include "particle_core.h"

#include <core/log.h>
#include <particles/cpart.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace c2d {

struct Particles2D {
    int32_t texture = 0;
    int32_t sheetColumns = 1;
    int32_t sheetRows = 1;
    bool systemCreated = false;
    bool lastVisible = true;
    bool compactQuads = false;  // the core writes one record per quad, not four
};

namespace {

constexpr uint32_t kRegistry = CPART_REGISTRY_2D;
/// Floats of a stream record the emitters read: 11 of a point or quad, 16 of a ribbon point.
constexpr uint32_t kQuadFloats = 11;
constexpr uint32_t kRibbonFloats = 16;

Particles2D* createdParticles(int32_t entity) {
    Entity2D* e = liveEntity(entity);
    return e && e->particles && e->particles->systemCreated ? e->particles : nullptr;
}

int32_t handleOf(const Entity2D& e) { return int32_t(&e - engine().entities.data()); }

/// Stream records as floats, or null when the record is smaller than what is read of it.
const float* streamOf(int32_t entity, uint32_t needFloats, uint32_t& count, uint32_t& strideFloats) {
    ParticleCore& core = particleCore();
    const uint32_t stride = core.vertexStride(kRegistry, uint32_t(entity));
    count = core.vertexCount(kRegistry, uint32_t(entity));
    strideFloats = stride / 4;
    if (stride % 4 != 0 || strideFloats < needFloats) return nullptr;
    return static_cast<const float*>(core.vertexData(kRegistry, uint32_t(entity)));
}

/// Room for `extra` more elements, growing by doubling: reserving the exact size would copy the
/// whole list again for each particle entity of a frame that outgrows it.
template <class Vector>
void reserveMore(Vector& v, size_t extra) {
    const size_t need = v.size() + extra;
    if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

/// One particle's four vertices: corners (-h, -h), (+h, -h), (-h, +h), (+h, +h) turned by the angle
/// of (cs, sn), moved to (x, y) and mapped by m; uv = (u0, vTop, u1, vBottom); one colour.
void writeQuad(V2D* out, const Mat23& m, float x, float y, float h, float cs, float sn, const float* uv,
               const float* rgba, float mode) {
    const auto corner = [&](V2D& v, float ox, float oy, float u, float vv) {
        float px, py;
        m.apply(x + ox * cs - oy * sn, y + ox * sn + oy * cs, px, py);
        v = V2D{px, py, u, vv, rgba[0], rgba[1], rgba[2], rgba[3], mode, 0.0f};
    };
    corner(out[0], -h, -h, uv[0], uv[3]);
    corner(out[1], h, -h, uv[2], uv[3]);
    corner(out[2], -h, h, uv[0], uv[1]);
    corner(out[3], h, h, uv[2], uv[1]);
}

#if defined(__SSE2__)
/// writeQuad with the four corners side by side, each lane doing the same sums in the same order.
/// For finite inputs only: the values are then the same to the bit, and any NaN is the one the
/// hardware makes. (Where NaNs come in, which of two NaNs a sum keeps is the compiler's choice.)
void writeQuadSse2(V2D* out, const Mat23& m, float x, float y, float h, float cs, float sn, const float* uv,
                   const float* rgba, float mode) {
    const __m128 hv = _mm_set1_ps(h);
    const __m128 ox = _mm_xor_ps(hv, _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f));  // -h h -h h
    const __m128 oy = _mm_xor_ps(hv, _mm_setr_ps(-0.0f, -0.0f, 0.0f, 0.0f));  // -h -h h h
    const __m128 c = _mm_set1_ps(cs), s = _mm_set1_ps(sn);
    const __m128 lx = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(x), _mm_mul_ps(ox, c)), _mm_mul_ps(oy, s));
    const __m128 ly = _mm_add_ps(_mm_add_ps(_mm_set1_ps(y), _mm_mul_ps(ox, s)), _mm_mul_ps(oy, c));
    const __m128 px = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m.a), lx), _mm_mul_ps(_mm_set1_ps(m.c), ly)),
                                 _mm_set1_ps(m.tx));
    const __m128 py = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m.b), lx), _mm_mul_ps(_mm_set1_ps(m.d), ly)),
                                 _mm_set1_ps(m.ty));
    // Four 40-byte vertices are ten 16-byte stores.
    const __m128 xy01 = _mm_unpacklo_ps(px, py), xy23 = _mm_unpackhi_ps(px, py);
    const __m128 uvs = _mm_loadu_ps(uv);
    const __m128 bottom = _mm_shuffle_ps(uvs, uvs, _MM_SHUFFLE(3, 2, 3, 0));  // u0 vBottom u1 vBottom
    const __m128 top = _mm_shuffle_ps(uvs, uvs, _MM_SHUFFLE(1, 2, 1, 0));     // u0 vTop u1 vTop
    const __m128 colour = _mm_loadu_ps(rgba);
    const __m128 tail = _mm_setr_ps(mode, 0.0f, 0.0f, 0.0f);                        // mode param
    const __m128 colourTail = _mm_shuffle_ps(colour, tail, _MM_SHUFFLE(1, 0, 3, 2));  // b a mode param
    auto* o = reinterpret_cast<float*>(out);
    _mm_storeu_ps(o, _mm_movelh_ps(xy01, bottom));
    _mm_storeu_ps(o + 4, colour);
    _mm_storeu_ps(o + 8, _mm_shuffle_ps(tail, xy01, _MM_SHUFFLE(3, 2, 1, 0)));
    _mm_storeu_ps(o + 12, _mm_shuffle_ps(bottom, colour, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(o + 16, colourTail);
    _mm_storeu_ps(o + 20, _mm_movelh_ps(xy23, top));
    _mm_storeu_ps(o + 24, colour);
    _mm_storeu_ps(o + 28, _mm_shuffle_ps(tail, xy23, _MM_SHUFFLE(3, 2, 1, 0)));
    _mm_storeu_ps(o + 32, _mm_shuffle_ps(top, colour, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(o + 36, colourTail);
}
#endif

void emitQuads(const Entity2D& e, const Particles2D& p, const Mat23& m, const float* data, uint32_t count,
               uint32_t strideFloats, uint32_t group) {
    const float mode = e.additive ? 1.0f : 0.0f;
    const int64_t cols = p.sheetColumns, rows = p.sheetRows, cells = cols * rows;
    const float invCols = 1.0f / float(cols), invRows = 1.0f / float(rows);
    Engine& g = engine();
    const uint32_t particles = count / group;
    // Room for every particle, written in place (the lists grow uninitialised) and cut back to
    // what was drawn: this loop is the frame's hottest.
    const size_t firstVertex = g.vertices.size(), firstIndex = g.indices.size();
    reserveMore(g.vertices, size_t(particles) * 4);
    reserveMore(g.indices, size_t(particles) * 6);
    g.vertices.resize(firstVertex + size_t(particles) * 4);
    g.indices.resize(firstIndex + size_t(particles) * 6);
    V2D* vertex = g.vertices.data() + firstVertex;
    uint32_t* index = g.indices.data() + firstIndex;
    auto next = uint32_t(firstVertex);
#if defined(__SSE2__)
    const bool finiteMatrix = std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
                              std::isfinite(m.tx) && std::isfinite(m.ty);
#endif
    // A one-cell sheet draws every particle over the whole texture.
    float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // u0, vTop, u1, vBottom
    for (uint32_t i = 0; i < particles; ++i) {
        const float* f = data + size_t(i) * group * strideFloats;
        const float size = f[7], fade = f[9];
        if (!(size > 0) || !(fade > 0)) continue;
        if (cells > 1) {
            // The cell is wrapped in double before any conversion: a sheet frame out of range or
            // not finite cannot reach an undefined conversion.
            const double frame = std::floor(double(f[10]));
            double wrapped = frame;  // a cell of the sheet already: the usual case, and fmod's answer
            if (!(frame >= 0 && frame < double(cells))) {
                wrapped = std::isfinite(frame) ? std::fmod(frame, double(cells)) : 0.0;
                if (wrapped < 0) wrapped += double(cells);
            }
            const auto cell = int64_t(wrapped);
            // A 32-bit division where the sheet allows it: a 64-bit one costs several times as much.
            const int64_t cellRow =
                cells <= int64_t(UINT32_MAX) ? int64_t(uint32_t(cell) / uint32_t(cols)) : cell / cols;
            const float col = float(cell - cellRow * cols), row = float(cellRow);
            uv[0] = col * invCols, uv[1] = row * invRows, uv[2] = (col + 1) * invCols, uv[3] = (row + 1) * invRows;
        }
        // cos and sin of +-0 are 1 and +-0: unturned particles, the usual case, skip the call.
        const float turn = f[8];
        float cs = 1.0f, sn = turn;
        if (turn != 0.0f) cs = std::cos(turn), sn = std::sin(turn);
        const float rgba[4] = {f[3], f[4], f[5], f[6] * fade};
#if defined(__SSE2__)
        // x - x is 0 for a finite x and NaN otherwise.
        if (finiteMatrix && (f[0] - f[0]) + (f[1] - f[1]) + (size - size) + (turn - turn) == 0.0f)
            writeQuadSse2(vertex, m, f[0], f[1], size * 0.5f, cs, sn, uv, rgba, mode);
        else
#endif
            writeQuad(vertex, m, f[0], f[1], size * 0.5f, cs, sn, uv, rgba, mode);
        vertex += 4;
        index[0] = next, index[1] = next + 1, index[2] = next + 2;
        index[3] = next + 1, index[4] = next + 3, index[5] = next + 2;
        index += 6;
        next += 4;
    }
    g.vertices.resize(next);
    g.indices.resize(size_t(index - g.indices.data()));
    g.batches.back().indexCount += int32_t(g.indices.size() - firstIndex);  // rendererRun opened the batch
}

void emitRibbon(const Entity2D& e, const Mat23& m, const float* data, uint32_t count, uint32_t strideFloats) {
    if (count < 4) return;
    const float mode = e.additive ? 1.0f : 0.0f;
    const uint32_t points = count / 2;
    uint32_t first = 0;
    for (uint32_t i = 0; i < points * 2; ++i) {
        const float* f = data + size_t(i) * strideFloats;
        float dx = f[11], dy = f[12];
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len > 1e-6f) dx /= len, dy /= len;
        else dx = 1, dy = 0;
        const float w = f[15] >= 0 ? f[7] * 0.5f : -f[7] * 0.5f;
        float px, py;
        m.apply(f[0] - w * dy, f[1] + w * dx, px, py);
        const uint32_t v = rendererVertex(px, py, f[14] + 0.5f, float(i % 2), f[3], f[4], f[5], f[6] * f[9], mode, 0.0f);
        if (i == 0) first = v;
    }
    for (uint32_t k = 0; k + 1 < points; ++k) {
        const uint32_t a = first + 2 * k;
        rendererTriangle(a, a + 1, a + 2);
        rendererTriangle(a + 1, a + 3, a + 2);
    }
}

}  // namespace

ParticleCore moduleParticleCore() {
    return {cpartCreate, cpartDestroy, cpartReset, cpartSetConfig, cpartSpawn, cpartSetVisible, cpartMode,
            cpartAlive, cpartUpdate, cpartVertexCount, cpartVertexData, cpartVertexStride, cpartSetCompactQuads};
}

ParticleCore& particleCore() {
    static ParticleCore core = moduleParticleCore();
    return core;
}

ParticleReports& particleReports() {
    static ParticleReports reports;
    return reports;
}

void particlesStep(float dt) {
    Engine& g = engine();
    ParticleCore& core = particleCore();
    for (size_t h = 1; h < g.entities.size(); ++h) {
        Entity2D& e = g.entities[h];
        if (!e.alive || e.kind != kKindParticles || !e.particles || !e.particles->systemCreated) continue;
        Particles2D& p = *e.particles;
        const bool visible = visibleChain(int32_t(h));
        if (visible != p.lastVisible) {
            p.lastVisible = visible;
            core.setVisible(kRegistry, uint32_t(h), visible ? 1 : 0);
        }
        const Mat23& w = entityWorldMatrix(int32_t(h));
        const float emitter[16] = {w.a, w.b, 0, 0, w.c, w.d, 0, 0, 0, 0, 1, 0, w.tx, w.ty, 0, 1};
        core.update(kRegistry, uint32_t(h), emitter, nullptr, dt);
    }
}

void particlesDestroy(int32_t entity, Particles2D* particles) {
    if (!particles) return;
    if (particles->systemCreated) particleCore().destroy(kRegistry, uint32_t(entity));
    delete particles;
}

void particlesShutdown() { particleCore().reset(kRegistry); }

int32_t particlesTexture(const Entity2D& e) {
    const int32_t t = e.particles ? e.particles->texture : 0;
    return t > 0 && liveTexture(t) ? t : c2dWhiteTexture();
}

void particlesEmit(Entity2D& e, const Mat23& m, int32_t texture, int32_t sampler) {
    const Particles2D* p = e.particles;
    const int32_t h = handleOf(e);
    ParticleCore& core = particleCore();
    if (!p || !p->systemCreated) return;
    // The mode comes first: a mesh-mode system is reported even while it has written no vertices.
    const int mode = core.mode(kRegistry, uint32_t(h));
    if (mode == CPART_MODE_MESH) {
        if (!particleReports().meshMode) {
            particleReports().meshMode = true;
            pkgPrintf("[vuvozi-2d] particles: mesh mode has nothing to draw in 2D \xE2\x80\x94 use quads\n");
            fflush(stdout);
        }
        return;
    }
    if (core.vertexCount(kRegistry, uint32_t(h)) == 0) return;
    if (mode < CPART_MODE_POINTS || mode > CPART_MODE_RIBBON) return;
    uint32_t count = 0, strideFloats = 0;
    const float* data = streamOf(h, mode == CPART_MODE_RIBBON ? kRibbonFloats : kQuadFloats, count, strideFloats);
    if (!data) return;
    rendererRun(texture, sampler);
    if (mode == CPART_MODE_RIBBON) emitRibbon(e, m, data, count, strideFloats);
    else emitQuads(e, *p, m, data, count, strideFloats, mode == CPART_MODE_QUADS && !p->compactQuads ? 4 : 1);
}

}  // namespace c2d

using namespace c2d;

extern "C" {

void c2dSetParticles(int32_t entity, int32_t texture, int32_t columns, int32_t rows, int32_t capacity) {
    Entity2D* e = liveEntity(entity);
    if (!e) return;
    if (!e->particles) e->particles = new Particles2D;
    Particles2D& p = *e->particles;
    e->kind = kKindParticles;
    p.texture = texture;
    p.sheetColumns = columns < 2 ? 1 : columns;
    p.sheetRows = rows < 2 ? 1 : rows;
    if (p.systemCreated) return;
    ParticleCore& core = particleCore();
    p.systemCreated = core.create(kRegistry, uint32_t(entity), capacity > 0 ? uint32_t(capacity) : 0) != 0;
    if (!p.systemCreated) return;
    // Camera-facing quads, planar.
    const float defaults[6] = {CPART_TAG_RENDER_MODE, 1, CPART_MODE_QUADS, CPART_TAG_PLANAR, 1, 1};
    core.setConfig(kRegistry, uint32_t(entity), defaults, 6);
    // Quads are built here from each particle's record, so the other three corners are not written.
    if (core.setCompactQuads) {
        core.setCompactQuads(kRegistry, uint32_t(entity), 1);
        p.compactQuads = true;
    }
}

void c2dParticlesConfig(int32_t entity, const float* stream, int32_t count) {
    if (!createdParticles(entity)) return;
    particleCore().setConfig(kRegistry, uint32_t(entity), stream, count > 0 && stream ? uint32_t(count) : 0);
}

void c2dParticlesSpawn(int32_t entity, float count) {
    // Only finite, non-negative counts reach the module.
    if (!createdParticles(entity) || !(count >= 0) || !std::isfinite(count)) return;
    particleCore().spawn(kRegistry, uint32_t(entity), count);
}

int32_t c2dParticlesAlive(int32_t entity) {
    if (!createdParticles(entity)) return 0;
    const uint32_t n = particleCore().alive(kRegistry, uint32_t(entity));
    return n > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(n);
}

}  // extern "C"
