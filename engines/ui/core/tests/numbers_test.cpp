// The number readers and %g against the C library, plus the edge cases the C library does not
// decide (one rounding to float, the sign of NaN).
#include <uicore/cfmt.h>
#include <uicore/grammar.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using uicore::cfmt::g;
using uicore::cfmt::json_number;
namespace grammar = uicore::grammar;

// Compares the stored bytes, because == would take 0.0 and -0.0 for the same value. Two NaNs match
// whatever their sign or payload, so a sign that the reader drops and the C library keeps is no
// failure here.
template <typename T>
bool same_bits(T a, T b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Random texts built from pieces that steer into every branch of the syntax.
std::string random_number_text(std::mt19937_64& rng) {
    // Many pieces are unfinished on purpose: "0x", "1", "p-" and "5" joined give a whole
    // hexadecimal number, while "0x" before "g" has to end after the zero.
    static const char* const kPieces[] = {" ",  "\t", "+",   "-",   "0",   "1",    "5",  "9",  "12345678901234567890",
                                          ".",  "e",  "E",   "e-",  "e+",  "x",    "0x", "0X", "p",
                                          "p-", "a",  "F",   "inf", "INFINITY", "nan", "nan(", ")", "_",
                                          "1e308", "1e-320", "7e-46", "3.4028235e38", "00000", "ffff", "g"};
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) s += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
    return s;
}

// A random decimal or hexadecimal literal that is a number.
std::string random_literal(std::mt19937_64& rng) {
    char buf[96];
    // The shift leaves 53 bits, which a double holds exactly. Scaling by 2^-1100 to 2^1099 then
    // reaches past both ends of the range, so subnormals and infinity turn up too.
    const double mag = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 2200) - 1100);
    switch (rng() % 4) {
        // Up to 24 digits, more than the 17 that identify a double, so the reader has to round.
        case 0: std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(rng() % 25), mag); break;
        case 1: std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(rng() % 20), mag); break;
        case 2: std::snprintf(buf, sizeof buf, "%a", mag); break;
        default: {
            // Long hexadecimal mantissas round once, like the decimal ones.
            std::string h = "0x";
            // 24 digits are 96 bits, well over the 53 of a double's mantissa.
            const int digits = 1 + static_cast<int>(rng() % 24);
            for (int k = 0; k < digits; ++k) h += "0123456789abcdef"[rng() % 16];
            // The digit after the point is 8, 0 or 1: half a unit of the digit before it, nothing,
            // or a small remainder that can tip a tie.
            if (rng() % 2) h += ".", h += "8000000001"[rng() % 10];
            h.append("p").append(std::to_string(static_cast<int>(rng() % 400) - 300));
            return h;
        }
    }
    return buf;
}

TEST(Numbers, StrtodAndStrtofAgreeWithTheCLibrary) {
    std::mt19937_64 rng(58);
    for (int i = 0; i < 60000; ++i) {
        const std::string s = (i % 2) ? random_number_text(rng) : random_literal(rng);
        SCOPED_TRACE(s);
        char* end = nullptr;
        const double d = ::strtod(s.c_str(), &end);
        const grammar::NumberRead r = grammar::strtod(s.data(), s.size());
        // The C library answers with a pointer, the reader with a count from the start; for a text
        // without a number both stand at 0.
        ASSERT_EQ(r.end, static_cast<size_t>(end - s.c_str()));
        ASSERT_TRUE(same_bits(r.value, d)) << r.value << " vs " << d;
        // Read from the text again, since narrowing d would round twice.
        const float f = ::strtof(s.c_str(), &end);
        const grammar::FloatRead rf = grammar::strtof(s.data(), s.size());
        ASSERT_EQ(rf.end, static_cast<size_t>(end - s.c_str()));
        ASSERT_TRUE(same_bits(rf.value, f)) << rf.value << " vs " << f;
    }
}

