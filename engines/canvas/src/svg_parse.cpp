/*
 * Reads SVG text in a single pass and turns it into shapes in output units. The tokenizer cuts the
 * buffer into tags and text by writing NULs, and the element handlers keep inherited attributes on
 * a level stack while shapes gather in the image. A final pass must follow the last tag: it
 * resolves gradients, settles the document's size and maps the geometry through the view box. The
 * number and unit helpers serve the attribute readers throughout, and the entry points at the end
 * own the buffer copies and check the resulting size.
 */
#include "svg_parser.h"

#include "files.h"
#include "numbers.h"

#include <core/guarded.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace dadizaviz::svg {

// The range covers tab, line feed, vertical tab, form feed and carriage return, whatever the
// locale.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Saturating decimal accumulation: digits past the limit change nothing.
void addDigit(int64_t& v, char c, int64_t limit) {
    // Capping after each digit keeps v small enough that the next multiplication cannot overflow
    // with the limit used here, 100000.
    v = std::min<int64_t>(v * 10 + (c - '0'), limit);
}

}  // namespace

// The buffer must hold max + 1 bytes, as the NUL comes on top of max. Longer text is cut without
// notice.
void copyLimited(char* dst, size_t max, std::string_view s) {
    const size_t n = std::min(max, s.size());
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

// Copies one number and returns the position after it: "12.5px" fills item with "12.5" and returns
// "px". Characters past 63 are consumed but not stored. Where no number starts, item is empty and
// s comes back unmoved, so a caller that loops must advance by itself.
const char* parseNumberItem(const char* s, char item[64]) {
    int n = 0;
    auto put = [&](char c) {
        if (n < 63) item[n++] = c;
    };
    if (*s == '+' || *s == '-') put(*s++);
    while (isDigit(*s)) put(*s++);
    if (*s == '.') {
        put(*s++);
        while (isDigit(*s)) put(*s++);
    }
    // "1em" and "2ex" keep their units.
    if ((*s == 'e' || *s == 'E') && s[1] != 'm' && s[1] != 'x') {
        put(*s++);
        if (*s == '+' || *s == '-') put(*s++);
        while (isDigit(*s)) put(*s++);
    }
    item[n] = '\0';
    return s;
}

// Converts by hand with '.' as the decimal point in any locale. Text without digits gives 0, and
// an exponent mark without digits is ignored, so "2e" is 2.
double numberValue(const char* s) {
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    double value = 0.0;
    bool digits = false;
    while (isDigit(*s)) {
        value = value * 10.0 + (*s++ - '0');
        digits = true;
    }
    if (*s == '.') {
        ++s;
        // Fraction digits past 18 change nothing a float can hold.
        int64_t fraction = 0;
        // Eighteen digits stay below the int64_t maximum of about 9.22e18. For 3.25 the fraction
        // is 25 and count is 2, which adds 25 / 100.
        int count = 0;
        while (isDigit(*s)) {
            if (count < 18) {
                fraction = fraction * 10 + (*s - '0');
                ++count;
            }
            ++s;
            digits = true;
        }
        value += static_cast<double>(fraction) / std::pow(10.0, count);
    }
    if (!digits) return 0.0;
    if (*s == 'e' || *s == 'E') {
        ++s;
        bool expNegative = false;
        if (*s == '+' || *s == '-') expNegative = *s++ == '-';
        int64_t exponent = 0;
        bool expDigits = false;
        while (isDigit(*s)) {
            addDigit(exponent, *s++, 100000);
            expDigits = true;
        }
        // Zero is left out because a huge exponent makes the power infinite, and 0 times infinity
        // is NaN; "0e999" stays 0.
        if (expDigits && value != 0.0) value *= std::pow(10.0, static_cast<double>(expNegative ? -exponent : exponent));
    }
    return negative ? -value : value;
}

float numberf(const char* s) { return narrowFloat(numberValue(s)); }

// Splits a length into number and unit without converting it, so a gradient can keep "50%" until
// its box is known. Units are matched in lower case directly after the number; an unknown suffix
// leaves the default unit.
Coord parseCoordinateRaw(const char* s) {
    char item[64];
    const char* rest = parseNumberItem(s, item);
    Coord c;
    c.value = numberf(item);
    const char u0 = rest[0];
    // The second character is read only when the first is not the terminating NUL.
    const char u1 = u0 ? rest[1] : '\0';
    auto is = [&](char a, char b) { return u0 == a && u1 == b; };
    if (is('p', 'x')) c.unit = Unit::PX;
    else if (is('p', 't')) c.unit = Unit::PT;
    else if (is('p', 'c')) c.unit = Unit::PC;
    else if (is('m', 'm')) c.unit = Unit::MM;
    else if (is('c', 'm')) c.unit = Unit::CM;
    else if (is('i', 'n')) c.unit = Unit::IN;
    else if (u0 == '%') c.unit = Unit::PERCENT;
    else if (is('e', 'm')) c.unit = Unit::EM;
    else if (is('e', 'x')) c.unit = Unit::EX;
    return c;
}

// The origin and length matter to percentages alone: 25% with origin 10 and length 200 gives 60.
// At 96 dpi, 72pt is 96 pixels. Font-relative units use the attribute level current at the time of
// the call.
float Parser::toPixels(const Coord& c, float origin, float length) const {
    const float v = c.value;
    switch (c.unit) {
        case Unit::USER:
        case Unit::PX: return v;
        case Unit::PT: return v / 72.0f * dpi;
        case Unit::PC: return v / 6.0f * dpi;
        case Unit::MM: return v / 25.4f * dpi;
        case Unit::CM: return v / 2.54f * dpi;
        case Unit::IN: return v * dpi;
        case Unit::PERCENT: return origin + v / 100.0f * length;
        case Unit::EM: return v * attr[static_cast<size_t>(attrHead)].fontSize;
        case Unit::EX: return v * attr[static_cast<size_t>(attrHead)].fontSize * 0.52f;
    }
    return v;
}

float Parser::coordinate(const char* s, float origin, float length) const {
    return toPixels(parseCoordinateRaw(s), origin, length);
}

// Length base for percentages tied to neither axis; a square view box of side 100 gives 100.
float Parser::actualLength() const {
    return std::sqrt(viewWidth * viewWidth + viewHeight * viewHeight) / std::sqrt(2.0f);
}

// Copies the current level so that children inherit it. At the depth limit the push is just
// counted and the new element shares the deepest level.
void Parser::pushAttr() {
    if (attrHead < kMaxLevels - 1) {
        attr[static_cast<size_t>(attrHead + 1)] = attr[static_cast<size_t>(attrHead)];
        ++attrHead;
    } else {
        ++skippedPushes;
    }
}

void Parser::popAttr() {
    // Skipped pushes are the innermost, so they are undone first, which keeps the remaining pops
    // paired with real levels. Surplus end tags stop at level 0.
    if (skippedPushes > 0) --skippedPushes;
    else if (attrHead > 0) --attrHead;
}

// Tokenizer ------------------------------------------------------------------------------------

namespace {

// Takes the text between '<' and '>' and cuts it up in place. The name and attribute pointers lead
// into that buffer, so handlers must copy whatever they keep.
void parseElement(Parser& p, char* s, AttrList& attrs) {
    while (isSpace(*s)) ++s;
    bool end = false;
    if (*s == '/') {
        end = true;
        ++s;
    }
    // Comments, declarations and processing instructions are passed over, as is an empty tag.
    if (*s == '\0' || *s == '!' || *s == '?') return;
    const char* name = s;
    while (*s && !isSpace(*s)) ++s;
    if (*s) *s++ = '\0';
    if (end) {
        p.endElement(name);
        return;
    }
    attrs.clear();
    bool selfClosing = false;
    while (*s && static_cast<int>(attrs.size()) < kMaxAttributes) {
        while (isSpace(*s)) ++s;
        if (*s == '\0') break;
        // A slash counts as self-closing only where an attribute could start, so one inside a
        // quoted value does no harm.
        if (*s == '/') {
            selfClosing = true;
            break;
        }
        const char* attrName = s;
        while (*s && !isSpace(*s) && *s != '=') ++s;
        if (*s) *s++ = '\0';
        while (*s && *s != '"' && *s != '\'') ++s;
        // No quote was found before the tag's end, so the name has no value and is dropped.
        if (*s == '\0') break;
        const char quote = *s++;
        const char* value = s;
        while (*s && *s != quote) ++s;
        if (*s) *s++ = '\0';
        attrs.emplace_back(attrName, value);
    }
    p.startElement(name, attrs);
    // The matching end follows at once, so that <g/> pops the level it pushed.
    if (selfClosing) p.endElement(name);
}

}  // namespace

// Alternates between text and tag, with mark at the start of the current piece. Overwriting the
// bracket ends that piece, so no text is copied. A '>' outside a tag is plain text, and whatever
// follows the last tag is not reported.
void Parser::parseXml(char* text) {
    AttrList attrs;
    attrs.reserve(kMaxAttributes);
    char* s = text;
    char* mark = s;
    bool inTag = false;
    for (; *s; ++s) {
        if (!inTag && *s == '<') {
            *s = '\0';
            if (*mark) content(mark);
            mark = s + 1;
            inTag = true;
        } else if (inTag && *s == '>') {
            *s = '\0';
            parseElement(*this, mark, attrs);
            mark = s + 1;
            inTag = false;
        }
    }
}

void Parser::content(const char* s) {
    // Text goes to an open text element first, then to an open style element; anywhere else it is
    // dropped.
    if (textFlag) {
        textContent(s);
    } else if (styleFlag) {
        while (isSpace(*s)) ++s;
        parseClassRules(s);
    }
}

// Elements -------------------------------------------------------------------------------------

void Parser::startElement(const char* name, const AttrList& attrs) {
    const std::string_view el(name);
    if (el == "linearGradient") return gradientElement(attrs, SvgPaintType::LinearGradient);
    if (el == "radialGradient") return gradientElement(attrs, SvgPaintType::RadialGradient);
    if (el == "stop") return stopElement(attrs);
    if (el == "style") {
        styleFlag = true;
        return;
    }
    // Gradients, stops and styles were handled above and so work inside defs. Everything below is
    // ignored there, including the push for a group.
    if (defsFlag) return;
    if (el == "g") {
        // A group's level stays until its end tag so that its children inherit from it, whereas
        // the basic shapes below push and pop around themselves.
        pushAttr();
        for (const auto& [n, v] : attrs) parseAttr(n, v);
    } else if (el == "path") {
        pushAttr();
        parsePath(attrs);
        popAttr();
    } else if (el == "rect" || el == "circle" || el == "ellipse" || el == "line" || el == "polyline" ||
               el == "polygon") {
        pushAttr();
        if (el == "rect") parseRect(attrs);
        else if (el == "circle") parseCircle(attrs);
        else if (el == "ellipse") parseEllipse(attrs);
        else if (el == "line") parseLine(attrs);
        else parsePoly(attrs, el == "polygon");
        popAttr();
    } else if (el == "defs") {
        defsFlag = true;
    } else if (el == "text") {
        textStart(attrs);
    } else if (el == "tspan") {
        tspanStart(attrs);
    } else if (el == "svg") {
        parseSvgElement(attrs);
    }
}

void Parser::endElement(const char* name) {
    const std::string_view el(name);
    if (el == "g") {
        // Groups inside defs pushed nothing, so popping here would discard an outer level.
        if (!defsFlag) popAttr();
    } else if (el == "defs") {
        defsFlag = false;
    } else if (el == "style") {
        styleFlag = false;
    } else if (el == "text") {
        textEnd();
    } else if (el == "tspan") {
        tspanEnd();
    }
}

// Presentation attributes land on the current level without a push, so later elements inherit
// them.
void Parser::parseSvgElement(const AttrList& attrs) {
    for (const auto& [name, value] : attrs) {
        if (parseAttr(name, value)) continue;
        const std::string_view n(name);
        if (n == "width") {
            // Percentages are taken of a length of 0, so width="100%" becomes 0, which the final
            // pass treats as not given.
            image->width = coordinate(value, 0.0f, 0.0f);
        } else if (n == "height") {
            image->height = coordinate(value, 0.0f, 0.0f);
        } else if (n == "viewBox") {
            // Numbers may be separated by spaces, commas or percent signs. A short list leaves the
            // remaining fields as they were.
            float* fields[4] = {&viewMinx, &viewMiny, &viewWidth, &viewHeight};
            const char* s = value;
            for (float* field : fields) {
                while (*s && (isSpace(*s) || *s == ',' || *s == '%')) ++s;
                if (!*s) break;
                char item[64];
                s = parseNumberItem(s, item);
                *field = numberf(item);
            }
        } else if (n == "preserveAspectRatio") {
            // alignType is 0 to stretch, 1 to fit inside and 2 to cover. "xMidYMax slice" gives
            // alignX 1, alignY 2 and alignType 2.
            if (std::strstr(value, "none")) {
                alignType = 0;
            } else {
                if (std::strstr(value, "xMin")) alignX = 0;
                else if (std::strstr(value, "xMid")) alignX = 1;
                else if (std::strstr(value, "xMax")) alignX = 2;
                if (std::strstr(value, "YMin")) alignY = 0;
                else if (std::strstr(value, "YMid")) alignY = 1;
                else if (std::strstr(value, "YMax")) alignY = 2;
                alignType = std::strstr(value, "slice") ? 2 : 1;
            }
        }
    }
}

// Turns the gathered subpaths into one shape with the current attributes. Both exits past the
// first test empty plist, even when the shape limit drops the shape; otherwise its subpaths would
// join the next one.
void Parser::addShape() {
    if (plist.empty()) return;
    if (image->shapes.size() >= kMaxShapes) {
        plist.clear();
        return;
    }
    const Attr& a = cur();
    SvgShape shape;
    shape.fillGradient = a.fillGradient;
    shape.strokeGradient = a.strokeGradient;
    shape.xform = a.xform;
    shape.strokeDashCount = static_cast<int8_t>(std::clamp(a.strokeDashCount, 0, 8));
    shape.strokeLineJoin = a.strokeLineJoin;
    shape.strokeLineCap = a.strokeLineCap;
    shape.miterLimit = a.miterLimit;
    shape.fillRule = a.fillRule;
    shape.opacity = a.opacity;
    shape.visible = a.visible;
    const Matrix& t = a.xform;
    // The points already carry the transform but stroke lengths do not, so they take its average
    // scale: factors 2 and 4 give 3, and a width of 5 becomes 15.
    const float scale = (std::sqrt(t.a * t.a + t.c * t.c) + std::sqrt(t.b * t.b + t.d * t.d)) / 2.0f;
    shape.strokeWidth = a.strokeWidth * scale;
    shape.strokeDashOffset = a.strokeDashOffset * scale;
    for (int i = 0; i < shape.strokeDashCount; ++i) shape.strokeDashArray[i] = a.strokeDashArray[i] * scale;
    shape.paths.reserve(plist.size());
    for (auto it = plist.rbegin(); it != plist.rend(); ++it) shape.paths.push_back(std::move(*it));
    plist.clear();
    const SvgPath& first = shape.paths.front();
    // Starting from a real box rather than zeros keeps the origin from being pulled into the
    // bounds; plist was not empty, so a first path exists.
    std::copy(first.bounds, first.bounds + 4, shape.bounds);
    for (const SvgPath& path : shape.paths) {
        shape.bounds[0] = std::min(shape.bounds[0], path.bounds[0]);
        shape.bounds[1] = std::min(shape.bounds[1], path.bounds[1]);
        shape.bounds[2] = std::max(shape.bounds[2], path.bounds[2]);
        shape.bounds[3] = std::max(shape.bounds[3], path.bounds[3]);
    }
    applyPaints(shape);
    image->shapes.push_back(std::move(shape));
}

namespace {

// Content of 50 in a container of 100 moves by 0, 25 or 50 for start, middle or end. Content
// larger than the container gives a negative offset, which crops it when covering.
float alignOffset(float content, float container, int align) {
    if (align == 0) return 0.0f;
    if (align == 2) return container - content;
    return (container - content) / 2.0f;
}

// The first box is copied whole, since merging it with the initial zeros would stretch the result
// to the origin.
void unionBounds(float* into, const float* b, bool& any) {
    if (!any) {
        std::copy(b, b + 4, into);
        any = true;
        return;
    }
    into[0] = std::min(into[0], b[0]);
    into[1] = std::min(into[1], b[1]);
    into[2] = std::max(into[2], b[2]);
    into[3] = std::max(into[3], b[3]);
}

/// Local bounds of a shape under m: the text's anchor for a text shape.
void localBounds(const SvgShape& shape, const Matrix& m, float out[4]) {
    if (shape.isText) {
        out[0] = out[2] = shape.textX;
        out[1] = out[3] = shape.textY;
        return;
    }
    bool any = false;
    float b[4] = {0, 0, 0, 0};
    for (const SvgPath& path : shape.paths) {
        pathBounds(b, path.pts.data(), path.npts, &m);
        unionBounds(out, b, any);
    }
    if (!any) std::fill(out, out + 4, 0.0f);
}

}  // namespace

// The order matters: gradients need the points before the view mapping, the size needs the bounds
// of the whole document, and the mapping needs the size. It must run just once, because it changes
// the geometry in place.
void Parser::finish(const char* units) {
    // Gradient paints of every shape, fill first.
    for (SvgShape& shape : image->shapes) {
        for (int which = 0; which < 2; ++which) {
            SvgPaint& paint = which == 0 ? shape.fill : shape.stroke;
            const std::string& id = which == 0 ? shape.fillGradient : shape.strokeGradient;
            if (paint.type != SvgPaintType::Pending) continue;
            if (!id.empty()) {
                // The points include the shape's transform, so its inverse takes them back to the
                // local space in which an object-relative gradient measures its box.
                const Matrix inv = inverse(shape.xform);
                float local[4];
                localBounds(shape, inv, local);
                paint.gradient = createGradient(id, local, shape.xform, paint.type);
            }
            // A successful lookup has replaced the type. What is still Pending has no usable
            // gradient and draws nothing.
            if (paint.type == SvgPaintType::Pending) paint.type = SvgPaintType::None;
        }
    }

    float bounds[4] = {0, 0, 0, 0};
    bool any = false;
    for (const SvgShape& shape : image->shapes) unionBounds(bounds, shape.bounds, any);

    // A view size of 0 counts as missing and comes from the document's size, or failing that from
    // the bounds of the shapes. A missing document size then takes the view's: a 24-wide view box
    // without a width gives width 24.
    if (viewWidth == 0) {
        if (image->width > 0) {
            viewWidth = image->width;
        } else {
            viewMinx = bounds[0];
            viewWidth = bounds[2] - bounds[0];
        }
    }
    if (viewHeight == 0) {
        if (image->height > 0) {
            viewHeight = image->height;
        } else {
            viewMiny = bounds[1];
            viewHeight = bounds[3] - bounds[1];
        }
    }
    if (image->width == 0) image->width = viewWidth;
    if (image->height == 0) image->height = viewHeight;

    float tx = -viewMinx, ty = -viewMiny;
    // An axis without extent gets scale 0 instead of a division by zero.
    float sx = viewWidth > 0 ? image->width / viewWidth : 0.0f;
    float sy = viewHeight > 0 ? image->height / viewHeight : 0.0f;
    Coord unit = parseCoordinateRaw(units);
    unit.value = 1.0f;
    // Converts pixels to the requested unit: 1 for "px", and 1 / 96 for "in" at 96 dpi.
    const float us = 1.0f / toPixels(unit, 0.0f, 1.0f);

    // One scale serves both axes, and the leftover space goes by alignment. A 100 × 50 view in 200
    // × 200 has scales 2 and 4; fitting takes 2, leaving 100 spare vertically. Centring adds 50 /
    // 2 = 25 to ty, divided by the scale because translation comes before scaling, so y = 0 ends
    // at 50.
    if (alignType == 1 || alignType == 2) {
        sx = sy = alignType == 1 ? std::min(sx, sy) : std::max(sx, sy);
        // A scale of 0 (a view box of no size) leaves nothing to align.
        if (sx != 0.0f) tx += alignOffset(viewWidth * sx, image->width, alignX) / sx;
        if (sy != 0.0f) ty += alignOffset(viewHeight * sy, image->height, alignY) / sy;
    }
    sx *= us;
    sy *= us;
    // A stroke has one width for both directions, so unequal scales are averaged.
    const float avg = (sx + sy) / 2.0f;
    // The same mapping as mapBox in matrix form, for gradients and text; the two must stay in
    // step.
    const Matrix view = compose(Matrix{sx, 0, 0, sy, 0, 0}, Matrix{1, 0, 0, 1, tx, ty});
    auto mapBox = [&](float* b) {
        b[0] = (b[0] + tx) * sx;
        b[1] = (b[1] + ty) * sy;
        b[2] = (b[2] + tx) * sx;
        b[3] = (b[3] + ty) * sy;
    };

    for (SvgShape& shape : image->shapes) {
        mapBox(shape.bounds);
        for (SvgPath& path : shape.paths) {
            mapBox(path.bounds);
            for (size_t i = 0; i + 1 < path.pts.size(); i += 2) {
                path.pts[i] = (path.pts[i] + tx) * sx;
                path.pts[i + 1] = (path.pts[i + 1] + ty) * sy;
            }
        }
        for (SvgPaint* paint : {&shape.fill, &shape.stroke}) {
            // Adds the view mapping, then inverts, leaving the direction from document pixels to
            // gradient space that paintOf relies on.
            if (paint->gradient) paint->gradient->xform = inverse(compose(view, paint->gradient->xform));
        }
        if (shape.isText) {
            // Text keeps its coordinates and stroke width in its own space and takes the view into
            // its matrix, so scaling the width here too would count it twice.
            shape.textXform = compose(view, shape.textXform);
        } else {
            shape.strokeWidth *= avg;
            shape.strokeDashOffset *= avg;
            for (int i = 0; i < shape.strokeDashCount; ++i) shape.strokeDashArray[i] *= avg;
        }
    }
}

}  // namespace dadizaviz::svg

