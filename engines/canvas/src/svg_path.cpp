/*
 * Turns path data and the basic shape elements into subpaths made purely of cubic segments, and
 * holds the matrix and bounds arithmetic they need. An element handler first gives its attributes
 * to parseAttr, then fills the shared buffer pts through moveTo, lineTo and cubicTo. addPath maps
 * that buffer through the current transform, computes its box and appends it to plist, and
 * addShape then makes the shape. The buffer outlives each element, so a handler resets it before
 * building. A usable buffer holds one start point plus three points per segment, and nearly every
 * step here depends on that count.
 */
#include "svg_parser.h"

#include "numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace dadizaviz::svg {

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Handle length of a cubic quarter circle of radius 1: 4/3 * tan(22.5 degrees) = 4/3 * 0.4142 =
// 0.5523.
constexpr float kKappa = 0.5522847493f;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsNumber(char c) { return c == '+' || c == '-' || c == '.' || isDigit(c); }

/// A number item that is a coordinate: after an optional sign, a digit or '.'.
bool isCoordinate(const char* s) {
    // A lone sign passes startsNumber but fails here, so parsePath treats it as an unknown command
    // and not as a number.
    if (*s == '+' || *s == '-') ++s;
    return isDigit(*s) || *s == '.';
}

// How many numbers one use of the command takes. Zero is a real answer, for closing, so -1 marks a
// byte that is no command.
int argsOf(char cmd) {
    switch (cmd) {
        case 'M': case 'm': case 'L': case 'l': case 'T': case 't': return 2;
        case 'H': case 'h': case 'V': case 'v': return 1;
        case 'C': case 'c': return 6;
        case 'S': case 's': case 'Q': case 'q': return 4;
        case 'A': case 'a': return 7;
        case 'Z': case 'z': return 0;
        default: return -1;
    }
}

/// The next item of path data or a points list: a number item or a one-byte command. Arc flags
/// written together ("01") are one byte each.
const char* nextPathItem(const char* s, char item[64], char cmd, int nargs) {
    while (*s && (isSpace(*s) || *s == ',')) ++s;
    // An empty item is how both callers learn that only separators were left.
    item[0] = '\0';
    if (!*s) return s;
    // nargs counts the arc numbers already read, so 3 and 4 are the flag positions. In "a5 5 0 01
    // 8 8" the "01" yields "0" and then "1"; read as one number it would shift the end point by
    // one place.
    if ((cmd == 'A' || cmd == 'a') && (nargs == 3 || nargs == 4) && (*s == '0' || *s == '1')) {
        item[0] = *s++;
        item[1] = '\0';
        return s;
    }
    if (startsNumber(*s)) return parseNumberItem(s, item);
    item[0] = *s++;
    item[1] = '\0';
    return s;
}

/// The signed angle from u to v; NaN when either has no length (the arc then becomes a line).
float vecAngle(float ux, float uy, float vx, float vy) {
    const float lengths = std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy);
    // Written as a negated comparison so that a NaN length is caught along with zero.
    if (!(lengths > 0.0f)) return std::numeric_limits<float>::quiet_NaN();
    const float r = (ux * vx + uy * vy) / lengths;
    // Rounding can push the cosine of parallel vectors just past 1 or -1, where acos returns NaN.
    // The clamp keeps those at 0 or pi.
    const float a = std::acos(r < -1.0f ? -1.0f : (r > 1.0f ? 1.0f : r));
    // acos gives no direction; the sign of the cross product ux * vy - uy * vx supplies it, so the
    // result lies between -pi and pi.
    return ux * vy < uy * vx ? -a : a;
}

}  // namespace

// Matrices ---------------------------------------------------------------------------------------

Matrix compose(const Matrix& a, const Matrix& b) { return a.mul(b); }

