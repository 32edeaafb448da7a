/*
 * Turns length texts such as "calc(2 * 10vw)" into a parsed result (nothing, one number, or a
 * postfix program) and compares it with the expected one as a string. Parsed programs go on to an
 * evaluator, to layout lengths, or to a direct value that also records which variables were read.
 * Two kinds of resolver supply the variables: a stub answering from the id alone, and the real one
 * reading a Units record. The last test feeds very deep and very long texts through the same entry
 * points.
 */
#include <uicore/grammar.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace uicore;
using grammar::Op;
using grammar::Parsed;

// Variables answer 10 + id, so a misplaced id shows in the value.
float lookup(const void*, uint8_t id) { return 10.0f + id; }

Parsed parse(const std::string& s) { return grammar::parse(s, nullptr, lookup); }

// Flattens a result to text so that a mismatch prints both sides in full: 12px gives "N12.000000",
// 2em gives "[2 0 2.000000]". std::to_string keeps six decimals, so smaller differences do not
// show.
std::string ops(const Parsed& p) {
    if (p.kind == Parsed::None) return "none";
    if (p.kind == Parsed::Number) return std::string("N").append(std::to_string(p.number));
    std::string out;
    for (const Op& op : p.program)
        out.append("[").append(std::to_string(op.opcode)).append(" ").append(std::to_string(op.argument))
            .append(" ").append(std::to_string(op.value)).append("]");
    return out;
}

TEST(Grammar, Forms) {
    struct Case {
        const char* text;
        Parsed want;
    };
    auto prog = [](std::vector<Op> p) { return Parsed{Parsed::Program, 0.0f, std::move(p)}; };
    // Operands come before their operator. Opcodes 0 to 3 push pixels, a percent, a factor times
    // the variable named by the argument, and a plain number; 4 to 7 are + - * /; 8 and 9 are min
    // and max over as many values as the argument says; 10 is clamp. A product of two variables
    // has no program, so it collapses through lookup: 10vw is 10 * 11 = 110, 2vw is 22.
    const Case cases[] = {
        {"12px", Parsed::constant(12)},
        {"2em", Parsed::var(0, 2)},
        {"2rem", Parsed::var(0, 2)},
        {"50vw", Parsed::var(1, 50)},
        {"3vmin", Parsed::var(3, 3)},
        {"safe-top", Parsed::var(5, 1)},
        {"comfort-left", Parsed::var(12, 1)},
        {"12", Parsed::none()},
        {"50%", Parsed::none()},
        {"auto", Parsed::none()},
        {"calc(100% - comfort-left)", prog({{1, 0, 100}, {2, 12, 1}, {5, 0, 0}})},
        {"calc(safe-top + 10px)", prog({{2, 5, 1}, {0, 0, 10}, {4, 0, 0}})},
        {"calc(safe-bottom-safe-left)", prog({{2, 7, 1}, {2, 8, 1}, {5, 0, 0}})},
        {"calc(2 * 10vw)", prog({{3, 0, 2}, {2, 1, 10}, {6, 0, 0}})},
        {"calc(10px * 2)", Parsed::constant(20)},
        {"calc(50% / 2)", prog({{1, 0, 50}, {3, 0, 2}, {7, 0, 0}})},
        {"calc(0 + 10vw)", prog({{2, 1, 10}})},
        {"calc(0 - 10vw)", prog({{0, 0, 0}, {2, 1, 10}, {5, 0, 0}})},
        {"calc(1e-5px + 3px)", Parsed::constant(-1)},  // split at the exponent's "-"
        {"calc(10vw * 2vw)", Parsed::constant(110 * 22)},
        {"calc(10vw / 0)", Parsed::constant(INFINITY)},
        {"calc(-10vw / 0)", Parsed::constant(-INFINITY)},
        {"calc(10px / 0)", Parsed::constant(INFINITY)},
        {"calc(-2px / 0)", Parsed::constant(-INFINITY)},
        {"calc(abc)", Parsed::constant(0)},
        {"calc()", Parsed::none()},
        {"min(10px, 20px)", Parsed::constant(10)},
        {"min(10, 20px)", Parsed::none()},
        {"min()", Parsed::none()},
        {"max(40vw, 320px)", prog({{2, 1, 40}, {0, 0, 320}, {9, 2, 0}})},
        {"clamp(10px, 5px, 20px)", Parsed::constant(10)},
        {"clamp(10px, 5vw, 20px)", prog({{0, 0, 10}, {2, 1, 5}, {0, 0, 20}, {10, 0, 0}})},
        // CSS's clamp: a maximum below the minimum gives the minimum.
        {"clamp(10px, 20px, 5px)", Parsed::constant(10)},
        // A leading "-" is the first term's sign.
        {"calc(-10px + 5vw)", prog({{0, 0, -10}, {2, 1, 5}, {4, 0, 0}})},
        {"calc(-safe-top)", prog({{2, 5, -1}})},
        {"calc(-2 * 10px)", Parsed::constant(-20)},
        // A percent cannot collapse into pixels.
        {"calc(10% * 2vw)", Parsed::none()},
        {"calc(10px / 50%)", Parsed::none()},
        {"calc(min(1px, 2vw) * 3)", prog({{0, 0, 1}, {2, 1, 2}, {8, 2, 0}, {3, 0, 3}, {6, 0, 0}})},
    };
    for (const Case& c : cases) EXPECT_EQ(ops(parse(c.text)), ops(c.want)) << c.text;
    // Zero over zero, folded or collapsed, is NaN.
    for (const char* text : {"calc(0px / 0)", "calc(0vw / 0)", "calc(0px / 0px)"}) {
        // NaN is unequal to itself and may print with a sign, so neither a float comparison nor
        // the ops() text would do here.
        const Parsed p = parse(text);
        EXPECT_EQ(p.kind, Parsed::Number) << text;
        EXPECT_TRUE(std::isnan(p.number)) << text;
    }
}

