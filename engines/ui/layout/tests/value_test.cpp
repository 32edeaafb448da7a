// Formula building, folding and errors, length resolution and style equality.
#include <uilayout/dump.h>
#include <uilayout/style.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace uilayout {
namespace {

Op px(float v) { return {0, 0, v}; }
Op pct(float v) { return {1, 0, v}; }
Op var(uint8_t id, float factor) { return {2, id, factor}; }
Op num(float v) { return {3, 0, v}; }
Op bin(uint8_t code) { return {code, 0, 0}; }
Op nary(uint8_t code, uint8_t n) { return {code, n, 0}; }
constexpr uint8_t kAdd = 4, kSub = 5, kMul = 6, kDiv = 7, kMin = 8, kMax = 9, kClamp = 10;

TEST(Formula, FoldsAndRefuses) {
    struct Case {
        const char* what;
        std::vector<Op> ops;
        const char* text;  // the built length's text, or null when refused
        FormulaError error;
    };
    const Case cases[] = {
        {"px + px folds", {px(10), px(5), bin(kAdd)}, "15px", {}},
        {"percent scaled", {pct(50), num(2), bin(kMul)}, "100%", {}},
        {"number times var", {num(2), var(3, 1), bin(kMul)}, "2\u00b7var3", {}},
        {"var over number", {var(1, 1), num(4), bin(kDiv)}, "0.25\u00b7var1", {}},
        {"clamp min above max", {px(10), px(20), px(5), bin(kClamp)}, "10px", {}},
        {"clamp in range", {px(0), px(50), px(20), bin(kClamp)}, "20px", {}},
        {"min ignores NaN", {px(1), px(NAN), px(3), nary(kMin, 3)}, "1px", {}},
        {"max of none is a length", {nary(kMax, 0)}, "calc(\u2026)", {}},
        {"percent minus px stays calc", {pct(100), px(20), bin(kSub)}, "calc(\u2026)", {}},
        {"length plus number", {px(10), num(2), bin(kAdd)}, nullptr, FormulaError::Type},
        {"length times length", {px(10), px(10), bin(kMul)}, nullptr, FormulaError::Type},
        {"divide by length", {px(10), px(2), bin(kDiv)}, nullptr, FormulaError::Type},
        {"divide by zero", {px(10), num(0), bin(kDiv)}, nullptr, FormulaError::DivisionByZero},
        {"lone number", {num(3)}, nullptr, FormulaError::Type},
        {"two values", {px(1), px(2)}, nullptr, FormulaError::Unbalanced},
        {"operator short", {px(1), bin(kAdd)}, nullptr, FormulaError::Unbalanced},
        {"min short", {px(1), px(2), nary(kMin, 3)}, nullptr, FormulaError::Unbalanced},
        {"empty", {}, nullptr, FormulaError::Unbalanced},
        {"opcode 11", {px(1), px(2), Op{11, 0, 0}}, nullptr, FormulaError::BadOp},
        {"opcode 255", {Op{255, 0, 0}}, nullptr, FormulaError::BadOp},
        {"variable 64", {var(64, 1)}, nullptr, FormulaError::BadOp},
        {"variable 63", {var(63, 1)}, "1\u00b7var63", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CalcResult r = Length::calc(c.ops);
        if (c.text) {
            ASSERT_TRUE(r.ok()) << formula_error_name(r.error);
            EXPECT_EQ(debug::length(*r.length), c.text);
        } else {
            ASSERT_FALSE(r.ok()) << debug::length(*r.length);
            EXPECT_EQ(r.error, c.error);
        }
    }
}

// What a built Calc holds: its ops as compiled, the variables it uses and its percent flag,
// for short lists, lists past the formula's inline ops and ones next to the unfolded-sum shortcut.
TEST(Formula, CompiledOpsAndFlags) {
    struct Case {
        const char* what;
        std::vector<Op> ops;
        std::vector<Op> want;  // empty: not a Calc
        uint64_t uses;
        bool percent;
    };
    std::vector<Op> long_sum;  // 11 ops: more than a formula holds inline
    for (int i = 0; i < 6; ++i) long_sum.push_back(var(uint8_t(i), 1));
    for (int i = 0; i < 5; ++i) long_sum.push_back(bin(kAdd));
    const Case cases[] = {
        {"percent minus px", {pct(100), px(20), bin(kSub)}, {pct(100), px(20), bin(kSub)}, 0, true},
        {"var plus percent", {var(3, 2), pct(10), bin(kAdd)}, {var(3, 2), pct(10), bin(kAdd)}, 1u << 3, true},
        {"px plus var", {px(4), var(63, 1), bin(kAdd)}, {px(4), var(63, 1), bin(kAdd)}, uint64_t(1) << 63, false},
        {"px plus px folds", {px(5), px(6), bin(kAdd)}, {}, 0, false},
        {"scaled percent plus px", {pct(10), num(2), bin(kMul), px(1), bin(kAdd)}, {pct(20), px(1), bin(kAdd)}, 0, true},
        {"long sum", long_sum, long_sum, 0x3F, false},
    };
    auto same = [](const Op& a, const Op& b) { return a.opcode == b.opcode && a.argument == b.argument && a.value == b.value; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CalcResult r = Length::calc(c.ops);
        ASSERT_TRUE(r.ok());
        if (c.want.empty()) {
            EXPECT_NE(r.length->kind(), LengthKind::Calc);
            continue;
        }
        ASSERT_EQ(r.length->kind(), LengthKind::Calc);
        const Formula& f = *r.length->formula();
        ASSERT_EQ(f.ops.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_TRUE(same(f.ops[i], c.want[i])) << i;
        EXPECT_EQ(f.uses, c.uses);
        EXPECT_EQ(f.has_percent, c.percent);
    }
    // The shortcut does not take what the compiler refuses.
    EXPECT_EQ(Length::calc(std::vector<Op>{px(1), var(64, 1), bin(kAdd)}).error, FormulaError::BadOp);
    EXPECT_EQ(Length::calc(std::vector<Op>{px(1), num(2), bin(kAdd)}).error, FormulaError::Type);
}

// An op list against a vector doing the same pushes, inserts, truncations, copies and moves,
// across the inline and heap forms.
TEST(OpList, MatchesAVector) {
    OpList<4> list;
    std::vector<Op> model;
    auto same = [&](const OpList<4>& l) {
        if (l.size() != model.size()) return false;
        for (size_t i = 0; i < model.size(); ++i)
            if (l[i].opcode != model[i].opcode || l[i].value != model[i].value) return false;
        return true;
    };
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int step = 0; step < 2000; ++step) {
        const uint32_t r = next();
        const Op op{uint8_t(r % 11), 0, float(step)};
        switch (r >> 29) {
            case 0: case 1: case 2:
                list.push_back(op);
                model.push_back(op);
                break;
            case 3: case 4: {
                const size_t at = model.empty() ? 0 : next() % (model.size() + 1);
                list.insert(at, op);
                model.insert(model.begin() + std::ptrdiff_t(at), op);
                break;
            }
            case 5: {
                const size_t n = model.empty() ? 0 : next() % (model.size() + 1);
                list.truncate(n);
                model.resize(n);
                break;
            }
            case 6: {
                OpList<4> copy(list);
                list = std::move(copy);
                break;
            }
            default: {
                OpList<4> moved(std::move(list));
                EXPECT_TRUE(list.empty());
                list = moved;
                break;
            }
        }
        ASSERT_TRUE(same(list)) << "step " << step;
        if (model.size() > 40) {
            list.truncate(3);
            model.resize(3);
        }
    }
}

// A sum of n percent terms left on the stack until the end: its depth is n.
std::vector<Op> deep(unsigned n) {
    std::vector<Op> ops;
    for (unsigned i = 0; i < n; ++i) ops.push_back(pct(float(i + 1)));
    for (unsigned i = 1; i < n; ++i) ops.push_back(bin(kAdd));
    return ops;
}

TEST(Formula, DepthLimitAndEvaluation) {
    const CalcResult ok = Length::calc(deep(16));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok.length->px(100.0f), 136.0f);  // 1 + 2 + ... + 16 percent of 100
    const CalcResult tooDeep = Length::calc(deep(17));
    ASSERT_FALSE(tooDeep.ok());
    EXPECT_EQ(tooDeep.error, FormulaError::TooDeep);
    EXPECT_STREQ(formula_error_text(FormulaError::BadOp), "an unknown instruction or a variable id of 64 or more");

    const Length calc = *Length::calc(std::vector<Op>{pct(100), px(20), bin(kSub)}).length;
    EXPECT_FALSE(calc.px(std::nullopt));
    EXPECT_EQ(*calc.px(200.0f), 180.0f);
    EXPECT_TRUE(calc.has_percent());
    // Variables count as 0 until resolved, also inside formulas.
    EXPECT_EQ(*Length::variable(2, 5).px(std::nullopt), 0.0f);
    const Length withVar = *Length::calc(std::vector<Op>{px(5), var(7, 3), bin(kAdd)}).length;
    EXPECT_EQ(*withVar.px(std::nullopt), 5.0f);
    EXPECT_EQ(withVar.uses(), uint64_t(1) << 7);
    // The evaluator's clamp lets the minimum win, as folding does.
    const Length clamp = *Length::calc(std::vector<Op>{pct(10), px(20), px(5), bin(kClamp)}).length;
    EXPECT_EQ(*clamp.px(100.0f), 10.0f);
}

TEST(Length, EqualityAndStyles) {
    const auto build = [](std::vector<Op> ops) { return *Length::calc(ops).length; };
    EXPECT_EQ(build({pct(50), px(3), bin(kAdd)}), build({pct(50), px(3), bin(kAdd)}));
    EXPECT_FALSE(build({pct(50), px(3), bin(kAdd)}) == build({pct(50), px(4), bin(kAdd)}));
    EXPECT_FALSE(Length::pixels(NAN) == Length::pixels(NAN));
    EXPECT_FALSE(Length::pixels(0) == Length::percent(0));
    EXPECT_EQ(Length::variable(1, 2), Length::variable(1, 2));
    EXPECT_FALSE(Length::variable(1, 2) == Length::variable(1, 3));

    EXPECT_EQ(Style(), Style());
    Style nan;
    nan.flex_grow = NAN;
    EXPECT_FALSE(nan == nan);
    Style vars;
    vars.width = Length::variable(1, 1);
    vars.margin.bottom = build({var(40, 1), px(2), bin(kAdd)});
    EXPECT_EQ(vars.vars(), (uint64_t(1) << 1) | (uint64_t(1) << 40));
}

TEST(Length, DebugTexts) {
    struct Case {
        float v;
        const char* text;
        const char* debug;
    };
    const Case cases[] = {{2, "2", "2.0"},        {2.5f, "2.5", "2.5"},        {-0.25f, "-0.25", "-0.25"},
                          {NAN, "NaN", "NaN"},    {INFINITY, "inf", "inf"},    {-INFINITY, "-inf", "-inf"},
                          {1e20f, "100000000000000000000", "100000000000000000000.0"}, {0.1f, "0.1", "0.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(debug::f32(c.v), c.text);
        EXPECT_EQ(debug::f32_debug(c.v), c.debug);
    }
    Edges<Length> e{Length::pixels(1), Length::pixels(2), Length::pixels(3), Length::pixels(4)};
    EXPECT_EQ(debug::edges(e), "2px 3px 4px 1px");
    e = {Length::pixels(4), Length::pixels(4), Length::pixels(4), Length::pixels(4)};
    EXPECT_EQ(debug::edges(e), "4px");
    EXPECT_EQ(debug::length(Length::variable(0.5f, 3)), "0.5\u00b7var3");
}

}  // namespace
}  // namespace uilayout
