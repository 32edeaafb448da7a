/*
 * Checks the CSS font shorthand parser in its C++ form, parseCssFont, and its flat C form,
 * ac_font_parse. The table pairs each text with the family, size, weight and slant it must give;
 * nothing is refused, and parts that cannot be used fall back to sans-serif, 10, 400 and upright.
 */
#include "css_font.h"

#include <canvas/ac.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using dadizaviz::FontData;
using dadizaviz::parseCssFont;

// Relative sizes count from 16, so 2em is 32 and 50% is 8, while 12pt is 16. A bare 1000 is still
// a weight but 1001 is a size. When weights repeat, the last wins. The first unknown word starts
// the family, which then takes the rest, as in "12vh Arial". A zero, negative or overflowing size
// is dropped and the default of 10 stays.
TEST(CssFont, Table) {
    struct Case {
        const char* text;
        const char* family;
        float size;
        int weight;
        bool italic;
    };
    const Case cases[] = {
        {"", "sans-serif", 10, 400, false},
        {"bold 16px Arial", "Arial", 16, 700, false},
        {"italic 600 2em 'Helvetica Neue', Arial", "Helvetica Neue", 32, 600, true},
        {"12px/1.5 serif", "serif", 12, 400, false},
        {"12pt x", "x", 16, 400, false},
        {"50% x", "x", 8, 400, false},
        {"1.5rem x", "x", 24, 400, false},
        {"Arial", "Arial", 10, 400, false},
        {"12px", "sans-serif", 12, 400, false},
        {"bold lighter 12px a", "a", 12, 300, false},
        {"bolder 12px a", "a", 12, 700, false},
        {"oblique small-caps condensed 9px a", "a", 9, 400, true},
        {"semi-condensed 12px Arial", "semi-condensed 12px Arial", 10, 400, false},
        {"1000", "sans-serif", 10, 1000, false},
        {"1001", "sans-serif", 1001, 400, false},
        {"400.0", "sans-serif", 400, 400, false},
        {"+700 10px a", "a", 10, 700, false},
        {"12vh Arial", "12vh Arial", 10, 400, false},
        {"0px Arial", "Arial", 10, 400, false},
        {"-5px Arial", "Arial", 10, 400, false},
        {"1e99px Arial", "Arial", 10, 400, false},
        {"16px Arial bold", "Arial bold", 16, 400, false},
        {"'Open Sans',serif", "Open Sans", 10, 400, false},
        {"10px \"Unterminated quote", "Unterminated quote", 10, 400, false},
        {"10px  ,x", "sans-serif", 10, 400, false},
        {"inf", "inf", 10, 400, false},
        {"NaN 10px", "NaN 10px", 10, 400, false},
        {"0x10px a", "0x10px a", 10, 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FontData f = parseCssFont(c.text);
        EXPECT_EQ(f.family, c.family);
        EXPECT_FLOAT_EQ(f.size, c.size);
        EXPECT_EQ(f.weight, c.weight);
        EXPECT_EQ(f.italic, c.italic);
    }
    EXPECT_EQ(parseCssFont(nullptr).family, "sans-serif");
}

// The flat struct holds 63 characters and a NUL, so a family of 100 is cut and still terminated.
TEST(CssFont, FlatInterfaceCutsLongFamilies) {
    ac_font f;
    const std::string family(100, 'x');
    ac_font_parse(("bold 20px " + family).c_str(), &f);
    EXPECT_EQ(std::string(f.family), family.substr(0, 63));
    EXPECT_EQ(f.family[63], '\0');
    EXPECT_EQ(f.size, 20.0f);
    EXPECT_EQ(f.weight, 700);
    EXPECT_EQ(f.italic, 0);
    // The same struct is reused, so the default has to overwrite the long name left by the call
    // before.
    ac_font_parse(nullptr, &f);
    EXPECT_STREQ(f.family, "sans-serif");
    ac_font_parse("x", nullptr);  // a null output is ignored
}

}  // namespace
