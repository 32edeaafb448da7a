// Path entities: the payload's operations, the fill (earcut), bounds, passes and emission.
#include "paths.h"

#include <core/log.h>

#include <algorithm>
#include <cmath>

#include "earcut.h"
#include "neighbours.h"

namespace c2d {
namespace {

// Keeps an entity's vector path as cached triangles and draws them in up to three layers. The
// setters store points, holes and style and mark the payload dirty when the mesh itself has to
// change; the next bounds or emission call then rebuilds it. Cached vertices stay in the path's
// own space with a normal and width factors, so the matrix, zoom, colours and line widths are
// applied at emission. Emission must follow the pass numbers 0, 1, 2 for the outline to lie under
// the fill and the stroke above it.
bool allFinite(const float* points, size_t floats) {
    for (size_t i = 0; i < floats; ++i)
        if (!std::isfinite(points[i])) return false;
    return true;
}

/// Whether a point list given by a caller can be taken: a count of 0 or more, an array when
/// there are points, and finite coordinates (earcut hashes them into integers).
bool acceptablePoints(const char* what, int32_t entity, const float* points, int32_t count) {
    // A count of 0 passes even with a null array, which lets a caller empty a path.
    if (count < 0 || (count > 0 && !points)) {
        pkgPrintf("[vuvozi-2d] path %d: %s with %d points and no array to hold them — ignored\n", entity, what, count);
        return false;
    }
    if (!allFinite(points, size_t(count) * 2)) {
        pkgPrintf("[vuvozi-2d] path %d: %s with a non-finite point — ignored\n", entity, what);
        return false;
    }
    return true;
}

// The length of the transformed x axis, so an uneven scale is measured along x alone. The floor of
// 1e-6 keeps unitsPerPixel / scale finite when the matrix is collapsed.
float matrixScale(const Mat23& m) { return std::max(1e-6f, std::sqrt(m.a * m.a + m.b * m.b)); }

// Both half and aa are in path units: half the line width and the size of one pixel. The indices
// count from the set's own first vertex and are shifted by base when handed on.
void emitSet(const std::vector<PathVert>& verts, const std::vector<uint32_t>& indices, const Mat23& m,
             const PathSnap& snap, float half, float aa, const std::array<float, 4>& color, float mode) {
    if (indices.empty()) return;
    float alpha = color[3];
    // A line thinner than a pixel is drawn one pixel wide and fainter instead. With aa 1 and half
    // 0.1, half becomes 0.5 and alpha is multiplied by 0.2. With antialiasing off aa is 0, so the
    // test fails and the width stays as it is.
    if (half > 0 && half < 0.5f * aa) {
        alpha *= half / (0.5f * aa);
        half = 0.5f * aa;
    }
    uint32_t base = 0;
    for (size_t i = 0; i < verts.size(); ++i) {
        const PathVert& v = verts[i];
        const float b = v.widthScale * half + v.pixelScale * aa;
        float px, py;
        m.apply(v.x + v.nx * b, v.y + v.ny * b, px, py);
        if (snap.enabled && v.snap) snapVertex(snap, m, v.x, v.y, v.snap, px, py);
        const uint32_t index =
            rendererVertex(px, py, 0.5f, 0.5f, color[0], color[1], color[2], v.alpha * alpha, mode, 0);
        // Only the first index is kept, so the set's vertices must get consecutive indices:
        // nothing else may add a vertex during this loop.
        if (i == 0) base = index;
    }
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
        rendererTriangle(base + indices[i], base + indices[i + 1], base + indices[i + 2]);
}

}  // namespace

void cleanRing(const float* points, size_t count, bool closed, std::vector<float>& out) {
    // Emptied before the input is read, so points must not point into out.
    out.clear();
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const float x = points[2 * i], y = points[2 * i + 1];
        const size_t n = out.size();
        // Compared with the last kept point, not the previous input, so tiny steps add up: for x
        // of 0, 0.6e-6 and 1.2e-6 on a level line the second is dropped and the third kept.
        if (n >= 2 && std::fabs(x - out[n - 2]) < 1e-6f && std::fabs(y - out[n - 1]) < 1e-6f) continue;
        out.push_back(x);
        out.push_back(y);
    }
    const size_t n = out.size();
    // n counts floats, so 4 means two points; a lone point is never compared with itself and
    // removed.
    if (closed && n >= 4 && std::fabs(out[n - 2] - out[0]) < 1e-6f && std::fabs(out[n - 1] - out[1]) < 1e-6f)
        out.resize(n - 2);
}