// The determinant is taken in double because the two products can nearly cancel. scale(2, 4) has
// determinant 8 and inverts to 0.5 and 0.25. A uniform scale of 0.0005 has 2.5e-7 and gives the
// identity, so a caller can't tell from the result that inversion failed. The negated test sends a
// NaN determinant the same way.
Matrix inverse(const Matrix& m) {
    const double det = static_cast<double>(m.a) * m.d - static_cast<double>(m.c) * m.b;
    if (!(std::fabs(det) >= 1e-6)) return Matrix{};
    const double k = 1.0 / det;
    const double a = m.a, b = m.b, c = m.c, d = m.d, e = m.e, f = m.f;
    return Matrix{narrowFloat(d * k),           narrowFloat(-b * k),          narrowFloat(-c * k),
                  narrowFloat(a * k),           narrowFloat((c * f - d * e) * k), narrowFloat((b * e - a * f) * k)};
}

// Scans for known function names and steps over bytes that start none, which covers spaces and
// commas between functions. A rejected function advances by one byte too, and the scan goes on
// behind its first letter, so later functions in the list still apply.
Matrix parseTransform(const char* s) {
    struct Function {
        const char* name;
        int min, max;
    };
    static constexpr Function kFunctions[] = {{"matrix", 6, 6}, {"translate", 1, 2}, {"scale", 1, 2},
                                              {"rotate", 1, 3}, {"skewX", 1, 1},     {"skewY", 1, 1}};
    Matrix result;
    while (*s) {
        const Function* fn = nullptr;
        for (const Function& f : kFunctions)
            if (std::strncmp(s, f.name, std::strlen(f.name)) == 0) fn = &f;
        if (!fn) {
            ++s;
            continue;
        }
        const char* open = std::strchr(s, '(');
        const char* close = open ? std::strchr(open + 1, ')') : nullptr;
        if (!close) {
            ++s;
            continue;
        }
        float args[6];
        int n = 0;
        bool tooMany = false;
        for (const char* p = open + 1; p < close;) {
            if (!startsNumber(*p)) {
                ++p;
                continue;
            }
            char item[64];
            p = parseNumberItem(p, item);
            // Tested before storing: max is at most 6, the size of args, so a longer list can't
            // write past the array.
            if (n == fn->max) {
                tooMany = true;
                break;
            }
            args[n++] = numberf(item);
        }
        // Too many numbers, too few, or rotate with a centre of one coordinate: ignored.
        if (tooMany || n < fn->min || (fn->max == 3 && n == 2)) {
            ++s;
            continue;
        }
        Matrix t;
        const std::string_view name(fn->name);
        if (name == "matrix") {
            t = Matrix{args[0], args[1], args[2], args[3], args[4], args[5]};
        } else if (name == "translate") {
            // A missing second number means 0 for translate, but for scale it repeats the first,
            // so scale(2) is uniform.
            t = Matrix{1, 0, 0, 1, args[0], n > 1 ? args[1] : 0.0f};
        } else if (name == "scale") {
            t = Matrix{args[0], 0, 0, n > 1 ? args[1] : args[0], 0, 0};
        } else if (name == "rotate") {
            const float a = args[0] / 180.0f * kPi;
            const float cs = std::cos(a), sn = std::sin(a);
            t = Matrix{cs, sn, -sn, cs, 0, 0};
            // Moves the centre to the origin, rotates, and moves back. With rotate(90 10 0) the
            // point (20, 0) goes to (10, 0), then (0, 10), then (10, 10).
            if (n == 3)
                t = compose(compose(Matrix{1, 0, 0, 1, args[1], args[2]}, t), Matrix{1, 0, 0, 1, -args[1], -args[2]});
        } else if (name == "skewX") {
            t = Matrix{1, 0, std::tan(args[0] / 180.0f * kPi), 1, 0, 0};
        } else {
            t = Matrix{1, std::tan(args[0] / 180.0f * kPi), 0, 1, 0, 0};
        }
        // Composing on the right makes the last function in the list act on a point first.
        // "translate(10) scale(2)" takes x = 3 to 6 and then 16; the other order would give 26.
        result = compose(result, t);
        // close is the ')' itself, which starts no name, so the next pass steps over it.
        s = close;
    }
    return result;
}

// Bounds -----------------------------------------------------------------------------------------

