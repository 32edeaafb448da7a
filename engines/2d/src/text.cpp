// Text entities: UTF-8 laid out once per change into glyph quads in reference units (wrapping,
// line limits with an ellipsis, alignment, letter spacing, kerning), drawn as distance-field
// quads in an outline pass and a body pass.
#include "text.h"

#include <core/log.h>

#include <algorithm>
#include <cmath>

#include "neighbours.h"

namespace c2d {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Makes the payload on first use and switches the entity to the text kind. Every setter that comes
// through here does so, even one that only sets a colour.
Text2D* textOf(int32_t entity) {
    Entity2D* e = liveEntity(entity);
    if (!e) return nullptr;
    if (!e->text) e->text = new Text2D();
    e->kind = kKindText;
    return e->text;
}

struct Measure {
    int32_t font;
    float spacing;
    // Mutable so that the const measuring methods can count their work, which textLayout reports
    // as measuredAdvances.
    mutable uint64_t measured = 0;  // advances measured so far

    // The advance of c including its kerning against prev; prev 0 means the start of a line and
    // adds none. The glyph is used without a null test, so the font must be valid, which
    // textLayout settles through fontMetrics first.
    float advance(uint32_t c, uint32_t prev) const {
        ++measured;
        const Glyph* g = glyphOf(font, c);
        float a = g->advance + spacing;
        if (prev != 0) a += kernOf(font, glyphOf(font, prev)->index, g->index);
        return a;
    }
    /// The width of a run, chaining the previous code point through it.
    float width(const uint32_t* cps, size_t n, uint32_t prev = 0) const {
        float w = 0;
        for (size_t i = 0; i < n; ++i) {
            w += advance(cps[i], prev);
            prev = cps[i];
        }
        return w;
    }
};

/// A laid-out line: a range of the code points kept for the layout.
struct LineRange {
    // Half open: end is one past the last code point, and begin == end is an empty line.
    size_t begin, end;
};

}  // namespace

void decodeUtf8(const std::string& text, std::vector<uint32_t>& out) {
    out.clear();
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = s[i];
        size_t extra = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // The lead byte gives the number of bytes to follow and the top bits. For C3 A9, extra is
        // 1 and cp starts at 3, then becomes 3 * 64 + 41 = 233, U+00E9.
        if ((b & 0xE0) == 0xC0) extra = 1, cp = b & 0x1F;
        else if ((b & 0xF0) == 0xE0) extra = 2, cp = b & 0x0F;
        else if ((b & 0xF8) == 0xF0) extra = 3, cp = b & 0x07;
        if (extra == 0 || i + extra >= n) {  // a byte that leads nothing, or a sequence cut off by the end
            out.push_back(kReplacement);
            // Only the lead byte is consumed, so the bytes after it are decoded again on their
            // own.
            ++i;
            continue;
        }
        for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        // Surrogate halves (a lone one from a script string) are no characters.
        out.push_back(cp >= 0xD800 && cp <= 0xDFFF ? kReplacement : cp);
        i += extra + 1;
    }
}

