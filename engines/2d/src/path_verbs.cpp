// Verb streams: moves, lines, quadratic and cubic curves, elliptical and tangent arcs and rounded
// rectangles flattened into one subpath's points with a tolerance.
#include "paths.h"

#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace c2d {
namespace {

// Decodes a stream of drawing verbs into a flat list of points and stores it as a path's outline.
// c2dSetPathVerbs is the entry point; it calls flattenVerbs, which checks each verb against the
// stream's limits before handing its coordinates to a Flattener. The Flattener keeps a current
// point from which the next segment starts, and reduces arcs and rounded corners to cubics, which
// it samples into lines. A bad verb ends the walk, but the points gathered before it are still
// used.
enum Verb : uint8_t { kMove, kLine, kQuad, kCubic, kArc, kArcTo, kRoundRect, kClose };
// Coordinates taken by each verb, indexed by its enum value, so both lists must keep the same
// order. kClose has to stay last, since flattenVerbs rejects greater values as unknown.
constexpr int32_t kVerbCoords[8] = {2, 2, 4, 6, 7, 5, 8, 0};
constexpr double kPi = std::numbers::pi;

class Flattener {
public:
    // The tolerance must be above zero because segmentsFor divides by it; verbTolerance sees to
    // that.
    Flattener(std::vector<float>& points, float tolerance) : mPoints(points), mTol(tolerance) { mPoints.clear(); }

    void start() {
        mPoints.clear();
        mStarted = true;
    }
    bool started() const { return mStarted; }
    size_t count() const { return mPoints.size() / 2; }

    /// Stores a point unless it is within 0.05 x tolerance of the last one; a non-finite point is
    /// never stored and does not become the current point.
    void add(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        // The current point moves even when the point is then skipped as a near duplicate, so the
        // next curve starts from the exact position. At tolerance 0.25 the skip distance is 0.0125
        // on each axis.
        mX = x;
        mY = y;
        const size_t n = mPoints.size();
        const double near = 0.05 * mTol;
        if (n >= 2 && std::fabs(x - mPoints[n - 2]) <= near && std::fabs(y - mPoints[n - 1]) <= near) return;
        mPoints.push_back(float(x));
        mPoints.push_back(float(y));
    }

    void quadTo(double cx, double cy, double x, double y) {
        // Without a current point the curve begins at its first control point.
        if (!mStarted) {
            start();
            add(cx, cy);
        }
        // The start is copied because add() moves the current point during the loop.
        const double x0 = mX, y0 = mY;
        // A quadratic split into n equal parts strays from its chords by at most a quarter of this
        // second difference over n squared. A difference of 100 at tolerance 0.25 gives 10
        // segments.
        const int segments = segmentsFor(0.25, std::hypot(x0 - 2 * cx + x, y0 - 2 * cy + y));
        for (int i = 1; i < segments; ++i) {
            const double t = double(i) / segments, u = 1 - t;
            add(u * u * x0 + 2 * u * t * cx + t * t * x, u * u * y0 + 2 * u * t * cy + t * t * y);
        }
        // The end is added as given rather than computed at t = 1, so rounding can't shift it.
        add(x, y);
    }

    void cubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
        if (!mStarted) {
            start();
            add(c1x, c1y);
        }
        const double x0 = mX, y0 = mY;
        // The larger of the two second differences bounds the cubic's bend; with the factor 0.75,
        // a value of 12 at tolerance 0.25 gives 6 segments.
        const double l = std::max(std::hypot(x0 - 2 * c1x + c2x, y0 - 2 * c1y + c2y),
                                  std::hypot(c1x - 2 * c2x + x, c1y - 2 * c2y + y));
        const int segments = segmentsFor(0.75, l);
        for (int i = 1; i < segments; ++i) {
            const double t = double(i) / segments, u = 1 - t;
            const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
            add(b0 * x0 + b1 * c1x + b2 * c2x + b3 * x, b0 * y0 + b1 * c1y + b2 * c2y + b3 * y);
        }
        add(x, y);
    }