void curveBounds(float bounds[4], const float* curve) {
    const float* v0 = curve;
    const float* v1 = curve + 2;
    const float* v2 = curve + 4;
    const float* v3 = curve + 6;
    bounds[0] = std::min(v0[0], v3[0]);
    bounds[1] = std::min(v0[1], v3[1]);
    bounds[2] = std::max(v0[0], v3[0]);
    bounds[3] = std::max(v0[1], v3[1]);
    auto inside = [&](const float* p) {
        return p[0] >= bounds[0] && p[0] <= bounds[2] && p[1] >= bounds[1] && p[1] <= bounds[3];
    };
    // A cubic stays within the hull of its four points. With both control points inside the box of
    // the end points, that box is already exact.
    if (inside(v1) && inside(v2)) return;
    constexpr double kEps = 1e-12;
    for (int i = 0; i < 2; ++i) {
        const double p0 = v0[i], p1 = v1[i], p2 = v2[i], p3 = v3[i];
        // a, b and c are the coefficients of the derivative a*t^2 + b*t + c on this axis; its
        // roots are where the curve can reach past its end points. For values 0, 4, 4, 0 they are
        // 0, -24 and 12, so t = 0.5 and the curve peaks at 3, not at the control value 4.
        const double a = -3.0 * p0 + 9.0 * p1 - 9.0 * p2 + 3.0 * p3;
        const double b = 6.0 * p0 - 12.0 * p1 + 6.0 * p2;
        const double c = 3.0 * p1 - 3.0 * p0;
        double roots[2];
        int count = 0;
        // Without a square term the derivative is linear, and the quadratic formula would divide
        // by about zero. If b vanishes too, the axis has no turning point to add.
        if (std::fabs(a) < kEps) {
            if (std::fabs(b) > kEps) roots[count++] = -c / b;
        } else {
            const double disc = b * b - 4.0 * c * a;
            // A double root is skipped as well: the derivative does not change sign there, so it
            // is no extremum.
            if (disc > kEps) {
                const double sq = std::sqrt(disc);
                roots[count++] = (-b + sq) / (2.0 * a);
                roots[count++] = (-b - sq) / (2.0 * a);
            }
        }
        for (int j = 0; j < count; ++j) {
            const double t = roots[j];
            // The ends are already in the box, and roots outside 0 to 1 belong to the curve's
            // extension. A NaN root fails the test and is skipped.
            if (!(t > kEps && t < 1.0 - kEps)) continue;
            const double it = 1.0 - t;
            const float v = narrowFloat(it * it * it * p0 + 3.0 * it * it * t * p1 + 3.0 * it * t * t * p2 +
                                        t * t * t * p3);
            bounds[i] = std::min(bounds[i], v);
            bounds[i + 2] = std::max(bounds[i + 2], v);
        }
    }
}

// The points are mapped before the boxes are taken, because under rotation the box of the mapped
// curve can be tighter than the mapped box. An empty subpath gives an all-zero box.
void pathBounds(float bounds[4], const float* pts, int32_t npts, const Matrix* m) {
    float curve[8];
    auto point = [&](int32_t k, float* out) {
        if (m) m->map(pts[2 * k], pts[2 * k + 1], out[0], out[1]);
        else {
            out[0] = pts[2 * k];
            out[1] = pts[2 * k + 1];
        }
    };
    std::fill(bounds, bounds + 4, 0.0f);
    if (npts < 1) return;
    point(0, curve);
    // Starts from a real point; starting from the zeros above would stretch the box to the origin.
    bounds[0] = bounds[2] = curve[0];
    bounds[1] = bounds[3] = curve[1];
    // Neighbouring segments share an end point, hence the step of 3: 7 points are segments 0 to 3
    // and 3 to 6. Points after the last whole segment are not counted.
    for (int32_t i = 0; i + 3 < npts; i += 3) {
        point(i, curve);
        point(i + 1, curve + 2);
        point(i + 2, curve + 4);
        point(i + 3, curve + 6);
        float b[4];
        curveBounds(b, curve);
        bounds[0] = std::min(bounds[0], b[0]);
        bounds[1] = std::min(bounds[1], b[1]);
        bounds[2] = std::max(bounds[2], b[2]);
        bounds[3] = std::max(bounds[3], b[3]);
    }
}

// The point buffer ---------------------------------------------------------------------------------