TEST(Grammar, AddAndEvaluate) {
    EXPECT_EQ(ops(grammar::add(Parsed::constant(2), Parsed::constant(3), '-')), ops(Parsed::constant(-1)));
    // Negative zero on the left of "+" is dropped like plain zero, which leaves the variable as a
    // single op instead of an addition.
    EXPECT_EQ(ops(grammar::add(Parsed::constant(-0.0f), Parsed::var(1, 2), '+')), ops(Parsed::var(1, 2)));
    struct Case {
        std::vector<Op> program;
        float want;
    };
    // Malformed programs still give a number. An operator short of operands takes zero for the
    // missing left one, so a lone 3 under "-" gives 0 - 3 = -3, while a min asking for three
    // values with two on the stack uses just those two: 4, not 0. A max over no values pushes 0 on
    // top of the 7.
    const Case cases[] = {
        {{{0, 0, 10}, {2, 1, 50}, {4, 0, 0}}, 10 + 50 * 11},
        {{{0, 0, 10}, {0, 0, 20}, {0, 0, 5}, {10, 0, 0}}, 10},  // clamp(10, 20, 5) is 10
        {{{0, 0, 10}, {0, 0, 5}, {0, 0, 20}, {10, 0, 0}}, 10},
        {{{4, 0, 0}}, 0},
        {{{3, 0, 7}, {3, 0, 4}, {8, 3, 0}}, 4},
        {{{3, 0, 7}, {9, 0, 0}}, 0},
        {{}, 0},
        {{{0, 0, 3}, {5, 0, 0}}, -3},
        {{{0, 0, -3}, {0, 0, 0}, {7, 0, 0}}, -INFINITY},
    };
    for (const Case& c : cases) EXPECT_EQ(grammar::evaluate(c.program, nullptr, lookup), c.want);
}

TEST(Grammar, Lengths) {
    Units units;
    units.vw = 4;
    using K = uilayout::LengthKind;
    struct Case {
        const char* text;
        int kind;     // -1 none
        float value;  // pixels, percent or factor
    };
    // A Var length keeps its factor, so 10vw reads as 10 even though vw is 4 here. Results that
    // are not finite are refused: 1e39 is beyond the range of a float, and 10vw / 0 is infinite.
    const Case cases[] = {
        {"12px", int(K::Px), 12},
        {" 12 ", int(K::Px), 12},
        {"50%", int(K::Percent), 50},
        {"auto", int(K::Auto), 0},
        {"10vw", int(K::Var), 10},
        {"calc(100% - 10px)", int(K::Calc), 0},
        {"calc(2 * 10vw)", int(K::Var), 20},  // the layout engine folds it
        {"1e39px", -1, 0},
        {"calc(10vw / 0)", -1, 0},
        {"calc(nan * 1vw)", -1, 0},
        {"wide", -1, 0},
        {"inf", -1, 0},
    };
    for (const Case& c : cases) {
        const auto l = grammar::read_length(c.text, &units, grammar::units_resolver);
        if (c.kind < 0) {
            EXPECT_FALSE(l.has_value()) << c.text;
            continue;
        }
        // Must stop the test here, since the next lines dereference the optional.
        ASSERT_TRUE(l.has_value()) << c.text;
        EXPECT_EQ(int(l->kind()), c.kind) << c.text;
        EXPECT_EQ(l->value(), c.value) << c.text;
    }
    // A program the layout engine refuses (too deep for its stack) is evaluated into pixels; with
    // a percent in it there is no length.
    std::string nested = "1vw";
    // Each level leaves its left 1vw waiting on the stack while the inner calc runs, so twenty
    // rounds need 21 slots. The sum is 21vw, and with vw at 4 that makes the 84 pixels expected
    // below.
    for (int k = 0; k < 20; ++k) nested = "calc(1vw + " + nested + ")";
    auto length = [&](const std::string& text) {
        return grammar::to_length(grammar::parse(text, &units, grammar::units_resolver), &units,
                                  grammar::units_resolver);
    };
    const auto refused = length(nested);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(int(refused->kind()), int(K::Px));
    EXPECT_EQ(refused->value(), 84.0f);
    EXPECT_FALSE(length("calc(1% + " + nested + ")").has_value());
}