// Shoelace sum in doubles, with prev starting at the last point so that the closing edge counts.
// The unit square (0,0), (1,0), (1,1), (0,1) gives 2, and the reverse order gives -2. The early
// return for 0 points keeps count - 1 from wrapping.
double ringArea2(const float* points, size_t count) {
    if (count == 0) return 0;
    double sum = 0;
    size_t prev = count - 1;
    for (size_t i = 0; i < count; ++i) {
        sum += double(points[2 * prev]) * points[2 * i + 1] - double(points[2 * i]) * points[2 * prev + 1];
        prev = i;
    }
    return sum;
}

// The kind is set on each call, so a mere style setter also turns a live entity into a path. Code
// that only reads should go through liveEntity, as c2dGetPathPoints does.
Path2D* pathOf(int32_t entity) {
    Entity2D* e = liveEntity(entity);
    if (!e) return nullptr;
    if (!e->path) e->path = new Path2D();
    e->kind = kKindPath;
    return e->path;
}

void pathRebuild(Path2D& p) {
    p.dirty = false;
    p.maxExtent = 0;
    ++p.rebuilds;
    p.fillVerts.clear();
    p.fillIndices.clear();
    p.strokeVerts.clear();
    p.strokeIndices.clear();
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    auto widen = [&](const std::vector<float>& ring) {
        for (size_t i = 0; i + 1 < ring.size(); i += 2) {
            // The box starts at the first point rather than at the origin, or a path far from (0,
            // 0) would get bounds stretched back to it.
            if (!any) {
                minX = maxX = ring[i];
                minY = maxY = ring[i + 1];
                any = true;
            }
            minX = std::min(minX, ring[i]);
            maxX = std::max(maxX, ring[i]);
            minY = std::min(minY, ring[i + 1]);
            maxY = std::max(maxY, ring[i + 1]);
        }
    };
    widen(p.points);
    for (const auto& h : p.holes) widen(h);
    p.bounds = {minX, minY, maxX, maxY};

    const size_t outerCount = p.points.size() / 2;
    if (p.fill && outerCount >= 3) {
        std::vector<double> coords(p.points.begin(), p.points.end());
        std::vector<uint32_t> holeStarts;
        for (const auto& h : p.holes) {
            if (h.size() / 2 < 3) continue;
            // Hole starts count points, not floats. Holes under 3 points are left out here and
            // must be left out of the fringe loop too.
            holeStarts.push_back(uint32_t(coords.size() / 2));
            coords.insert(coords.end(), h.begin(), h.end());
        }
        const size_t ringPoints = coords.size() / 2;
        p.fillVerts.reserve(ringPoints * (p.antialias ? 3 : 1));
        // A triangulation of n points with h holes has at most n + 2h - 2 triangles: a square with
        // a square hole has 8 points and needs 8, or 24 indices, and 30 are reserved. The fringe
        // gets room for 6 more indices per point.
        p.fillIndices.reserve(3 * (ringPoints + 2 * holeStarts.size()) + (p.antialias ? 6 * ringPoints : 0));
        // Ring points go in first and in the order of coords, because the indices earcut returns
        // are point numbers in that list.
        for (size_t i = 0; i + 1 < coords.size(); i += 2)
            p.fillVerts.push_back(PathVert{float(coords[i]), float(coords[i + 1]), 0, 0, 0, 0, 1, 0});
        if (!earcut(coords, holeStarts, p.fillIndices))
            pkgPrintf("[vuvozi-2d] path fill of %zu points: triangulation stopped at its work budget — the fill is "
                      "partial\n",
                      ringPoints);
        if (p.antialias) {
            // The sign follows the winding, so the fringe falls on the same side of the fill
            // whichever way the points run. Holes use the opposite sign, since their filled side
            // lies outside the ring.
            const float outerSide = ringArea2(p.points.data(), outerCount) >= 0 ? 1.0f : -1.0f;
            buildFillFringe(p, p.points.data(), outerCount, outerSide);
            for (const auto& h : p.holes) {
                const size_t n = h.size() / 2;
                if (n < 3) continue;
                buildFillFringe(p, h.data(), n, ringArea2(h.data(), n) >= 0 ? -1.0f : 1.0f);
            }
        }
    }
    if (p.stroke && outerCount >= 2) buildStroke(p);
    if (p.stroke && p.pixelWidth) markSnap(p);
}

