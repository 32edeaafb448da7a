#pragma once
// The state of one SVG parse and the steps its element handlers share. The reader is split by
// concern: svg_parse.cpp (tokenizer, dispatch, attribute stack, units, final pass), svg_style.cpp
// (presentation attributes, declarations, class rules, colours, text), svg_path.cpp (path data,
// basic shapes, transforms, bounds) and svg_gradient.cpp (definitions, stops, resolution).
#include "svg.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dadizaviz::svg {

/// Levels of inherited state; deeper nesting shares the last level.
constexpr int kMaxLevels = 128;
/// Attributes read per tag.
constexpr int kMaxAttributes = 127;
/// Points kept over all subpaths of one document; further points are dropped.
constexpr size_t kMaxPoints = size_t{1} << 23;
/// Shapes kept per document; further shapes are dropped.
constexpr size_t kMaxShapes = size_t{1} << 20;
/// Stops kept per gradient definition; further stops are dropped.
constexpr size_t kMaxStopsPerGradient = 1024;
/// Stops copied into resolved gradients per document; past it a gradient paint draws nothing.
constexpr size_t kMaxResolvedStops = size_t{1} << 21;
/// Bytes of class-rule declarations applied per document; past it class attributes do nothing.
constexpr size_t kClassRuleBudget = size_t{64} << 20;

enum class Unit : uint8_t { USER = 0, PX, PT, PC, MM, CM, IN, PERCENT, EM, EX };

struct Coord {
    float value = 0.0f;
    Unit unit = Unit::USER;
};

/// One level of inherited state.
struct Attr {
    Matrix xform;
    SvgColor fillColor = 0xFF000000u, strokeColor = 0xFF000000u, color = 0xFF000000u;
    bool fillIsCurrent = false, strokeIsCurrent = false;
    float opacity = 1.0f, fillOpacity = 1.0f, strokeOpacity = 1.0f;
    char fillGradient[64] = {}, strokeGradient[64] = {};
    float strokeWidth = 1.0f, strokeDashOffset = 0.0f;
    float strokeDashArray[8] = {};
    int32_t strokeDashCount = 0;
    uint8_t strokeLineJoin = 0, strokeLineCap = 0;
    float miterLimit = 4.0f;
    uint8_t fillRule = 0;
    float fontSize = 16.0f;
    char fontFamily[64] = {};
    int32_t fontWeight = 400;
    bool italic = false;
    SvgTextAnchor textAnchor = SvgTextAnchor::START;
    uint8_t baseline = 0;
    float letterSpacing = 0.0f;
    SvgColor stopColor = 0;
    float stopOpacity = 1.0f, stopOffset = 0.0f;
    uint8_t hasFill = 1, hasStroke = 0;
    bool visible = true;
};

struct GradientDef {
    std::string id, href;
    SvgPaintType type = SvgPaintType::LinearGradient;
    Coord coords[5];  // x1|cx, y1|cy, x2|r, y2|fx, fy
    bool fxGiven = false, fyGiven = false;
    uint8_t spread = 0;
    bool objectUnits = true;
    Matrix xform;
    std::vector<SvgGradientStop> stops;
};

using AttrList = std::vector<std::pair<const char*, const char*>>;

struct Parser {
    std::vector<Attr> attr = std::vector<Attr>(kMaxLevels);
    int attrHead = 0;
    /// Pushes refused at the deepest level; their pops are skipped too.
    size_t skippedPushes = 0;

    std::vector<float> pts;  // the subpath being built, 2 floats per point
    size_t totalPoints = 0;
    bool pointsFull = false;
    std::vector<SvgPath> plist;  // oldest first; a shape takes them newest first

    SvgImage* image = nullptr;

    // Class rules: bodies in document order, names to the indices of their rules in document order.
    std::vector<std::string> ruleBodies;
    std::unordered_map<std::string, std::vector<uint32_t>> rulesByName;
    size_t classBudget = kClassRuleBudget;
    int styleDepth = 0;  // declarations inside declarations and class rules