void textLayout(Text2D& t) {
    // Cleared before the early return below, so a text that can't be laid out is left empty with
    // size 0 and isn't tried again until something marks it dirty.
    t.dirty = false;
    t.quads.clear();
    t.width = t.height = 0;
    t.lines = 0;
    t.measuredAdvances = 0;
    FontMetrics fm;
    // The size test also stops NaN, and it must come before the division by size in the wrap
    // width.
    if (!fontMetrics(t.font, fm) || t.text.empty() || !(t.size > 0)) return;
    std::vector<uint32_t> cps;
    decodeUtf8(t.text, cps);
    if (cps.size() > kMaxTextCodePoints) {
        pkgPrintf("[vuvozi-2d] text of %zu characters: only the first %zu are laid out\n", cps.size(),
                  kMaxTextCodePoints);
        cps.resize(kMaxTextCodePoints);
    }
    // Letter spacing is given in ems: 0.1 becomes 4.8 reference units.
    const Measure m{t.font, t.letterSpacing * kReferenceEm};
    // lineHeight is a factor on the font's own line height, and 0 or less means 1. Descent is
    // negative, so subtracting it adds: ascent 36, descent -12 and gap 0 give 48.
    const float lh = (t.lineHeight > 0 ? t.lineHeight : 1.0f) * (fm.ascent - fm.descent + fm.lineGap);
    // Brought into reference units once, so that all measuring stays independent of size: a
    // maxWidth of 200 at size 20 is 480. Zero turns wrapping off.
    const float wrap = t.maxWidth > 0 ? t.maxWidth / t.size * kReferenceEm : 0.0f;

    // Lines are ranges of one array of code points, kept in order; a line's width is summed as it
    // grows (in the order a measure from its start would sum it), so wrapping costs one advance
    // per code point.
    std::vector<uint32_t> kept;
    kept.reserve(cps.size());
    std::vector<LineRange> lines;
    size_t lineBegin = 0;
    float lineWidth = 0;
    for (size_t j = 0;;) {
        if (j >= cps.size()) {
            // The last line is closed even when it is empty, so "a\n" gives two lines and the list
            // is never empty here.
            lines.push_back(LineRange{lineBegin, kept.size()});
            break;
        }
        if (cps[j] == '\n') {
            lines.push_back(LineRange{lineBegin, kept.size()});
            lineBegin = kept.size();
            lineWidth = 0;
            ++j;
            continue;
        }
        // Each round takes one word with the spaces after it. A leading space gives an empty word
        // but still at least one space, so j always moves on.
        size_t wordEnd = j;
        while (wordEnd < cps.size() && cps[wordEnd] != ' ' && cps[wordEnd] != '\n') ++wordEnd;
        size_t end = wordEnd;
        while (end < cps.size() && cps[end] == ' ') ++end;
        // A break is considered only when the line already holds something, so a word wider than
        // the wrap width gets a line of its own and overflows instead of looping.
        if (wrap > 0 && kept.size() > lineBegin) {
            // Measures the word without its trailing spaces, so spaces may hang past the wrap
            // width without forcing a break.
            const float w = lineWidth + m.width(cps.data() + j, wordEnd - j, kept.back());
            if (w > wrap) {
                lines.push_back(LineRange{lineBegin, kept.size()});
                lineBegin = kept.size();
                lineWidth = 0;
            }
        }
        if (wrap > 0) {
            // Looked up again because the break above may have just started a new line, where no
            // kerning applies.
            uint32_t prev = kept.size() > lineBegin ? kept.back() : 0;
            for (size_t k = j; k < end; ++k) {
                lineWidth += m.advance(cps[k], prev);
                prev = cps[k];
            }
        }
        kept.insert(kept.end(), cps.begin() + ptrdiff_t(j), cps.begin() + ptrdiff_t(end));
        j = end;
    }
    // Assigning a fresh vector gives the memory back, where clear() would keep it through the rest
    // of the layout.
    cps = std::vector<uint32_t>();

    const auto trimSpaces = [&](LineRange& line) {
        while (line.end > line.begin && kept[line.end - 1] == ' ') --line.end;
    };
    if (t.maxLines > 0 && lines.size() > size_t(t.maxLines)) {
        lines.resize(size_t(t.maxLines));
        LineRange& last = lines.back();
        // Drops the code points of the lines cut off, so the kept array ends where the last line
        // ends and the ellipsis can be appended to it.
        kept.resize(last.end);
        if (!t.noEllipsis) {
            const std::vector<uint32_t> ellipsis =
                fontHasGlyph(t.font, 0x2026) ? std::vector<uint32_t>{0x2026} : std::vector<uint32_t>{'.', '.', '.'};
            trimSpaces(last);
            if (wrap > 0) {
                // The widths of the line's prefixes, summed as a measure of each prefix would.
                std::vector<float> prefix(last.end - last.begin + 1, 0.0f);
                for (size_t k = last.begin; k < last.end; ++k)
                    prefix[k - last.begin + 1] =
                        prefix[k - last.begin] + m.advance(kept[k], k > last.begin ? kept[k - 1] : 0);
                // Drops characters until the rest and the ellipsis fit. With prefix widths 30, 60
                // and 90, an ellipsis of 20 and a wrap of 100, 90 + 20 is too wide and 60 + 20
                // stays, leaving kerning aside. If nothing fits, the ellipsis stands alone even
                // when wider than the wrap.
                while (last.end > last.begin &&
                       prefix[last.end - last.begin] + m.width(ellipsis.data(), ellipsis.size(), kept[last.end - 1]) >
                           wrap)
                    --last.end;
            }
            // Trimmed again, since the cut may have ended just after a space between words.
            trimSpaces(last);
            kept.resize(last.end);
            kept.insert(kept.end(), ellipsis.begin(), ellipsis.end());
            last.end = kept.size();
        }
    }

    std::vector<float> widths;
    widths.reserve(lines.size());
    for (LineRange& line : lines) {
        // Trailing spaces go before measuring, so they don't shift centred or right-aligned lines.
        trimSpaces(line);
        widths.push_back(m.width(kept.data() + line.begin, line.end - line.begin));
        t.width = std::max(t.width, widths.back());
    }
    t.lines = int32_t(std::min<size_t>(lines.size(), INT32_MAX));
    t.height = float(lines.size()) * lh;

    t.quads.reserve(kept.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines align within the widest line, not within maxWidth. In a text 100 wide, a line of
        // 60 starts at 40 when align is 2 and at 20 when it is 1; other values start at 0.
        float pen = t.align == 2 ? t.width - widths[i] : t.align == 1 ? (t.width - widths[i]) * 0.5f : 0.0f;
        // y points up and the top of the text is at 0, so the first baseline lies one ascent below
        // it and later ones at negative steps of lh.
        const float baseline = -(float(i) * lh) - fm.ascent;
        uint32_t prev = 0;
        for (size_t k = lines[i].begin; k < lines[i].end; ++k) {
            const uint32_t c = kept[k];
            const Glyph* g = glyphOf(t.font, c);
            // Kerning and spacing must follow Measure::advance, or the glyphs would drift from the
            // widths used for wrapping and alignment.
            if (prev != 0) pen += kernOf(t.font, glyphOf(t.font, prev)->index, g->index);
            // A glyph without pixels gives no quad but still moves the pen.
            if (g->valid)
                t.quads.push_back(TextQuad{pen + g->rect[0], baseline + g->rect[1], pen + g->rect[2],
                                           baseline + g->rect[3], g->uv[0], g->uv[1], g->uv[2], g->uv[3], pen,
                                           baseline});
            pen += g->advance + m.spacing;
            prev = c;
        }
    }
    t.measuredAdvances = m.measured;
}