void pathDestroy(Path2D* path) { delete path; }

void pathBounds(Entity2D& e, const Mat23& m, float unitsPerPixel, float* box) {
    Path2D& p = *e.path;
    if (p.dirty) pathRebuild(p);
    const float px = unitsPerPixel / matrixScale(m);
    // Turns pixel widths into path units. With unitsPerPixel 1 and a matrix scale of 2, px is 0.5,
    // so a 2 pixel stroke has a half width of 0.5 here and 1 after the matrix.
    const float wmul = p.pixelWidth ? px : 1.0f;
    const float hw = p.stroke ? 0.5f * p.strokeWidth * wmul : 0.0f;
    const float ow = p.stroke && p.outlineWidth > 0 ? p.outlineWidth * wmul : 0.0f;
    const float aa = p.antialias ? px : 0.0f;
    // maxExtent stretches the half width to the furthest stroke reach. With hw 1, ow 0.5,
    // maxExtent 2 and aa 0.25 the margin is 3.5. When it is 0, four pixels are allowed for the
    // fringe.
    const float margin = (hw + ow) * p.maxExtent + (p.maxExtent > 0 ? p.maxExtent : 4.0f) * aa;
    m.boundsOf(p.bounds[0] - margin, p.bounds[2] + margin, p.bounds[1] - margin, p.bounds[3] + margin, box);
}

// Read as bits, the result names the passes pathEmit has work for: bit 0 outline, bit 1 fill or
// lone stroke, bit 2 stroke over fill. A stroke with an outline gives 3, and with a fill as well
// 7.
int32_t pathPasses(const Entity2D& e) {
    const Path2D* p = e.path;
    if (!p || !p->stroke) return 2;
    return 2 + (p->outlineWidth > 0 ? 1 : 0) + (p->fill ? 4 : 0);
}

void pathEmit(Entity2D& e, const Mat23& m, const View2D& view, int32_t texture, int32_t sampler, int32_t pass) {
    Path2D& p = *e.path;
    if (p.dirty) pathRebuild(p);
    const float px = view.unitsPerPixel / matrixScale(m);
    const float wmul = p.pixelWidth ? px : 1.0f;
    const float hw = p.stroke ? 0.5f * p.strokeWidth * wmul : 0.0f;
    const float ow = p.stroke && p.outlineWidth > 0 ? p.outlineWidth * wmul : 0.0f;
    const float aa = p.antialias ? px : 0.0f;
    PathSnap snap;
    // Snapping only makes sense when path axes run along pixel axes, so rotated, skewed or
    // mirrored matrices are excluded.
    if (p.stroke && p.pixelWidth && view.unrotated && m.a > 0 && m.d > 0 && std::fabs(m.b) < 1e-4f * m.a &&
        std::fabs(m.c) < 1e-4f * m.d) {
        snap.enabled = true;
        snap.scale = view.pixelsPerUnit;
        snap.originX = view.originX;
        snap.originY = view.originY;
        // Half the stroke width in pixels; its fraction puts the edges on pixel boundaries. If a
        // unit of width is one pixel, width 3 gives 1.5 and fraction 0.5, so the centre goes
        // mid-pixel, while width 2 gives fraction 0.
        const float halfPx = p.strokeWidth * view.pixelsPerUnit * view.unitsPerPixel * 0.5f;
        snap.fraction = halfPx - std::floor(halfPx);
    }
    rendererRun(texture, sampler);
    const float mode = e.additive ? 1.0f : 0.0f;
    if (pass == 1) {
        if (p.fill) emitSet(p.fillVerts, p.fillIndices, m, snap, 0, aa, p.fillColor, mode);
        else if (p.stroke) emitSet(p.strokeVerts, p.strokeIndices, m, snap, hw, aa, p.strokeColor, mode);
    } else if (pass == 0) {
        // The outline is the stroke mesh drawn wider by ow, so it needs a stroke but no geometry
        // of its own.
        if (p.stroke && ow > 0) emitSet(p.strokeVerts, p.strokeIndices, m, snap, hw + ow, aa, p.outlineColor, mode);
    } else if (pass == 2) {
        if (p.fill && p.stroke) emitSet(p.strokeVerts, p.strokeIndices, m, snap, hw, aa, p.strokeColor, mode);
    }
}

}  // namespace c2d

