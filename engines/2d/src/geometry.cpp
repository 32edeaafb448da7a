// The frame's vertex, index and batch lists and the two emitters of the draw-list code itself:
// sprite quads and tilemap tiles.
#include "engine.h"

#include <algorithm>
#include <cmath>

namespace c2d {

// Appends quads to the engine's shared vertex and index lists and groups the indices into batches,
// each a run with one texture and sampler. A batch has to be open before indices go in, because
// they extend the last batch's count, and they are absolute positions in the vertex list. Only the
// last batch is compared, so draw order is kept and textures A, B, A give three batches. Sprites
// and tilemaps work out their own corners and UVs, then share one quad routine.
void batchFor(int32_t texture, int32_t sampler) {
    Engine& g = engine();
    if (!g.batches.empty() && g.batches.back().texture == texture && g.batches.back().sampler == sampler) return;
    g.batches.push_back(Batch{texture, sampler, int32_t(g.indices.size()), 0});
}

void rendererRun(int32_t texture, int32_t sampler) { batchFor(texture, sampler); }

uint32_t rendererVertex(float x, float y, float u, float v, float r, float g, float b, float a, float mode,
                        float param) {
    Engine& e = engine();
    e.vertices.push_back(V2D{x, y, u, v, r, g, b, a, mode, param});
    return uint32_t(e.vertices.size() - 1);
}

// The indices go to whichever batch is last, so rendererRun must have been called with the right
// texture and sampler first.
void rendererTriangle(uint32_t i0, uint32_t i1, uint32_t i2) {
    Engine& g = engine();
    if (g.batches.empty()) return;  // no batch started: nothing to draw it with
    g.indices.insert(g.indices.end(), {i0, i1, i2});
    g.batches.back().indexCount += 3;
}

// Pulls each end of the UV range half a texel inwards, so that filtering at the edge does not mix
// in the neighbouring atlas cell. On a texture 64 wide, 0.25 to 0.5 becomes 0.2578 to 0.4922.
void insetUV(int32_t texture, bool enabled, float& u0, float& v0, float& u1, float& v1) {
    const Texture2D* t = enabled ? liveTexture(texture) : nullptr;
    if (!t || t->width <= 0 || t->height <= 0) return;
    const float du = 0.5f / float(t->width), dv = 0.5f / float(t->height);
    if (u0 < u1) {
        u0 += du;
        u1 -= du;
    } else {
        u0 -= du;
        u1 += du;
    }
    if (v0 < v1) {
        v0 += dv;
        v1 -= dv;
    } else {
        v0 -= dv;
        v1 += dv;
    }
}

// u and v hold one entry per corner, in the order (x0,y0), (x1,y0), (x1,y1), (x0,y1).
void emitQuad(int32_t texture, int32_t sampler, const Mat23& m, float x0, float x1, float y0, float y1, const float* u,
              const float* v, float r, float g, float b, float a, float mode) {
    batchFor(texture, sampler);
    Engine& e = engine();
    const uint32_t base = uint32_t(e.vertices.size());
    const float cx[4] = {x0, x1, x1, x0}, cy[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) {
        float px, py;
        m.apply(cx[i], cy[i], px, py);
        e.vertices.push_back(V2D{px, py, u[i], v[i], r, g, b, a, mode, 0});
    }
    // Two triangles share the diagonal from corner 0 to corner 2; a base of 8 gives 8, 9, 10 and
    // 8, 10, 11.
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) e.indices.push_back(base + i);
    e.batches.back().indexCount += 6;
}

void emitSprite(const Entity2D& e, const Mat23& m, int32_t sampler) {
    float u0 = e.frame[0], v0 = e.frame[1], u1 = e.frame[2], v1 = e.frame[3];
    // A frame of the whole texture has no neighbours to bleed in and keeps its full edges; UVs
    // beyond 1 are left alone too.
    const bool sub = u0 > 0 || v0 > 0 || (u1 > 0 && u1 < 1) || (v1 > 0 && v1 < 1);
    if (sub && u1 <= 1 && v1 <= 1 && (sampler & 1)) insetUV(e.texture, true, u0, v0, u1, v1);
    // Flips swap only the UV ends, so the sprite's box stays where it is.
    if (e.flipX) std::swap(u0, u1);
    if (e.flipY) std::swap(v0, v1);
    float x0, x1, y0, y1;
    spriteLocalBox(e, x0, x1, y0, y1);
    const float u[4] = {u0, u1, u1, u0}, v[4] = {v0, v0, v1, v1};
    emitQuad(e.texture, sampler, m, x0, x1, y0, y1, u, v, e.color[0], e.color[1], e.color[2], e.color[3],
             e.additive ? 1.0f : 0.0f);
}