void Parser::addPoint(float x, float y) {
    // A document past its point budget drops points, as a buffer that cannot grow would.
    if (totalPoints >= kMaxPoints) {
        pointsFull = true;
        return;
    }
    // Counts over the whole document: resetPath empties pts but leaves this total, so finished
    // subpaths still use up the budget.
    ++totalPoints;
    pts.push_back(x);
    pts.push_back(y);
}

// Opens a subpath only on an empty buffer; otherwise it shifts the last point. Callers that want a
// new subpath must call addPath and resetPath first.
void Parser::moveTo(float x, float y) {
    if (!pts.empty()) {
        pts[pts.size() - 2] = x;
        pts[pts.size() - 1] = y;
    } else {
        addPoint(x, y);
    }
}

// Stores a line as a cubic with its handles at one and two thirds, so pts holds one kind of
// segment: from x = 0 to 9 it adds 3, 6 and 9. An empty buffer has no point to start from, which
// also happens when the budget refused the start point.
void Parser::lineTo(float x, float y) {
    if (pts.empty()) return;
    const float px = pts[pts.size() - 2], py = pts[pts.size() - 1];
    const float dx = x - px, dy = y - py;
    addPoint(px + dx / 3.0f, py + dy / 3.0f);
    addPoint(x - dx / 3.0f, y - dy / 3.0f);
    addPoint(x, y);
}

void Parser::cubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    if (pts.empty()) return;
    addPoint(c1x, c1y);
    addPoint(c2x, c2y);
    addPoint(x, y);
}

// Finishes the subpath in pts but does not clear it; that is left to the caller. The transform in
// force now is the one applied, so the element's attributes must have been read before.
void Parser::addPath(bool closed) {
    // One start and one cubic make 4 points. A lone moveTo, such as the one parsePath leaves
    // behind after 'z', is dropped here.
    if (npts() < 4) return;
    // The start point is passed by value, so growth of pts inside lineTo can't disturb it. A
    // rectangle of 10 points becomes 13, which is 4 segments.
    if (closed) lineTo(pts[0], pts[1]);
    const size_t n = npts();
    // Fails when the point budget ran out inside a segment: 8 points leave (8 - 1) % 3 = 1, and
    // the subpath is dropped. Cut off at a segment boundary, with 7 points, it is kept in its
    // shortened form.
    if ((n - 1) % 3 != 0) return;
    SvgPath path;
    path.npts = static_cast<int32_t>(n);
    path.closed = closed;
    path.pts.resize(pts.size());
    const Matrix& m = cur().xform;
    for (size_t i = 0; i < n; ++i) m.map(pts[2 * i], pts[2 * i + 1], path.pts[2 * i], path.pts[2 * i + 1]);
    // No matrix is passed because path.pts is already transformed; the box is in the same space as
    // the points.
    pathBounds(path.bounds, path.pts.data(), path.npts, nullptr);
    plist.push_back(std::move(path));
}

// Path data ---------------------------------------------------------------------------------------

