/*
 * Turns a parsed document into canvas draw-list records and answers small questions about SVG
 * bytes and sizes. The drawing pass computes one fit matrix, walks the shapes in stored order,
 * builds a canvas paint for the fill and the stroke, and appends the fill first so the stroke lies
 * on top. Path shapes are already in document pixels and need the fit alone, while text keeps a
 * matrix of its own. The reader's final pass must have run, because gradient matrices are expected
 * to map document pixels to gradient space.
 */
#include "svg.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace dadizaviz {

namespace {

// Red sits in the lowest byte, so 0xFF0000FF becomes opaque red: 1, 0, 0, 1.
Color unpack(SvgColor c) {
    return Color{static_cast<float>(c & 0xFFu) / 255.0f, static_cast<float>((c >> 8) & 0xFFu) / 255.0f,
                 static_cast<float>((c >> 16) & 0xFFu) / 255.0f, static_cast<float>(c >> 24) / 255.0f};
}

// Join and cap codes above 2 fall back to 0, and a miter limit that is not above 0 (NaN included)
// falls back to 4.
StrokeData strokeOf(const SvgShape& shape, bool withDashes) {
    StrokeData s;
    s.width = shape.strokeWidth;
    s.join = shape.strokeLineJoin <= 2 ? shape.strokeLineJoin : 0;
    s.cap = shape.strokeLineCap <= 2 ? shape.strokeLineCap : 0;
    s.miterLimit = shape.miterLimit > 0.0f ? shape.miterLimit : 4.0f;
    if (!withDashes) return s;
    s.dashOffset = shape.strokeDashOffset;
    const int count = std::clamp<int>(shape.strokeDashCount, 0, 8);
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) sum += shape.strokeDashArray[i];
    // Dashes that add up to 0 leave the list empty. An odd list such as 4 2 1 becomes 4 2 1 4 2 1,
    // which keeps dashes and gaps alternating from one round to the next.
    if (sum > 0.0f) {
        s.dash.assign(shape.strokeDashArray, shape.strokeDashArray + count);
        // An odd list is written twice over, as canvas dashes are.
        if (count % 2 == 1) s.dash.insert(s.dash.end(), shape.strokeDashArray, shape.strokeDashArray + count);
    }
    return s;
}

}  // namespace

bool looksLikeSvg(const void* bytes, size_t length) {
    if (!bytes || length < 4) return false;
    const auto* b = static_cast<const unsigned char*>(bytes);
    const size_t end = std::min<size_t>(length, 512);
    for (size_t i = 3; i < end; ++i) {
        // Setting bit 0x20 folds ASCII capitals to lower case. The index is that of the final
        // letter, so the whole tag must end by byte 511.
        if (b[i - 3] == '<' && (b[i - 2] | 0x20) == 's' && (b[i - 1] | 0x20) == 'v' && (b[i] | 0x20) == 'g')
            return true;
    }
    return false;
}

void svgSize(const Svg& svg, float& width, float& height) {
    width = svg.image ? svg.image->width : 0.0f;
    height = svg.image ? svg.image->height : 0.0f;
}

bool paintOf(const SvgPaint& paint, float opacity, const Color* tint, PaintData& out) {
    if (paint.type == SvgPaintType::None || paint.type == SvgPaintType::Pending) return false;
    out = PaintData{};
    out.alpha = opacity;
    // A tint replaces colours and gradients alike but not a paint of None, which was refused
    // above. The shape's opacity still applies through alpha.
    if (tint) {
        out.color = *tint;
        return true;
    }
    if (paint.type == SvgPaintType::Color) {
        out.color = unpack(paint.color);
        return true;
    }
    const SvgGradient* g = paint.gradient.get();
    if (!g || g->stops.empty()) return false;
    Matrix n;
    // The stored matrix goes from document pixels to gradient space, while the canvas paint wants
    // the way back. Without an inverse there is no gradient to place, so the last stop's colour is
    // painted flat.
    if (!g->xform.invert(n)) {
        out.color = unpack(g->stops.back().color);
        return true;
    }
    out.stops.reserve(g->stops.size());
    for (const SvgGradientStop& s : g->stops) out.stops.push_back(Stop{s.offset, unpack(s.color)});
    out.spread = g->spread == 1 || g->spread == 2 ? g->spread : 0;
    if (paint.type == SvgPaintType::LinearGradient) {
        // The reader runs linear gradients along y, the canvas along x: the columns swap.
        out.kind = static_cast<int32_t>(PaintKind::LINEAR);
        // Canvas point (1, 0) now lands where n sends (0, 1), the end of the gradient, and the
        // translation still marks its start.
        out.matrix = Matrix{n.c, n.d, n.a, n.b, n.e, n.f};
    } else {
        out.kind = static_cast<int32_t>(PaintKind::RADIAL);
        out.matrix = n;
        out.fx = g->fx;
        out.fy = g->fy;
        out.r0 = 0.0f;
    }
    out.normalize();
    return true;
}