TEST(VwNumber, ValidityValuesAndReads) {
    Units u;
    u.em = 10, u.vw = 2, u.vh = 3;
    u.insets[0] = 7;
    struct Case {
        const char* text;
        bool ok;
        float value;
        uint64_t mask;
        bool em;
    };
    // Mask bits are variable ids, and em is reported apart from them. A bad first argument refuses
    // the whole min, but a bad later one ends the list: in min(1vh, abc, 10vw) the value is 1 * 3
    // and bit 1 stays clear, because 10vw is never read. insets[0] answers safe-top, id 5.
    const Case cases[] = {
        {"3em", true, 30, 0, true},
        {"10vw", true, 20, 1u << 1, false},
        {"calc(abc)", true, 0, 0, false},
        {"min(abc, 10vw)", false, 0, 0, false},
        {"min(1vh, abc, 10vw)", true, 3, 1u << 2, false},
        {"min(1vh, 2vw, 10vw)", true, 3, 1u << 1 | 1u << 2, false},
        {"clamp(1px, safe-top, 2em)", true, 7, 1u << 5, true},
        {"12px", true, 12, 0, false},
        {"12", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        Reads reads;
        const vwnum::Result r = vwnum::parse_vw(c.text, u, reads);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        // A refused text promises nothing about the value or the reads, so neither is checked.
        if (!c.ok) continue;
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(reads.var_mask, c.mask) << c.text;
        EXPECT_EQ(reads.reads_em, c.em) << c.text;
    }
}

TEST(Grammar, HostileTexts) {
    // Deep nesting is refused without exhausting the stack.
    for (const char* open : {"calc(", "min(", "max(", "clamp("}) {
        std::string deep;
        for (int k = 0; k < 100000; ++k) deep += open;
        deep += "1px";
        EXPECT_EQ(parse(deep).kind, Parsed::None) << open;
        Reads reads;
        EXPECT_FALSE(vwnum::parse_vw(deep, Units{}, reads).ok) << open;
    }
    std::string shallow;
    // 32 levels are within the depth limit. The text has no closing brackets at all, and the
    // parser takes its end as closing them.
    for (int k = 0; k < 32; ++k) shallow += "calc(";
    shallow += "1px";
    EXPECT_EQ(ops(parse(shallow)), ops(Parsed::constant(1)));
    // A megabyte of terms folds into one number.
    std::string sum = "calc(1px";
    while (sum.size() < (1u << 20)) sum += " + 1px";
    sum += ")";
    const Parsed p = parse(sum);
    ASSERT_EQ(p.kind, Parsed::Number);
    // "calc(1px" and ")" take 9 characters and each further term 6, so the division counts the
    // added terms and the 1 is the first term. The total, 174763, is small enough for a float to
    // hold exactly.
    EXPECT_EQ(p.number, static_cast<float>((sum.size() - 9) / 6 + 1));
    // 300 arguments take no single op; a percent among them refuses the fold.
    std::string many = "max(1vw";
    for (int k = 0; k < 300; ++k) many += ", " + std::to_string(k) + "px";
    // 1vw collapses to 11, so the largest argument is the last one, 299px. The bracket is added to
    // a copy, which leaves the list open for the percent below.
    EXPECT_EQ(ops(parse(many + ")")), ops(Parsed::constant(299)));
    EXPECT_EQ(parse(many + ", calc(1% + 1vw))").kind, Parsed::None);
}

}  // namespace
