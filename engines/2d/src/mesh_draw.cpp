// Mesh drawing: culling bounds, the body, the one-pixel antialias fringe outside boundary edges
// and the debug overlays (weights, distortion, wireframe, bones).
#include "meshes.h"

#include <algorithm>
#include <cmath>

#include "neighbours.h"

namespace c2d {
namespace {

// Turns a mesh's world-space vertices into renderer triangles and works out the box used to cull
// it. Emission refreshes the edge lists and bounds it needs, starts a run, and writes the body,
// then the fringe, which reuses the body's vertices, and last the debug overlays on top. The edge
// lists come from sorting Half records, one per triangle side, so that sides shared by triangles
// meet. The scratch vectors are shared by all meshes, so emissions must not overlap.
struct Half {
    uint32_t key, triangle, slot;
};

// Scratch reused between emissions.
std::vector<float> s_normals;    // per boundary edge
std::vector<uint8_t> s_edgeOn;   // per boundary edge
// Two floats per rim vertex: at first the sum of its edges' normals, then that sum normalised in
// place.
std::vector<float> s_sums;       // per rim vertex
// The smallest cosine between a vertex's normal and the normals of its edges; it sets how far the
// corner is pushed out.
std::vector<float> s_minCos;     // per rim vertex
// The first usable edge at each rim vertex, or -1 when it has none.
std::vector<int32_t> s_firstEdge;
std::vector<float> s_twin;
// Largest stretch over smallest; 1 means the triangle kept its shape.
std::vector<float> s_ratio;      // per triangle
// 1 or -1 for the orientation of the deformation, 0 where it could not be told.
std::vector<int8_t> s_sign;

constexpr uint32_t kWireframe = 1, kBones = 2, kWeights = 4, kDistortion = 8;

// Steps the hue by the golden ratio's fraction, so neighbouring indices get clearly different
// colours. Index 0 gives h = 0.11, sector 0 and f = 0.66. Only three floats are written; alpha
// stays with the caller.
void hueColor(int32_t k, float* rgb) {
    const double raw = double(k) * 0.6180339887498949 + 0.11;
    const float h = float(raw - std::floor(raw));
    const int sector = int(std::floor(6 * h));
    const float f = 6 * h - float(sector);
    const float hi = 0.95f, lo = 0.19f, falling = 0.95f * (1 - 0.8f * f), rising = 0.95f * (1 - 0.8f * (1 - f));
    const float table[6][3] = {{hi, rising, lo}, {falling, hi, lo}, {lo, hi, rising},
                               {lo, falling, hi}, {rising, lo, hi}, {hi, lo, falling}};
    // Rounding to float can lift h to exactly 1, which would give sector 6; the clamp keeps the
    // lookup inside the table.
    const float* c = table[std::clamp(sector, 0, 5)];
    rgb[0] = c[0];
    rgb[1] = c[1];
    rgb[2] = c[2];
}

// Blends between five stops and expects t from 0 to 1. For t = 0.6, x is 2.4, so it goes 40% of
// the way from stop 2 to stop 3. The limit of 3 lets t = 1 end on the last stop instead of reading
// past it.
void heatColor(float t, float* rgb) {
    static const float stops[5][3] = {{0.02f, 0.03f, 0.35f}, {0.0f, 0.35f, 1.0f}, {0.0f, 0.85f, 0.35f},
                                      {1.0f, 0.85f, 0.0f}, {1.0f, 0.05f, 0.0f}};
    const float x = 4 * t;
    const int i = std::min(int(std::floor(x)), 3);
    const float f = x - float(i);
    for (int c = 0; c < 3; ++c) rgb[c] = stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f;
}

// The corners must go round the quad in order, as it is split along the diagonal from 0 to 2. The
// caller starts the run.
void dbgQuad(const float* xs, const float* ys, const float* rgba) {
    uint32_t base = 0;
    for (int k = 0; k < 4; ++k) {
        const uint32_t i = rendererVertex(xs[k], ys[k], 0.5f, 0.5f, rgba[0], rgba[1], rgba[2], rgba[3], 0, 0);
        if (k == 0) base = i;
    }
    rendererTriangle(base, base + 1, base + 2);
    rendererTriangle(base, base + 2, base + 3);
}

// h is half the line's width. Points that coincide have no direction and would divide by zero, so
// they draw nothing.
void dbgLine(float px, float py, float qx, float qy, float h, const float* rgba) {
    const float dx = qx - px, dy = qy - py, len = std::sqrt(dx * dx + dy * dy);
    if (len <= 1e-9f) return;
    const float nx = -dy / len * h, ny = dx / len * h;
    const float xs[4] = {px + nx, qx + nx, qx - nx, px - nx}, ys[4] = {py + ny, qy + ny, qy - ny, py - ny};
    dbgQuad(xs, ys, rgba);
}

// Draws a line from the bone's origin along its x axis, with a diamond over the origin. A positive
// length is scaled by the bone's matrix; otherwise a stub of 12 times px is drawn along the
// normalised axis, or along world x when the axis has collapsed.
void dbgBone(const Mat23& b, float length, float px, const float* rgba) {
    const float ox = b.tx, oy = b.ty;
    float tx, ty;
    const float xl = std::sqrt(b.a * b.a + b.b * b.b);
    if (length > 0) {
        tx = ox + b.a * length;
        ty = oy + b.b * length;
    } else if (xl > 1e-9f) {
        tx = ox + 12 * px * b.a / xl;
        ty = oy + 12 * px * b.b / xl;
    } else {
        tx = ox + 12 * px;
        ty = oy;
    }
    dbgLine(ox, oy, tx, ty, 0.5f * px, rgba);
    const float d = 3 * px;
    const float xs[4] = {ox + d, ox, ox - d, ox}, ys[4] = {oy, oy + d, oy, oy - d};
    dbgQuad(xs, ys, rgba);
}

/// The drawn length of bone i: its box's largest bone-space x when positive, else 0.
float boneLength(const Mesh2D& m, size_t i) {
    const Box& b = m.boneBounds[i];
    return !b.empty() && b.maxX > 0 ? b.maxX : 0.0f;
}

// Follows the sprite rule: only a frame that covers part of the texture is inset, so a whole
// texture keeps its edges.
void frameOf(const Mesh2D& m, int32_t texture, int32_t sampler, float& u0, float& v0, float& u1, float& v1) {
    u0 = m.frame[0];
    v0 = m.frame[1];
    u1 = m.frame[2];
    v1 = m.frame[3];
    if ((u0 > 0 || v0 > 0 || (u1 > 0 && u1 < 1) || (v1 > 0 && v1 < 1)) && u1 <= 1 && v1 <= 1)
        insetUV(texture, (sampler & 1) != 0, u0, v0, u1, v1);
}

// Lays a strip outside the boundary that fades from the body's alpha to 0. It finds each edge's
// outward normal, averages these at the rim vertices, places one outer twin per rim vertex and
// joins edge and twins with two triangles. base must be the index of the body's first vertex, and
// the edge lists must match the current indices.
void emitFringe(Mesh2D& m, const Entity2D& e, const std::vector<float>& wv, uint32_t base, float px, float u0, float v0,
                float u1, float v1, float mode) {
    const size_t edges = m.boundaryEdges.size() / 3, rims = m.rimVerts.size();
    s_normals.assign(2 * edges, 0);
    s_sums.assign(2 * rims, 0);
    s_minCos.assign(rims, 1.0f);
    s_firstEdge.assign(rims, -1);
    s_edgeOn.assign(edges, 0);
    s_twin.resize(2 * rims);
    int winding = 2;  // not worked out yet
    const auto& P = m.positions;
    for (size_t k = 0; k < edges; ++k) {
        const int32_t a = m.boundaryEdges[3 * k], b = m.boundaryEdges[3 * k + 1], c = m.boundaryEdges[3 * k + 2];
        const float dx = wv[2 * b] - wv[2 * a], dy = wv[2 * b + 1] - wv[2 * a + 1];
        const float len = std::sqrt(dx * dx + dy * dy);
        // An edge this short has no usable normal and gets no fringe.
        if (len <= 1e-6f) continue;
        const float nx = -dy / len, ny = dx / len;
        float s = 0;
        bool sided = false;
        const float ux = P[2 * b] - P[2 * a], uy = P[2 * b + 1] - P[2 * a + 1];
        const float wx = P[2 * c] - P[2 * a], wy = P[2 * c + 1] - P[2 * a + 1];
        // The opposite corner shows which side is inside, but only if the triangle has some area
        // in the rest pose; in a flat one the sign would be rounding noise.
        if (std::fabs(ux * wy - wx * uy) > (ux * ux + uy * uy + wx * wx + wy * wy) * 1e-5f) {
            // Positive when the opposite corner lies on the normal's side. With a = (0,0), b =
            // (1,0) and c = (0,1), the normal is (0,1) and s is 1, so outward becomes (0,-1).
            s = (wv[2 * c] - wv[2 * a]) * nx + (wv[2 * c + 1] - wv[2 * a + 1]) * ny;
            sided = std::fabs(s) > len * 1e-5f;
        }
        if (!sided) {
            // Fallback for flat triangles: the sign of the mesh's summed signed area, worked out
            // once per call and only when needed. It relies on boundary edges keeping their
            // triangle's direction.
            if (winding == 2) {
                double sum = 0;
                for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
                    const uint16_t i0 = m.indices[t], i1 = m.indices[t + 1], i2 = m.indices[t + 2];
                    sum += (double(wv[2 * i1]) - wv[2 * i0]) * (double(wv[2 * i2 + 1]) - wv[2 * i0 + 1]) -
                           (double(wv[2 * i2]) - wv[2 * i0]) * (double(wv[2 * i1 + 1]) - wv[2 * i0 + 1]);
                }
                winding = sum > 0 ? 1 : sum < 0 ? -1 : 0;
            }
            s = float(winding);
        }
        // With no side to choose, or a position that is not finite, the edge is left out.
        if (s == 0 || !std::isfinite(s)) continue;
        const float ox = s > 0 ? -nx : nx, oy = s > 0 ? -ny : ny;
        s_normals[2 * k] = ox;
        s_normals[2 * k + 1] = oy;
        s_edgeOn[k] = 1;
        // Unit normals are summed, so a short edge pulls on the corner as much as a long one.
        for (int32_t v : {a, b}) {
            const int32_t r = m.vertToRim[size_t(v)];
            s_sums[2 * size_t(r)] += ox;
            s_sums[2 * size_t(r) + 1] += oy;
            if (s_firstEdge[size_t(r)] < 0) s_firstEdge[size_t(r)] = int32_t(k);
        }
    }
    for (size_t r = 0; r < rims; ++r) {
        float& sx = s_sums[2 * r];
        float& sy = s_sums[2 * r + 1];
        const float len = std::sqrt(sx * sx + sy * sy);
        // Normals that face opposite ways cancel to nearly zero, which cannot be normalised, so
        // the first edge's normal stands in. A vertex with no usable edge gets a zero normal and
        // its twin stays on top of it.
        if (len > 1e-4f) {
            sx /= len;
            sy /= len;
        } else if (s_firstEdge[r] >= 0) {
            sx = s_normals[2 * size_t(s_firstEdge[r])];
            sy = s_normals[2 * size_t(s_firstEdge[r]) + 1];
        } else {
            sx = sy = 0;
        }
    }
    for (size_t k = 0; k < edges; ++k) {
        if (!s_edgeOn[k]) continue;
        for (int32_t v : {m.boundaryEdges[3 * k], m.boundaryEdges[3 * k + 1]}) {
            const size_t r = size_t(m.vertToRim[size_t(v)]);
            // Needs the normalised sums, hence a second pass over the edges.
            s_minCos[r] = std::min(s_minCos[r], s_sums[2 * r] * s_normals[2 * k] + s_sums[2 * r + 1] * s_normals[2 * k + 1]);
        }
    }
    uint32_t twinBase = 0;
    for (size_t r = 0; r < rims; ++r) {
        const size_t v = size_t(m.rimVerts[r]);
        // Dividing by the cosine keeps the fringe one pixel wide measured across each edge: at a
        // right angle the cosine is 0.707 and the corner moves 1.41 pixels. The limit of 2.5 stops
        // sharp corners from growing spikes and joins smoothly, as 1 / 0.4 is 2.5.
        const float k = s_minCos[r] > 0.4f ? 1 / s_minCos[r] : 2.5f;
        const float x = wv[2 * v] + s_sums[2 * r] * k * px, y = wv[2 * v + 1] + s_sums[2 * r + 1] * k * px;
        s_twin[2 * r] = x;
        s_twin[2 * r + 1] = y;
        float cr = e.color[0], cg = e.color[1], cb = e.color[2];
        if (!m.colours.empty()) {
            cr *= m.colours[4 * v] / 255.0f;
            cg *= m.colours[4 * v + 1] / 255.0f;
            cb *= m.colours[4 * v + 2] / 255.0f;
        }
        const float u = u0 + m.uvs[2 * v] * (u1 - u0), vv = v0 + m.uvs[2 * v + 1] * (v1 - v0);
        // Twins are written for all rim vertices, even unused ones, so that twinBase plus the rim
        // number finds the right one. Colour and UV match the body vertex; only alpha drops to 0.
        const uint32_t i = rendererVertex(x, y, u, vv, cr, cg, cb, 0, mode, 0);
        if (r == 0) twinBase = i;
    }
    for (size_t k = 0; k < edges; ++k) {
        if (!s_edgeOn[k]) continue;
        const int32_t from = m.boundaryEdges[3 * k], to = m.boundaryEdges[3 * k + 1];
        const uint32_t A = base + uint32_t(from), B = base + uint32_t(to);
        const uint32_t TA = twinBase + uint32_t(m.vertToRim[size_t(from)]), TB = twinBase + uint32_t(m.vertToRim[size_t(to)]);
        // A and B are the body's own vertices, so the strip meets the body without a gap.
        rendererTriangle(A, B, TB);
        rendererTriangle(A, TB, TA);
    }
}

void emitDebug(Mesh2D& m, const Entity2D& e, const Mat23& M, const std::vector<float>& wv, float px, int32_t sampler) {
    // A mesh without bones has nothing to show for the other overlays, so any debug flag gives it
    // the wireframe.
    const uint32_t flags = m.bones.empty() ? kWireframe : m.debugFlags;
    // Changes the current run to the white texture, so the body and fringe must be emitted before
    // this.
    rendererRun(c2dWhiteTexture(), sampler);
    const size_t n = m.vertexCount();
    const auto& P = m.positions;
    if (flags & kWeights) {
        uint32_t base = 0;
        for (size_t v = 0; v < n; ++v) {
            float rgba[4] = {0.55f, 0.55f, 0.55f, 0.65f};
            // With no bone chosen, a vertex takes the colour of its heaviest joint; on a tie the
            // earlier slot wins, and a vertex without weights stays grey.
            if (m.debugBone < 0) {
                int best = -1;
                for (int s = 0; s < 4; ++s)
                    if (m.weights[4 * v + size_t(s)] > 0 && (best < 0 || m.weights[4 * v + size_t(s)] > m.weights[4 * v + size_t(best)]))
                        best = s;
                if (best >= 0) hueColor(m.joints[4 * v + size_t(best)], rgba);
            } else {
                float w = 0;
                // Adds up the slots, since the same bone may be listed more than once for a
                // vertex.
                for (size_t s = 0; s < 4; ++s)
                    if (m.weights[4 * v + s] > 0 && m.joints[4 * v + s] == m.debugBone) w += m.weights[4 * v + s];
                heatColor(std::clamp(w, 0.0f, 1.0f), rgba);
                rgba[3] = w > 0 ? 0.65f : 0.2f;
            }
            const uint32_t i = rendererVertex(wv[2 * v], wv[2 * v + 1], 0.5f, 0.5f, rgba[0], rgba[1], rgba[2], rgba[3], 0, 0);
            if (v == 0) base = i;
        }
        for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
            rendererTriangle(base + m.indices[t], base + m.indices[t + 1], base + m.indices[t + 2]);
    }
    if (flags & kDistortion) {
        const size_t tris = m.indices.size() / 3;
        // These defaults make a triangle that is skipped below count as undistorted, so nothing is
        // drawn over it.
        s_ratio.assign(tris, 1.0f);
        s_sign.assign(tris, 0);
        int positives = 0, negatives = 0;
        for (size_t t = 0; t < tris; ++t) {
            const uint16_t i0 = m.indices[3 * t], i1 = m.indices[3 * t + 1], i2 = m.indices[3 * t + 2];
            const float e1x = P[2 * i1] - P[2 * i0], e1y = P[2 * i1 + 1] - P[2 * i0 + 1];
            const float e2x = P[2 * i2] - P[2 * i0], e2y = P[2 * i2 + 1] - P[2 * i0 + 1];
            const float det = e1x * e2y - e2x * e1y;
            const float S = std::fabs(e1x) + std::fabs(e1y) + std::fabs(e2x) + std::fabs(e2y);
            // A rest triangle this flat for its size cannot be inverted.
            if (std::fabs(det) <= S * S * 1e-6f) continue;
            const float f1x = wv[2 * i1] - wv[2 * i0], f1y = wv[2 * i1 + 1] - wv[2 * i0 + 1];
            const float f2x = wv[2 * i2] - wv[2 * i0], f2y = wv[2 * i2 + 1] - wv[2 * i0 + 1];
            // Solves for the 2x2 matrix that takes the rest edges to the world edges: x' = a x + c
            // y and y' = b x + d y.
            const float a = (f1x * e2y - f2x * e1y) / det, b = (f1y * e2y - f2y * e1y) / det;
            const float c = (f2x * e1x - f1x * e2x) / det, d = (f2y * e1x - f1y * e2x) / det;
            // Closed form of the matrix's two singular values, the largest and smallest stretch.
            // Doubling x alone gives a = 2 and d = 1, so s1 = 1.5, s2 = 0.5, smax = 2, smin = 1
            // and a ratio of 2.
            const float s1 = std::sqrt(((a + d) / 2) * ((a + d) / 2) + ((b - c) / 2) * ((b - c) / 2));
            const float s2 = std::sqrt(((a - d) / 2) * ((a - d) / 2) + ((b + c) / 2) * ((b + c) / 2));
            const float smax = s1 + s2, smin = std::fabs(s1 - s2), jd = a * d - c * b;
            if (!std::isfinite(smax) || !std::isfinite(jd)) continue;
            // A triangle squashed to a line would divide by almost zero; the huge ratio puts it in
            // the strongest stretch band instead.
            s_ratio[t] = smin > smax * 1e-9f ? smax / smin : 1e30f;
            if (std::fabs(jd) > smax * smax * 1e-9f) {
                s_sign[t] = jd > 0 ? 1 : -1;
                (jd > 0 ? positives : negatives)++;
            }
        }
        // Orientation is judged against the majority, so mirroring the whole entity does not mark
        // its triangles as flipped. A tie counts as positive.
        const int8_t majority = positives >= negatives ? 1 : -1;
        for (size_t t = 0; t < tris; ++t) {
            float rgba[4];
            // Flipped triangles turn red whatever their ratio. A ratio above 2 is orange and one
            // above 1.4 yellow, so exactly 2 is still yellow; the rest are left bare.
            if (s_sign[t] != 0 && s_sign[t] != majority) rgba[0] = 1.0f, rgba[1] = 0.1f, rgba[2] = 0.1f, rgba[3] = 0.6f;
            else if (s_ratio[t] > 2) rgba[0] = 1.0f, rgba[1] = 0.5f, rgba[2] = 0.05f, rgba[3] = 0.55f;
            else if (s_ratio[t] > 1.4f) rgba[0] = 1.0f, rgba[1] = 0.92f, rgba[2] = 0.1f, rgba[3] = 0.5f;
            else continue;
            uint32_t base = 0;
            for (int k = 0; k < 3; ++k) {
                const size_t v = m.indices[3 * t + size_t(k)];
                const uint32_t i = rendererVertex(wv[2 * v], wv[2 * v + 1], 0.5f, 0.5f, rgba[0], rgba[1], rgba[2], rgba[3], 0, 0);
                if (k == 0) base = i;
            }
            rendererTriangle(base, base + 1, base + 2);
        }
    }
    if (flags & kWireframe) {
        const float rgba[4] = {0.42f, 0.48f, 0.56f, 0.8f};
        // allEdges holds vertex pairs with shared edges listed once, so no line is blended twice.
        for (size_t k = 0; k + 1 < m.allEdges.size(); k += 2) {
            const size_t a = m.allEdges[k], b = m.allEdges[k + 1];
            dbgLine(wv[2 * a], wv[2 * a + 1], wv[2 * b], wv[2 * b + 1], 0.5f * px, rgba);
        }
    }
    if (flags & kBones) {
        // The rest pose goes first and faint, and the live pose is drawn over it in the same hue,
        // which shows how far each bone has moved.
        for (size_t i = 0; i < m.bones.size(); ++i) {
            float rgba[4];
            hueColor(int32_t(i), rgba);
            rgba[3] = 0.35f;
            dbgBone(mul(M, m.binds[i]), boneLength(m, i), px, rgba);
        }
        for (size_t i = 0; i < m.bones.size(); ++i) {
            // The live pose needs the bone entity's matrix, so a bone that is gone shows its rest
            // pose only.
            if (!boneLive(m, i)) continue;
            float rgba[4];
            hueColor(int32_t(i), rgba);
            rgba[3] = 1.0f;
            dbgBone(entityWorldMatrix(m.bones[i]), boneLength(m, i), px, rgba);
        }
    }
    (void)e;
}

}  // namespace