    // Gradient definitions in document order; the newest of each id is found through the map.
    std::vector<GradientDef> gradients;
    std::unordered_map<std::string, size_t> gradientById;
    size_t resolvedStops = 0;

    float viewMinx = 0, viewMiny = 0, viewWidth = 0, viewHeight = 0;
    int alignX = 0, alignY = 0, alignType = 0;
    float dpi = 96.0f;
    bool defsFlag = false, styleFlag = false, textFlag = false;

    std::string textBuf;
    float penX = 0, penY = 0;
    bool tspanPositioned[kMaxLevels] = {};

    Attr& cur() { return attr[static_cast<size_t>(attrHead)]; }
    void pushAttr();
    void popAttr();

    // Tokenizer and dispatch (svg_parse.cpp).
    void parseXml(char* text);
    void startElement(const char* name, const AttrList& attrs);
    void endElement(const char* name);
    void content(const char* s);
    void parseSvgElement(const AttrList& attrs);
    void addShape();
    void finish(const char* units);

    // Units.
    float actualLength() const;
    float toPixels(const Coord& c, float origin, float length) const;
    float coordinate(const char* s, float origin, float length) const;

    // Styles, colours and text (svg_style.cpp).
    bool parseAttr(const char* name, const char* value);
    void parseStyle(const char* text);
    void applyClassStyles(const char* value);
    void parseClassRules(const char* s);
    void textStart(const AttrList& attrs);
    void tspanStart(const AttrList& attrs);
    void textContent(const char* s);
    void textEnd();
    void tspanEnd();
    void flushText();
    void applyPaints(SvgShape& shape) const;

    // Geometry (svg_path.cpp).
    void resetPath() { pts.clear(); }
    size_t npts() const { return pts.size() / 2; }
    void addPoint(float x, float y);
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void cubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
    void addPath(bool closed);
    void parsePath(const AttrList& attrs);
    void parseRect(const AttrList& attrs);
    void parseCircle(const AttrList& attrs);
    void parseEllipse(const AttrList& attrs);
    void parseLine(const AttrList& attrs);
    void parsePoly(const AttrList& attrs, bool closed);
    void pathArc(float* cpx, float* cpy, const float* args, bool rel);

    // Gradients (svg_gradient.cpp).
    void gradientElement(const AttrList& attrs, SvgPaintType type);
    void stopElement(const AttrList& attrs);
    std::unique_ptr<SvgGradient> createGradient(const std::string& id, const float* localBounds, const Matrix& xform,
                                                SvgPaintType& type);
};

/// The number item at s (sign, digits, fraction, exponent not followed by 'm' or 'x'); at most 63
/// bytes are stored in item, NUL-terminated. Leading whitespace is not skipped. Returns the position
/// after the item.
const char* parseNumberItem(const char* s, char item[64]);
/// The number at the start of s: digits saturate, trailing bytes are ignored ("50%" reads as 50).
double numberValue(const char* s);
/// The number as a float (beyond the float range: infinity).
float numberf(const char* s);
Coord parseCoordinateRaw(const char* s);
/// Parses a transform list; functions with too many or too few numbers are ignored.
Matrix parseTransform(const char* s);
/// A ∘ B: B first, then A.
Matrix compose(const Matrix& a, const Matrix& b);
/// The inverse; the identity when |det| < 1e-6.
Matrix inverse(const Matrix& m);
/// Box of one cubic segment (4 points of 2 floats) into bounds (min x, min y, max x, max y).
void curveBounds(float bounds[4], const float* curve);
/// Union of the segment boxes of a subpath's points mapped through m (or as they are).
void pathBounds(float bounds[4], const float* pts, int32_t npts, const Matrix* m);
/// The colour value, packed; false (out untouched) when it is no colour.
bool parseColor(const char* value, SvgColor& out);
bool isSpace(char c);
/// A copy of at most max bytes of s into a char[max + 1] buffer.
void copyLimited(char* dst, size_t max, std::string_view s);

}  // namespace dadizaviz::svg
