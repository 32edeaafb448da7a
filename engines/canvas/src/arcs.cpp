/*
 * Appends arcs, rounded corners and rectangles to a Path as lines and cubic curves. Circular arcs
 * and ellipses share one route: a unit-circle arc is split into pieces of at most a quarter turn,
 * and a matrix maps its points to the final shape. Ellipses and arcTo first bring the path to the
 * arc's start, which the curve step relies on. Rounded rectangles use a fixed quarter-circle
 * constant instead.
 */
#include "arcs.h"

#include <algorithm>
#include <cmath>

namespace dadizaviz {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kQuarterTurn = 1.5707964f;

/// Cubic segments of the unit-circle arc from angle over sweep, mapped through m; the path's
/// current point is already the arc's first point. A sweep that is not finite draws nothing: its
/// segment count would be undefined.
void unitSweep(Path& path, const Matrix& m, float angle, float sweep) {
    if (!std::isfinite(sweep) || std::fabs(sweep) < 1e-7f) return;
    // Subtracting 1e-6 stops rounding from adding a segment to exact quarter turns: a half turn
    // gives 2, not 3.
    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / kQuarterTurn - 1e-6f)));
    const float step = sweep / static_cast<float>(n);
    // Handle length for a unit arc, 4/3 * tan(step / 4): about 0.5523 for a quarter turn. A
    // negative step makes it negative, which turns the handles for the other direction.
    const float k = std::tan(step / 4.0f) * 1.3333334f;
    float a0 = angle;
    for (int i = 0; i < n; ++i) {
        const float a1 = a0 + step;
        const float c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
        float p[6];
        m.map(c0 - k * s0, s0 + k * c0, p[0], p[1]);
        m.map(c1 + k * s1, s1 - k * c1, p[2], p[3]);
        m.map(c1, s1, p[4], p[5]);
        path.cubicTo(p[0], p[1], p[2], p[3], p[4], p[5]);
        a0 = a1;
    }
}

}  // namespace

void appendEllipse(Path& path, bool hasCurrent, float cpx, float cpy, float x, float y, float rx, float ry,
                   float rotation, float start, float end, bool ccw) {
    // Written as negated comparisons so that NaN radii are refused along with negative ones; zero
    // is let through.
    if (!(rx >= 0.0f) || !(ry >= 0.0f)) return;
    const float cr = std::cos(rotation), sr = std::sin(rotation);
    // Scales the unit circle by rx and ry, then rotates it, then moves it to (x, y).
    const Matrix m{rx * cr, rx * sr, -ry * sr, ry * cr, x, y};
    float px = 0.0f, py = 0.0f;
    m.map(std::cos(start), std::sin(start), px, py);
    if (hasCurrent) {
        // An empty path takes over the drawing's current point, so the joining line starts there.
        if (path.empty()) path.setCurrent(cpx, cpy);
        if (std::fabs(path.current[0] - px) > 1e-6f || std::fabs(path.current[1] - py) > 1e-6f) path.lineTo(px, py);
    } else {
        path.moveTo(px, py);
    }
    // The start point is already in the path, so a zero or unusable sweep still leaves the move or
    // joining line.
    float d = end - start;
    // An infinite or NaN angle has no sweep to draw (and no segment count).
    if (!std::isfinite(d)) return;
    // Brings the sweep into 0 to a full turn: from 0 to -pi/2 gives -1.571, which becomes 4.712,
    // three segments. The ccw branch mirrors this with negative sweeps.
    if (!ccw) {
        if (d >= kTwoPi) d = kTwoPi;
        else {
            d = std::fmod(d, kTwoPi);
            if (d < 0.0f) d += kTwoPi;
        }
    } else {
        if (d <= -kTwoPi) d = -kTwoPi;
        else {
            d = std::fmod(d, kTwoPi);
            if (d > 0.0f) d -= kTwoPi;
        }
    }
    unitSweep(path, m, start, d);
}

void appendArc(Path& path, bool hasCurrent, float cpx, float cpy, float x, float y, float radius, float start,
               float end, bool ccw) {
    appendEllipse(path, hasCurrent, cpx, cpy, x, y, radius, radius, 0.0f, start, end, ccw);
}

