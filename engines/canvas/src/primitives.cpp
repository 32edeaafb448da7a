/*
 * Does the arithmetic for affine matrices, gradient paints and recorded paths. A gradient takes
 * shape in steps: linear or radial stores its geometry as a matrix out of a unit space, stops are
 * added to it, and normalize then puts them in order or reduces the paint to a plain colour. The
 * path methods append to one float array while keeping the current and start points in step with
 * it, and append replays another path through those same methods.
 */
#include "primitives.h"

#include "numbers.h"

#include <algorithm>
#include <cmath>

namespace dadizaviz {

Matrix Matrix::rotation(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return Matrix{c, s, -s, c, 0.0f, 0.0f};
}

Matrix Matrix::mul(const Matrix& m) const {
    // The translation of m passes through this matrix's linear part: a scale by 2 times a
    // translation by (3, 0) gives e = 2 * 3 + 0 = 6.
    return Matrix{a * m.a + c * m.b,       b * m.a + d * m.b,       a * m.c + c * m.d,
                  b * m.c + d * m.d,       a * m.e + c * m.f + e,   b * m.e + d * m.f + f};
}

bool Matrix::invert(Matrix& out) const {
    // The product of two floats is exact in double, so nearly equal products still subtract
    // correctly.
    const double det = static_cast<double>(a) * d - static_cast<double>(b) * c;
    // The negated test also catches a NaN determinant. A uniform scale of a millionth or less
    // counts as singular, since its determinant is the square of the scale.
    if (!(std::fabs(det) > 1e-12)) return false;
    const double k = 1.0 / det;
    const float ce = c * f - d * e;
    const float be = b * e - a * f;
    // The whole result is built before the assignment, so out may be this very matrix. For a scale
    // of 2 with e = 6, det is 4 and ce is -12, giving a scale of 0.5 and a translation of -3.
    out = Matrix{narrowFloat(d * k), narrowFloat(-b * k), narrowFloat(-c * k),
                 narrowFloat(a * k), narrowFloat(ce * k), narrowFloat(be * k)};
    return true;
}

PaintData PaintData::linear(float x0, float y0, float x1, float y1) {
    PaintData p;
    p.kind = static_cast<int32_t>(PaintKind::LINEAR);
    const float dx = x1 - x0, dy = y1 - y0;
    // Unit space (0, 0) lands on the start point and (1, 0) on the end point, so x there is the
    // stop offset. From (10, 20) to (30, 20), the point (0.5, 0) maps to (20, 20).
    p.matrix = Matrix{dx, dy, -dy, dx, x0, y0};
    return p;
}

PaintData PaintData::radial(float x0, float y0, float r0, float x1, float y1, float r1) {
    PaintData p;
    p.kind = static_cast<int32_t>(PaintKind::RADIAL);
    if (!(r1 > 0.0f) && r0 > 0.0f) {
        // The start circle is the only one with a size: the circles change roles.
        p.matrix = Matrix{r0, 0.0f, 0.0f, r0, x0, y0};
        p.fx = (x1 - x0) / r0;
        p.fy = (y1 - y0) / r0;
        p.r0 = 0.0f;
        return p;
    }
    // With no usable radius on either circle, a tiny one keeps the divisions below from dividing
    // by zero.
    if (!(r1 > 0.0f)) r1 = 1e-6f;
    // The end circle becomes the unit circle, and fx, fy and r0 describe the start circle in that
    // space. A start at (10, 0) with radius 5 inside an end at (0, 0) with radius 20 gives fx =
    // 0.5, fy = 0 and r0 = 0.25.
    p.matrix = Matrix{r1, 0.0f, 0.0f, r1, x1, y1};
    p.fx = (x0 - x1) / r1;
    p.fy = (y0 - y1) / r1;
    p.r0 = r0 / r1;
    return p;
}

void PaintData::normalize() {
    if (kind == static_cast<int32_t>(PaintKind::LINEAR)) {
        // Only the first column and the origin of a linear paint's matrix count: the second column
        // is rebuilt perpendicular to the first, as linear() makes it, whatever transform was
        // applied since.
        matrix.c = -matrix.b;
        matrix.d = matrix.a;
    }
    if (kind == static_cast<int32_t>(PaintKind::COLOR)) {
        stops.clear();
        return;
    }
    for (Stop& s : stops) {
        // Written as a negated test so that a NaN offset becomes 0 too. This must come before the
        // sort, whose ordering NaN would break.
        if (!(s.offset >= 0.0f)) s.offset = 0.0f;
        else if (s.offset > 1.0f) s.offset = 1.0f;
    }
    // Stops with equal offsets must keep the order they were added in, since that order decides
    // which colour lies on each side of a hard edge.
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& x, const Stop& y) { return x.offset < y.offset; });
    if (stops.empty()) {
        kind = static_cast<int32_t>(PaintKind::COLOR);
        color = Color{0, 0, 0, 0};
        return;
    }
    if (stops.size() == 1) {
        kind = static_cast<int32_t>(PaintKind::COLOR);
        color = stops[0].color;
        stops.clear();
        return;
    }
    // A transparent stop takes its colour from the nearest opaque neighbours, so the colour does
    // not fade through black on its way to transparency.
    const auto visible = [](const Stop& s) { return s.color.a > 0.0f; };
    // Alpha is compared as well, so neighbours that differ only in opacity still count as
    // different.
    const auto sameColor = [](const Color& x, const Color& y) {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    };
    std::vector<Stop> out;
    // Each stop yields at most two entries, so out does not reallocate.
    out.reserve(stops.size() * 2);
    const size_t n = stops.size();
    for (size_t i = 0; i < n; ++i) {
        const Stop& s = stops[i];
        if (visible(s)) {
            out.push_back(s);
            continue;
        }
        const Stop* prev = nullptr;
        // Neighbours are looked up in the untouched stops, not in out, so a tinted stop never
        // lends its colour to another.
        for (size_t j = i; j-- > 0;)
            if (visible(stops[j])) {
                prev = &stops[j];
                break;
            }
        const Stop* next = nullptr;
        for (size_t j = i + 1; j < n; ++j)
            if (visible(stops[j])) {
                next = &stops[j];
                break;
            }
        const auto tinted = [&](const Stop& from) {
            return Stop{s.offset, Color{from.color.r, from.color.g, from.color.b, s.color.a}};
        };
        // Two different neighbours need two stops at the same offset, one for each side. Red at 0,
        // transparent at 0.5 and blue at 1 become red, transparent red and transparent blue both
        // at 0.5, then blue.
        if (prev && next) {
            out.push_back(tinted(*prev));
            if (!sameColor(prev->color, next->color)) out.push_back(tinted(*next));
        } else if (prev) {
            out.push_back(tinted(*prev));
        } else if (next) {
            out.push_back(tinted(*next));
        } else {
            out.push_back(s);
        }
    }
    stops = std::move(out);
}

