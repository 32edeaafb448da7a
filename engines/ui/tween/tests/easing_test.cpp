// Easing: the text forms, and the named curves against d3-ease's samples (easing_golden.txt).
#include <uitween/zerevo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the easing text parser and the numbered curves apart from each other. Parsed text becomes
// a kind and four parameters; kind 1 carries a curve id in its first parameter, the same id that
// zerevoEaseNamed takes. The curves are compared with rows of samples from a file, then with
// double-precision formulas for the two families whose samples are scaled differently, and last at
// a few fixed points.
TEST(Easing, ParsesTextForms) {
    struct Case { const char* text; bool ok; int kind; float p[4]; };
    // Kind 2 holds the two control points, kind 3 a step count and a jump-start flag. An odd step
    // count is brought into range instead of refused: 0 becomes 1, and a number too large for a
    // long becomes LONG_MAX. Names are case-sensitive, so "Linear" fails.
    const Case cases[] = {
        {"  ease-in ", true, 1, {4, 0, 0, 0}},
        {"ease", true, 2, {0.25f, 0.1f, 0.25f, 1}},
        {"linear", true, 0, {}},
        {"Linear", false, 0, {}},
        {"", false, 0, {}},
        {"   ", false, 0, {}},
        {"steps", true, 3, {1, 0}},
        {"steps(1)", true, 3, {1, 0}},
        {"steps(0)", true, 3, {1, 0}},
        {"steps(5,start)", true, 3, {5, 1}},
        {"steps(4, jump-start)", true, 3, {4, 1}},
        {"steps(99999999999999999999)", true, 3, {static_cast<float>(LONG_MAX), 0}},
        {"cubic-bezier(0.4, 0, 0.2, 1)", true, 2, {0.4f, 0, 0.2f, 1}},
        {"cubic-bezier(0.4, 0, 0.2)", false, 0, {}},
        {"easeInOut", true, 1, {6}},
        {"out", true, 1, {5}},
        {"smoothstep", true, 1, {28}},
        {"inOutBounce", true, 1, {27}},
        {"bounce", false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int kind = -7;
        // Both outputs start at values that no case expects. Refused text must leave the kind at
        // -7 yet still set all four parameters to 0, since the failing rows compare against {}.
        float p[4] = {9, 9, 9, 9};
        EXPECT_EQ(zerevoParseEasing(c.text, &kind, p), c.ok);
        EXPECT_EQ(kind, c.ok ? c.kind : -7);  // the kind is written only on success
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(p[i], c.p[i]) << i;
    }
    int kind = 0;
    EXPECT_FALSE(zerevoParseEasing(nullptr, &kind, nullptr));
}

TEST(Easing, NamedCurvesMatchD3) {
    static const std::map<std::string, int> ids = {
        {"inSine", 1},   {"outSine", 2},   {"inOutSine", 3},   {"inQuad", 4},     {"outQuad", 5},
        {"inOutQuad", 6}, {"inCubic", 7},  {"outCubic", 8},    {"inOutCubic", 9}, {"inQuart", 10},
        {"outQuart", 11}, {"inOutQuart", 12}, {"inCirc", 16},  {"outCirc", 17},   {"inOutCirc", 18},
        {"inBack", 19},  {"outBack", 20},  {"inOutBack", 21},  {"inBounce", 25},  {"outBounce", 26},
        {"inOutBounce", 27}};
    std::ifstream in(EASING_GOLDEN);
    ASSERT_TRUE(in) << EASING_GOLDEN;
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::string name;
        row >> name;
        SCOPED_TRACE(name);
        ASSERT_TRUE(ids.count(name));
        std::vector<double> v;
        for (double x; row >> x;) v.push_back(x);
        ASSERT_GT(v.size(), 2u);
        // The samples are evenly spaced from 0 to 1 with both ends included, so there is one
        // interval fewer than there are samples: with 5 samples, i = 1 means t = 0.25.
        const double n = static_cast<double>(v.size() - 1);
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_NEAR(zerevoEaseNamed(ids.at(name), static_cast<float>(i / n)), v[i], 2e-6) << i;
        ++rows;
    }
    // An empty or cut-off file would otherwise pass without comparing anything; 21 is the number
    // of entries in ids.
    EXPECT_EQ(rows, 21);
}

TEST(Easing, ExpoAndElasticFollowTheirFormulas) {
    // d3 rescales these two families; compare with the formulas in double precision instead.
    const double pi = 3.14159265358979;
    const auto expected = [&](int id, double t) {
        switch (id) {
        // The formula alone gives 2^-10, about 0.00098, at t = 0. That is far outside the 1e-5
        // tolerance, so the exact 0 needs its own branch.
        case 13: return t == 0 ? 0 : std::pow(2, 10 * t - 10);
        case 14: return t == 1 ? 1 : 1 - std::pow(2, -10 * t);
        case 15: return t == 0 ? 0 : t == 1 ? 1 : t < 0.5 ? 0.5 * std::pow(2, 20 * t - 10) : 0.5 * (2 - std::pow(2, 10 - 20 * t));
        case 22: return t == 0 ? 0 : t == 1 ? 1 : std::pow(2, 10 * t - 10) * std::sin((10 * t - 10.75) * -(2 * pi / 3));
        case 23: return t == 0 ? 0 : t == 1 ? 1 : std::pow(2, -10 * t) * std::sin((10 * t - 0.75) * (2 * pi / 3)) + 1;
        default: {
            if (t == 0 || t == 1) return t;
            const double s = std::sin((20 * t - 11.125) * (2 * pi / 4.5));
            return t < 0.5 ? -0.5 * std::pow(2, 20 * t - 10) * s : 0.5 * std::pow(2, 10 - 20 * t) * s + 1;
        }
        }
    };
    for (const int id : {13, 14, 15, 22, 23, 24}) {
        for (int i = 0; i <= 40; ++i) {
            const double t = i / 40.0;
            EXPECT_NEAR(zerevoEaseNamed(id, static_cast<float>(t)), expected(id, t), 1e-5) << id << " at " << t;
        }
    }
    EXPECT_FLOAT_EQ(zerevoEaseNamed(26, 1), 1);
    EXPECT_NEAR(zerevoEaseNamed(19, 1), 1, 1e-6);
    // 29 and -1 select no curve, and the input comes back unchanged.
    EXPECT_FLOAT_EQ(zerevoEaseNamed(29, 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(zerevoEaseNamed(-1, 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(zerevoEaseNamed(28, 0.5f), 0.5f);
}

}  // namespace
