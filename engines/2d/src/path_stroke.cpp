// The stroke mesh of a path's outline (joins, caps, round fans), the one-pixel fringes of fills
// and the pixel-snap marks of pixel-width strokes. Every vertex is a PathVert, so the mesh serves
// any stroke width and zoom.
#include "paths.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

namespace c2d {
namespace {

// Lays a path's outline out as a triangle strip with fans for round joins and caps, and puts a
// fading rim around fill rings. buildStroke and buildFillFringe both append through StrokeBuilder
// to vertex and index lists held by the path. Vertices stay on the path's own points and carry an
// offset direction beside them. markSnap relies on that: it must run once the lists are filled,
// because it finds the vertices to tag by their exact coordinates. snapVertex later turns those
// tags into a shift onto the pixel grid.
struct Vec {
    float x, y;
};

Vec unitOr(Vec d, Vec fallback) {
    const float len = std::sqrt(d.x * d.x + d.y * d.y);
    return len > 1e-9f ? Vec{d.x / len, d.y / len} : fallback;
}

class StrokeBuilder {
public:
    StrokeBuilder(Path2D& path, std::vector<PathVert>& verts, std::vector<uint32_t>& indices)
        : mPath(path), mVerts(verts), mIndices(indices), mAntialias(path.antialias) {}

    uint32_t push(float x, float y, float nx, float ny, float widthScale, float pixelScale, float alpha) {
        // Fill fringe vertices pass widthScale 0 and so leave maxExtent alone. A miter stretched
        // to 4 raises it to 4, and a square cap corner to about 1.41.
        if (widthScale != 0) mPath.maxExtent = std::max(mPath.maxExtent, widthScale * std::sqrt(nx * nx + ny * ny));
        mVerts.push_back(PathVert{x, y, nx, ny, widthScale, pixelScale, alpha, 0});
        return uint32_t(mVerts.size() - 1);
    }

    void tri(uint32_t a, uint32_t b, uint32_t c) {
        mIndices.push_back(a);
        mIndices.push_back(b);
        mIndices.push_back(c);
    }

    // Joins the vertex groups starting at a and b, which must be laid out as left core, right
    // core, left fringe, right fringe. The last two exist only with antialias, hence the early
    // return before a + 2 and a + 3 are used.
    void connect(uint32_t a, uint32_t b) {
        tri(a, b, b + 1);
        tri(a, b + 1, a + 1);
        if (!mAntialias) return;
        tri(a + 2, b + 2, b);
        tri(a + 2, b, a);
        tri(a + 1, b + 1, b + 3);
        tri(a + 1, b + 3, a + 3);
    }

    // Draws a round sector in six equal steps whatever the sweep: a half turn steps by 30 degrees,
    // a quarter turn by 15. Angles are in radians, and a negative sweep runs clockwise with y up.
    void fanSweep(float x, float y, float start, float sweep) {
        const uint32_t c = push(x, y, 0, 0, 0, 0, 1);
        uint32_t rim[7], fringe[7];
        for (int k = 0; k <= 6; ++k) {
            // Here c is the cosine and hides the centre index of the same name, which the triangle
            // loop below uses again.
            const float t = start + float(k) * sweep / 6, c = std::cos(t), s = std::sin(t);
            // The rim is pulled in by half a pixel at full alpha and the fringe pushed out by half
            // a pixel at alpha 0, so the fade is centred on the stroke's true edge.
            rim[k] = push(x, y, c, s, 1, -0.5f, 1);
            if (mAntialias) fringe[k] = push(x, y, c, s, 1, 0.5f, 0);
        }
        for (int k = 1; k <= 6; ++k) {
            tri(c, rim[k - 1], rim[k]);
            if (!mAntialias) continue;
            tri(rim[k - 1], rim[k], fringe[k]);
            tri(rim[k - 1], fringe[k], fringe[k - 1]);
        }
    }

