/*
 * Feeds CSS-like text to the value parsers (colours, gradients, transforms, origins, shadows,
 * borders, shorthands) and checks what they return. Most tests walk a table whose rows hold the
 * text, whether it is accepted and the expected result, and they skip the remaining columns of
 * refused rows. The parsers keep nothing between calls that the tests rely on; units and scale are
 * passed in, and a Reads object collects which relative units a text used. Two tests go beyond
 * tables: one compares random transforms with a composition in double precision, the other runs
 * texts of a megabyte through the parsers.
 */
#include <uicore/gradient.h>
#include <uicore/registry.h>
#include <uicore/shadow.h>
#include <uicore/transform.h>

#include <canvas/css_color.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

using namespace uicore;

// Passes pointer and length, so the text needs no terminator. The result holds red in the top byte
// and alpha in the lowest.
std::optional<uint32_t> rgba8(std::string_view s) { return dadizaviz::css::parse_rgba8(s.data(), s.size()); }

TEST(Colours, PackedForms) {
    struct Case {
        std::string_view text;
        std::optional<uint32_t> want;
    };
    using namespace std::string_view_literals;
    // Short hex doubles its digits, so #F80 is FF 88 00. Channels are clamped (300 to 255, -5 to
    // 0) and fractions rounded: 50% alpha is 127.5, stored as 0x80. Hues wrap, so -120 is 240,
    // blue. A NUL ends the text, and that row needs the sv suffix to carry the bytes behind it. An
    // exponent is accepted while the number stays in range: 1e2 is 0x64, 1e-99 is 0 and 1e99 is
    // refused.
    const Case cases[] = {
        {"#F80", 0xFF8800FF}, {"#ff8800", 0xFF8800FF}, {"#FF8800FF", 0xFF8800FF}, {"rgb(255, 136, 0)", 0xFF8800FF},
        {"#ff880080", 0xFF880080}, {"#12345", std::nullopt}, {"#ggg", std::nullopt},
        {"rgb(255 0 0 / 50%)", 0xFF000080}, {"rgba(255, 0, 0)", 0xFF0000FF}, {"rgb(1,2)", std::nullopt},
        {"rgb(1,2,3,4,5)", std::nullopt}, {"rgb(300, -5, 0)", 0xFF0000FF}, {"rgb(100%, 0%, 0%)", 0xFF0000FF},
        {"rgba(0, 0, 0, 1.5)", 0x000000FF}, {"rgba(0, 0, 0, 50%)", 0x00000080},
        {"hsl(0, 100%, 50%)", 0xFF0000FF}, {"hsl(360, 100, 50)", 0xFF0000FF}, {"hsl(1turn, 100%, 50%)", 0xFF0000FF},
        {"hsl(-120, 100%, 50%)", 0x0000FFFF}, {"hsl(120, 0%, 25%)", 0x404040FF},
        {"rgb (1, 2, 3)", std::nullopt}, {"rgb(1x, 2, 3)", std::nullopt}, {"RGB(1,2,3)", 0x010203FF},
        {"  Red  ", 0xFF0000FF}, {"TRANSPARENT", 0x00000000}, {"clear", 0x00000000},
        {"lightgoldenrodyellow", 0xFAFAD2FF}, {"lightgoldenrodyellowx", std::nullopt},
        {"red\0garbage"sv, 0xFF0000FF}, {"rgb(1e2, 0, 0)", 0x640000FF}, {"rgb(1e99, 0, 0)", std::nullopt},
        {"rgb(1e-99, 0, 0)", 0x000000FF},
    };
    for (const Case& c : cases) EXPECT_EQ(rgba8(c.text), c.want) << c.text;
}