namespace dadizaviz {

// The parser borrows the image and is gone on return, while the caller receives the image. Null
// units mean "px", and a null text gives null.
std::unique_ptr<SvgImage> svgParseDocument(char* text, const char* units, float dpi) {
    auto parser = std::unique_ptr<svg::Parser>(new (std::nothrow) svg::Parser());
    auto image = std::unique_ptr<SvgImage>(new (std::nothrow) SvgImage());
    if (!parser || !image || !text) return nullptr;
    parser->image = image.get();
    parser->dpi = dpi;
    parser->parseXml(text);
    parser->finish(units ? units : "px");
    return image;
}

std::unique_ptr<SvgImage> svgParseFile(const char* path, const char* units, float dpi) {
    // The guarded call passes a raw pointer, so ownership is released inside and taken up again by
    // the unique_ptr below.
    SvgImage* image = core::guarded("[canvas]", "svgParseFile", static_cast<SvgImage*>(nullptr), [&]() -> SvgImage* {
        const std::optional<std::vector<uint8_t>> bytes = readWholeFile("svgParseFile", path);
        if (!bytes) return nullptr;
        std::string text(bytes->begin(), bytes->end());  // NUL-terminated; a NUL inside ends the document
        return svgParseDocument(text.data(), units, dpi).release();
    });
    return std::unique_ptr<SvgImage>(image);
}

std::unique_ptr<Svg> parseSvg(const void* bytes, size_t length) {
    if (!bytes || length == 0) return nullptr;
    // The parser writes into its text, so it works on a copy and the caller's bytes stay
    // unchanged.
    std::string copy(static_cast<const char*>(bytes), length);
    std::unique_ptr<SvgImage> image = svgParseDocument(copy.data(), "px", 96.0f);
    if (!image) return nullptr;
    // Beyond "above 0": an infinite or NaN size has no surface either.
    if (!(image->width > 0 && image->height > 0) || !std::isfinite(image->width) || !std::isfinite(image->height))
        return nullptr;
    auto svgDoc = std::make_unique<Svg>();
    svgDoc->image = std::move(image);
    return svgDoc;
}

}  // namespace dadizaviz