void Parser::pathArc(float* cpx, float* cpy, const float* args, bool rel) {
    // Converts an arc given by its end points into centre, start angle and sweep, then emits
    // cubics of at most about a quarter turn. cpx and cpy come in as the start and leave as the
    // end point.
    float rx = std::fabs(args[0]);
    float ry = std::fabs(args[1]);
    const float rotx = args[2] / 180.0f * kPi;
    const bool large = std::fabs(args[3]) > 1e-6f;
    const bool sweep = std::fabs(args[4]) > 1e-6f;
    const float x1 = *cpx, y1 = *cpy;
    float x2 = args[5], y2 = args[6];
    if (rel) {
        x2 += *cpx;
        y2 += *cpy;
    }
    float dx = x1 - x2, dy = y1 - y2;
    const float d = std::sqrt(dx * dx + dy * dy);
    // A value that is not finite gives no usable ellipse: the arc is a line, as a degenerate one is.
    const bool finite = std::isfinite(rx) && std::isfinite(ry) && std::isfinite(rotx) && std::isfinite(d);
    if (!finite || d < 1e-6f || rx < 1e-6f || ry < 1e-6f) {
        lineTo(x2, y2);
        *cpx = x2;
        *cpy = y2;
        return;
    }
    const float sinrx = std::sin(rotx), cosrx = std::cos(rotx);
    // Half the vector between the end points, turned into the ellipse's own axes, where the centre
    // formulas need no rotation.
    const float x1p = cosrx * dx / 2.0f + sinrx * dy / 2.0f;
    const float y1p = -sinrx * dx / 2.0f + cosrx * dy / 2.0f;
    const float lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    // Above 1 the radii are too small to span the end points, so both grow by the same factor
    // until they just do. Radii of 1 with end points 4 apart give lambda = 4 and become 2.
    if (lambda > 1.0f) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    float sa = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    // After that growth the true value is 0, and rounding may leave it slightly negative, which
    // would make the square root NaN.
    if (sa < 0.0f) sa = 0.0f;
    const float sb = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    float s = sb > 0.0f ? std::sqrt(sa / sb) : 0.0f;
    // Two ellipses of this size can pass through both points; the sign picks the centre that
    // matches the flag pair.
    if (large == sweep) s = -s;
    const float cxp = s * rx * y1p / ry;
    const float cyp = s * -ry * x1p / rx;
    const float cx = (x1 + x2) / 2.0f + cosrx * cxp - sinrx * cyp;
    const float cy = (y1 + y2) / 2.0f + sinrx * cxp + cosrx * cyp;
    const float ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    const float vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    const float a1 = vecAngle(1.0f, 0.0f, ux, uy);
    float da = vecAngle(ux, uy, vx, vy);
    // vecAngle gives the short way round. The sweep flag fixes the direction, so a full turn is
    // added or taken off when the sign disagrees: 90 degrees without sweep becomes -270.
    if (!sweep && da > 0) da -= 2 * kPi;
    else if (sweep && da < 0) da += 2 * kPi;
    if (!std::isfinite(a1) || !std::isfinite(da) || !std::isfinite(cx) || !std::isfinite(cy)) {
        lineTo(x2, y2);
        *cpx = x2;
        *cpy = y2;
        return;
    }
    const Matrix t{cosrx, sinrx, -sinrx, cosrx, cx, cy};
    // A sweep of 3 radians gives 3 / 1.571 + 1 = 2.9, hence 2 pieces of 1.5 radians each.
    const int ndivs = std::clamp(static_cast<int>(std::fabs(da) / (kPi * 0.5f) + 1.0f), 1, 5);
    float hda = da / static_cast<float>(ndivs) / 2.0f;
    // (1 - cos h) / sin h equals tan(h / 2), with h half of one piece. Near zero the quotient
    // loses its precision and becomes 0 / 0, so the limit h / 2 replaces it.
    hda = std::fabs(hda) < 1e-3f ? hda / 2.0f : (1.0f - std::cos(hda)) / std::sin(hda);
    float kappa = std::fabs(4.0f / 3.0f * hda);
    // A negative sweep walks the ellipse backwards, so the handles must point the other way.
    if (da < 0.0f) kappa = -kappa;
    float px = 0, py = 0, ptanx = 0, ptany = 0;
    for (int i = 0; i <= ndivs; ++i) {
        const float a = a1 + da * static_cast<float>(i) / static_cast<float>(ndivs);
        const float ddx = std::cos(a), ddy = std::sin(a);
        float x, y, tanx, tany;
        t.map(ddx * rx, ddy * ry, x, y);
        // The handle is a direction and not a position, so only the linear part of t applies;
        // t.map would add the centre.
        tanx = t.a * (-ddy * rx * kappa) + t.c * (ddx * ry * kappa);
        tany = t.b * (-ddy * rx * kappa) + t.d * (ddx * ry * kappa);
        // The first pass only records the start point and its handle. Each later pass joins the
        // previous point to this one.
        if (i > 0) cubicTo(px + ptanx, py + ptany, x - tanx, y - tany, x, y);
        px = x;
        py = y;
        ptanx = tanx;
        ptany = tany;
    }
    *cpx = x2;
    *cpy = y2;
}