void Path::moveTo(float x, float y) {
    push(PathVerb::Move, {x, y});
    setCurrent(x, y);
}

void Path::lineTo(float x, float y) {
    // A segment needs a point to start from, so the first line of an empty path is recorded as a
    // move; the curves below move to their first control point instead.
    if (!hasCurrent) {
        moveTo(x, y);
        return;
    }
    push(PathVerb::Line, {x, y});
    current[0] = x;
    current[1] = y;
}

void Path::quadTo(float cx, float cy, float x, float y) {
    if (!hasCurrent) moveTo(cx, cy);
    push(PathVerb::Quad, {cx, cy, x, y});
    current[0] = x;
    current[1] = y;
}

void Path::cubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    if (!hasCurrent) moveTo(c1x, c1y);
    push(PathVerb::Cubic, {c1x, c1y, c2x, c2y, x, y});
    current[0] = x;
    current[1] = y;
}

void Path::close() {
    // A repeated close records nothing until push adds another segment and resets the flag.
    if (!hasCurrent || mLastIsClose) return;
    data.push_back(static_cast<float>(PathVerb::Close));
    // The current point returns to the start of the subpath, so a following line continues from
    // there without a new move.
    current[0] = start[0];
    current[1] = start[1];
    mLastIsClose = true;
}

void Path::append(const Path& other, const Matrix* m) {
    const std::vector<float>& src = other.data;
    // The length is read once and points are copied to pt before anything is pushed, so a path can
    // be appended to itself without chasing its own growing end.
    const size_t n = src.size();
    float pt[6];
    for (size_t i = 0; i < n;) {
        const int32_t verb = truncToInt(src[i]);
        // This check guards both the kVerbCoords lookup and the switch. Segments replayed before a
        // bad one stay in the path.
        if (verb < 0 || verb > 4) return;
        const size_t coords = static_cast<size_t>(kVerbCoords[verb]);
        if (n - i - 1 < coords) return;
        for (size_t k = 0; k < coords; k += 2) {
            pt[k] = src[i + 1 + k];
            pt[k + 1] = src[i + 2 + k];
            // map takes x and y by value, so mapping a point onto itself is fine.
            if (m) m->map(pt[k], pt[k + 1], pt[k], pt[k + 1]);
        }
        switch (static_cast<PathVerb>(verb)) {
            case PathVerb::Move: moveTo(pt[0], pt[1]); break;
            case PathVerb::Line: lineTo(pt[0], pt[1]); break;
            case PathVerb::Quad: quadTo(pt[0], pt[1], pt[2], pt[3]); break;
            case PathVerb::Cubic: cubicTo(pt[0], pt[1], pt[2], pt[3], pt[4], pt[5]); break;
            case PathVerb::Close: close(); break;
        }
        i += 1 + coords;
    }
}

}  // namespace dadizaviz