namespace {

// The length of the transformed x axis. The floor keeps the division in unitScale finite for a
// matrix scaled to zero.
float matrixScale(const Mat23& m) { return std::max(1e-6f, std::sqrt(m.a * m.a + m.b * m.b)); }

/// Reference units to local units.
float unitScale(const Text2D& t, const Mat23& m, float unitsPerPixel) {
    // For pixel sizes, dividing by the matrix scale cancels the entity's own scale. Size 24 at 0.5
    // units per pixel under scale 2 gives 6 local units per em, which the matrix turns into 12
    // world units, again 24 pixels.
    return (t.pixelSize ? t.size * unitsPerPixel / matrixScale(m) : t.size) / kReferenceEm;
}

}  // namespace

void textDestroy(Text2D* text) { delete text; }

void textBounds(Entity2D& e, const Mat23& m, float unitsPerPixel, float* box) {
    Text2D& t = *e.text;
    if (t.dirty) textLayout(t);
    if (t.quads.empty()) {
        box[0] = box[1] = box[2] = box[3] = 0;
        return;
    }
    // The pad of 8 reference units leaves room for an outline outside the laid-out size.
    const float f = unitScale(t, m, unitsPerPixel), pad = 8 * f;
    const float w = t.width * f, h = t.height * f;
    m.boundsOf(-e.anchorX * w - pad, (1 - e.anchorX) * w + pad, -(1 - e.anchorY) * h - pad, e.anchorY * h + pad, box);
}