    bool antialias() const { return mAntialias; }

private:
    Path2D& mPath;
    std::vector<PathVert>& mVerts;
    std::vector<uint32_t>& mIndices;
    bool mAntialias;
};

// One correction is enough for the difference of two atan2 results, which lies within two pi. From
// 170 to -170 degrees the difference of -340 becomes 20, the short way round.
float wrapAngle(float a) {
    constexpr float pi = std::numbers::pi_v<float>;
    if (a > pi) a -= 2 * pi;
    else if (a < -pi) a += 2 * pi;
    return a;
}

// Compares points by their bits, so a match needs coordinates copied unchanged; 0.0 and -0.0 give
// different keys.
uint64_t pointKey(float x, float y) {
    uint32_t bx, by;
    std::memcpy(&bx, &x, 4);
    std::memcpy(&by, &y, 4);
    return (uint64_t(bx) << 32) | by;
}

// Returns bit 1 for a nearly vertical edge and bit 2 for a nearly horizontal one, allowing a slope
// of 1 in 200. With dx 0.01 and dy 10 the limit is 0.05, so the result is 1.
uint8_t edgeClass(float px, float py, float qx, float qy) {
    const float dx = std::fabs(qx - px), dy = std::fabs(qy - py);
    // A zero-length edge would pass both tests below and be marked for both axes.
    if (dx + dy < 1e-9f) return 0;
    return uint8_t((dx <= 0.005f * dy ? 1 : 0) | (dy <= 0.005f * dx ? 2 : 0));
}

void markRing(const std::vector<float>& ring, bool closed, std::unordered_map<uint64_t, uint8_t>& marks) {
    const size_t n = ring.size() / 2;
    if (n < 2) return;
    for (size_t i = 0; i < n; ++i) {
        uint8_t flags = 0;
        const bool hasIn = i > 0 || closed, hasOut = i + 1 < n || closed;
        const size_t prev = i > 0 ? i - 1 : n - 1, next = i + 1 < n ? i + 1 : 0;
        if (hasIn) flags |= edgeClass(ring[2 * prev], ring[2 * prev + 1], ring[2 * i], ring[2 * i + 1]);
        if (hasOut) flags |= edgeClass(ring[2 * i], ring[2 * i + 1], ring[2 * next], ring[2 * next + 1]);
        // Flags are merged, so a rectangle's corner gets 3 from its two edges, and a point shared
        // by several rings keeps the marks of each.
        if (flags) marks[pointKey(ring[2 * i], ring[2 * i + 1])] |= flags;
    }
}

}  // namespace

void buildStroke(Path2D& p) {
    const std::vector<float>& pts = p.points;
    const size_t n = pts.size() / 2;
    // A closed path of two points is stroked as an open line, with caps.
    const bool ring = p.closed && n >= 3;
    StrokeBuilder sb(p, p.strokeVerts, p.strokeIndices);
    // Per point 2 (4 with antialias) vertices and a connection of 2 (6) triangles; per round
    // join or cap a fan of 8 (15) vertices and 6 (18) triangles.
    const size_t fans = (p.join == 1 ? n : 0) + (p.cap == 1 ? 2 : 0);
    p.strokeVerts.reserve(n * (p.antialias ? 4 : 2) + fans * (p.antialias ? 15 : 8));
    p.strokeIndices.reserve(3 * (n * (p.antialias ? 6 : 2) + fans * (p.antialias ? 18 : 6)));
    // Fans are pushed between the strip's vertices, so a point's first index can't be computed
    // from i and is recorded here.
    std::vector<uint32_t> first(n);
    auto pt = [&](size_t i) { return Vec{pts[2 * i], pts[2 * i + 1]}; };
    for (size_t i = 0; i < n; ++i) {
        const Vec P = pt(i);
        const bool hasPrev = i > 0 || ring, hasNext = i + 1 < n || ring;
        const Vec prev = pt(i > 0 ? i - 1 : n - 1), next = pt(i + 1 < n ? i + 1 : 0);
        Vec din{1, 0}, dout{1, 0};
        if (hasPrev) din = unitOr(Vec{P.x - prev.x, P.y - prev.y}, Vec{1, 0});
        if (hasNext) dout = unitOr(Vec{next.x - P.x, next.y - P.y}, Vec{1, 0});
        // An open end has one edge only; using it for both directions makes the offset a plain
        // unit normal.
        if (!hasPrev) din = dout;
        if (!hasNext) dout = din;
        const float sx = din.x + dout.x, sy = din.y + dout.y;
        const float L = std::sqrt(sx * sx + sy * sy);
        Vec off{-din.y, din.x};
        // When the path doubles straight back the directions cancel and there is no bisector, so
        // the incoming normal is kept.
        if (L >= 1e-6f) {
            const Vec u{-(din.y + dout.y) / L, (din.x + dout.x) / L};
            const float dot = u.x * -din.y + u.y * din.x;
            // The bisector must grow by 1 / dot to reach the edges' offset lines: a right-angle
            // turn has dot 0.707 and s 1.414. Join 0 stops at 4, reached at turns of about 151
            // degrees; other joins keep length 1.
            float s = dot > 1e-4f ? 1 / dot : 4;
            s = std::min(s, p.join == 0 ? 4.0f : 1.0f);
            off = Vec{u.x * s, u.y * s};
        }
        Vec left = off, right{-off.x, -off.y};
        // A square cap moves both end corners outward along the line by one more unit, the same
        // length as the sideways offset.
        if (!ring && p.cap == 2) {
            if (i == 0) {
                left = Vec{off.x - din.x, off.y - din.y};
                right = Vec{-off.x - din.x, -off.y - din.y};
            } else if (i + 1 == n) {
                left = Vec{off.x + dout.x, off.y + dout.y};
                right = Vec{-off.x + dout.x, -off.y + dout.y};
            }
        }
        first[i] = sb.push(P.x, P.y, left.x, left.y, 1, -0.5f, 1);
        sb.push(P.x, P.y, right.x, right.y, 1, -0.5f, 1);
        if (sb.antialias()) {
            sb.push(P.x, P.y, left.x, left.y, 1, 0.5f, 0);
            sb.push(P.x, P.y, right.x, right.y, 1, 0.5f, 0);
        }
        if (p.join == 1 && L > 1e-6f && hasPrev && hasNext) {
            const float cross = din.x * dout.y - dout.x * din.y;
            // A nearly straight point leaves no visible gap to fill. Otherwise the fan goes on the
            // outer side: the right for a left turn (cross > 0), the left for a right turn. Going
            // from (1, 0) to (0, 1), it runs from -90 to 0 degrees.
            if (std::fabs(cross) > 1e-4f) {
                float start, end;
                if (cross > 0) {
                    start = std::atan2(-din.x, din.y);
                    end = std::atan2(-dout.x, dout.y);
                } else {
                    start = std::atan2(din.x, -din.y);
                    end = std::atan2(dout.x, -dout.y);
                }
                sb.fanSweep(P.x, P.y, start, wrapAngle(end - start));
            }
        }
    }
    // Writing k + 1 < n avoids the unsigned wrap of n - 1 for an empty path.
    for (size_t k = 0; k + 1 < n; ++k) sb.connect(first[k], first[k + 1]);
    if (ring) sb.connect(first[n - 1], first[0]);
    if (!ring && p.cap == 1) {
        constexpr float halfPi = std::numbers::pi_v<float> / 2;
        const Vec d0 = unitOr(Vec{pt(1).x - pt(0).x, pt(1).y - pt(0).y}, Vec{1, 0});
        const Vec d1 = unitOr(Vec{pt(n - 1).x - pt(n - 2).x, pt(n - 1).y - pt(n - 2).y}, Vec{1, 0});
        // Each cap sweeps a half turn around the outside of its end. For a line heading along +x
        // the first goes from 90 through 180 to 270 degrees, the last from -90 through 0 to 90.
        sb.fanSweep(pt(0).x, pt(0).y, std::atan2(d0.y, d0.x) + halfPi, 2 * halfPi);
        sb.fanSweep(pt(n - 1).x, pt(n - 1).y, std::atan2(d1.y, d1.x) - halfPi, 2 * halfPi);
    }
}

// Here count is in points, not floats. A side of 1 puts the fringe to the right of the direction
// of travel, which is outside a counterclockwise ring; -1 puts it on the left.
void buildFillFringe(Path2D& p, const float* ring, size_t count, float side) {
    if (count < 3) return;
    StrokeBuilder sb(p, p.fillVerts, p.fillIndices);
    // The list may already hold vertices, so the fringe's indices start from its current size.
    const uint32_t base = uint32_t(p.fillVerts.size());
    for (size_t i = 0; i < count; ++i) {
        const size_t prev = i > 0 ? i - 1 : count - 1, next = i + 1 < count ? i + 1 : 0;
        const float px = ring[2 * i], py = ring[2 * i + 1];
        Vec d0{px - ring[2 * prev], py - ring[2 * prev + 1]};
        Vec d1{ring[2 * next] - px, ring[2 * next + 1] - py};
        const float l0 = std::sqrt(d0.x * d0.x + d0.y * d0.y), l1 = std::sqrt(d1.x * d1.x + d1.y * d1.y);
        if (l0 > 1e-9f) d0 = Vec{d0.x / l0, d0.y / l0};
        if (l1 > 1e-9f) d1 = Vec{d1.x / l1, d1.y / l1};
        const Vec nIn{side * d0.y, side * -d0.x}, nOut{side * d1.y, side * -d1.x};
        const Vec m{nIn.x + nOut.x, nIn.y + nOut.y};
        const float ml = std::sqrt(m.x * m.x + m.y * m.y);
        Vec off = nIn;
        if (ml >= 1e-6f) {
            const Vec u{m.x / ml, m.y / ml};
            const float dot = u.x * nIn.x + u.y * nIn.y;
            const float s = std::min(4.0f, dot > 1e-4f ? 1 / dot : 4.0f);
            off = Vec{u.x * s, u.y * s};
        }
        // Each point gives a pair: an opaque vertex on the ring, then a transparent one moved out
        // by pixels alone. The index arithmetic below depends on this order.
        sb.push(px, py, 0, 0, 0, 0, 1);
        sb.push(px, py, off.x, off.y, 0, 1, 0);
    }
    for (size_t i = 0; i < count; ++i) {
        const uint32_t j = uint32_t(i + 1 < count ? i + 1 : 0);
        const uint32_t ii = base + 2 * uint32_t(i), ij = base + 2 * j;
        sb.tri(ii, ij, ij + 1);
        sb.tri(ii, ij + 1, ii + 1);
    }
}

void markSnap(Path2D& p) {
    std::unordered_map<uint64_t, uint8_t> marks;
    // A filled path counts as closed here even if its stroke is open, so the edge from last to
    // first point is marked too.
    markRing(p.points, p.fill || p.closed, marks);
    for (const auto& h : p.holes) markRing(h, true, marks);
    if (marks.empty()) return;
    for (auto* list : {&p.strokeVerts, &p.fillVerts}) {
        for (PathVert& v : *list) {
            // Strip, fan and fringe vertices of one point share its coordinates, so they get the
            // same flags and move together.
            const auto it = marks.find(pointKey(v.x, v.y));
            v.snap = it == marks.end() ? 0 : it->second;
        }
    }
}

// Adds to px and py the shift that puts the point on the nearest pixel position with the given
// fraction. With fraction 0.5, scale 2 and sx 10.3, the target is 10.5 and px grows by 0.1.
void snapVertex(const PathSnap& s, const Mat23& m, float x, float y, uint8_t flags, float& px, float& py) {
    if (flags & 1) {
        const float sx = (m.a * x + m.tx) * s.scale + s.originX;
        px += (std::round(sx - s.fraction) + s.fraction - sx) / s.scale;
    }
    if (flags & 2) {
        const float sy = s.originY - (m.d * y + m.ty) * s.scale;
        // Pixel y runs opposite to the path's y, so the correction changes sign.
        py += -(std::round(sy - s.fraction) + s.fraction - sy) / s.scale;
    }
}

}  // namespace c2d
