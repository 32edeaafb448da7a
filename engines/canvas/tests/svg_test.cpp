// The SVG reader and its drawing: tokenizer, units and view box, path data and shapes, transforms,
// styles and class rules, text runs, gradients, the draw list and hostile documents.
#include "svg.h"
#include "svg_parser.h"

#include <canvas/ac.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace dadizaviz {
namespace {

std::unique_ptr<SvgImage> parse(std::string text) { return svgParseDocument(text.data(), "px", 96.0f); }

std::unique_ptr<SvgImage> body(const std::string& inner, const std::string& svgAttrs = R"~(width="100" height="100")~") {
    return parse("<svg " + svgAttrs + ">" + inner + "</svg>");
}

const SvgPath& firstPath(const SvgImage& img, size_t shape = 0) { return img.shapes.at(shape).paths.at(0); }

void expectPoint(const SvgPath& p, int i, float x, float y, float tol = 1e-3f) {
    ASSERT_LT(i, p.npts);
    EXPECT_NEAR(p.pts[2 * i], x, tol) << "point " << i;
    EXPECT_NEAR(p.pts[2 * i + 1], y, tol) << "point " << i;
}

uint8_t alphaOf(SvgColor c) { return static_cast<uint8_t>(c >> 24); }

std::string drawJson(const SvgImage& image, float w, float h, const Color* tint = nullptr) {
    Svg svg;
    svg.image = std::make_unique<SvgImage>();
    // drawSvg only reads the image: move it in and back.
    auto& src = const_cast<SvgImage&>(image);
    std::swap(*svg.image, src);
    DrawList list;
    drawSvg(list, svg, w, h, tint);
    std::swap(*svg.image, src);
    return list.toJson();
}

TEST(SvgDocument, ViewBoxMappings) {
    struct Case {
        const char* aspect;
        float x, y;  // where (10, 60) lands
    };
    const Case cases[] = {
        {"", 20, 60},                           // (2x, y)
        {"xMidYMid meet", 60, 60},              // (x + 50, y)
        {"xMaxYMax slice", 20, 20},             // (2x, 2(y - 50))
        {"none", 20, 60},
    };
    for (const Case& c : cases) {
        std::string attrs = R"~(width="200" height="100" viewBox="0 0 100 100")~";
        if (*c.aspect) attrs += std::string(" preserveAspectRatio=\"") + c.aspect + "\"";
        auto img = body(R"~(<path d="M10 60 L20 60"/>)~", attrs);
        ASSERT_EQ(img->shapes.size(), 1u) << c.aspect;
        expectPoint(firstPath(*img), 0, c.x, c.y);
        EXPECT_EQ(img->width, 200);
        EXPECT_EQ(img->height, 100);
    }
}

TEST(SvgDocument, SizesAndUnits) {
    struct Case {
        const char* attrs;
        float w, h;
    };
    const Case cases[] = {
        {R"~(width="2in" height="1in")~", 192, 96},
        {R"~(width="72pt" height="2.54cm")~", 96, 96},
        {R"~(width="50%" height="10" viewBox="0,0,10%,20")~", 10, 10},  // '%' and ',' separate
        {R"~(width="10mm" height="1pc")~", 10 / 25.4f * 96, 16},
    };
    for (const Case& c : cases) {
        auto img = parse(std::string("<svg ") + c.attrs + "/>");
        EXPECT_NEAR(img->width, c.w, 1e-3) << c.attrs;
        EXPECT_NEAR(img->height, c.h, 1e-3) << c.attrs;
    }
    // No size at all: refused; a size with no shapes: accepted.
    const char* empty = "<svg></svg>";
    EXPECT_EQ(parseSvg(empty, std::strlen(empty)), nullptr);
    const char* sized = R"~(<svg width="100" height="50"></svg>)~";
    auto svg = parseSvg(sized, std::strlen(sized));
    ASSERT_NE(svg, nullptr);
    float w = 0, h = 0;
    svgSize(*svg, w, h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
}

TEST(SvgDocument, LoneRectGetsItsViewBox) {
    auto img = parse(R"~(<svg><rect x="10" y="20" width="30" height="40"/></svg>)~");
    EXPECT_EQ(img->width, 30);
    EXPECT_EQ(img->height, 40);
    const SvgPath& p = firstPath(*img);
    expectPoint(p, 0, 0, 0);
    expectPoint(p, 6, 30, 40);
    EXPECT_TRUE(p.closed);
}

TEST(SvgTokenizer, TagsCommentsAndAttributes) {
    // A comment ends at its first '>': the rest is content and the rect still counts.
    auto img = body(R"~(<!-- a > b --><rect width="10" height="10"/>)~");
    EXPECT_EQ(img->shapes.size(), 1u);

    // "g/" is an element named "g/": nothing is pushed, so the fill stays on the outer level.
    img = body(R"~(<g fill="red"><g/><rect width="1" height="1"/></g><rect width="1" height="1"/>)~");
    ASSERT_EQ(img->shapes.size(), 2u);
    EXPECT_EQ(img->shapes[0].fill.color, 0xFF0000FFu);
    EXPECT_EQ(img->shapes[1].fill.color, 0xFF000000u);

    // An unquoted value takes the next quoted one: width gets "20", the first height is lost.
    img = body(R"~(<rect width=5 height="20" height="30"/>)~");
    ASSERT_EQ(img->shapes.size(), 1u);
    expectPoint(firstPath(*img), 6, 20, 30);

    // 127 attributes are read: a fill at position 127 counts, one at 128 does not.
    for (int at : {127, 128}) {
        std::string attrs;
        for (int i = 1; i < at; ++i) attrs += " a" + std::to_string(i) + "=\"1\"";
        attrs += R"~( fill="red")~";
        for (int i = at; i < 130; ++i) attrs += " b" + std::to_string(i) + "=\"1\"";
        img = body("<g" + attrs + R"~(><rect width="1" height="1"/></g>)~");
        ASSERT_EQ(img->shapes.size(), 1u);
        EXPECT_EQ(img->shapes[0].fill.color, at == 127 ? 0xFF0000FFu : 0xFF000000u) << at;
    }

    // Shapes inside defs are not drawn; an open tag at the end is dropped.
    img = parse(R"~(<svg width="9" height="9"><defs><g fill="red"><rect width="1" height="1"/></g></defs><rect width="1" height="1")~");
    EXPECT_TRUE(img->shapes.empty());
}

TEST(SvgTokenizer, DeepNestingKeepsLevels) {
    // Past 128 levels pushes are skipped and so are their pops: the rect after the nest is in the
    // red group, the last one outside it.
    std::string doc = R"~(<g fill="red">)~";
    for (int i = 0; i < 300; ++i) doc += R"~(<g fill="blue">)~";
    for (int i = 0; i < 300; ++i) doc += "</g>";
    doc += R"~(<rect width="1" height="1"/></g><rect width="1" height="1"/>)~";
    auto img = body(doc);
    ASSERT_EQ(img->shapes.size(), 2u);
    EXPECT_EQ(img->shapes[0].fill.color, 0xFF0000FFu);
    EXPECT_EQ(img->shapes[1].fill.color, 0xFF000000u);
}

TEST(SvgPathData, Commands) {
    struct Case {
        const char* d;
        int npts;          // of the first (last-completed-first) subpath
        int subpaths;
        float lastX, lastY;  // last point of paths[0]
    };
    const Case cases[] = {
        {"M 10 10 L 20 10", 4, 1, 20, 10},
        {"M 0 0 10 0 10 10 Z", 10, 1, 0, 0},
        {"M 0 0 Z", 0, 0, 0, 0},
        {"L 5 5 M 1 1 L 2 2", 4, 1, 2, 2},
        {"M 0 0 L 10 0 Z L 10 10", 4, 2, 10, 10},
        {"M0 0 A 0 5 0 0 1 10 0", 4, 1, 10, 0},
        {"M0 0 h5 v5 H0 V0", 13, 1, 0, 0},
        {"M0 0 C 1 1 2 2 3 3 S 5 5 6 6", 7, 1, 6, 6},
        {"M0 0 Q 10 0 10 10 T 20 20", 7, 1, 20, 20},
        {"M0 0 L 1 1 x 5 5 L 2 2", 7, 1, 2, 2},  // an unknown byte drops the numbers after it
        {"m1 1 2 2 3 3", 7, 1, 6, 6},
    };
    for (const Case& c : cases) {
        auto img = body(std::string(R"~(<path d=")~") + c.d + R"~("/>)~");
        if (c.subpaths == 0) {
            EXPECT_TRUE(img->shapes.empty()) << c.d;
            continue;
        }
        ASSERT_EQ(img->shapes.size(), 1u) << c.d;
        const SvgShape& s = img->shapes[0];
        ASSERT_EQ(static_cast<int>(s.paths.size()), c.subpaths) << c.d;
        const SvgPath& p = s.paths[0];
        EXPECT_EQ(p.npts, c.npts) << c.d;
        expectPoint(p, p.npts - 1, c.lastX, c.lastY);
    }
    // Lines are cubics with controls at the thirds; the second subpath starts at the close point.
    auto img = body(R"~(<path d="M 10 10 L 20 10"/>)~");
    expectPoint(firstPath(*img), 1, 13.333f, 10);
    expectPoint(firstPath(*img), 2, 16.667f, 10);
    img = body(R"~(<path d="M 0 0 L 10 0 Z L 10 10"/>)~");
    expectPoint(img->shapes[0].paths[0], 0, 0, 0);
    // Q becomes the cubic with controls at two thirds towards the control point.
    img = body(R"~(<path d="M0 0 Q 10 0 10 10"/>)~");
    expectPoint(firstPath(*img), 1, 6.667f, 0);
    expectPoint(firstPath(*img), 2, 10, 3.333f);
}

TEST(SvgPathData, Arcs) {
    // Flags are one byte each: "0010 1" is large 0, sweep 0, end (10, 1).
    auto packed = body(R"~(<path d="M0 0 A 5 5 0 0010 1"/>)~");
    auto spaced = body(R"~(<path d="M0 0 A 5 5 0 0 0 10 1"/>)~");
    const SvgPath& a = firstPath(*packed);
    const SvgPath& b = firstPath(*spaced);
    ASSERT_EQ(a.npts, b.npts);
    EXPECT_EQ(a.pts, b.pts);
    expectPoint(a, a.npts - 1, 10, 1, 1e-3f);

    // Every point of a quarter arc lies on its circle; segments end on it too.
    auto quarter = body(R"~(<path d="M10 0 A 10 10 0 0 1 0 10"/>)~");
    const SvgPath& q = firstPath(*quarter);
    for (int i = 0; i < q.npts; i += 3)
        EXPECT_NEAR(std::hypot(q.pts[2 * i], q.pts[2 * i + 1]), 10.0f, 1e-3f) << i;

    // Values that are not finite draw a line to the end (or nothing past the float range).
    for (const char* d : {"M0 0 A 1e39 5 0 0 1 10 0", "M0 0 A 5 5 1e39 0 1 10 0", "M0 0 A 5 5 0 0 1 1e39 0"}) {
        auto img = body(std::string(R"~(<path d=")~") + d + R"~("/>)~");
        ASSERT_EQ(img->shapes.size(), 1u) << d;
        EXPECT_EQ(firstPath(*img).npts, 4) << d;
    }
}

TEST(SvgShapes, BasicShapes) {
    struct Case {
        const char* element;
        int shapes;
        int npts;
    };
    const Case cases[] = {
        {R"~(<rect width="10" height="0"/>)~", 0, 0},
        {R"~(<rect width="10" height="10"/>)~", 1, 13},
        {R"~(<rect width="10" height="10" rx="2"/>)~", 1, 28},
        {R"~(<circle r="-5"/>)~", 1, 16},
        {R"~(<circle r="0"/>)~", 0, 0},
        {R"~(<ellipse rx="5" ry="0"/>)~", 0, 0},
        {R"~(<ellipse rx="5" ry="2"/>)~", 1, 16},
        {R"~(<line x1="0" y1="0" x2="5" y2="5"/>)~", 1, 4},
        {R"~(<polyline points="0,0 10,0 10"/>)~", 1, 4},
        {R"~(<polygon points="0,0 10,0 10,10"/>)~", 1, 10},
    };
    for (const Case& c : cases) {
        auto img = body(c.element);
        ASSERT_EQ(static_cast<int>(img->shapes.size()), c.shapes) << c.element;
        if (c.shapes) {
            EXPECT_EQ(firstPath(*img).npts, c.npts) << c.element;
        }
    }
    // rx 20 on width 10 clamps to 5; ry alone sets both radii.
    auto img = body(R"~(<rect width="10" height="40" rx="20"/>)~");
    expectPoint(firstPath(*img), 0, 5, 0);
    img = body(R"~(<rect width="10" height="40" ry="3"/>)~");
    expectPoint(firstPath(*img), 0, 3, 0);
    expectPoint(firstPath(*img), 6, 10, 3);
    img = body(R"~(<circle cx="50" cy="50" r="-5"/>)~");
    expectPoint(firstPath(*img), 0, 55, 50);
}

TEST(SvgTransforms, Lists) {
    struct Case {
        const char* value;
        float x, y;    // input point
        float ox, oy;  // mapped
    };
    const Case cases[] = {
        {"translate(10) scale(2)", 1, 1, 12, 2},
        {"rotate(90 5 5)", 10, 5, 5, 10},
        {"translate(1 2 3)", 1, 1, 1, 1},   // too many numbers
        {"translate()", 1, 1, 1, 1},        // too few
        {"rotate(90 5)", 1, 1, 1, 1},       // a centre of one coordinate
        {"matrix(1 0 0 1 5)", 1, 1, 1, 1},
        {"translate(4", 1, 1, 1, 1},        // no ')'
        {"matrix(1,0,0,1,5,6)", 1, 1, 6, 7},
        {"scale(2,3)", 1, 1, 2, 3},
        {"skewX(45)", 0, 1, 1, 1},
        {"skewY(45)", 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const Matrix m = svg::parseTransform(c.value);
        float x, y;
        m.map(c.x, c.y, x, y);
        EXPECT_NEAR(x, c.ox, 1e-4) << c.value;
        EXPECT_NEAR(y, c.oy, 1e-4) << c.value;
    }
    const Matrix tiny{1e-4f, 0, 0, 1e-3f, 0, 0};  // determinant 1e-7
    EXPECT_EQ(svg::inverse(tiny), Matrix{});
    // A group's transform applies after the element's own.
    auto img = body(R"~(<g transform="translate(10 0)"><rect transform="scale(2)" width="1" height="1"/></g>)~");
    expectPoint(firstPath(*img), 3, 12, 0);
}

TEST(SvgTransforms, CubicBoundsMatchSampling) {
    std::mt19937 rng(72);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    for (int n = 0; n < 10000; ++n) {
        float c[8];
        for (float& v : c) v = coord(rng);
        float b[4];
        svg::curveBounds(b, c);
        float s[4] = {c[0], c[1], c[0], c[1]};
        for (int i = 0; i <= 1000; ++i) {
            const double t = i / 1000.0, u = 1 - t;
            for (int k = 0; k < 2; ++k) {
                const double v = u * u * u * c[k] + 3 * u * u * t * c[2 + k] + 3 * u * t * t * c[4 + k] + t * t * t * c[6 + k];
                s[k] = std::min(s[k], static_cast<float>(v));
                s[k + 2] = std::max(s[k + 2], static_cast<float>(v));
            }
        }
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(b[k], s[k], 1e-3) << "curve " << n << " side " << k;
    }
}

TEST(SvgStyles, AttributesDeclarationsAndClasses) {
    auto fillOf = [](const std::string& inner) {
        auto img = body(inner);
        EXPECT_EQ(img->shapes.size(), 1u) << inner;
        return img->shapes.empty() ? 0u : img->shapes[0].fill.color;
    };
    const std::string rect = R"~(<rect width="1" height="1")~";
    EXPECT_EQ(fillOf(rect + R"~( style="fill:red; stroke : blue ;"/>)~"), 0xFF0000FFu);
    // Two rules for one class: the first written wins.
    EXPECT_EQ(fillOf("<style>.a{fill:red} .a{fill:blue}</style>" + rect + R"~( class="a"/>)~"), 0xFF0000FFu);
    // Classes apply where the attribute stands.
    EXPECT_EQ(fillOf("<style>.a{fill:red}</style>" + rect + R"~( class="a" fill="blue"/>)~"), 0xFFFF0000u);
    EXPECT_EQ(fillOf("<style>.a{fill:red}</style>" + rect + R"~( fill="blue" class="a"/>)~"), 0xFF0000FFu);
    EXPECT_EQ(fillOf("<style>.a{fill:red} .b{fill:lime}</style>" + rect + R"~( class="a b"/>)~"), 0xFF00FF00u);
    // A CDATA section is a tag starting with '!': its rules are never read.
    EXPECT_EQ(fillOf("<style><![CDATA[ .a{fill:red} ]]></style>" + rect + R"~( class="a"/>)~"), 0xFF000000u);
    // A rule after the element does not reach it; compound and grouped selectors.
    EXPECT_EQ(fillOf(rect + R"~( class="a"/><style>.a{fill:red}</style>)~"), 0xFF000000u);
    EXPECT_EQ(fillOf("<style>rect, .x .a.b {fill:red}</style>" + rect + R"~( class="a.b"/>)~"), 0xFF0000FFu);
    // Unparsable keeps the inherited fill; currentColor takes color.
    EXPECT_EQ(fillOf(R"~(<g fill="red">)~" + rect + R"~( fill="nonsense"/></g>)~"), 0xFF0000FFu);
    EXPECT_EQ(fillOf(rect + R"~( color="lime" fill="currentColor"/>)~"), 0xFF00FF00u);

    // Colour alpha times opacity, truncated.
    auto img = body(rect + R"~( fill="#ff000080" fill-opacity="0.5"/>)~");
    EXPECT_EQ(alphaOf(img->shapes[0].fill.color), 64);
    img = body(rect + R"~( opacity="50%"/>)~");
    EXPECT_EQ(img->shapes[0].opacity, 1.0f);
    img = body(rect + R"~( fill="url(#g)"/>)~");
    EXPECT_EQ(img->shapes[0].fillGradient, "g");
    EXPECT_EQ(img->shapes[0].fill.type, SvgPaintType::None);  // no such gradient

    // Dashes: 0 0 gives none; nine items keep eight.
    img = body(rect + R"~( stroke-dasharray="0 0"/>)~");
    EXPECT_EQ(img->shapes[0].strokeDashCount, 0);
    img = body(rect + R"~( stroke-dasharray="1,2,3,4,5,6,7,8,9"/>)~");
    EXPECT_EQ(img->shapes[0].strokeDashCount, 8);
    EXPECT_EQ(img->shapes[0].strokeDashArray[7], 8);
}

TEST(SvgStyles, FontValues) {
    struct Case {
        const char* parent;
        const char* value;
        int32_t weight;
    };
    const Case weights[] = {
        {"400", "bolder", 700}, {"700", "lighter", 400}, {"400", "550", 550},  {"400", "950", 900},
        {"400", "medium", 100}, {"400", "bold", 700},    {"800", "bolder", 900}, {"300", "lighter", 100},
        {"400", "99999999999999999999", 900},
    };
    for (const Case& c : weights) {
        auto img = body(std::string(R"~(<g font-weight=")~") + c.parent + R"~("><text font-weight=")~" + c.value +
                        R"~(">x</text></g>)~");
        ASSERT_EQ(img->shapes.size(), 1u);
        EXPECT_EQ(img->shapes[0].fontWeight, c.weight) << c.parent << " " << c.value;
    }
    struct Family {
        const char* value;
        const char* family;
    };
    const Family families[] = {{"'Open Sans', serif", "Open Sans"}, {"Arial , Helvetica", "Arial"},
                               {" 'Noto Sans' ", "Noto Sans"}};
    for (const Family& f : families) {
        auto img = body(std::string(R"~(<text font-family=")~") + f.value + R"~(">x</text>)~");
        EXPECT_EQ(img->shapes.at(0).fontFamily, f.family);
    }
    auto img = body(R"~(<g font-size="16"><text font-size="2em">x</text></g>)~");
    EXPECT_EQ(img->shapes.at(0).fontSize, 32);
}

TEST(SvgText, EntitiesAndRuns) {
    struct Case {
        const char* content;
        const char* text;
    };
    const Case cases[] = {
        {"A &amp; B", "A & B"},
        {"&nbsp;", "&nbsp;"},
        {"&#x41;&#65;", "AA"},
        {"&#233;", "\xC3\xA9"},
        {"a & b", "a & b"},                     // no ';' within reach
        {"a &bbbbbbbbbbbb; c", "a &bbbbbbbbbbbb; c"},
        {"&#0;|&#xD800;|&#x110000;|&#xFFFFFFFF;|&#999999999;", "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"  Hello \n\t  world  ", "Hello world"},
        {"a&#32;&#32;b", "a  b"},                // entity bytes never collapse
    };
    for (const Case& c : cases) {
        auto img = body(std::string(R"~(<text x="10" y="20">)~") + c.content + "</text>");
        ASSERT_EQ(img->shapes.size(), 1u) << c.content;
        EXPECT_EQ(img->shapes[0].text, c.text) << c.content;
        EXPECT_EQ(img->shapes[0].textX, 10);
        EXPECT_EQ(img->shapes[0].textY, 20);
    }
    // Entity declarations are never read, so nothing expands.
    auto img = parse(R"~(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;">]>)~"
                     R"~(<svg width="10" height="10"><text>&b;</text></svg>)~");
    ASSERT_EQ(img->shapes.size(), 1u);
    EXPECT_EQ(img->shapes[0].text, "&b;");

    // A positioned tspan splits the run; content after it starts a third run at its pen.
    img = body(R"~(<text x="10" y="20">Hi <tspan dx="5" fill="red">there</tspan> again</text>)~");
    ASSERT_EQ(img->shapes.size(), 3u);
    EXPECT_EQ(img->shapes[0].text, "Hi");
    EXPECT_EQ(img->shapes[0].fill.color, 0xFF000000u);
    EXPECT_EQ(img->shapes[1].text, "there");
    EXPECT_EQ(img->shapes[1].textX, 15);
    EXPECT_EQ(img->shapes[1].fill.color, 0xFF0000FFu);
    EXPECT_EQ(img->shapes[2].text, "again");
    EXPECT_EQ(img->shapes[2].textX, 15);
    // An unpositioned tspan joins the run in the text's colour; fill none without stroke is nothing.
    img = body(R"~(<text>a <tspan fill="red">b</tspan></text><text fill="none">c</text>)~");
    ASSERT_EQ(img->shapes.size(), 1u);
    EXPECT_EQ(img->shapes[0].text, "a b");
    EXPECT_EQ(img->shapes[0].fill.color, 0xFF000000u);
}

TEST(SvgGradients, Resolution) {
    const std::string doc = R"~(<svg width="200" height="100" viewBox="0 0 200 100"><defs>)~";
    auto gradientOf = [](const SvgImage& img, size_t shape = 0) -> const SvgGradient* {
        return img.shapes.at(shape).fill.gradient.get();
    };
    // No coordinates on bounds (10, 20)-(110, 70): from (10, 20) to (110, 20).
    auto img = parse(doc + R"~(<linearGradient id="g"><stop offset="0"/><stop offset="1" stop-color="red"/>)~"
                           R"~(</linearGradient></defs><rect x="10" y="20" width="100" height="50" fill="url(#g)"/></svg>)~");
    ASSERT_EQ(img->shapes[0].fill.type, SvgPaintType::LinearGradient);
    const Matrix g = svg::inverse(gradientOf(*img)->xform);
    const Matrix want{0, -100, 100, 0, 10, 20};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR((&g.a)[i], (&want.a)[i], 1e-3) << i;

    // Stops sorted, equal offsets in document order; rgba alpha 128 times 0.5 is 64.
    img = parse(doc + R"~(<radialGradient id="r" r="0"><stop offset="0.5" stop-color="red"/><stop offset="0"/>)~"
                      R"~(<stop offset="50%" stop-color="rgba(0,0,255,0.5)" stop-opacity="0.5"/></radialGradient></defs>)~"
                      R"~(<rect width="10" height="10" fill="url(#r)"/></svg>)~");
    const SvgGradient* r = gradientOf(*img);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->stops.size(), 3u);
    EXPECT_EQ(r->stops[0].offset, 0);
    EXPECT_EQ(r->stops[1].color, 0xFF0000FFu);
    EXPECT_EQ(r->stops[2].color, 0x40FF0000u);
    EXPECT_EQ(r->fx, 0);
    EXPECT_EQ(r->fy, 0);

    // href: the stops of the target, the coordinates, units and spread of the referrer.
    img = parse(doc + R"~(<linearGradient id="base"><stop offset="0" stop-color="lime"/><stop offset="1"/></linearGradient>)~"
                      R"~(<linearGradient id="user" xlink:href="#base" gradientUnits="userSpaceOnUse" x1="0" x2="100%")~"
                      R"~( spreadMethod="reflect"/></defs><rect x="10" y="20" width="100" height="50" fill="url(#user)"/></svg>)~");
    const SvgGradient* u = gradientOf(*img);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->stops.size(), 2u);
    EXPECT_EQ(u->spread, 1);
    const Matrix ug = svg::inverse(u->xform);
    EXPECT_NEAR(ug.c, 200, 1e-3);  // x2 100% of the view box
    EXPECT_NEAR(ug.e, 0, 1e-3);

    // Loops without stops give no paint; the later of two equal ids wins.
    img = parse(doc + R"~(<linearGradient id="a" xlink:href="#b"/><linearGradient id="b" xlink:href="#a"/>)~"
                      R"~(<linearGradient id="s" xlink:href="#s"/>)~"
                      R"~(<linearGradient id="d"><stop stop-color="red"/></linearGradient>)~"
                      R"~(<linearGradient id="d"><stop stop-color="lime"/></linearGradient></defs>)~"
                      R"~(<rect width="1" height="1" fill="url(#a)"/><rect width="1" height="1" fill="url(#s)"/>)~"
                      R"~(<rect width="1" height="1" fill="url(#d)"/></svg>)~");
    ASSERT_EQ(img->shapes.size(), 3u);
    EXPECT_EQ(img->shapes[0].fill.type, SvgPaintType::None);
    EXPECT_EQ(img->shapes[1].fill.type, SvgPaintType::None);
    ASSERT_NE(gradientOf(*img, 2), nullptr);
    EXPECT_EQ(gradientOf(*img, 2)->stops[0].color, 0xFF00FF00u);
}

TEST(SvgDraw, RecordsAndFit) {
    auto img = parse(R"~(<svg width="100" height="50"><rect width="10" height="10" fill="red" stroke="blue")~"
                     R"~( stroke-dasharray="4"/><rect width="5" height="5" stroke="blue" stroke-width="0"/>)~"
                     R"~(<text x="1" y="2" text-anchor="middle" transform="translate(3 4)">T</text>)~"
                     R"~(<rect width="1" height="1" fill="none"/><rect width="1" height="1" display="none"/>)~"
                     R"~(<rect width="2" height="2"/></svg>)~");
    const std::string json = drawJson(*img, 200, 200);
    // The fit, one transform for the first two paths, F ∘ T for the text, F again after it.
    const std::string fit = R"~({"cmd":"setTransform","matrix":[2,0,0,2,0,50]})~";
    size_t at = json.find(fit);
    ASSERT_NE(at, std::string::npos) << json;
    EXPECT_NE(json.find(R"~({"cmd":"setTransform","matrix":[2,0,0,2,6,58]})~"), std::string::npos) << json;
    EXPECT_NE(json.find(fit, at + 1), std::string::npos) << json;
    size_t transforms = 0, fills = 0, strokes = 0;
    for (size_t p = 0; (p = json.find("setTransform", p)) != std::string::npos; ++p) ++transforms;
    for (size_t p = 0; (p = json.find("fillPath", p)) != std::string::npos; ++p) ++fills;
    for (size_t p = 0; (p = json.find("strokePath", p)) != std::string::npos; ++p) ++strokes;
    EXPECT_EQ(transforms, 3u);
    EXPECT_EQ(fills, 3u);   // the zero-width stroke's rect still fills black
    EXPECT_EQ(strokes, 1u);
    EXPECT_NE(json.find(R"~("dash":[4,4])~"), std::string::npos) << json;
    EXPECT_NE(json.find(R"~("family":"sans-serif")~"), std::string::npos) << json;
    EXPECT_NE(json.find(R"~("align":"center")~"), std::string::npos) << json;
    // Width 0: the document's own size.
    EXPECT_NE(drawJson(*img, 0, 200).find(R"~({"cmd":"setTransform","matrix":[1,0,0,1,0,0]})~"), std::string::npos);
}

TEST(SvgDraw, GradientPaintsAndTint) {
    auto img = parse(R"~(<svg width="100" height="100"><linearGradient id="g"><stop offset="0" stop-color="red"/>)~"
                     R"~(<stop offset="1" stop-color="blue"/></linearGradient>)~"
                     R"~(<rect width="100" height="100" fill="url(#g)" opacity="0.5"/></svg>)~");
    std::string json = drawJson(*img, 0, 0);
    // Along x from 0 to 100: the canvas matrix maps the unit gradient onto the box.
    EXPECT_NE(json.find(R"~("kind":"linear","alpha":0.5,"matrix":[100,0,0,100,0,0])~"), std::string::npos) << json;
    const Color tint{0, 1, 0, 1};
    json = drawJson(*img, 0, 0, &tint);
    EXPECT_NE(json.find(R"~("paint":{"kind":"color","alpha":0.5,"color":[0,1,0,1]})~"), std::string::npos) << json;

    // A gradient that cannot be inverted paints its last stop.
    SvgPaint paint;
    paint.type = SvgPaintType::LinearGradient;
    paint.gradient = std::make_unique<SvgGradient>();
    paint.gradient->xform = Matrix{0, 0, 0, 0, 0, 0};
    paint.gradient->stops = {{0xFF0000FFu, 0}, {0xFFFF0000u, 1}};
    PaintData out;
    ASSERT_TRUE(paintOf(paint, 1, nullptr, out));
    EXPECT_EQ(out.kind, static_cast<int32_t>(PaintKind::COLOR));
    EXPECT_EQ(out.color.b, 1.0f);
}

TEST(SvgInterface, LooksLikeSvgAndHandles) {
    std::string bytes(600, ' ');
    bytes.replace(508, 4, "<svg");
    EXPECT_EQ(ac_looks_like_svg(bytes.data(), bytes.size()), 1);
    bytes.replace(508, 4, "    ");
    bytes.replace(509, 4, "<SVG");
    EXPECT_EQ(ac_looks_like_svg(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(ac_looks_like_svg("<sv", 3), 0);
    EXPECT_EQ(ac_looks_like_svg(nullptr, 10), 0);
    const char* xml = "<?xml version=\"1.0\"?>\n<SVG>";
    EXPECT_EQ(ac_looks_like_svg(xml, std::strlen(xml)), 1);

    ac_context* ctx = ac_context_create();
    ac_drawlist out{};
    ac_svg_draw(ctx, nullptr, 10, 10, 0, nullptr, &out);
    EXPECT_EQ(out.count, 0);
    float w = -1, h = -1;
    ac_svg_size(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(ac_svg_parse(nullptr, 5), nullptr);
    const char* doc = R"~(<svg width="4" height="2"><rect width="4" height="2" fill="red"/></svg>)~";
    ac_svg* svg = ac_svg_parse(doc, std::strlen(doc));
    ASSERT_NE(svg, nullptr);
    ac_svg_size(svg, &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    const float rgba[4] = {0, 0, 1, 1};
    ac_svg_draw(ctx, svg, 8, 8, 1, rgba, &out);
    char* json = ac_drawlist_json(&out);
    ASSERT_NE(json, nullptr);
    EXPECT_NE(std::string(json).find(R"~("color":[0,0,1,1])~"), std::string::npos) << json;
    ac_free(json);
    ac_svg_free(svg);
    ac_svg_free(nullptr);
    ac_context_destroy(ctx);
}

TEST(SvgHostile, BoundedAndRefused) {
    // Sizes past the float range are refused; 60-digit exponents saturate.
    for (const char* doc : {R"~(<svg width="1e39" height="10"/>)~",
                            R"~(<svg width="1e999999999999999999999999999999999999999999999999999999999999" height="1"/>)~",
                            R"~(<svg width="NaN" height="1"/>)~"}) {
        EXPECT_EQ(parseSvg(doc, std::strlen(doc)), nullptr) << doc;
    }
    const char* small = R"~(<svg width="1e-999999999999999999999999999999999999999999999999999999999999" height="1"/>)~";
    EXPECT_EQ(parseSvg(small, std::strlen(small)), nullptr);

    // A million nested groups: bounded, and a later shape keeps its group's fill.
    std::string deep = R"~(<svg width="10" height="10"><g fill="red">)~";
    for (int i = 0; i < 1000000; ++i) deep += "<g>";
    for (int i = 0; i < 1000000; ++i) deep += "</g>";
    deep += R"~(<rect width="1" height="1"/></g></svg>)~";
    auto svg = parseSvg(deep.data(), deep.size());
    ASSERT_NE(svg, nullptr);
    ASSERT_EQ(svg->image->shapes.size(), 1u);
    EXPECT_EQ(svg->image->shapes[0].fill.color, 0xFF0000FFu);

    // Class rules that name themselves and style declarations nested in style stay bounded.
    std::string loop = R"~(<svg width="10" height="10"><style>.a{class:a;fill:red}</style><rect width="1" height="1" class="a"/>)~";
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "style:";
    nested += "fill:red";
    loop += R"~(<rect width="1" height="1" style=")~" + nested + R"~("/></svg>)~";
    svg = parseSvg(loop.data(), loop.size());
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(svg->image->shapes.size(), 2u);

    // Aligning a view box of no size divides by no scale (found by the fuzz harness).
    const char* flat = R"~(<svg width="10" height="10" viewBox="0 0 0 5" preserveAspectRatio="xMidYMid meet"><rect width="1" height="1"/></svg>)~";
    svg = parseSvg(flat, std::strlen(flat));
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(svg->image->width, 10);

    // Truncated and odd documents.
    for (const char* doc : {R"~(<svg width="10" height="10"><path d="M0 0 L 1)~", R"~(<svg width="10" height="10"><path d="M0 0 L 1 1 2"/>)~",
                            "<svg width=\"10\" height=\"10\"><text>&#x1", "<", "<svg", "\xff\xfe<\x00svg"}) {
        auto doc2 = parseSvg(doc, std::strlen(doc));
        (void)doc2;
    }
}

}  // namespace
}  // namespace dadizaviz
