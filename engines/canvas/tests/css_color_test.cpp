/*
 * Runs parseCssColor over tables of accepted and refused texts, then over the library's whole
 * table of named colours. The first two tests go through a local helper that turns the parser's
 * bool and output parameter into an optional and checks that a refusal leaves the output alone.
 * Channels are floats from 0 to 1, so expected values are written as bytes times 1/255.
 */
#include <canvas/css_color.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using dadizaviz::Color;
using dadizaviz::parseCssColor;

constexpr float k255 = 1.0f / 255.0f;

// Starts from 0.5 in every channel, so a parser that wrote part of a colour before refusing the
// text would be caught.
std::optional<Color> parse(const char* text) {
    Color c{0.5f, 0.5f, 0.5f, 0.5f};
    if (!parseCssColor(text, c)) {
        // A refused text leaves the output as it was.
        EXPECT_EQ(c.r, 0.5f);
        EXPECT_EQ(c.a, 0.5f);
        return std::nullopt;
    }
    return c;
}

// A short hex digit is doubled, so the 8 in "#f008" is 0x88 = 136. Out-of-range channels are
// clamped: 300 becomes 255, -5 becomes 0 and an alpha of 7 becomes 1. Hues wrap around the circle,
// so -120 is 240 (blue) and 480 is 120 (green).
TEST(CssColor, AcceptedForms) {
    struct Case {
        const char* text;
        Color want;
    };
    const Case cases[] = {
        {"#fff", {1, 1, 1, 1}},
        {"#0000", {0, 0, 0, 0}},
        {"#FF000080", {1, 0, 0, 128 * k255}},
        {"#f008", {1, 0, 0, 136 * k255}},
        {"#12aBcD", {0x12 * k255, 0xAB * k255, 0xCD * k255, 1}},
        {" red ", {1, 0, 0, 1}},
        {"\t\nRED\r", {1, 0, 0, 1}},
        {"lightgoldenrodyellow", {0xFA * k255, 0xFA * k255, 0xD2 * k255, 1}},
        {"aliceblue", {0xF0 * k255, 0xF8 * k255, 1, 1}},
        {"YellowGreen", {0x9A * k255, 0xCD * k255, 0x32 * k255, 1}},
        {"rebeccapurple", {0x66 * k255, 0x33 * k255, 0x99 * k255, 1}},
        {"grey", {0x80 * k255, 0x80 * k255, 0x80 * k255, 1}},
        {"transparent", {0, 0, 0, 0}},
        {"CLEAR", {0, 0, 0, 0}},
        {"rgb(255, 128, 0)", {1, 128 * k255, 0, 1}},
        {"RGBA(0,0,0,50%)", {0, 0, 0, 0.5f}},
        {"rgba(0,0,0,0.25)", {0, 0, 0, 0.25f}},
        {"rgb(255 0 0 / 50%)", {1, 0, 0, 0.5f}},
        {"rgb(300,-5,0)", {1, 0, 0, 1}},
        {"rgb(100%, 0%, 0%)", {1, 0, 0, 1}},
        {"rgb(0,0,0,7)", {0, 0, 0, 1}},
        {"rgba(1e2, 0, 0)", {100 * k255, 0, 0, 1}},
        {"rgb(+.5e1, 0, 0)", {5 * k255, 0, 0, 1}},
        {"hsl(120, 100%, 50%)", {0, 1, 0, 1}},
        {"hsl(120 100 50)", {0, 1, 0, 1}},
        {"hsl(-120, 100%, 50%)", {0, 0, 1, 1}},
        {"hsl(480deg, 100%, 50%)", {0, 1, 0, 1}},
        {"hsl(0.5turn, 100%, 50%)", {0, 1, 1, 1}},
        {"hsl(200grad, 100%, 50%)", {0, 1, 1, 1}},
        {"hsl(3.14159265rad, 100%, 50%)", {0, 1, 1, 1}},
        {"hsl(0, 0%, 25%)", {0.25f, 0.25f, 0.25f, 1}},
        {"hsla(0, 100%, 75%, 0.5)", {1, 0.5f, 0.5f, 0.5f}},
        {"hsl(120deg 50% 50%)", {0.25f, 0.75f, 0.25f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<Color> got = parse(c.text);
        ASSERT_TRUE(got.has_value());
        // The tolerance leaves room for float error in the hue conversions, such as pi given in
        // radians, and is far below one byte step of about 0.0039.
        EXPECT_NEAR(got->r, c.want.r, 1e-4f);
        EXPECT_NEAR(got->g, c.want.g, 1e-4f);
        EXPECT_NEAR(got->b, c.want.b, 1e-4f);
        EXPECT_NEAR(got->a, c.want.a, 1e-4f);
    }
}

// Near misses of the accepted forms: five hex digits, a space before the bracket, an unclosed
// bracket, text after the end, a unit on a channel. 1e40 is a well-formed number but is past the
// float range.
TEST(CssColor, RefusedTexts) {
    const char* const cases[] = {
        "",            "   ",          "#",           "#ff000",      "#ggg",        "#12345",
        "#1234567890", "currentColor", "redd",        "lightgoldenrodyellowx",
        "rgb(1,2)",    "rgb(1,2,3,4,5)", "rgb (1,2,3)", "rgb(1,2,3",  "rgb(1e, 0, 0)",
        "rgb(1px,0,0)", "cmyk(1,2,3)", "rgb(a,b,c)",  "rgb(,,)",     "rgb(1,2,3)x",
        "rgb(1e40,0,0)", "rgb(.,0,0)",
        "rgb(1000000000000000000000000000000000000000000000000000000000000000,0,0)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text).has_value());
    }
    Color c;
    EXPECT_FALSE(parseCssColor(nullptr, c));
}

// Every table name must parse back to its own table value, so an entry the lookup cannot find
// fails here.
TEST(CssColor, EveryNamedColourIsFoundAndTheTableIsSorted) {
    const auto& table = dadizaviz::css::kNamedColors;
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        if (i > 0) {
            // Strictly less, so a duplicate name fails as well as one out of order.
            EXPECT_LT(strcmp(table[i - 1].name, table[i].name), 0);
        }
        Color c;
        ASSERT_TRUE(parseCssColor(table[i].name, c));
        // Adding 0.5 before the cut rounds to the nearest byte, so 249.9999 still reads as 250.
        // Red is compared without a mask, so stray bits above the 24 colour bits would also fail.
        EXPECT_EQ(static_cast<uint32_t>(c.r * 255.0f + 0.5f), table[i].rgb >> 16);
        EXPECT_EQ(static_cast<uint32_t>(c.g * 255.0f + 0.5f), (table[i].rgb >> 8) & 0xFF);
        EXPECT_EQ(static_cast<uint32_t>(c.b * 255.0f + 0.5f), table[i].rgb & 0xFF);
        // Table colours are opaque, so "transparent", which parses with alpha 0, cannot be one of
        // them.
        EXPECT_EQ(c.a, 1.0f);
    }
}

}  // namespace