    void arc(double cx, double cy, double rx, double ry, double rotation, double startAngle, double sweep) {
        // The negated comparisons reject NaN radii as well as negative ones. A radius of 0 is
        // allowed and flattens the ellipse to a line or a point.
        if (!(rx >= 0) || !(ry >= 0) || !std::isfinite(startAngle) || !std::isfinite(sweep)) return;
        sweep = std::clamp(sweep, -2 * kPi, 2 * kPi);
        if (!mStarted) start();
        const double cr = std::cos(rotation), sr = std::sin(rotation);
        // Takes a point of the unit circle through scaling, rotation and translation. Such a map
        // keeps Bezier curves exact, so pieces() can map control points alone.
        auto map = [&](double ux, double uy, double& ox, double& oy) {
            const double ex = rx * ux, ey = ry * uy;
            ox = cx + cr * ex - sr * ey;
            oy = cy + sr * ex + cr * ey;
        };
        double sx, sy;
        map(std::cos(startAngle), std::sin(startAngle), sx, sy);
        // Draws a line from any earlier point to the arc's start, and sets the current point from
        // which pieces() continues.
        add(sx, sy);
        pieces(startAngle, sweep, map);
    }

    void arcTo(double x1, double y1, double x2, double y2, double r) {
        if (!mStarted) {
            start();
            add(x1, y1);
            return;
        }
        if (!(r >= 0)) return;
        const double x0 = mX, y0 = mY;
        const double ax = x0 - x1, ay = y0 - y1, bx = x2 - x1, by = y2 - y1;
        const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
        // With no radius, a leg of no length or both legs on one line, no circle fits the corner,
        // so the path goes straight to the corner point.
        if (r == 0 || la < 1e-9 || lb < 1e-9 || std::fabs(ax * by - ay * bx) < 1e-9) {
            add(x1, y1);
            return;
        }
        const double d0x = ax / la, d0y = ay / la, d1x = bx / lb, d1y = by / lb;
        // Half the angle between the legs places the circle: tangent points lie r / tan(half)
        // along each leg, and the centre r / sin(half) along the bisector. A right angle with r 10
        // gives 10 and 14.14. The tangent distance isn't limited to the legs' length.
        const double half = std::acos(std::clamp(d0x * d1x + d0y * d1y, -1.0, 1.0)) / 2;
        const double t = r / std::tan(half);
        const double t0x = x1 + d0x * t, t0y = y1 + d0y * t;
        const double t1x = x1 + d1x * t, t1y = y1 + d1y * t;
        const double sx = d0x + d1x, sy = d0y + d1y, sl = std::hypot(sx, sy);
        const double k = r / std::sin(half);
        const double ccx = x1 + sx / sl * k, ccy = y1 + sy / sl * k;
        const double a = std::atan2(t0y - ccy, t0x - ccx);
        double sweep = std::atan2(t1y - ccy, t1x - ccx) - a;
        // Takes the short way round, since the arc between two tangent points is always under half
        // a turn.
        if (sweep > kPi) sweep -= 2 * kPi;
        else if (sweep < -kPi) sweep += 2 * kPi;
        add(t0x, t0y);
        auto map = [&](double ux, double uy, double& ox, double& oy) {
            ox = ccx + r * ux;
            oy = ccy + r * uy;
        };
        // The path ends at the second tangent point, not at (x2, y2), which only gives the
        // direction.
        pieces(a, sweep, map);
    }