using namespace c2d;

extern "C" {

void c2dSetPath(int32_t entity, const float* points, int32_t count, bool closed) {
    // Checked before pathOf, so a refused list leaves the entity and its kind untouched. Holes are
    // kept when the outline is replaced.
    if (!liveEntity(entity) || !acceptablePoints("setPath", entity, points, count)) return;
    Path2D* p = pathOf(entity);
    cleanRing(points, size_t(count), closed, p->points);
    p->closed = closed;
    p->dirty = true;
}

int32_t c2dGetPathPoints(int32_t entity, float* out, int32_t capacity) {
    const Entity2D* e = liveEntity(entity);
    if (!e || !e->path) return 0;
    // The full count is returned whatever the capacity, so a caller can ask with a null array
    // first. Capacity is in points, two floats each, and cleaning may have left fewer points than
    // were set.
    const int32_t count = int32_t(std::min<size_t>(e->path->points.size() / 2, INT32_MAX));
    if (out && capacity > 0) {
        const size_t n = size_t(std::min(capacity, count));
        std::copy(e->path->points.begin(), e->path->points.begin() + ptrdiff_t(2 * n), out);
    }
    return count;
}

void c2dPathClearHoles(int32_t entity) {
    if (Path2D* p = pathOf(entity)) {
        p->holes.clear();
        p->dirty = true;
    }
}

void c2dPathAddHole(int32_t entity, const float* points, int32_t count) {
    if (!liveEntity(entity) || !acceptablePoints("pathAddHole", entity, points, count)) return;
    Path2D* p = pathOf(entity);
    p->holes.emplace_back();
    cleanRing(points, size_t(count), true, p->holes.back());
    p->dirty = true;
}

void c2dSetPathStroke(int32_t entity, float width, bool pixelWidth, int32_t join, int32_t cap, float r, float g,
                      float b, float a) {
    Path2D* p = pathOf(entity);
    if (!p) return;
    const bool stroke = width > 0;
    // The width is missing from this test because it is applied at emission: going from 2 to 5
    // needs no rebuild, but going from 2 to 0 switches the stroke off and does.
    if (stroke != p->stroke || pixelWidth != p->pixelWidth || join != p->join || cap != p->cap) p->dirty = true;
    p->stroke = stroke;
    p->strokeWidth = width;
    p->pixelWidth = pixelWidth;
    p->join = join;
    p->cap = cap;
    p->strokeColor = {r, g, b, a};
}

void c2dSetPathFill(int32_t entity, bool fill, float r, float g, float b, float a) {
    Path2D* p = pathOf(entity);
    if (!p) return;
    if (fill != p->fill) p->dirty = true;
    p->fill = fill;
    p->fillColor = {r, g, b, a};
}

void c2dSetPathOutline(int32_t entity, float width, float r, float g, float b, float a) {
    Path2D* p = pathOf(entity);
    if (!p) return;
    // Negative and NaN widths become 0. Nothing is marked dirty, since the outline reuses the
    // stroke mesh.
    p->outlineWidth = width > 0 ? width : 0.0f;
    p->outlineColor = {r, g, b, a};
}

void c2dSetPathAntialias(int32_t entity, bool on) {
    Path2D* p = pathOf(entity);
    if (!p) return;
    if (on != p->antialias) p->dirty = true;
    p->antialias = on;
}

}  // extern "C"