void Parser::parsePath(const AttrList& attrs) {
    const char* data = nullptr;
    for (const auto& [name, value] : attrs) {
        // The path data is only noted here and read after the loop, since a transform may come
        // after "d" in the tag and addPath needs it.
        if (std::strcmp(name, "d") == 0) data = value;
        else parseAttr(name, value);
    }
    if (data) {
        char cmd = '\0';
        float args[10];
        int nargs = 0, rargs = 0;
        float cpx = 0, cpy = 0, cpx2 = 0, cpy2 = 0;
        bool didMove = false;
        resetPath();
        const char* s = data;
        while (*s) {
            char item[64];
            s = nextPathItem(s, item, cmd, nargs);
            if (!*item) break;
            // Before a valid command, and after an unknown one, cmd is '\0', so numbers fall
            // through to the command branch and are discarded one by one.
            if (cmd != '\0' && isCoordinate(item)) {
                if (nargs < 10) args[nargs++] = numberf(item);
                if (nargs < rargs) continue;
                // Lower-case letters come after upper-case ones in ASCII, so this singles out the
                // relative commands.
                const bool rel = cmd >= 'a';
                const float ox = rel ? cpx : 0.0f, oy = rel ? cpy : 0.0f;
                switch (cmd) {
                    case 'M': case 'm':
                        cpx = args[0] + ox;
                        cpy = args[1] + oy;
                        moveTo(cpx, cpy);
                        // Further pairs after a move are lines: "M0 0 10 0" moves and then draws.
                        // rargs can stay as it is because both commands take 2 numbers.
                        cmd = rel ? 'l' : 'L';
                        // cpx2, cpy2 hold the last control point. Commands without one set it to
                        // the current point, so a following smooth command reflects it onto the
                        // current point itself.
                        cpx2 = cpx;
                        cpy2 = cpy;
                        didMove = true;
                        break;
                    case 'L': case 'l':
                        cpx = args[0] + ox;
                        cpy = args[1] + oy;
                        lineTo(cpx, cpy);
                        cpx2 = cpx;
                        cpy2 = cpy;
                        break;
                    case 'H': case 'h':
                        cpx = args[0] + ox;
                        lineTo(cpx, cpy);
                        cpx2 = cpx;
                        cpy2 = cpy;
                        break;
                    case 'V': case 'v':
                        cpy = args[0] + oy;
                        lineTo(cpx, cpy);
                        cpx2 = cpx;
                        cpy2 = cpy;
                        break;
                    case 'C': case 'c':
                        cubicTo(args[0] + ox, args[1] + oy, args[2] + ox, args[3] + oy, args[4] + ox, args[5] + oy);
                        cpx2 = args[2] + ox;
                        cpy2 = args[3] + oy;
                        cpx = args[4] + ox;
                        cpy = args[5] + oy;
                        break;
                    case 'S': case 's': {
                        // The last control point mirrored through the current point: with the
                        // current x at 10 and the control at 8, the new handle is at 12.
                        const float c1x = 2 * cpx - cpx2, c1y = 2 * cpy - cpy2;
                        cubicTo(c1x, c1y, args[0] + ox, args[1] + oy, args[2] + ox, args[3] + oy);
                        cpx2 = args[0] + ox;
                        cpy2 = args[1] + oy;
                        cpx = args[2] + ox;
                        cpy = args[3] + oy;
                        break;
                    }
                    case 'Q': case 'q': case 'T': case 't': {
                        const bool smooth = cmd == 'T' || cmd == 't';
                        const float cx = smooth ? 2 * cpx - cpx2 : args[0] + ox;
                        const float cy = smooth ? 2 * cpy - cpy2 : args[1] + oy;
                        const float x = (smooth ? args[0] : args[2]) + ox;
                        const float y = (smooth ? args[1] : args[3]) + oy;
                        // Raises the quadratic to a cubic by putting each handle two thirds of the
                        // way from an end point to the control point. For 0, 3, 6 the handles are
                        // 2 and 4.
                        cubicTo(cpx + 2.0f / 3.0f * (cx - cpx), cpy + 2.0f / 3.0f * (cy - cpy),
                                x + 2.0f / 3.0f * (cx - x), y + 2.0f / 3.0f * (cy - y), x, y);
                        // Keeps the quadratic's own control point, not the raised handles, because
                        // a following 'T' has to mirror this one.
                        cpx2 = cx;
                        cpy2 = cy;
                        cpx = x;
                        cpy = y;
                        break;
                    }
                    case 'A': case 'a':
                        pathArc(&cpx, &cpy, args, rel);
                        cpx2 = cpx;
                        cpy2 = cpy;
                        break;
                    default:
                        break;
                }
                // cmd stays set, so more numbers repeat the same command: "L1 1 2 2" draws two
                // lines.
                nargs = 0;
                continue;
            }
            cmd = item[0];
            if (cmd == 'M' || cmd == 'm') {
                if (npts() > 0) addPath(false);
                resetPath();
                nargs = 0;
            } else if (!didMove) {
                cmd = '\0';
            }
            if (cmd == 'Z' || cmd == 'z') {
                if (npts() > 0) {
                    // Closing returns the current point to the start of the subpath, read before
                    // the buffer is reset. The moveTo below then lets a command that follows 'z'
                    // directly continue from there.
                    cpx = cpx2 = pts[0];
                    cpy = cpy2 = pts[1];
                    addPath(true);
                }
                resetPath();
                moveTo(cpx, cpy);
                nargs = 0;
            }
            rargs = argsOf(cmd);
            if (rargs < 0) cmd = '\0';
        }
        if (npts() > 0) addPath(false);
    }
    // Called once after all subpaths, so they go into one shape, which lets inner outlines act as
    // holes under the fill rule.
    addShape();
}

