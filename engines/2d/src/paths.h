#pragma once
// Vector path payloads: one outline, its holes, the fill, stroke, outline and fringe settings and
// the cached geometry built from them.
#include "engine.h"

#include <string>

namespace c2d {

/// One cached vertex. At emission it sits at (x, y) + (nx, ny) x (widthScale x half width +
/// pixelScale x antialias pixel), so widths and zoom change without a rebuild.
struct PathVert {
    float x, y;
    float nx, ny;
    float widthScale;
    float pixelScale;
    float alpha;
    uint8_t snap;  // bit 0 snap x, bit 1 snap y
};

struct Path2D {
    std::vector<float> points;               // the outline, x, y per point, cleaned
    std::vector<std::vector<float>> holes;   // each a cleaned closed ring
    bool closed = false;
    bool stroke = false;
    float strokeWidth = 1.0f;
    bool pixelWidth = false;
    int32_t join = 0;  // 0 miter, 1 round, else held to the half width
    int32_t cap = 0;   // 0 butt, 1 round, 2 square
    std::array<float, 4> strokeColor{1, 1, 1, 1};
    float outlineWidth = 0;
    std::array<float, 4> outlineColor{0, 0, 0, 1};
    bool fill = false;
    std::array<float, 4> fillColor{1, 1, 1, 1};
    bool antialias = true;
    bool dirty = true;
    std::vector<PathVert> fillVerts;
    std::vector<uint32_t> fillIndices;
    std::vector<PathVert> strokeVerts;
    std::vector<uint32_t> strokeIndices;
    std::array<float, 4> bounds{0, 0, 0, 0};  // minX, minY, maxX, maxY
    float maxExtent = 0;
    uint32_t rebuilds = 0;  // how many times the geometry was rebuilt
};

/// Copies count points, dropping a point within 1e-6 of the last kept one on both axes and, when
/// closed, a last point equal to the first.
void cleanRing(const float* points, size_t count, bool closed, std::vector<float>& out);
/// The entity's payload, made with its defaults (and the entity made a path) when missing; null
/// for a bad handle.
Path2D* pathOf(int32_t entity);
/// Rebuilds the cached geometry (fill, fringes, stroke, snap marks) and clears dirty.
void pathRebuild(Path2D& p);
/// Twice the signed area of a ring of x, y pairs (positive counter-clockwise in y-up terms).
double ringArea2(const float* points, size_t count);

// ---- stroke mesh, fringes and snapping (path_stroke.cpp)
void buildStroke(Path2D& p);
void buildFillFringe(Path2D& p, const float* ring, size_t count, float side);
void markSnap(Path2D& p);

/// Pixel snapping of one emission.
struct PathSnap {
    bool enabled = false;
    float scale = 1, originX = 0, originY = 0, fraction = 0;
};
/// Moves a transformed vertex (px, py) of centre (x, y) so the centre lands on a pixel plus the
/// fraction, on the axes its flags name.
void snapVertex(const PathSnap& s, const Mat23& m, float x, float y, uint8_t flags, float& px, float& py);

// ---- verb streams (path_verbs.cpp)
/// Flattens a verb stream into points; returns the closed-by-verb state. error receives the
/// reason the walk stopped at (empty when it ran to the end).
bool flattenVerbs(const uint8_t* verbs, int32_t verbCount, const float* coords, int32_t coordCount,
                  float tolerance, std::vector<float>& points, std::string& error);
/// The tolerance a given value stands for: 0.01..100, 0.25 for 0, negative or NaN.
float verbTolerance(float tolerance);

}  // namespace c2d