void appendArcTo(Path& path, bool hasCurrent, float cpx, float cpy, float x1, float y1, float x2, float y2,
                 float radius) {
    if (!hasCurrent) {
        path.moveTo(x1, y1);
        return;
    }
    if (path.empty()) path.setCurrent(cpx, cpy);
    if (!(radius >= 0.0f)) return;
    // Both vectors point away from the corner (x1, y1), one to the current point and one to (x2,
    // y2).
    const float d0x = cpx - x1, d0y = cpy - y1, d2x = x2 - x1, d2y = y2 - y1;
    const float len0 = std::hypot(d0x, d0y), len2 = std::hypot(d2x, d2y);
    const float cross = d0x * d2y - d0y * d2x;
    if (radius == 0.0f || len0 < 1e-9f || len2 < 1e-9f || std::fabs(cross) < 1e-9f) {
        path.lineTo(x1, y1);
        return;
    }
    const float u0x = d0x / len0, u0y = d0y / len0, u2x = d2x / len2, u2y = d2y / len2;
    const float c = std::clamp(u0x * u2x + u0y * u2y, -1.0f, 1.0f);
    const float half = std::acos(c) / 2.0f;
    const float bx = u0x + u2x, by = u0y + u2y;
    const float blen = std::hypot(bx, by);
    // Directions that rounding made parallel though the cross product was not tiny (huge
    // coordinates): no corner to round, so the line alone, as for collinear points.
    if (!(std::tan(half) != 0.0f && std::sin(half) != 0.0f && blen != 0.0f)) {
        path.lineTo(x1, y1);
        return;
    }
    // Distance from the corner to each tangent point. With (0,0), corner (10,0), end (10,10) and
    // radius 5, half is pi/4 and dist 5: tangent points (5,0) and (10,5), centre (5,5).
    const float dist = radius / std::tan(half);
    const float t0x = x1 + u0x * dist, t0y = y1 + u0y * dist;
    const float t2x = x1 + u2x * dist, t2y = y1 + u2y * dist;
    const float toCentre = radius / std::sin(half);
    const float cx = x1 + bx / blen * toCentre, cy = y1 + by / blen * toCentre;
    const float a0 = std::atan2(t0y - cy, t0x - cx);
    const float a2 = std::atan2(t2y - cy, t2x - cx);
    // The corner arc takes the short way round: angles 3.0 to -3.0 differ by -6, which becomes
    // about 0.283.
    float sweep = a2 - a0;
    while (sweep > kPi) sweep -= kTwoPi;
    while (sweep < -kPi) sweep += kTwoPi;
    path.lineTo(t0x, t0y);
    unitSweep(path, Matrix{radius, 0.0f, 0.0f, radius, cx, cy}, a0, sweep);
}

// Signs are kept, so a negative side reverses the drawing direction; appendRoundRect moves the
// origin instead.
void appendRect(Path& path, float x, float y, float w, float h) {
    path.moveTo(x, y);
    path.lineTo(x + w, y);
    path.lineTo(x + w, y + h);
    path.lineTo(x, y + h);
    path.close();
}

void appendRoundRect(Path& path, float x, float y, float w, float h, float radius) {
    if (w < 0.0f) {
        x += w;
        w = -w;
    }
    if (h < 0.0f) {
        y += h;
        h = -h;
    }
    const float right = x + w, bottom = y + h;
    if (!(radius > 0.0f)) {
        path.moveTo(x, y);
        path.lineTo(right, y);
        path.lineTo(right, bottom);
        path.lineTo(x, bottom);
        path.close();
        return;
    }
    // The radius is cut to half the shorter side: 10 by 4 with radius 5 uses 2. The upright sides
    // then have no length, and the h > 2 * r tests leave their lines out.
    const float r = std::min(radius, std::min(w, h) * 0.5f);
    const float k = 0.5522848f * r;
    path.moveTo(x + r, y);
    if (w > 2 * r) path.lineTo(right - r, y);
    path.cubicTo(right - r + k, y, right, y + r - k, right, y + r);
    if (h > 2 * r) path.lineTo(right, bottom - r);
    path.cubicTo(right, bottom - r + k, right - r + k, bottom, right - r, bottom);
    if (w > 2 * r) path.lineTo(x + r, bottom);
    path.cubicTo(x + r - k, bottom, x, bottom - r + k, x, bottom - r);
    if (h > 2 * r) path.lineTo(x, y + r);
    path.cubicTo(x, y + r - k, x + r - k, y, x + r, y);
    path.close();
}

}  // namespace dadizaviz