// Basic shapes ------------------------------------------------------------------------------------

void Parser::parseRect(const AttrList& attrs) {
    // -1 marks a radius that was not given; given ones pass through fabs and can't be negative.
    float x = 0, y = 0, w = 0, h = 0, rx = -1, ry = -1;
    for (const auto& [name, value] : attrs) {
        if (parseAttr(name, value)) continue;
        const std::string_view n(name);
        if (n == "x") x = coordinate(value, viewMinx, viewWidth);
        else if (n == "y") y = coordinate(value, viewMiny, viewHeight);
        else if (n == "width") w = coordinate(value, 0.0f, viewWidth);
        else if (n == "height") h = coordinate(value, 0.0f, viewHeight);
        else if (n == "rx") rx = std::fabs(coordinate(value, 0.0f, viewWidth));
        else if (n == "ry") ry = std::fabs(coordinate(value, 0.0f, viewHeight));
    }
    // A missing radius copies the other before the limits apply. With rx = 30 on a 100 by 20
    // rectangle, ry becomes 30 and is then cut to 10, while rx stays 30.
    if (rx < 0.0f && ry > 0.0f) rx = ry;
    if (ry < 0.0f && rx > 0.0f) ry = rx;
    if (!(rx >= 0.0f)) rx = 0.0f;
    if (!(ry >= 0.0f)) ry = 0.0f;
    if (rx > w / 2.0f) rx = w / 2.0f;
    if (ry > h / 2.0f) ry = h / 2.0f;
    if (w != 0.0f && h != 0.0f) {
        resetPath();
        if (rx < 0.00001f || ry < 0.0001f) {
            moveTo(x, y);
            lineTo(x + w, y);
            lineTo(x + w, y + h);
            lineTo(x, y + h);
        } else {
            // Handles are measured from the corner here, so the factor is 1 - kKappa. For a radius
            // of 10 they sit 4.48 from the corner, which is 5.52 from the start of the curve.
            const float q = 1.0f - kKappa;
            moveTo(x + rx, y);
            lineTo(x + w - rx, y);
            cubicTo(x + w - rx * q, y, x + w, y + ry * q, x + w, y + ry);
            lineTo(x + w, y + h - ry);
            cubicTo(x + w, y + h - ry * q, x + w - rx * q, y + h, x + w - rx, y + h);
            lineTo(x + rx, y + h);
            cubicTo(x + rx * q, y + h, x, y + h - ry * q, x, y + h - ry);
            lineTo(x, y + ry);
            cubicTo(x, y + ry * q, x + rx * q, y, x + rx, y);
        }
        addPath(true);
        addShape();
    }
}