// Sorts the triangles' sides so that equal ones are adjacent: a side found once is a boundary, one
// found more often is inside. The quad 0, 1, 2 and 0, 2, 3 has five edges, four of them boundary,
// as 0-2 occurs twice.
void rebuildEdges(Mesh2D& m) {
    m.edgesDirty = false;
    m.boundaryEdges.clear();
    m.rimVerts.clear();
    m.allEdges.clear();
    m.vertToRim.assign(m.vertexCount(), -1);
    if (m.indices.size() < 3) return;
    std::vector<Half> halves;
    // The smaller vertex goes in the upper 16 bits, so a side has the same key in both directions:
    // 0-2 and 2-0 both give 2. This works because mesh indices are 16 bits wide.
    const auto key = [](uint32_t a, uint32_t b) { return (std::min(a, b) << 16) | std::max(a, b); };
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const uint32_t i0 = m.indices[t], i1 = m.indices[t + 1], i2 = m.indices[t + 2];
        // A triangle with a repeated vertex would list one side twice and make a real boundary
        // look shared.
        if (i0 == i1 || i1 == i2 || i0 == i2) continue;
        // Skipped triangles still count here, because the number is used below to index back into
        // m.indices.
        const uint32_t tri = uint32_t(t / 3);
        halves.push_back({key(i0, i1), tri, 0});
        halves.push_back({key(i1, i2), tri, 1});
        halves.push_back({key(i2, i0), tri, 2});
    }
    // Ties are broken by triangle number so the order does not depend on the sort.
    std::sort(halves.begin(), halves.end(),
              [](const Half& a, const Half& b) { return a.key != b.key ? a.key < b.key : a.triangle < b.triangle; });
    for (size_t i = 0; i < halves.size();) {
        size_t j = i;
        while (j < halves.size() && halves[j].key == halves[i].key) ++j;
        m.allEdges.push_back(halves[i].key >> 16);
        m.allEdges.push_back(halves[i].key & 0xFFFF);
        if (j - i == 1) {
            const size_t t = halves[i].triangle, s = halves[i].slot;
            // The side is read back from the triangle in its own direction, which the winding
            // fallback in emitFringe needs. Slot 2 runs from the third index to the first, with
            // the second as the opposite corner.
            const int32_t from = m.indices[3 * t + s], to = m.indices[3 * t + (s + 1) % 3], opposite = m.indices[3 * t + (s + 2) % 3];
            m.boundaryEdges.insert(m.boundaryEdges.end(), {from, to, opposite});
            for (int32_t v : {from, to}) {
                // A vertex usually ends two boundary edges but must get a single rim number.
                if (m.vertToRim[size_t(v)] != -1) continue;
                m.vertToRim[size_t(v)] = int32_t(m.rimVerts.size());
                m.rimVerts.push_back(v);
            }
        }
        i = j;
    }
}