void drawSvg(DrawList& list, const Svg& svg, float width, float height, const Color* tint) {
    const SvgImage* image = svg.image.get();
    if (!image) return;
    Matrix fit;
    if (width > 0 && height > 0) {
        const float qx = width / image->width;
        const float qy = height / image->height;
        // The smaller ratio keeps the whole image inside the box: 100 × 50 into 200 × 200 gives
        // ratios 2 and 4, so s is 2 and the offsets are 0 and 50. std::min would return a NaN
        // first argument, hence the separate test.
        const float s = std::isnan(qx) ? qy : std::min(qx, qy);
        fit = Matrix{s, 0, 0, s, (width - s * image->width) / 2.0f, (height - s * image->height) / 2.0f};
    }
    std::optional<Matrix> written;
    // Writes a transform record only when it differs from the last one written here, so a run of
    // path shapes shares one. The first call finds nothing written and goes through, whatever
    // transform the list held before.
    auto setTransform = [&](const Matrix& m) {
        if (written && *written == m) return;
        list.setTransform(m);
        written = m;
    };
    Path path;
    PaintData fill, stroke;
    for (const SvgShape& shape : image->shapes) {
        if (!shape.visible) continue;
        if (!shape.isText) {
            path.clear();
            for (const SvgPath& sub : shape.paths) {
                if (sub.npts < 1) continue;
                const float* p = sub.pts.data();
                path.moveTo(p[0], p[1]);
                // Point 0 is the start, so cubics begin at points 1, 4, 7 and so on; the bound
                // drops a trailing group with fewer than three points.
                for (int32_t i = 1; i + 2 < sub.npts; i += 3)
                    path.cubicTo(p[2 * i], p[2 * i + 1], p[2 * i + 2], p[2 * i + 3], p[2 * i + 4], p[2 * i + 5]);
                if (sub.closed) path.close();
            }
            if (path.empty()) continue;
        }
        const bool hasFill = paintOf(shape.fill, shape.opacity, tint, fill);
        const bool hasStroke = paintOf(shape.stroke, shape.opacity, tint, stroke) && shape.strokeWidth > 0.0f;
        if (!hasFill && !hasStroke) continue;
        if (!shape.isText) {
            setTransform(fit);
            if (hasFill)
                list.fillPath(shape.fillRule == 1 ? FillRule::EVENODD : FillRule::NONZERO, fill, path);
            if (hasStroke) list.strokePath(strokeOf(shape, true), stroke, path);
            continue;
        }
        const Matrix& t = shape.textXform;
        Matrix inv;
        // Text is drawn under t, which would also move its gradients. Multiplying by the inverse
        // first cancels that, so the gradient stays where the document put it.
        if (t.invert(inv)) {
            // Gradients move from document pixels into the text's own space.
            const auto color = static_cast<int32_t>(PaintKind::COLOR);
            if (hasFill && fill.kind != color) fill.matrix = inv.mul(fill.matrix);
            if (hasStroke && stroke.kind != color) stroke.matrix = inv.mul(stroke.matrix);
        }
        setTransform(fit.mul(t));
        FontData font;
        font.family = shape.fontFamily.empty() ? "sans-serif" : shape.fontFamily;
        font.size = shape.fontSize;
        font.weight = shape.fontWeight;
        font.italic = shape.italic;
        TextSettings settings;
        settings.x = shape.textX;
        settings.y = shape.textY;
        settings.maxWidth = 0.0f;
        settings.align = static_cast<int32_t>(shape.textAnchor == SvgTextAnchor::MIDDLE ? TextAlign::CENTER
                                              : shape.textAnchor == SvgTextAnchor::END  ? TextAlign::END
                                                                                        : TextAlign::START);
        settings.baseline = shape.baseline < 6 ? shape.baseline : static_cast<int32_t>(TextBaseline::ALPHABETIC);
        settings.letterSpacing = shape.letterSpacing;
        if (hasFill) list.fillText(shape.text, settings, font, fill);
        // Text strokes go without dashes. Their width is still in the text's own units, and the
        // transform set above scales it.
        if (hasStroke) list.strokeText(shape.text, settings, font, strokeOf(shape, false), stroke);
    }
}

}  // namespace dadizaviz