int32_t textAtlasOf(const Entity2D& e) { return e.text ? fontAtlasTexture(e.text->font) : 0; }

// Read as bits, the result names the passes of textEmit: 2 is the body, pass 1, alone, and 3 adds
// the outline, pass 0.
int32_t textPasses(const Entity2D& e) { return e.text && e.text->outlineWidth > 0 ? 3 : 2; }

void textEmit(Entity2D& e, const Mat23& m, const View2D& view, const CamBox& box, int32_t sampler, int32_t pass) {
    Text2D& t = *e.text;
    // Layout comes before the atlas lookup, since it places glyphs on first use and the atlas is 0
    // until then.
    if (t.dirty) textLayout(t);
    const int32_t atlas = fontAtlasTexture(t.font);
    if (!fontValid(t.font) || t.quads.empty() || atlas == 0) return;
    const float f = unitScale(t, m, view.unitsPerPixel);
    // The layout has its top left corner at 0, 0; these offsets move the anchor point there
    // instead.
    const float ox = -e.anchorX * t.width * f, oy = e.anchorY * t.height * f;
    float dx = 0, dy = 0;
    // Snapping to whole pixels is done only for pixel-sized text that is upright, unmirrored and
    // practically unrotated.
    if (t.pixelSize && view.unrotated && m.a > 0 && m.d > 0 && std::fabs(m.b) < 1e-4f * m.a &&
        std::fabs(m.c) < 1e-4f * m.d) {
        const TextQuad& q = t.quads.front();
        const float sx = (m.a * (q.penX * f + ox) + m.tx) * view.pixelsPerUnit + view.originX;
        const float sy = view.originY - (m.d * (q.baseline * f + oy) + m.ty) * view.pixelsPerUnit;
        // The whole text moves by the rounding error of the first glyph's pen, so the glyph
        // spacing is kept. A pen at screen x 100.3 with 2 pixels per unit shifts by -0.15 units.
        // Screen y runs downwards, hence the opposite sign for dy.
        dx = (std::round(sx) - sx) / view.pixelsPerUnit;
        dy = -(std::round(sy) - sy) / view.pixelsPerUnit;
    }
    // Screen pixels per em, from which the thickening of small text is derived.
    const float px = matrixScale(m) * kReferenceEm * f * view.pixelsPerUnit;
    // Grows from nothing at 20 pixels per em to a full 0.15 pixel at 12 and below, converted to
    // distance-field steps. At 16 pixels the factor is 0.5, so 0.075 * 48 / 16 * 16 / 255 is about
    // 0.014 off the threshold.
    const float thicken =
        px > 0 ? std::clamp((20 - px) * 0.125f, 0.0f, 1.0f) * 0.15f * kReferenceEm / px * 16 / 255 : 0.0f;
    rendererRun(atlas, sampler);
    const float mode = e.additive ? 3.0f : 2.0f;
    const std::array<float, 4>* color;
    float threshold;
    if (pass == 1) {
        color = &t.color;
        threshold = 0.5f - thicken;
    } else if (pass == 0 && t.outlineWidth > 0) {
        color = &t.outlineColor;
        // The outline width is in ems: 0.05 is 2.4 reference units and lowers the threshold by
        // about 0.15. The floor of 0.03 limits the reach to about 7.5 units, inside the pad of
        // textBounds.
        threshold = std::max(0.03f, 0.5f - thicken - t.outlineWidth * kReferenceEm * 16 / 255);
    } else {
        return;
    }
    const auto& c = *color;
    for (const TextQuad& q : t.quads) {
        // The corners run around the quad, so the two triangles below share the diagonal from
        // corner 0 to corner 2.
        const float xs[4] = {q.x0, q.x1, q.x1, q.x0}, ys[4] = {q.y0, q.y0, q.y1, q.y1};
        const float us[4] = {q.u0, q.u1, q.u1, q.u0}, vs[4] = {q.v0, q.v0, q.v1, q.v1};
        float wx[4], wy[4];
        for (int k = 0; k < 4; ++k) {
            m.apply(xs[k] * f + ox, ys[k] * f + oy, wx[k], wy[k]);
            wx[k] += dx;
            wy[k] += dy;
        }
        if (box.culls(std::min({wx[0], wx[1], wx[2], wx[3]}), std::max({wx[0], wx[1], wx[2], wx[3]}),
                      std::min({wy[0], wy[1], wy[2], wy[3]}), std::max({wy[0], wy[1], wy[2], wy[3]})))
            continue;
        uint32_t base = 0;
        for (int k = 0; k < 4; ++k) {
            // Only the first index is kept; the triangles rely on the four vertices being numbered
            // in a row.
            const uint32_t index = rendererVertex(wx[k], wy[k], us[k], vs[k], c[0], c[1], c[2], c[3], mode, threshold);
            if (k == 0) base = index;
        }
        rendererTriangle(base, base + 1, base + 2);
        rendererTriangle(base, base + 2, base + 3);
    }
}

}  // namespace c2d

