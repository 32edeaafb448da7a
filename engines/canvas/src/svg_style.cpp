/*
 * Collects SVG styling from attributes, inline styles and class rules into the current Attr entry,
 * then turns text elements into shapes that carry that style. parseAttr is the hub: a "style"
 * value goes to parseStyle and a "class" value to applyClassStyles, and both come back to
 * parseAttr for each declaration, so styleDepth and classBudget bound the recursion. Class rules
 * must have gone through parseClassRules before an element that names them is read. Text gathers
 * in textBuf until flushText makes a shape from the pen position and the entry then on top of the
 * stack, so flushing and popping have a fixed order.
 */
#include "svg_parser.h"

#include "numbers.h"

#include <canvas/css_color.h>
#include <core/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dadizaviz::svg {

namespace {

/// Declarations and class rules may name "style" and "class" again; nesting past this is ignored.
constexpr int kMaxStyleDepth = 8;

// Counts one level of style nesting for as long as it lives. A guard refused at the limit leaves
// the counter alone, and its destructor does too, so the count stays balanced on early returns.
// Copying is deleted because a copy would decrement a second time.
struct DepthGuard {
    int& depth;
    bool ok;
    explicit DepthGuard(int& d) : depth(d), ok(d < kMaxStyleDepth) {
        if (ok) ++depth;
    }
    ~DepthGuard() {
        if (ok) --depth;
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

/// "url(#id)" -> id (at most 63 bytes).
void gradientRef(char out[64], const char* value) {
    // The caller has already matched the four characters "url(", which makes this skip valid.
    // Without a closing ")" the id runs to the end of the value.
    const char* s = value + 4;
    if (*s == '#') ++s;
    const char* e = s;
    while (*e && *e != ')') ++e;
    copyLimited(out, 63, std::string_view(s, static_cast<size_t>(e - s)));
}

// Copies the first entry of a font-family list, without its quotes and outer spaces. A quoted name
// ends at the matching quote and not at a comma, so '"A, B", serif' gives 'A, B', while 'Arial ,
// serif' gives 'Arial'.
void firstFamily(char out[64], const char* value) {
    const char* s = value;
    while (isSpace(*s)) ++s;
    const char* e;
    if (*s == '"' || *s == '\'') {
        const char quote = *s++;
        e = s;
        while (*e && *e != quote) ++e;
    } else {
        e = s;
        while (*e && *e != ',') ++e;
    }
    while (e > s && isSpace(e[-1])) --e;
    copyLimited(out, 63, std::string_view(s, static_cast<size_t>(e - s)));
}

// Resolves a font-weight against the weight in force, which matters for the two relative words:
// "bolder" turns 400 into 700 and 650 into 900, "lighter" turns 700 into 400 and 400 into 100.
// Numbers are held to 100..900.
int32_t fontWeight(const char* value, int32_t inForce) {
    if (std::strcmp(value, "normal") == 0) return 400;
    if (std::strcmp(value, "bold") == 0) return 700;
    if (std::strcmp(value, "bolder") == 0) return inForce < 600 ? inForce + 300 : 900;
    if (std::strcmp(value, "lighter") == 0) return inForce <= 400 ? 100 : inForce - 300;
    int32_t w = 0;
    // Capping at every digit keeps a long run of digits from overflowing int; the final clamp then
    // brings it down to 900.
    for (const char* s = value; *s >= '0' && *s <= '9'; ++s) w = std::min(w * 10 + (*s - '0'), 100000);
    return std::clamp(w, 100, 900);
}

uint8_t baselineOf(std::string_view v) {
    if (v == "hanging") return static_cast<uint8_t>(TextBaseline::HANGING);
    if (v == "middle" || v == "central" || v == "mathematical") return static_cast<uint8_t>(TextBaseline::MIDDLE);
    if (v == "text-before-edge" || v == "text-top" || v == "top") return static_cast<uint8_t>(TextBaseline::TOP);
    if (v == "text-after-edge" || v == "text-bottom" || v == "bottom")
        return static_cast<uint8_t>(TextBaseline::BOTTOM);
    if (v == "ideographic") return static_cast<uint8_t>(TextBaseline::IDEOGRAPHIC);
    // Names not matched above fall back to the alphabetic baseline.
    return static_cast<uint8_t>(TextBaseline::ALPHABETIC);
}

// Both comparisons are false for NaN, so NaN comes out as 0 and the result is within 0..1 for
// every input.
float clamp01(float v) { return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }

/// The colour with its alpha byte multiplied by opacity (truncated).
SvgColor withOpacity(SvgColor c, float opacity) {
    // Alpha sits in the top byte. With alpha 255 and opacity 0.5 the product 127.5 is stored as
    // 127; clamping the opacity first keeps the product within a byte.
    const float alpha = static_cast<float>(c >> 24) * clamp01(opacity);
    return (c & 0x00FFFFFFu) | static_cast<SvgColor>(alpha) << 24;
}

}  // namespace

// Parses a CSS colour and reverses its four bytes, which puts alpha in the top byte where
// withOpacity reads it: 0xFF800040 becomes 0x400080FF. On failure it returns false and leaves out
// untouched, so callers keep the colour they had.
bool parseColor(const char* value, SvgColor& out) {
    const auto rgba = css::parse_rgba8(value, std::strlen(value));
    if (!rgba) return false;
    const uint32_t v = *rgba;
    out = (v >> 24) | ((v >> 16) & 0xFFu) << 8 | ((v >> 8) & 0xFFu) << 16 | (v & 0xFFu) << 24;
    return true;
}

// Applies one attribute or declaration to the current entry. The result tells whether the name is
// known, not whether the value was usable: a known name with an unreadable colour still returns
// true. Values take effect in the order of the calls, so a later fill replaces an earlier one.
bool Parser::parseAttr(const char* name, const char* value) {
    Attr& a = cur();
    const std::string_view n(name);
    const std::string_view v(value);
    const float diagonal = actualLength();
    if (n == "style") {
        parseStyle(value);
    } else if (n == "display") {
        if (v == "none") a.visible = false;
    } else if (n == "visibility") {
        if (v == "hidden" || v == "collapse") a.visible = false;
        else if (v == "visible") a.visible = true;
    } else if (n == "color") {
        parseColor(value, a.color);
    } else if (n == "fill" || n == "stroke") {
        const bool fill = n == "fill";
        // The flag has three states: 0 paints nothing, 1 is a plain colour, 2 refers to a gradient
        // by id. A value that matches none of the branches below leaves the paint in force
        // unchanged.
        uint8_t& has = fill ? a.hasFill : a.hasStroke;
        if (v == "none") {
            has = 0;
        } else if (startsWith(value, "url(")) {
            has = 2;
            gradientRef(fill ? a.fillGradient : a.strokeGradient, value);
        } else if (v == "currentColor") {
            // Records just the wish to follow "color". applyPaints looks the colour up when the
            // shape is made, so a "color" that comes after this attribute on the same element
            // still counts.
            has = 1;
            (fill ? a.fillIsCurrent : a.strokeIsCurrent) = true;
        } else if (parseColor(value, fill ? a.fillColor : a.strokeColor)) {
            has = 1;
            (fill ? a.fillIsCurrent : a.strokeIsCurrent) = false;
        }
    } else if (n == "opacity") {
        a.opacity = clamp01(numberf(value));
    } else if (n == "fill-opacity") {
        a.fillOpacity = clamp01(numberf(value));
    } else if (n == "stroke-opacity") {
        a.strokeOpacity = clamp01(numberf(value));
    } else if (n == "stroke-width") {
        a.strokeWidth = coordinate(value, 0.0f, diagonal);
    } else if (n == "stroke-dasharray") {
        // Clearing the count first means that an empty list, or one starting with "n" such as
        // "none", leaves a solid stroke.
        a.strokeDashCount = 0;
        if (v.empty() || v[0] == 'n') return true;
        const char* s = value;
        float sum = 0.0f;
        int count = 0;
        while (*s) {
            while (*s && (isSpace(*s) || *s == ',')) ++s;
            char item[64];
            int len = 0;
            while (*s && !isSpace(*s) && *s != ',') {
                // Characters past 63 are read but not stored, so an overlong item is cut and the
                // scan still reaches the next separator.
                if (len < 63) item[len++] = *s;
                ++s;
            }
            item[len] = '\0';
            if (len == 0) break;
            // The array holds eight lengths; further items are parsed past and dropped.
            if (count < 8) {
                const float d = std::fabs(coordinate(item, 0.0f, diagonal));
                a.strokeDashArray[count++] = d;
                sum += d;
            }
        }
        // A pattern whose lengths add up to nothing would never advance along the path, so "0 0"
        // becomes a solid stroke while "5,3" keeps a count of 2.
        a.strokeDashCount = sum > 1e-6f ? count : 0;
    } else if (n == "stroke-dashoffset") {
        a.strokeDashOffset = coordinate(value, 0.0f, diagonal);
    } else if (n == "stroke-linecap") {
        a.strokeLineCap = static_cast<uint8_t>(v == "round" ? LineCap::ROUND : v == "square" ? LineCap::SQUARE
                                                                                            : LineCap::BUTT);
    } else if (n == "stroke-linejoin") {
        a.strokeLineJoin = static_cast<uint8_t>(v == "round" ? LineJoin::ROUND : v == "bevel" ? LineJoin::BEVEL
                                                                                              : LineJoin::MITER);
    } else if (n == "stroke-miterlimit") {
        const float m = numberf(value);
        a.miterLimit = m < 0.0f ? 0.0f : m;
    } else if (n == "fill-rule") {
        a.fillRule = static_cast<uint8_t>(v == "evenodd" ? FillRule::EVENODD : FillRule::NONZERO);
    } else if (n == "font-family") {
        firstFamily(a.fontFamily, value);
    } else if (n == "font-weight") {
        // The old weight is passed in because "bolder" and "lighter" build on it.
        a.fontWeight = fontWeight(value, a.fontWeight);
    } else if (n == "font-style") {
        if (startsWith(value, "italic") || startsWith(value, "oblique")) a.italic = true;
        else if (v == "normal") a.italic = false;
    } else if (n == "text-anchor") {
        a.textAnchor = v == "middle" ? SvgTextAnchor::MIDDLE : v == "end" ? SvgTextAnchor::END : SvgTextAnchor::START;
    } else if (n == "dominant-baseline" || n == "alignment-baseline") {
        a.baseline = baselineOf(v);
    } else if (n == "letter-spacing") {
        a.letterSpacing = v == "normal" ? 0.0f : coordinate(value, 0.0f, diagonal);
    } else if (n == "font-size") {
        a.fontSize = coordinate(value, 0.0f, diagonal);
    } else if (n == "transform") {
        // Composes with the matrix already in the entry instead of replacing it, so applying a
        // transform twice accumulates.
        a.xform = compose(a.xform, parseTransform(value));
    } else if (n == "stop-color") {
        parseColor(value, a.stopColor);
    } else if (n == "stop-opacity") {
        a.stopOpacity = clamp01(numberf(value));
    } else if (n == "offset") {
        a.stopOffset = coordinate(value, 0.0f, 1.0f);
    } else if (n == "id") {
    } else if (n == "class") {
        applyClassStyles(value);
    } else {
        return false;
    }
    return true;
}

// Splits a declaration list at ";" and each piece at its first ":", trims both halves and passes
// them to parseAttr. " fill : red ;; stroke:blue" yields fill/red and stroke/blue. Names that
// parseAttr does not know are ignored, and past the nesting limit the whole list is.
void Parser::parseStyle(const char* text) {
    const DepthGuard depth(styleDepth);
    if (!depth.ok) return;
    const char* s = text;
    while (*s) {
        const char* piece = s;
        while (*s && *s != ';') ++s;
        const char* pieceEnd = s;
        // Steps over the ";" before the empty-piece check, so that its continue cannot stall on
        // the same character.
        if (*s) ++s;
        while (piece < pieceEnd && isSpace(*piece)) ++piece;
        while (pieceEnd > piece && (isSpace(pieceEnd[-1]) || pieceEnd[-1] == ';')) --pieceEnd;
        if (piece == pieceEnd) continue;
        const char* colon = piece;
        while (colon < pieceEnd && *colon != ':') ++colon;
        const char* nameEnd = colon;
        while (nameEnd > piece && (isSpace(nameEnd[-1]) || nameEnd[-1] == ':')) --nameEnd;
        const char* val = colon;
        while (val < pieceEnd && (*val == ':' || isSpace(*val))) ++val;
        // The buffers are local to the call because parseAttr may re-enter this method while they
        // are in use. Longer names and values are cut at 511 bytes.
        char name[512], value[512];
        copyLimited(name, 511, std::string_view(piece, static_cast<size_t>(nameEnd - piece)));
        copyLimited(value, 511, std::string_view(val, static_cast<size_t>(pieceEnd - val)));
        parseAttr(name, value);
    }
}

// Applies the rules of each class in the order the names appear in the attribute; names without a
// rule are skipped. The nested calls made here read the rule tables without changing them, which
// keeps the references to rules and body valid through the loop.
void Parser::applyClassStyles(const char* value) {
    const DepthGuard depth(styleDepth);
    if (!depth.ok) return;
    const char* s = value;
    while (*s) {
        while (isSpace(*s)) ++s;
        const char* start = s;
        while (*s && !isSpace(*s)) ++s;
        if (s == start) break;
        const auto found = rulesByName.find(std::string(start, static_cast<size_t>(s - start)));
        if (found == rulesByName.end()) continue;
        // Newest rule first, so the rule written first is applied last and wins.
        const std::vector<uint32_t>& rules = found->second;
        for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
            const std::string& body = ruleBodies[*it];
            // The depth limit bounds nesting but not how often rules fan out into other rules, so
            // the bytes applied are charged to a shared budget. The extra 1 makes empty bodies
            // cost something too, and once the budget is 0 even those are refused.
            if (body.size() + 1 > classBudget) {
                classBudget = 0;
                return;
            }
            classBudget -= body.size() + 1;
            parseStyle(body.c_str());
        }
    }
}

// Stores the class rules of a style sheet for applyClassStyles. A body is kept once and listed
// under every class of its selector: ".a, .b{fill:red}" adds one entry to ruleBodies and its index
// under both "a" and "b". Indices stay valid when the vector grows, which pointers would not.
void Parser::parseClassRules(const char* s) {
    constexpr size_t kMaxClassTokens = 32;
    auto isSep = [](char c) { return isSpace(c) || c == ',' || c == '{'; };
    while (*s) {
        std::string_view classes[kMaxClassTokens];
        size_t count = 0;
        while (*s && *s != '{') {
            while (*s && (isSpace(*s) || *s == ',')) ++s;
            if (!*s || *s == '{') break;
            const bool isClass = *s == '.';
            const char* start = s + (isClass ? 1 : 0);
            s = start;
            while (*s && !isSep(*s)) ++s;
            // Tokens without a leading dot are passed over, as are classes beyond the 32nd.
            if (isClass && count < kMaxClassTokens) classes[count++] = std::string_view(start, static_cast<size_t>(s - start));
        }
        // A selector with no "{" after it has no body, so nothing is stored.
        if (!*s) return;
        ++s;
        const char* body = s;
        while (*s && *s != '}') ++s;
        // With no class in the selector the body has still been scanned, which puts s at the next
        // rule.
        if (count > 0) {
            const auto index = static_cast<uint32_t>(ruleBodies.size());
            ruleBodies.emplace_back(body, static_cast<size_t>(s - body));
            for (size_t i = 0; i < count; ++i) rulesByName[std::string(classes[i])].push_back(index);
        }
        if (*s) ++s;
    }
}

// Turns the entry's paint flags into the shape's two paints. Fill and stroke opacity are folded
// into the alpha of a plain colour here, while the element's own opacity travels separately in
// shape.opacity. A gradient reference is marked Pending and keeps its id in the shape.
void Parser::applyPaints(SvgShape& shape) const {
    const Attr& a = attr[static_cast<size_t>(attrHead)];
    auto paint = [&](SvgPaint& p, uint8_t has, bool isCurrent, SvgColor color, float opacity) {
        if (has == 0) {
            p.type = SvgPaintType::None;
        } else if (has == 1) {
            p.type = SvgPaintType::Color;
            p.color = withOpacity(isCurrent ? a.color : color, opacity);
        } else {
            p.type = SvgPaintType::Pending;
        }
    };
    paint(shape.fill, a.hasFill, a.fillIsCurrent, a.fillColor, a.fillOpacity);
    paint(shape.stroke, a.hasStroke, a.strokeIsCurrent, a.strokeColor, a.strokeOpacity);
}

// Text -----------------------------------------------------------------------------------------

namespace {

// The flags tell an attribute given as 0 from one that is absent, which tspanStart needs to decide
// whether to move the pen.
struct TextPosition {
    float x = 0, y = 0, dx = 0, dy = 0;
    bool hasX = false, hasY = false, hasDx = false, hasDy = false;
};

// Takes the position attributes for itself and hands the rest to parseAttr, so the element's entry
// must already be pushed. x and y are measured from the view's origin, dx and dy are distances and
// start from 0.
TextPosition readTextAttrs(Parser& p, const AttrList& attrs) {
    TextPosition t;
    for (const auto& [name, value] : attrs) {
        const std::string_view n(name);
        if (n == "x") {
            t.x = p.coordinate(value, p.viewMinx, p.viewWidth);
            t.hasX = true;
        } else if (n == "y") {
            t.y = p.coordinate(value, p.viewMiny, p.viewHeight);
            t.hasY = true;
        } else if (n == "dx") {
            t.dx = p.coordinate(value, 0.0f, p.viewWidth);
            t.hasDx = true;
        } else if (n == "dy") {
            t.dy = p.coordinate(value, 0.0f, p.viewHeight);
            t.hasDy = true;
        } else {
            p.parseAttr(name, value);
        }
    }
    return t;
}

}  // namespace

// Opens a text run with its own style entry and sets the pen to (x + dx, y + dy), absent values
// counting as 0. A text element inside an open one is ignored.
void Parser::textStart(const AttrList& attrs) {
    if (textFlag) return;
    pushAttr();
    const TextPosition t = readTextAttrs(*this, attrs);
    textFlag = true;
    textBuf.clear();
    penX = t.x + t.dx;
    penY = t.y + t.dy;
    tspanPositioned[attrHead] = true;
}

void Parser::tspanStart(const AttrList& attrs) {
    if (!textFlag) return;
    pushAttr();
    const TextPosition t = readTextAttrs(*this, attrs);
    if (!t.hasX && !t.hasY && !t.hasDx && !t.hasDy) {
        // Without a position the tspan's characters join the surrounding run, and tspanEnd must
        // not flush.
        tspanPositioned[attrHead] = false;
        return;
    }
    // Text gathered before this tspan belongs to the parent's style and pen. The new entry is
    // therefore set aside and popped for the flush, then pushed again and restored.
    const Attr aside = cur();
    popAttr();
    flushText();
    pushAttr();
    cur() = aside;
    // An absolute value replaces the pen and an offset adds to it: from (10, 20), dy=5 gives (10,
    // 25), and x=30 with dx=2 gives x 32.
    penX = (t.hasX ? t.x : penX) + t.dx;
    penY = (t.hasY ? t.y : penY) + t.dy;
    tspanPositioned[attrHead] = true;
}

// Appends character data to textBuf, collapsing white space and decoding entities. The last byte
// of the buffer decides whether a space is added, so collapsing also works across calls: "a "
// followed by " b" gives "a b". Leading space is dropped here, trailing space in flushText.
void Parser::textContent(const char* s) {
    while (*s) {
        const char c = *s;
        if (isSpace(c)) {
            if (!textBuf.empty() && textBuf.back() != ' ') textBuf.push_back(' ');
            ++s;
            continue;
        }
        if (c != '&') {
            textBuf.push_back(c);
            ++s;
            continue;
        }
        int j = 1;
        while (j <= 11 && s[j] && s[j] != ';') ++j;
        // With no ";" among the next 11 characters this is a bare "&", which is kept as text;
        // scanning resumes right after it.
        if (j > 11 || s[j] != ';') {
            textBuf.push_back('&');
            ++s;
            continue;
        }
        const std::string_view entity(s, static_cast<size_t>(j + 1));
        if (entity == "&amp;") textBuf.push_back('&');
        else if (entity == "&lt;") textBuf.push_back('<');
        else if (entity == "&gt;") textBuf.push_back('>');
        else if (entity == "&quot;") textBuf.push_back('"');
        else if (entity == "&apos;") textBuf.push_back('\'');
        else if (s[1] == '#') {
            // Numbers saturate past U+10FFFF; 0, surrogates and anything past it become U+FFFD.
            constexpr uint32_t kLimit = 0x110000;
            // Capping at each digit prevents wrap-around, since 0x110000 * 16 + 15 still fits in
            // 32 bits. "&#x41;" gives 4 * 16 + 1 = 65, the letter A.
            uint32_t code = 0;
            const char* d = s + 2;
            if (*d == 'x' || *d == 'X') {
                for (++d;; ++d) {
                    int v;
                    if (*d >= '0' && *d <= '9') v = *d - '0';
                    else if (*d >= 'a' && *d <= 'f') v = *d - 'a' + 10;
                    else if (*d >= 'A' && *d <= 'F') v = *d - 'A' + 10;
                    else break;
                    code = std::min<uint32_t>(code * 16 + static_cast<uint32_t>(v), kLimit);
                }
            } else {
                for (; *d >= '0' && *d <= '9'; ++d) code = std::min<uint32_t>(code * 10 + static_cast<uint32_t>(*d - '0'), kLimit);
            }
            appendUtf8(textBuf, code == 0 ? core::kReplacementChar : code);
        } else {
            // Unknown entities stay in the text as written.
            textBuf.append(entity);
        }
        s += j + 1;
    }
}

void Parser::textEnd() {
    if (!textFlag) return;
    // Flushes before popping, while the text element's style is still current.
    flushText();
    popAttr();
    textFlag = false;
}

void Parser::tspanEnd() {
    if (!textFlag) return;
    // A positioned tspan ends its own run, under its own style. Otherwise the characters stay in
    // the buffer and continue with the parent's.
    if (tspanPositioned[attrHead]) flushText();
    popAttr();
}

// Makes one text shape from the buffer, the pen and the current entry, then empties the buffer.
// The text is discarded if nothing but spaces remains, if neither fill nor stroke paints, or if
// the image already holds kMaxShapes.
void Parser::flushText() {
    while (!textBuf.empty() && textBuf.back() == ' ') textBuf.pop_back();
    const Attr& a = cur();
    if (textBuf.empty() || (a.hasFill == 0 && a.hasStroke == 0) || image->shapes.size() >= kMaxShapes) {
        textBuf.clear();
        return;
    }
    SvgShape shape;
    shape.isText = true;
    shape.text = textBuf;
    shape.textX = penX;
    shape.textY = penY;
    shape.xform = shape.textXform = a.xform;
    shape.fillGradient = a.fillGradient;
    shape.strokeGradient = a.strokeGradient;
    shape.fontFamily = a.fontFamily;
    shape.italic = a.italic;
    shape.textAnchor = a.textAnchor;
    shape.baseline = a.baseline;
    shape.letterSpacing = a.letterSpacing;
    shape.opacity = a.opacity;
    shape.visible = a.visible;
    shape.strokeWidth = a.strokeWidth;
    shape.strokeDashOffset = a.strokeDashOffset;
    shape.strokeDashCount = static_cast<int8_t>(std::clamp(a.strokeDashCount, 0, 8));
    std::copy(a.strokeDashArray, a.strokeDashArray + 8, shape.strokeDashArray);
    shape.strokeLineJoin = a.strokeLineJoin;
    shape.strokeLineCap = a.strokeLineCap;
    shape.miterLimit = a.miterLimit;
    shape.fillRule = a.fillRule;
    shape.fontSize = a.fontSize > 0 ? a.fontSize : 16.0f;
    shape.fontWeight = a.fontWeight > 0 ? a.fontWeight : 400;
    float x, y;
    // The text's extent is not measured here, so the bounds are just the transformed anchor point.
    // Under a scale of 2 a pen at (10, 20) gives bounds at (20, 40), while textX and textY stay
    // untransformed.
    a.xform.map(penX, penY, x, y);
    shape.bounds[0] = shape.bounds[2] = x;
    shape.bounds[1] = shape.bounds[3] = y;
    applyPaints(shape);
    image->shapes.push_back(std::move(shape));
    textBuf.clear();
}

}  // namespace dadizaviz::svg