namespace {

// Swaps corners 0 with 1 and 2 with 3, which mirrors a tile left to right.
constexpr int kFlipMap[4] = {1, 0, 3, 2};

/// floor / ceil of a float into the int range, NaN to 0, so a degenerate matrix cannot overflow.
int64_t floorTo(float v) { return std::isnan(v) ? 0 : int64_t(std::clamp(std::floor(double(v)), -4e9, 4e9)); }
int64_t ceilTo(float v) { return std::isnan(v) ? 0 : int64_t(std::clamp(std::ceil(double(v)), -4e9, 4e9)); }

}  // namespace

void emitTilemap(const Entity2D& e, const Mat23& m, int32_t sampler, const CamBox& box) {
    const Tilemap2D* map = e.tilemap.get();
    if (!map || !liveTexture(map->texture)) return;
    float b[4];
    // The view box is taken into map space, so cells can be culled by plain division even when the
    // map is rotated.
    m.inverse().boundsOf(box.minX, box.maxX, box.minY, box.maxY, b);
    const float minX = b[0], maxX = b[1], minY = b[2], maxY = b[3];
    const float tw = map->tileWidth, th = map->tileHeight;
    // Tiles of no size show nothing (and would make every cell "near" the view).
    if (!(std::isfinite(tw) && std::isfinite(th)) || tw == 0 || th == 0) return;
    const int64_t cols = map->mapWidth, rows = map->mapHeight;
    // Negative tile sizes mirror the map: order each range's ends.
    const float ca = minX / tw, cb = maxX / tw;
    // Row 0 is at the top of the map while y grows from its bottom row. With 10 rows of height 16
    // and a view of y 0 to 32, ra is 7 and rb is 9; after the one-cell margin, rows 6 to 9 are
    // emitted.
    const float ra = float(rows - 1) - maxY / th, rb = float(rows - 1) - minY / th;
    const int64_t c0 = std::max<int64_t>(0, floorTo(std::min(ca, cb)) - 1);
    const int64_t c1 = std::min<int64_t>(cols, ceilTo(std::max(ca, cb)) + 1);
    const int64_t r0 = std::max<int64_t>(0, floorTo(std::min(ra, rb)) - 1);
    const int64_t r1 = std::min<int64_t>(rows, ceilTo(std::max(ra, rb)) + 1);
    if (c0 >= c1 || r0 >= r1) return;
    const float su = 1.0f / float(map->atlasColumns), sv = 1.0f / float(map->atlasRows);
    const Texture2D& tex = *liveTexture(map->texture);
    const bool inset = (sampler & 1) && tex.width > 0 && tex.height > 0;
    const float mode = e.additive ? 1.0f : 0.0f;
    for (int64_t r = r0; r < r1; ++r) {
        for (int64_t c = c0; c < c1; ++c) {
            const int32_t p = map->tiles[size_t(r * cols + c)];
            if (p < 0) continue;
            // The low 28 bits are the tile index, bit 28 mirrors and bits 29 and 30 count quarter
            // turns. In an atlas of 8 columns, index 10 is column 2, row 1.
            const int32_t t = p & 0x0FFFFFFF;
            float u0 = float(t % map->atlasColumns) * su, v0 = float(t / map->atlasColumns) * sv;
            float u1 = u0 + su, v1 = v0 + sv;
            if (inset) insetUV(map->texture, true, u0, v0, u1, v1);
            const float bu[4] = {u0, u1, u1, u0}, bv[4] = {v0, v0, v1, v1};
            const int q = (p >> 29) & 3;
            const bool mirror = (p >> 28) & 1;
            float u[4], v[4];
            for (int i = 0; i < 4; ++i) {
                // Each turn shifts the corners by one: with q = 1, corner 0 takes the UV of corner
                // 3. Adding 4 keeps the remainder from going negative. The mirror applies to the
                // shifted corner, so the tile is mirrored first and then turned.
                const int k = (i - q + 4) % 4;
                const int corner = mirror ? kFlipMap[k] : k;
                u[i] = bu[corner];
                v[i] = bv[corner];
            }
            emitQuad(map->texture, sampler, m, float(c) * tw, float(c + 1) * tw, float(rows - r) * th,
                     float(rows - 1 - r) * th, u, v, e.color[0], e.color[1], e.color[2], e.color[3], mode);
        }
    }
}

}  // namespace c2d