TEST(Gradients, Layers) {
    struct Case {
        const char* text;
        bool ok;
        float angle;
        std::vector<gradient::Stop> stops;
    };
    // Packed like the colour results, and green is the CSS colour of that name, with 0x80 in its
    // channel.
    const uint32_t red = 0xFF0000FF, blue = 0x0000FFFF, green = 0x008000FF;
    // Angles are brought into one turn (-90 to 270, 450 to 90), and a corner is a fixed diagonal
    // whichever word comes first. Without a direction the angle is 180. A missing position is
    // spread evenly between its neighbours, so green lands on 0.4 between 0 and 0.8. A position
    // below an earlier one is raised to it (20% after 60% gives 0.6), and 150% is cut to 1.
    const Case cases[] = {
        {"linear-gradient(red, blue)", true, 180, {{red, 0}, {blue, 1}}},
        {"linear-gradient(-90deg, red, blue)", true, 270, {{red, 0}, {blue, 1}}},
        {"linear-gradient(450 deg, red, blue)", true, 90, {{red, 0}, {blue, 1}}},
        {"linear-gradient(1turn, red, blue)", false, 0, {}},
        {"linear-gradient(45, red, blue)", false, 0, {}},
        {"linear-gradient(to top left, red, blue)", true, 315, {{red, 0}, {blue, 1}}},
        {"linear-gradient(to left top, red, blue)", true, 315, {{red, 0}, {blue, 1}}},
        {"linear-gradient(to bottom right, red, blue)", true, 135, {{red, 0}, {blue, 1}}},
        {"linear-gradient(to top bottom, red, blue)", false, 0, {}},
        {"linear-gradient(to Top, red, blue)", false, 0, {}},
        {"linear-gradient(to right)", false, 0, {}},
        {"linear-gradient(red)", false, 0, {}},
        {"linear-gradient(red 50, blue)", false, 0, {}},
        {"linear-gradient(red, 50%, blue)", false, 0, {}},
        {"linear-gradient(red, green, blue 80%)", true, 180, {{red, 0}, {green, 0.4f}, {blue, 0.8f}}},
        {"linear-gradient(red 60%, blue 20%)", true, 180, {{red, 0.6f}, {blue, 0.6f}}},
        {"linear-gradient(red 150%, blue)", true, 180, {{red, 1}, {blue, 1}}},
        {"linear-gradient(transparent, red)", true, 180, {{0xFF000000, 0}, {red, 1}}},
        {"linear-gradient(red, transparent, blue)", true, 180,
         {{red, 0}, {0xFF000000, 0.5f}, {0x0000FF00, 0.5f}, {blue, 1}}},
        {"linear-gradient(red, blue) trailing", false, 0, {}},
        {"linear-gradient(red, blue", false, 0, {}},
        {"LINEAR-GRADIENT(red, blue)", false, 0, {}},
        {"repeating-linear-gradient(red, blue)", false, 0, {}},
        {"linear-gradient(1e999deg, red, blue)", false, 0, {}},
    };
    for (const Case& c : cases) {
        const auto l = gradient::parse_gradient(c.text, Units{}, 1.0f);
        ASSERT_EQ(l.has_value(), c.ok) << c.text;
        if (!l) continue;
        EXPECT_EQ(l->record.angle, c.angle) << c.text;
        ASSERT_EQ(l->stops.size(), c.stops.size()) << c.text;
        EXPECT_EQ(l->record.stopCount, c.stops.size());
        for (size_t k = 0; k < c.stops.size(); ++k) {
            // A transparent stop takes its neighbour's colour at alpha 0, so that the fade does
            // not pass through black. Between red and blue it becomes two stops at the same
            // position, one for each side, which is why that row expects four stops from three.
            EXPECT_EQ(l->stops[k].color, c.stops[k].color) << c.text << " stop " << k;
            EXPECT_NEAR(l->stops[k].position, c.stops[k].position, 1e-6) << c.text << " stop " << k;
        }
    }
}