namespace {

// Four quarter curves starting at the rightmost point, 13 points in all. addPath(true) adds a
// closing segment of no length, which makes 16.
void ellipsePath(Parser& p, float cx, float cy, float rx, float ry) {
    p.resetPath();
    p.moveTo(cx + rx, cy);
    p.cubicTo(cx + rx, cy + ry * kKappa, cx + rx * kKappa, cy + ry, cx, cy + ry);
    p.cubicTo(cx - rx * kKappa, cy + ry, cx - rx, cy + ry * kKappa, cx - rx, cy);
    p.cubicTo(cx - rx, cy - ry * kKappa, cx - rx * kKappa, cy - ry, cx, cy - ry);
    p.cubicTo(cx + rx * kKappa, cy - ry, cx + rx, cy - ry * kKappa, cx + rx, cy);
    p.addPath(true);
    p.addShape();
}

}  // namespace

void Parser::parseCircle(const AttrList& attrs) {
    float cx = 0, cy = 0, r = 0;
    for (const auto& [name, value] : attrs) {
        if (parseAttr(name, value)) continue;
        const std::string_view n(name);
        if (n == "cx") cx = coordinate(value, viewMinx, viewWidth);
        else if (n == "cy") cy = coordinate(value, viewMiny, viewHeight);
        else if (n == "r") r = std::fabs(coordinate(value, 0.0f, actualLength()));
    }
    // Zero and NaN radii draw nothing. A negative one was made positive above.
    if (r > 0.0f) ellipsePath(*this, cx, cy, r, r);
}

void Parser::parseEllipse(const AttrList& attrs) {
    float cx = 0, cy = 0, rx = 0, ry = 0;
    for (const auto& [name, value] : attrs) {
        if (parseAttr(name, value)) continue;
        const std::string_view n(name);
        if (n == "cx") cx = coordinate(value, viewMinx, viewWidth);
        else if (n == "cy") cy = coordinate(value, viewMiny, viewHeight);
        else if (n == "rx") rx = std::fabs(coordinate(value, 0.0f, viewWidth));
        else if (n == "ry") ry = std::fabs(coordinate(value, 0.0f, viewHeight));
    }
    if (rx > 0.0f && ry > 0.0f) ellipsePath(*this, cx, cy, rx, ry);
}

void Parser::parseLine(const AttrList& attrs) {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    for (const auto& [name, value] : attrs) {
        if (parseAttr(name, value)) continue;
        const std::string_view n(name);
        if (n == "x1") x1 = coordinate(value, viewMinx, viewWidth);
        else if (n == "y1") y1 = coordinate(value, viewMiny, viewHeight);
        else if (n == "x2") x2 = coordinate(value, viewMinx, viewWidth);
        else if (n == "y2") y2 = coordinate(value, viewMiny, viewHeight);
    }
    resetPath();
    moveTo(x1, y1);
    lineTo(x2, y2);
    // Left open, since closing would draw the same line back again.
    addPath(false);
    addShape();
}

void Parser::parsePoly(const AttrList& attrs, bool closed) {
    resetPath();
    for (const auto& [name, value] : attrs) {
        if (parseAttr(name, value)) continue;
        if (std::strcmp(name, "points") != 0) continue;
        const char* s = value;
        float args[2];
        int nargs = 0, npoints = 0;
        while (*s) {
            char item[64];
            // Passing no command turns off the arc flag rule, so a leading "0" or "1" is read as
            // part of a whole number.
            s = nextPathItem(s, item, '\0', 0);
            if (!*item) break;
            args[nargs++] = numberf(item);
            // A point is added once both numbers are there, so an odd number at the end is
            // dropped: "0,0 10,0 5" is one line.
            if (nargs == 2) {
                if (npoints == 0) moveTo(args[0], args[1]);
                else lineTo(args[0], args[1]);
                ++npoints;
                nargs = 0;
            }
        }
    }
    // With fewer than two points there is no segment, and addPath adds nothing to plist.
    addPath(closed);
    addShape();
}

}  // namespace dadizaviz::svg
