#pragma once
// SVG documents: a one-pass reader of an SVG 1.1 subset into flat shapes (cubic subpaths or one
// text run each) in document pixels, and their drawing into a draw list.
//
// The reader never fails on content: what it does not understand it skips. Outside bytes are
// bounded: nesting, points, shapes, stops and class-rule work all have limits (svg_parser.h).
#include "draw_list.h"
#include "primitives.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dadizaviz {

enum class SvgPaintType : int8_t { None = 0, Color = 1, LinearGradient = 2, RadialGradient = 3, Pending = -1 };
enum class SvgTextAnchor : uint8_t { START = 0, MIDDLE = 1, END = 2 };

/// Packed colour: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using SvgColor = uint32_t;

struct SvgGradientStop {
    SvgColor color = 0;
    float offset = 0.0f;
};

/// A gradient placed on one shape. Before the final pass xform maps gradient space to document
/// space; after it, document pixels to gradient space. Linear gradients run along y from (0, 0)
/// to (0, 1); radial ones end on the unit circle, (fx, fy) being the focal point.
struct SvgGradient {
    Matrix xform;
    uint8_t spread = 0;  // PAD 0, REFLECT 1, REPEAT 2
    float fx = 0.0f, fy = 0.0f;
    std::vector<SvgGradientStop> stops;
};

struct SvgPaint {
    SvgPaintType type = SvgPaintType::None;
    SvgColor color = 0;
    std::unique_ptr<SvgGradient> gradient;
};

/// One subpath: point 0 is the start, then three points (control 1, control 2, end) per cubic.
struct SvgPath {
    std::vector<float> pts;  // 2 floats per point
    int32_t npts = 0;        // 1 + 3k, k >= 1
    bool closed = false;
    float bounds[4] = {0, 0, 0, 0};
};

struct SvgShape {
    SvgPaint fill, stroke;
    float opacity = 1.0f;
    float strokeWidth = 1.0f;
    float strokeDashOffset = 0.0f;
    float strokeDashArray[8] = {};
    int8_t strokeDashCount = 0;
    uint8_t strokeLineJoin = 0, strokeLineCap = 0;
    float miterLimit = 4.0f;
    uint8_t fillRule = 0;
    bool visible = true;
    float bounds[4] = {0, 0, 0, 0};
    std::string fillGradient, strokeGradient;
    Matrix xform;
    /// Subpaths last first; empty for a text shape.
    std::vector<SvgPath> paths;
    bool isText = false;
    std::string text;
    float textX = 0.0f, textY = 0.0f;
    Matrix textXform;
    std::string fontFamily;
    float fontSize = 16.0f;
    int32_t fontWeight = 400;
    bool italic = false;
    SvgTextAnchor textAnchor = SvgTextAnchor::START;
    uint8_t baseline = 0;
    float letterSpacing = 0.0f;
};

struct SvgImage {
    float width = 0.0f, height = 0.0f;
    /// In the order they were completed.
    std::vector<SvgShape> shapes;
};

/// Parses a NUL-terminated text in place (NULs are written into it) with the given units ("px")
/// and dpi. Null only when memory runs out.
std::unique_ptr<SvgImage> svgParseDocument(char* text, const char* units, float dpi);

/// Reads the file whole through the host's file reader and parses it as svgParseDocument does;
/// null, with one error line, when there is no reader or it refuses or cannot read the path.
std::unique_ptr<SvgImage> svgParseFile(const char* path, const char* units, float dpi);

/// A parsed document; its image always has a finite positive size.
struct Svg {
    std::unique_ptr<SvgImage> image;
};

/// Copies the bytes (a NUL inside ends the document), parses them at 96 dpi in pixels; null for no
/// bytes or a document whose size is not finite and above 0.
std::unique_ptr<Svg> parseSvg(const void* bytes, size_t length);

/// Whether "<svg" (any case) lies wholly within the first 512 bytes.
bool looksLikeSvg(const void* bytes, size_t length);

void svgSize(const Svg& svg, float& width, float& height);

/// Appends the document's records to list, fitted and centred into width × height when both are
/// above 0 (else at its own size), every paint replaced by tint when given.
void drawSvg(DrawList& list, const Svg& svg, float width, float height, const Color* tint);

/// The canvas paint of an SVG paint; false when it draws nothing.
bool paintOf(const SvgPaint& paint, float opacity, const Color* tint, PaintData& out);

}  // namespace dadizaviz