    void roundRect(double x, double y, double w, double h, const float* radii) {
        // A negative size is turned into the same rectangle with its origin at the lower corner,
        // so the radii below keep their corners.
        if (w < 0) {
            x += w;
            w = -w;
        }
        if (h < 0) {
            y += h;
            h = -h;
        }
        double r[4];
        // Radii come in the order top left, top right, bottom right, bottom left, with y up.
        // Negative and NaN values become 0.
        for (int i = 0; i < 4; ++i) r[i] = radii[i] > 0 ? radii[i] : 0.0;
        double s = 1;
        // One factor shrinks all radii alike until each side holds its two. A width of 100 with
        // radii 80 and 80 gives 0.625, so both become 50.
        auto limit = [&](double side, double a, double b) {
            if (side < a + b) s = std::min(s, side / (a + b));
        };
        limit(w, r[0], r[1]);
        limit(w, r[2], r[3]);
        limit(h, r[0], r[3]);
        limit(h, r[1], r[2]);
        for (double& v : r) v *= s;
        const double left = x, right = x + w, bottom = y, top = y + h;
        // Discards the single point an earlier MOVE may have left. The outline then runs
        // counterclockwise from the bottom edge and ends where it began; c2dSetPathVerbs removes
        // the repeated point.
        start();
        add(left + r[3], bottom);
        add(right - r[2], bottom);
        corner(right - r[2], bottom, right, bottom + r[2], r[2], 1, 0, 0, 1);
        add(right, top - r[1]);
        corner(right, top - r[1], right - r[1], top, r[1], 0, 1, -1, 0);
        add(left + r[0], top);
        corner(left + r[0], top, left, top - r[0], r[0], -1, 0, 0, -1);
        add(left, bottom + r[3]);
        corner(left, bottom + r[3], left + r[3], bottom, r[3], 0, -1, 1, 0);
    }

private:
    int segmentsFor(double k, double l) const {
        const double n = std::sqrt(k * l / mTol);
        // NaN fails the comparison and gives 1, and the cap of 256 applies before the conversion
        // to int, so an infinite value converts too.
        return n > 1 ? int(std::min(std::ceil(n), 256.0)) : 1;
    }

    /// The arc from angle a over sweep in cubic pieces of at most a quarter turn on the unit
    /// circle, each mapped and flattened.
    template <class Map>
    void pieces(double a, double sweep, Map map) {
        // A tangent arc between points out of range sweeps by no number.
        if (!std::isfinite(a) || !(std::fabs(sweep) >= 1e-7 && std::fabs(sweep) <= 2 * kPi)) return;
        // The small slack keeps rounding from adding a piece to exact quarter turns: 270 degrees
        // gives 3 pieces, 100 degrees gives 2 of 50.
        const int n = std::max(1, int(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-6)));
        const double step = sweep / n;
        // The handle length that makes a cubic follow a unit arc of this step, about 0.5523 for a
        // quarter turn. It carries the sweep's sign, so clockwise arcs need no separate case.
        const double k = 4.0 / 3.0 * std::tan(sweep / (4.0 * n));
        for (int i = 0; i < n; ++i) {
            const double a0 = a, a1 = a + step;
            const double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
            double p1x, p1y, p2x, p2y, ex, ey;
            map(c0 - k * s0, s0 + k * c0, p1x, p1y);
            map(c1 + k * s1, s1 - k * c1, p2x, p2y);
            map(c1, s1, ex, ey);
            // Each piece starts at the current point, so callers must add the arc's start before
            // calling pieces().
            cubicTo(p1x, p1y, p2x, p2y, ex, ey);
            a = a1;
        }
    }

    /// A quarter-circle corner from (x0, y0) along direction (dx0, dy0) to (x1, y1) arriving
    /// along (dx1, dy1); skipped for radius 0.
    void corner(double x0, double y0, double x1, double y1, double r, double dx0, double dy0, double dx1, double dy1) {
        // The caller has already added the corner point, which is all a square corner needs.
        if (r <= 0) return;
        constexpr double kappa = 0.5522848;
        cubicTo(x0 + dx0 * kappa * r, y0 + dy0 * kappa * r, x1 - dx1 * kappa * r, y1 - dy1 * kappa * r, x1, y1);
    }

    std::vector<float>& mPoints;
    double mTol;
    bool mStarted = false;
    double mX = 0, mY = 0;
};

}  // namespace

// Zero, negative and NaN give the default of 0.25; 0.001 rises to 0.01 and 500 drops to 100.
float verbTolerance(float tolerance) { return tolerance > 0 ? std::clamp(tolerance, 0.01f, 100.0f) : 0.25f; }