TEST(Numbers, EdgeCases) {
    struct Case {
        const char* text;
        size_t end;
        double value;
    };
    const double inf = INFINITY;
    // An exponent without digits is left out of the number: "1e+" ends after the 1 and "0x1p"
    // after 3 characters. "0x1.8p1" is 1.5 times 2.
    const Case cases[] = {
        {"  -12.5px", 7, -12.5}, {"- 5", 0, 0},      {"+", 0, 0},        {"", 0, 0},         {"5.", 2, 5},
        {".5e", 2, 0.5},         {"1e+3", 4, 1000},  {"1e+", 1, 1},      {"-Infinity", 9, -inf}, {"INF", 3, inf},
        {"infinite", 3, inf},    {"0x1.8p1", 7, 3},  {"0x1p", 3, 1},     {"0x", 1, 0},       {"0xg", 1, 0},
        {"1e400", 5, inf},       {".", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const grammar::NumberRead r = grammar::strtod(c.text, std::strlen(c.text));
        EXPECT_EQ(r.end, c.end);
        // This takes -0 and 0 as equal; the sign of a zero is checked with signbit below.
        EXPECT_EQ(r.value, c.value);
    }
    // NaN: the sign is dropped, a bad tag ends the number after "nan".
    grammar::NumberRead n = grammar::strtod("-nan(x_1)", 9);
    EXPECT_EQ(n.end, 9u);
    EXPECT_TRUE(std::isnan(n.value) && !std::signbit(n.value));
    // The hyphen is not allowed in a tag, so the read falls back to the 3 characters of "nan".
    EXPECT_EQ(grammar::strtod("nan(x-1)", 8).end, 3u);
    EXPECT_TRUE(std::signbit(grammar::strtod("-0x", 3).value));
    EXPECT_EQ(grammar::strtod("-0x", 3).end, 2u);
    // The length bounds the read: no terminator is needed.
    EXPECT_EQ(grammar::strtod("123", 2).value, 12);
    EXPECT_EQ(grammar::strtof("1e39", 4).value, INFINITY);
    EXPECT_EQ(grammar::strtof("0.1", 3).value, 0.1f);
    // One rounding: through a double this text would land on 1.0f.
    EXPECT_EQ(grammar::strtof("1.00000005960464478", 19).value, 1.00000012f);
}

TEST(Cfmt, GAgreesWithPrintf) {
    std::mt19937_64 rng(1958);
    for (int i = 0; i < 40000; ++i) {
        double x;
        uint64_t bits = rng();
        switch (i % 3) {
            // Raw bits give any double at all, NaN, infinities and subnormals included.
            case 0: std::memcpy(&x, &bits, sizeof x); break;
            case 1: x = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(rng() % 80) - 60); break;
            // Thousandths from -1000 to 1000: short decimals, where trailing zeros have to go.
            default: x = static_cast<double>(static_cast<int64_t>(bits % 2000001) - 1000000) / 1000.0; break;
        }
        // Precision 0 is in the range; printf counts it as 1.
        const int p = static_cast<int>(rng() % 18);
        char want[512];
        std::snprintf(want, sizeof want, "%.*g", p, x);
        ASSERT_EQ(g(x, p), want) << "p=" << p;
    }
}

TEST(Cfmt, EdgeCases) {
    struct Case {
        double x;
        int p;
        const char* want;
    };
    // Fixed form holds down to an exponent of -4, so 0.0001 stays and 0.00001 becomes 1e-05.
    // 1234.5 at 4 digits is an exact tie and goes to the even 1234.
    const Case cases[] = {
        {0.0001, 4, "0.0001"}, {0.00001234, 4, "1.234e-05"}, {-0.0, 6, "-0"}, {123456, 6, "123456"},
        {1234567, 6, "1.23457e+06"}, {1234567, 4, "1.235e+06"}, {0.00001, 6, "1e-05"}, {1234.5, 4, "1234"},
        {2.5, 6, "2.5"}, {100, 6, "100"}, {NAN, 6, "nan"}, {-NAN, 6, "-nan"}, {-INFINITY, 3, "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(g(c.x, c.p), c.want) << c.x;
    EXPECT_EQ(uicore::cfmt::strip_zeros("1.500"), "1.5");
    // Without a decimal point the zeros are part of the value and stay.
    EXPECT_EQ(uicore::cfmt::strip_zeros("100"), "100");
    EXPECT_EQ(uicore::cfmt::strip_zeros("2.000"), "2");
    EXPECT_EQ(json_number(3), "3");
    // Unlike g, which prints "-0", this form drops the sign of a zero.
    EXPECT_EQ(json_number(-0.0f), "0");
    EXPECT_EQ(json_number(2.5f), "2.5");
    EXPECT_EQ(json_number(1e9f), "1e+09");
    EXPECT_EQ(json_number(0.123456f), "0.1235");
    EXPECT_EQ(json_number(NAN), "nan");
}

}  // namespace