TEST(Gradients, RadialGeometry) {
    struct Case {
        const char* text;
        bool ok;
        // Shape 1 is a circle and 0 an ellipse. Extent 4 means that an explicit size was given, 1
        // is closest-side and 0 is what a text without a size gets. px and py tell whether a size
        // is a fraction of the box or a length.
        uint32_t shape, extent;
        float cx, cy, sx, sy;
        uint32_t px, py;
    };
    // A single length makes a circle, with the size stored for both axes. A position of "at 10px"
    // does not refuse the gradient; the centre stays at 0.5, 0.5.
    const Case cases[] = {
        {"radial-gradient(circle at top left, red, blue)", true, 1, 0, 0, 0, 0, 0, 0, 0},
        {"radial-gradient(50% 25% at 10% 90%, red, blue)", true, 0, 4, 0.1f, 0.9f, 0.5f, 0.25f, 1, 1},
        {"radial-gradient(10px, red, blue)", true, 1, 4, 0.5f, 0.5f, 20, 20, 0, 0},
        {"radial-gradient(closest-side at bottom, red, blue)", true, 0, 1, 0.5f, 1, 0, 0, 0, 0},
        {"radial-gradient(10px 20px 30px, red, blue)", false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"radial-gradient(huge, red, blue)", false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"radial-gradient(at 10px, red, blue)", true, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0},
        {"radial-gradient(red, blue)", true, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The scale of 2 applies to lengths only: 10px becomes 20, while 50% stays 0.5.
        const auto l = gradient::parse_gradient(c.text, Units{}, 2.0f);
        ASSERT_EQ(l.has_value(), c.ok) << c.text;
        if (!l) continue;
        const CuiGradient& g = l->record;
        EXPECT_EQ(g.kind, 1u);
        EXPECT_EQ(g.shape, c.shape) << c.text;
        EXPECT_EQ(g.extent, c.extent) << c.text;
        EXPECT_FLOAT_EQ(g.centerX, c.cx) << c.text;
        EXPECT_FLOAT_EQ(g.centerY, c.cy) << c.text;
        EXPECT_FLOAT_EQ(g.sizeX, c.sx) << c.text;
        EXPECT_FLOAT_EQ(g.sizeY, c.sy) << c.text;
        EXPECT_EQ(g.sizeXPercent, c.px);
        EXPECT_EQ(g.sizeYPercent, c.py);
    }
    // Pins the byte sizes of the two records; a field added to either must be matched here and
    // wherever else the layout is assumed.
    EXPECT_EQ(sizeof(CuiGradient), 56u);
    EXPECT_EQ(sizeof(CuiShadow), 24u);
}

TEST(Gradients, Splitting) {
    auto pieces = [](std::string_view s) {
        std::vector<std::string> out;
        // The pieces are ranges and not text, so they must be read against the same string that
        // was split.
        for (const auto& r : gradient::split_commas(s)) out.emplace_back(r.of(s));
        return out;
    };
    // Splitting at commas keeps empty pieces and spaces, so an empty text is one empty piece and a
    // trailing comma adds one. That lets a caller tell "a," from "a". Splitting at spaces drops
    // empty pieces. Neither splits inside parentheses.
    EXPECT_EQ(pieces(""), std::vector<std::string>{""});
    EXPECT_EQ(pieces("a(b,c), d,"), (std::vector<std::string>{"a(b,c)", " d", ""}));
    std::vector<std::string> tokens;
    const std::string_view t = " a  rgb(1, 2, 3)\tb ";
    for (const auto& r : gradient::split_spaces(t)) tokens.emplace_back(r.of(t));
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "rgb(1, 2, 3)", "b"}));
}

// The same composition in double precision, written out per function.
struct Ref {
    // a and b form the first column, c and d the second; tx and ty are the translation.
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    // Percent translations cannot be resolved without a box, so they are kept as factors: p[0] and
    // p[1] are the x and y shift per unit of width, p[2] and p[3] the same per unit of height.
    double p[4] = {0, 0, 0, 0};
};