using namespace c2d;

extern "C" {

void c2dSetText(int32_t entity, int32_t font, const char* text, float size, bool pixelSize) {
    // Checked before textOf, so a refused call leaves the entity's kind and text as they were.
    if (!std::isfinite(size)) {
        pkgPrintf("[vuvozi-2d] setText refused: the size %g is not a finite number\n", double(size));
        return;
    }
    Text2D* t = textOf(entity);
    if (!t) return;
    t->font = font;
    // Null is taken as empty text, as a std::string can't be assigned from a null pointer.
    t->text = text ? text : "";
    t->size = size;
    t->pixelSize = pixelSize;
    // Layout waits until bounds, drawing or the size ask for it, so several setters in a row cost
    // one layout.
    t->dirty = true;
}

void c2dSetTextStyle(int32_t entity, int32_t align, float maxWidth, float lineHeight, float letterSpacing,
                     int32_t maxLines, bool noEllipsis) {
    Text2D* t = textOf(entity);
    if (!t) return;
    t->align = align;
    t->maxWidth = maxWidth;
    t->lineHeight = lineHeight;
    t->letterSpacing = letterSpacing;
    // Negative limits become 0, which textLayout takes as no limit.
    t->maxLines = std::max(maxLines, 0);
    t->noEllipsis = noEllipsis;
    t->dirty = true;
}

void c2dSetTextColor(int32_t entity, float r, float g, float b, float a) {
    // Colours are read while drawing and aren't part of the quads, so no new layout is needed; the
    // same goes for the outline.
    if (Text2D* t = textOf(entity)) t->color = {r, g, b, a};
}

void c2dSetTextOutline(int32_t entity, float width, float r, float g, float b, float a) {
    Text2D* t = textOf(entity);
    if (!t) return;
    t->outlineWidth = width;
    t->outlineColor = {r, g, b, a};
}

void c2dGetTextSize(int32_t entity, float* out) {
    out[0] = out[1] = 0;
    Entity2D* e = liveEntity(entity);
    if (!e || !e->text) return;
    Text2D& t = *e->text;
    if (t.dirty) textLayout(t);
    // Scaled by size alone, so pixel-sized text is reported in pixels: 96 reference units at size
    // 24 are 48.
    out[0] = t.width * t.size / kReferenceEm;
    out[1] = t.height * t.size / kReferenceEm;
}

}  // extern "C"