// Returns whether a verb closed the subpath. An empty error means that all verbs were used;
// otherwise points holds what came before the rejected verb.
bool flattenVerbs(const uint8_t* verbs, int32_t verbCount, const float* coords, int32_t coordCount,
                  float tolerance, std::vector<float>& points, std::string& error) {
    Flattener f(points, verbTolerance(tolerance));
    error.clear();
    bool closed = false;
    int32_t index = 0;
    for (int32_t v = 0; v < verbCount; ++v) {
        const uint8_t verb = verbs[v];
        // This has to come before the table lookup below, which it keeps in range.
        if (verb > kClose) {
            error = "an unknown verb";
            break;
        }
        // The sum is taken in 64 bits so that it can't overflow, and the check precedes every read
        // of coords.
        if (int64_t(index) + kVerbCoords[verb] > coordCount) {
            error = "a verb past the end of the coordinates";
            break;
        }
        if (closed) {
            error = "a verb after the subpath closed (a second subpath)";
            break;
        }
        // A MOVE is accepted while at most one point is stored, and replaces it: MOVE, MOVE, LINE
        // starts at the second MOVE.
        if (verb == kMove && f.count() > 1) {
            error = "a second MOVE (a second subpath)";
            break;
        }
        // An infinite radius would pass arcTo's test for r >= 0. NaN isn't caught here, but arcTo
        // ignores it.
        if (verb == kArcTo && std::isinf(coords[index + 4])) {
            error = "an ARC_TO radius that is not finite";
            break;
        }
        if (verb == kRoundRect && f.count() > 1) {
            error = "a ROUND_RECT after other segments (a second subpath)";
            break;
        }
        const float* c = coords + index;
        switch (verb) {
            case kMove:
                f.start();
                f.add(c[0], c[1]);
                break;
            case kLine:
                // A LINE with nothing before it acts as a MOVE to its own point.
                if (!f.started()) f.start();
                f.add(c[0], c[1]);
                break;
            case kQuad: f.quadTo(c[0], c[1], c[2], c[3]); break;
            case kCubic: f.cubicTo(c[0], c[1], c[2], c[3], c[4], c[5]); break;
            case kArc: f.arc(c[0], c[1], c[2], c[3], c[4], c[5], c[6]); break;
            case kArcTo: f.arcTo(c[0], c[1], c[2], c[3], c[4]); break;
            case kRoundRect:
                f.roundRect(c[0], c[1], c[2], c[3], c + 4);
                closed = true;
                break;
            case kClose: closed = true; break;
        }
        index += kVerbCoords[verb];
    }
    return closed;
}

}  // namespace c2d

using namespace c2d;

extern "C" void c2dSetPathVerbs(int32_t entity, const uint8_t* verbs, int32_t verbCount, const float* coords,
                                int32_t coordCount, bool closed, float tolerance) {
    Path2D* p = pathOf(entity);
    if (!p) return;
    // Missing or negative input counts as empty, so the call still updates the path.
    if (verbCount < 0 || !verbs) verbCount = 0;
    if (coordCount < 0 || !coords) coordCount = 0;
    std::vector<float> flat;
    std::string error;
    const bool closedByVerb = flattenVerbs(verbs, verbCount, coords, coordCount, tolerance, flat, error);
    if (!error.empty()) {
        pkgPrintf("[vuvozi-2d] path %d: %s — it and the verbs after it are dropped (one subpath per path)\n", entity,
                  error.c_str());
    }
    // Either the caller's flag or a closing verb is enough to close the path.
    const bool isClosed = closed || closedByVerb;
    cleanRing(flat.data(), flat.size() / 2, isClosed, p->points);
    const size_t n = p->points.size();
    const float half = 0.5f * verbTolerance(tolerance);
    // Drops a last point that repeats the first, which would add a tiny closing edge. Here n
    // counts floats, so 8 means four points and at least three remain. At the default tolerance
    // the match distance is 0.125 per axis.
    if (isClosed && n >= 8 && std::fabs(p->points[n - 2] - p->points[0]) <= half &&
        std::fabs(p->points[n - 1] - p->points[1]) <= half)
        p->points.resize(n - 2);
    p->closed = isClosed;
    p->dirty = true;
}