TEST(Transforms, DifferentialAgainstDoubleComposition) {
    // The fixed seed gives the same texts on each run, and the trace prints the failing one.
    std::mt19937 rng(5858);
    std::uniform_real_distribution<double> num(-50, 50);
    const float scale = 1.5f;
    for (int iter = 0; iter < 500; ++iter) {
        Ref r;
        std::string text;
        const int count = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < count; ++k) {
            char buf[96];
            // Two decimals keep the printed number equal to the one used below: %g prints six
            // significant digits, and neither x / 25 nor x * 3 needs more for values up to 50.
            const double x = std::round(num(rng) * 100) / 100, y = std::round(num(rng) * 100) / 100;
            switch (rng() % 4) {
                case 0: {
                    const bool xp = rng() % 2, yp = rng() % 2;
                    std::snprintf(buf, sizeof buf, "translate(%g%s, %g%s) ", x, xp ? "%" : "px", y, yp ? "%" : "px");
                    // A percent argument adds nothing to the plain translation; it goes into p
                    // instead.
                    const double px = xp ? 0 : x * scale, py = yp ? 0 : y * scale;
                    // Each new function applies inside the ones before it, so the shift is carried
                    // along the current columns. After rotate(90deg), a shift in x moves along y.
                    if (xp) r.p[0] += x / 100 * r.a, r.p[1] += x / 100 * r.b;
                    if (yp) r.p[2] += y / 100 * r.c, r.p[3] += y / 100 * r.d;
                    r.tx += r.a * px + r.c * py;
                    r.ty += r.b * px + r.d * py;
                    break;
                }
                case 1: {
                    const double sx = x / 25, sy = y / 25;
                    std::snprintf(buf, sizeof buf, "scale(%g, %g) ", sx, sy);
                    // Scaling on the right multiplies whole columns: sx the first, sy the second.
                    r.a *= sx, r.b *= sx, r.c *= sy, r.d *= sy;
                    break;
                }
                case 2: {
                    std::snprintf(buf, sizeof buf, "rotate(%gdeg) ", x * 3);
                    const double t = x * 3 * M_PI / 180, s = std::sin(t), k2 = std::cos(t);
                    // The old values are copied first, because the second column needs a and b
                    // from before they are overwritten.
                    const double a = r.a, b = r.b, c = r.c, d = r.d;
                    r.a = a * k2 + c * s, r.b = b * k2 + d * s, r.c = c * k2 - a * s, r.d = d * k2 - b * s;
                    break;
                }
                default: {
                    std::snprintf(buf, sizeof buf, "translateY(%gpx) ", y);
                    // A pure y shift uses the second column only.
                    r.tx += r.c * y * scale;
                    r.ty += r.d * y * scale;
                    break;
                }
            }
            text += buf;
        }
        SCOPED_TRACE(text);
        const transform::Transform2D t = transform::parse_transform(text, scale);
        const double want[9] = {r.a, r.b, 0, r.c, r.d, 0, r.tx, r.ty, 1};
        for (int k = 0; k < 9; ++k) {
            // Repeated scales and shifts make the values grow while the parser's result is in
            // float, so the tolerance grows with the size and is 1e-4 for values up to 1.
            const double tol = 1e-4 * std::max(1.0, std::fabs(want[k]));
            ASSERT_NEAR(t.matrix[k], want[k], tol) << k;
        }
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(t.percent[k], r.p[k], 1e-4 * std::max(1.0, std::fabs(r.p[k]))) << k;
    }
}

TEST(Transforms, EdgeCases) {
    // The scale defaults to 2, so lengths in these checks come out doubled, while factors, angles
    // and percentages do not.
    auto m = [](const char* s, float scale = 2) { return transform::parse_transform(s, scale); };
    EXPECT_EQ(m("translate(10px, 20px)").matrix[6], 20);
    EXPECT_EQ(m("translate(10px, 20px)").matrix[7], 40);
    // A number without a unit counts as pixels here, and as degrees in rotate.
    EXPECT_EQ(m("translate(10)").matrix[6], 20);
    EXPECT_EQ(m("translateY(5px)").matrix[6], 0);
    EXPECT_EQ(m("translateY(5px)").matrix[7], 10);
    // Percent coefficients are exact.
    const auto p = m("translate(50%, 10px)");
    EXPECT_EQ(p.percent[0], 0.5f);
    EXPECT_EQ(p.percent[1], 0.0f);
    EXPECT_EQ(p.matrix[7], 20);
    const auto rp = m("rotate(90deg) translate(50%)");
    // After the quarter turn the x percentage acts on y, so the factor moves from index 0 to index
    // 1.
    EXPECT_NEAR(rp.percent[1], 0.5f, 1e-6);
    EXPECT_NEAR(rp.percent[0], 0.0f, 1e-6);
    EXPECT_EQ(m("scale(2)").matrix[0], 2);
    EXPECT_EQ(m("scale(2)").matrix[4], 2);
    EXPECT_EQ(m("scale(2, 3)").matrix[4], 3);
    EXPECT_EQ(m("scaleY(3)").matrix[0], 1);
    EXPECT_EQ(m("scaleY(3)").matrix[4], 3);
    for (const char* s : {"rotate(90)", "rotate(90deg)", "rotate(1.5707964rad)"}) {
        const auto r = m(s);
        EXPECT_NEAR(r.matrix[0], 0, 1e-6) << s;
        EXPECT_NEAR(r.matrix[1], 1, 1e-6) << s;
        EXPECT_NEAR(r.matrix[3], -1, 1e-6) << s;
    }
    EXPECT_NEAR(m("rotate(0.25turn)").matrix[1], std::sin(0.25 * M_PI / 180), 1e-6);
    // The order decides: a translate in front of the rotation stays on x, and one behind it is
    // turned onto y.
    EXPECT_EQ(m("translate(10px) rotate(90deg)").matrix[6], 20);
    EXPECT_NEAR(m("rotate(90deg) translate(10px)").matrix[7], 20, 1e-5);
    // An unsupported function is skipped, and the scale after it still applies.
    EXPECT_EQ(m("skewX(10deg) scale(2)").matrix[0], 2);
    // A function with a non-finite argument is the identity; the others still apply.
    const auto nf = m("scale(1e39) translate(nan, 3px) scale(2) rotate(inf)");
    // 1e39 is beyond the largest float (about 3.4e38), so that scale is dropped and only scale(2)
    // is left.
    EXPECT_EQ(nf.matrix[0], 2);
    EXPECT_EQ(nf.matrix[1], 0);
    EXPECT_EQ(nf.matrix[6], 0);
    const transform::Transform2D id = m("");
    EXPECT_EQ(id.matrix[0], 1);
    EXPECT_EQ(id.matrix[8], 1);
}