// A mesh without a texture draws with the white one; 0 is returned when its texture is set but not
// live.
int32_t meshTexture(const Entity2D& e) {
    if (!e.mesh || e.mesh->texture == 0) return c2dWhiteTexture();
    return liveTexture(e.mesh->texture) ? e.mesh->texture : 0;
}

// Writes minX, maxX, minY, maxY to out, and leaves out untouched when it returns false.
bool meshBounds(Entity2D& e, const Mat23& M, float invZoom, float* out) {
    Mesh2D& m = *e.mesh;
    if (m.indices.empty() || m.positions.empty()) return false;
    if (m.boundsDirty) rebuildBounds(m);
    Box B;
    if (m.bones.empty()) {
        B.add(m.localBounds, M);
    } else {
        // A skinned mesh is bounded by moving each bone's box with that bone, which avoids
        // visiting the vertices.
        B.add(m.unweightedBounds, M);
        bool anyDead = false;
        for (size_t i = 0; i < m.bones.size(); ++i) {
            if (m.boneBounds[i].empty()) continue;
            if (boneLive(m, i)) B.add(m.boneBounds[i], entityWorldMatrix(m.bones[i]));
            else anyDead = true;
        }
        // Bones that are gone have no matrix to move their box, so the mesh's whole local box is
        // added instead.
        if (anyDead) B.add(m.localBounds, M);
        // The bone overlay can reach outside the mesh, so the origin and tip of each bone count in
        // both poses.
        if (m.debugFlags & kBones) {
            for (size_t i = 0; i < m.bones.size(); ++i) {
                const float L = boneLength(m, i);
                const Mat23 rest = mul(M, m.binds[i]);
                for (float x : {0.0f, L}) {
                    float px, py;
                    rest.apply(x, 0, px, py);
                    B.add(px, py);
                    if (boneLive(m, i)) {
                        entityWorldMatrix(m.bones[i]).apply(x, 0, px, py);
                        B.add(px, py);
                    }
                }
            }
        }
    }
    if (B.empty()) return false;
    // The fringe moves a corner by at most 2.5 pixels, the limit in emitFringe. The debug margin
    // is wider because bones without a length draw a stub of 12.
    const float margin = m.debugFlags != 0 ? invZoom * 15 : m.antialias ? invZoom * 2.5f : 0.0f;
    out[0] = B.minX - margin;
    out[1] = B.maxX + margin;
    out[2] = B.minY - margin;
    out[3] = B.maxY + margin;
    return true;
}