TEST(Transforms, Origins) {
    struct Case {
        const char* text;
        bool ok;
        float x;
        // Kind 1 marks a percentage and 0 a length, which is scaled.
        uint8_t xk;
        float y;
        uint8_t yk;
    };
    // A keyword names its own axis, so the order is free: in "bottom 10px" the length goes to x
    // (20 at scale 2) and y is 100%. A single value leaves the other axis at 50%. Two words for
    // the same axis are refused, as is an empty text.
    const Case cases[] = {
        {"left top", true, 0, 1, 0, 1},   {"top left", true, 0, 1, 0, 1},   {"center", true, 50, 1, 50, 1},
        {"10px", true, 20, 0, 50, 1},     {"right 20%", true, 100, 1, 20, 1}, {"bottom 10px", true, 20, 0, 100, 1},
        {"left right", false, 0, 0, 0, 0}, {"top bottom", false, 0, 0, 0, 0}, {"10px x", false, 0, 0, 0, 0},
        {"middle", false, 0, 0, 0, 0},     {"", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const transform::Origin o = transform::parse_transform_origin(c.text, 2);
        EXPECT_EQ(!o.refused(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(o.x.value, c.x) << c.text;
        EXPECT_EQ(o.x.kind, c.xk) << c.text;
        EXPECT_EQ(o.y.value, c.y) << c.text;
        EXPECT_EQ(o.y.kind, c.yk) << c.text;
    }
}

TEST(Shadows, ListsAndMessages) {
    Units u;
    u.vw = 3;
    struct Case {
        const char* text;
        // An empty message means that the text was accepted. "none" and blank text are accepted
        // too, with an empty list.
        const char* error;
        size_t count;
    };
    // One bad shadow drops the whole list, so a count of 0 goes with each message. The colour may
    // stand before or after the lengths but not between them. An invalid UTF-8 byte is quoted as
    // U+FFFD (EF BF BD), which keeps the message valid text.
    const Case cases[] = {
        {"0 2px 4px rgba(0,0,0,0.2)", "", 1},
        {"inset 0 0 0 1px red, 0 1px 2px black", "", 2},
        {"red 2px 3px", "", 1},
        {"none", "", 0},
        {"  ", "", 0},
        {"2px red 3px", "the lengths must stand together", 0},
        {"2px", "two to four lengths are required (x y [blur [spread]])", 0},
        {"1px 2px 3px 4px 5px red", "two to four lengths are required (x y [blur [spread]])", 0},
        {"2px 2px", "a color is required", 0},
        {"2px 2px -1px red", "blur must not be negative", 0},
        {"2px 2px red blue", "one color per shadow", 0},
        {"10% 1px red", "invalid length \"10%\"", 0},
        {"calc(10% + 1px) 1px red", "invalid length \"calc(10% + 1px)\"", 0},
        {"1e39px 1px red", "invalid length \"1e39px\"", 0},
        {"none, 2px 2px red", "\"none\" stands alone", 0},
        {"2px 2px red,", "empty shadow", 0},
        {"inset inset 1px 1px red", "\"inset\" twice", 0},
        {"1px 1px notacolour", "invalid color \"notacolour\"", 0},
        {"1px 1px re\xff", "invalid color \"re\xef\xbf\xbd\"", 0},
        {"1vw 1px red", "", 1},
    };
    for (const Case& c : cases) {
        Reads reads;
        const shadow::ParseResult r = shadow::parse_shadow(c.text, u, reads, 2.0f);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(r.list.size(), c.count) << c.text;
    }
    Reads reads;
    const auto r = shadow::parse_shadow("0 2px 4px rgba(0,0,0,0.2)", u, reads, 2.0f);
    ASSERT_EQ(r.list.size(), 1u);
    // At scale 2, 2px becomes 4 and the 4px blur 8. The alpha of 0.2 * 255 = 51 is 0x33.
    EXPECT_EQ(r.list[0].y, 4);
    EXPECT_EQ(r.list[0].blur, 8);
    EXPECT_EQ(r.list[0].color, 0x00000033u);
    const auto v = shadow::parse_shadow("1vw 1em red", u, reads, 1.0f);
    // 1vw is the 3 set in u, and 1em is 14 with the default units.
    EXPECT_EQ(v.list[0].x, 3);
    EXPECT_EQ(v.list[0].y, 14);
    // Reads adds up over both calls. The first text has no relative unit, so bit 1 and the em flag
    // come from the second.
    EXPECT_EQ(reads.var_mask, 1u << 1);
    EXPECT_TRUE(reads.reads_em);
}

TEST(Borders, RadiiSplitsAndShorthands) {
    struct Radius {
        const char* text;
        // Form 1 is one radius for the corners, form 0 has corners that differ, and form 2 carries
        // no radii to use, so the loop skips them.
        uint8_t form;
        float r0, r1;
    };
    const Radius radii[] = {
        {"8px", 1, 8, 8}, {"8px 0 8px 0", 0, 8, 0}, {"8px 4px 8px 4px", 2, 0, 0}, {"8px 8px", 2, 0, 0},
        {"8px / 4px", 2, 0, 0}, {"-1px", 2, 0, 0}, {"50%", 1, 50, 50}, {"2em", 1, 28, 28}, {"1e39", 2, 0, 0},
    };
    for (const Radius& c : radii) {
        Reads reads;
        const border::Radii r = border::parse_border_radius(c.text, Units{}, reads);
        EXPECT_EQ(r.form, c.form) << c.text;
        if (r.form != 2) {
            EXPECT_EQ(r.radii[0], c.r0) << c.text;
            EXPECT_EQ(r.radii[1], c.r1) << c.text;
        }
    }
    using SV = std::optional<std::string>;
    struct Split {
        const char* text;
        SV width, colour;
    };
    // The style word is dropped. A single token is returned as the colour even if it is a length,
    // as in "2px"; telling the two apart is left to the caller. An absent part is nullopt, which
    // differs from the empty colour that an empty text gives.
    const Split splits[] = {
        {"1px solid red", "1px", "red"}, {"red", std::nullopt, "red"}, {"2px", std::nullopt, "2px"},
        {"1px solid", "1px", std::nullopt}, {"", std::nullopt, ""}, {"1px rgb(1, 2, 3)", "1px", "rgb(1, 2, 3)"},
    };
    for (const Split& c : splits) {
        const border::Split s = border::parse_border(c.text);
        EXPECT_EQ(s.width, c.width) << c.text;
        EXPECT_EQ(s.color, c.colour) << c.text;
    }
    // Prints the longhands in order as name=value, with texts in quotes. Numbers are cut to whole
    // ones, so use it only for whole values. "none" means that the property is not a shorthand for
    // this splitter.
    auto fan = [](const char* prop, const char* text, shorthands::VarProbe probe = {}) {
        std::string out;
        auto r = shorthands::split_string(registry::key_hash(prop), text, probe);
        if (!r) return std::string("none");
        for (const auto& l : *r) {
            out += std::string(l.name) + "=";
            if (const float* f = std::get_if<float>(&l.value)) out += std::to_string(static_cast<int>(*f));
            else out += "'" + std::get<std::string>(l.value) + "'";
            out += " ";
        }
        return out;
    };
    // A lone number is the grow factor and sets the basis to 0%, while a lone length is the basis
    // and leaves grow and shrink at 1. "content" is stored as auto.
    EXPECT_EQ(fan("flex", ""), "flexGrow=1 flexShrink=1 flexBasis='0%' ");
    EXPECT_EQ(fan("flex", "2"), "flexGrow=2 flexShrink=1 flexBasis='0%' ");
    EXPECT_EQ(fan("flex", "2 0 auto"), "flexGrow=2 flexShrink=0 flexBasis='auto' ");
    EXPECT_EQ(fan("flex", "none"), "flexGrow=0 flexShrink=0 flexBasis='auto' ");
    EXPECT_EQ(fan("flex", "initial"), "flexGrow=0 flexShrink=1 flexBasis='auto' ");
    EXPECT_EQ(fan("flex", "30px"), "flexGrow=1 flexShrink=1 flexBasis='30px' ");
    EXPECT_EQ(fan("flex", "2 content"), "flexGrow=2 flexShrink=1 flexBasis='auto' ");
    EXPECT_EQ(fan("border", "1px solid red"), "borderWidth='1px' borderColor='red' ");
    EXPECT_EQ(fan("border", "red"), "borderWidth=1 borderColor='red' ");
    // Unlike parse_border, the shorthand recognises a lone length as the width. A missing colour
    // is written out as transparent.
    EXPECT_EQ(fan("borderTop", "2px"), "borderTopWidth='2px' borderTopColor='transparent' ");
    EXPECT_EQ(fan("borderLeft", "1px solid"), "borderLeftWidth='1px' borderLeftColor='transparent' ");
    EXPECT_EQ(fan("border", "var(--line)"), "borderWidth=1 borderColor='var(--line)' ");
    // Each background text writes the three longhands, with the two it does not use set to their
    // empty values, so that an earlier image or gradient does not remain.
    EXPECT_EQ(fan("background", "linear-gradient(red, blue)"),
              "backgroundColor='transparent' backgroundImage='' backgroundGradient='linear-gradient(red, blue)' ");
    EXPECT_EQ(fan("background", "#ff0000"), "backgroundColor='#ff0000' backgroundImage='' backgroundGradient='' ");
    EXPECT_EQ(fan("background", "images/bg.png"),
              "backgroundColor='transparent' backgroundImage='images/bg.png' backgroundGradient='' ");
    // The probe resolves variables for the decision only; the stored text is the given one.
    auto probe = [](std::string_view) -> std::optional<std::string> { return "url(x.png)"; };
    EXPECT_EQ(fan("background", "var(--bg)", probe),
              "backgroundColor='transparent' backgroundImage='var(--bg)' backgroundGradient='' ");
    EXPECT_EQ(fan("padding", "1px"), "none");
    auto f = shorthands::split_float(registry::key_hash("flex"), 3);
    ASSERT_TRUE(f);
    // A number gives grow 3 and a basis of the number 0, where the text "2" gave the string '0%'.
    EXPECT_EQ(std::get<float>((*f)[0].value), 3);
    EXPECT_EQ(std::get<float>((*f)[2].value), 0);
    // An empty list says that the shorthand is known but the number is dropped; no result at all,
    // as for width below, says that the property is not a shorthand.
    EXPECT_TRUE(shorthands::split_float(registry::key_hash("background"), 3)->empty());
    EXPECT_EQ(shorthands::background_number_warning(0.1f),
              "background: a color must be a string, got the number 0.1 (dropped)");
    EXPECT_FALSE(shorthands::split_float(registry::key_hash("width"), 3));
}

// A megabyte through every reader: each answers (the suite's time limit would catch a quadratic
// reader), and nothing that answers holds a non-finite value.
TEST(Values, MegabyteTexts) {
    // Adds whole units until head and units reach at least 1 << 20 bytes, then the tail, so the
    // length may go past the mark by less than one unit.
    auto repeat = [](std::string_view head, std::string_view unit, std::string_view tail) {
        std::string s(head);
        while (s.size() < (1u << 20)) s += unit;
        return s + std::string(tail);
    };
    Units u;
    u.vw = 2;
    Reads reads;
    const std::string stops = repeat("linear-gradient(red", ", blue 50%", ")");
    const auto g = gradient::parse_gradient(stops, u, 1);
    ASSERT_TRUE(g.has_value());
    // The repeated stop is 10 bytes long, which makes about 104,857 stops.
    EXPECT_GT(g->stops.size(), 100000u);
    EXPECT_FALSE(gradient::parse_gradient(repeat("radial-gradient(", "(", "red, blue)"), u, 1));
    EXPECT_FALSE(gradient::parse_gradient(repeat("linear-gradient(", "9", "deg, red, blue)"), u, 1));
    const auto radial = gradient::parse_gradient(repeat("radial-gradient(circle at ", "9", "% 5%, red, blue)"), u, 1);
    ASSERT_TRUE(radial.has_value());
    // A number too large for a float is no valid position, so the centre falls back to 0.5. The
    // same digits used as an angle or a size refuse the gradient.
    EXPECT_EQ(radial->record.centerX, 0.5f);
    EXPECT_FALSE(gradient::parse_gradient(repeat("radial-gradient(", "9", "%, red, blue)"), u, 1));
    const transform::Transform2D t = transform::parse_transform(repeat("", "rotate(1deg) translate(1px, 2%) ", ""), 1);
    // A rotation keeps its size however often it is repeated and the shifts turn with it, so the
    // result must stay finite.
    for (float v : t.matrix) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(transform::parse_transform_origin(repeat("", "9", "px"), 1).refused());
    EXPECT_TRUE(transform::parse_transform_origin(repeat("", " ", "left"), 1).x.kind == 1);
    EXPECT_EQ(shadow::parse_shadow(repeat("", "1px ", "red"), u, reads, 1).error,
              "two to four lengths are required (x y [blur [spread]])");
    // The unit is 13 bytes long, so 80,660 of them reach the mark, and the tail adds one more
    // shadow.
    EXPECT_EQ(shadow::parse_shadow(repeat("", "1px 1px red, ", "1px 1px red"), u, reads, 1).list.size(), 80661u);
    const auto long_token = shadow::parse_shadow(repeat("1px 1px ", "q", ""), u, reads, 1);
    // The quoted token is cut to 96 bytes, which keeps the message short however long the input
    // is.
    EXPECT_EQ(long_token.error, "invalid color \"" + std::string(96, 'q') + "\"");
    const vwnum::Result sum = vwnum::parse_vw(repeat("calc(1vw", " + 1vw", ")"), u, reads);
    EXPECT_TRUE(sum.ok);
    // The head is 8 bytes and the unit 6, so (1048568 + 5) / 6 = 174762 terms follow the first. At
    // 2 per vw, the 174763 terms make 349526, which a float holds exactly.
    EXPECT_EQ(sum.value, 2.0f * static_cast<float>(((1u << 20) - 8 + 5) / 6 + 1));
    EXPECT_EQ(border::parse_border_radius(repeat("", "8px ", ""), u, reads).form, 1);  // the first four count
    // The head takes 10 bytes and the unit is a single byte, so the colour fills the megabyte
    // exactly. It is returned whole and not cut.
    EXPECT_EQ(border::parse_border(repeat("1px solid ", "r", "")).color->size(), (1u << 20) - 10 + 0u);
    EXPECT_FALSE(rgba8(repeat("#", "f", "")));
    EXPECT_FALSE(rgba8(repeat("rgb(", "1 ", ")")));
    const auto flex = shorthands::split_string(registry::key_hash("flex"), repeat("", "9", ""));
    EXPECT_EQ(std::get<float>((*flex)[0].value), 1e31f);  // tokens are cut to 31 bytes
    const auto huge = shorthands::split_string(registry::key_hash("flex"), "1e39");
    EXPECT_EQ(std::get<float>((*huge)[0].value), 1);  // too large for a number: the basis text
    EXPECT_EQ(std::get<std::string>((*huge)[2].value), "1e39");
    // An infinite number is dropped like the background number above: the shorthand is known, but
    // the list is empty.
    EXPECT_TRUE(shorthands::split_float(registry::key_hash("border"), INFINITY)->empty());
}

}  // namespace