void meshEmit(Entity2D& e, const Mat23& M, const View2D& view, int32_t texture, int32_t sampler) {
    Mesh2D& m = *e.mesh;
    const size_t n = m.vertexCount();
    if (n == 0 || m.indices.empty()) return;
    // The handle is the entity's position in the engine's list, so e must be a reference into that
    // list and not a copy.
    const int32_t handle = int32_t(&e - engine().entities.data());
    const std::vector<float>& wv = worldVertices(m, handle, M);
    if ((m.antialias || m.debugFlags) && m.edgesDirty) rebuildEdges(m);
    // The bone overlay takes its lengths from the bone boxes, so they must be current.
    if (m.debugFlags && m.boundsDirty) rebuildBounds(m);
    float u0, v0, u1, v1;
    frameOf(m, texture, sampler, u0, v0, u1, v1);
    rendererRun(texture, sampler);
    const float mode = e.additive ? 1.0f : 0.0f;
    uint32_t base = 0;
    for (size_t v = 0; v < n; ++v) {
        float r = e.color[0], g = e.color[1], b = e.color[2], a = e.color[3];
        if (!m.colours.empty()) {
            r *= m.colours[4 * v] / 255.0f;
            g *= m.colours[4 * v + 1] / 255.0f;
            b *= m.colours[4 * v + 2] / 255.0f;
            a *= m.colours[4 * v + 3] / 255.0f;
        }
        // Mesh UVs are relative to the frame: 0.5 in a frame from 0.25 to 0.5 gives 0.375.
        const uint32_t i = rendererVertex(wv[2 * v], wv[2 * v + 1], u0 + m.uvs[2 * v] * (u1 - u0),
                                          v0 + m.uvs[2 * v + 1] * (v1 - v0), r, g, b, a, mode, 0);
        if (v == 0) base = i;
    }
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
        rendererTriangle(base + m.indices[t], base + m.indices[t + 1], base + m.indices[t + 2]);
    // The fringe uses the rim data refreshed above and the body's base index.
    if (m.antialias && !m.boundaryEdges.empty()) emitFringe(m, e, wv, base, view.unitsPerPixel, u0, v0, u1, v1, mode);
    if (m.debugFlags) emitDebug(m, e, M, wv, view.unitsPerPixel, sampler);
}

}  // namespace c2d
