// Lengths and the formula compiler: one pass over the postfix ops with a stack of value entries,
// folding constant sub-expressions and constant scalings of percent and variable terms as it goes.
#include <uilayout/tree.h>
#include <uilayout/value.h>

#include <cmath>
#include <limits>
#include <memory>

namespace uilayout {

// Turns postfix length formulas into compact lengths and later works out their pixel value.
// Length::calc hands the ops to build, which checks types, folds constants and returns either a
// plain pixel, percent or variable length or one that shares an immutable Formula. px_other reads
// the result back, running evaluate over the stored ops when the length is a formula. Folding and
// evaluation both go through apply, so an operator gives the same result at compile time and at
// run time.
const char* formula_error_text(FormulaError error) {
    switch (error) {
    case FormulaError::Unbalanced: return "an operator is missing a value, or a value is left over";
    case FormulaError::Type: return "a length where a number must be, or a number where a length must be";
    case FormulaError::DivisionByZero: return "a division by zero";
    case FormulaError::TooDeep: return "the formula is nested too deep";
    case FormulaError::BadOp: return "an unknown instruction or a variable id of 64 or more";
    }
    return "an unknown formula error";
}

const char* formula_error_name(FormulaError error) {
    switch (error) {
    case FormulaError::Unbalanced: return "Unbalanced";
    case FormulaError::Type: return "Type";
    case FormulaError::DivisionByZero: return "DivisionByZero";
    case FormulaError::TooDeep: return "TooDeep";
    case FormulaError::BadOp: return "BadOp";
    }
    return "Unknown";
}

namespace {

constexpr uint8_t op(OpCode c) { return static_cast<uint8_t>(c); }

// Values an operator pops (Min and Max: their argument).
unsigned arity(const Op& o) {
    // The default covers the four binary arithmetic operators. An unknown opcode does not get this
    // far, because build refuses it before asking for its arity.
    switch (static_cast<OpCode>(o.opcode)) {
    case OpCode::Px: case OpCode::Percent: case OpCode::Var: case OpCode::Number: return 0;
    case OpCode::Min: case OpCode::Max: return o.argument;
    case OpCode::Clamp: return 3;
    default: return 2;
    }
}

}  // namespace

struct FormulaBuilder {
    static Length make(const Op& single) {
        // Callers pass only pixel, percent or variable ops, so the default case means a variable.
        switch (static_cast<OpCode>(single.opcode)) {
        case OpCode::Px: return Length::pixels(single.value);
        case OpCode::Percent: return Length::percent(single.value);
        default: return Length::variable(single.value, single.argument);
        }
    }
    static Length make(std::shared_ptr<const Formula> f) {
        Length l(LengthKind::Calc, 0);
        l.mFormula = std::move(f);
        return l;
    }
};

Length Length::variable(float factor, VarId id) {
    // The id becomes a bit position in a 64-bit mask, where a shift by 64 or more is undefined, so
    // a bad id ends the program here. Formula input does not reach this check with a bad id: build
    // reports BadOp first.
    if (id >= kMaxVars) fatal("a variable id is below MAX_VARS");
    Length l(LengthKind::Var, factor);
    l.mVar = id;
    return l;
}

CalcResult Length::calc(std::span<const Op> ops) { return formula::build(ops); }

uint64_t Length::uses() const {
    if (mKind == LengthKind::Var) return uint64_t(1) << mVar;
    if (mKind == LengthKind::Calc) return mFormula->uses;
    return 0;
}

// Without a base, a percentage has no value, yet a formula free of percent terms still resolves.
// With a base of 200, 50% gives 100.
std::optional<float> Length::px_other(std::optional<float> base) const {
    switch (mKind) {
    case LengthKind::Auto: return std::nullopt;
    case LengthKind::Px: return mValue;
    case LengthKind::Percent:
        if (!base) return std::nullopt;
        return *base * mValue / 100.0f;
    // An unresolved variable counts as 0; Tree::resolve_node puts pixels in its place in the
    // resolved style. Multiplying, rather than returning 0, lets a NaN or infinite factor come out
    // as NaN, as evaluate also does.
    case LengthKind::Var: return 0.0f * mValue;
    case LengthKind::Calc:
        if (mFormula->has_percent && !base) return std::nullopt;
        return formula::evaluate(*mFormula, base);
    }
    return std::nullopt;
}

// Formulas compare op by op, not by meaning: 100% + 10px differs from 10px + 100%. A NaN value
// makes a length unequal even to itself.
bool Length::operator==(const Length& o) const {
    if (mKind != o.mKind) return false;
    switch (mKind) {
    case LengthKind::Auto: return true;
    case LengthKind::Px: case LengthKind::Percent: return mValue == o.mValue;
    case LengthKind::Var: return mValue == o.mValue && mVar == o.mVar;
    case LengthKind::Calc: {
        const Formula& a = *mFormula;
        const Formula& b = *o.mFormula;
        // Equal sizes are also what makes indexing b by a's positions valid below.
        if (a.has_percent != b.has_percent || a.uses != b.uses || a.ops.size() != b.ops.size()) return false;
        for (size_t i = 0; i < a.ops.size(); ++i) {
            const Op& x = a.ops[i];
            const Op& y = b.ops[i];
            if (x.opcode != y.opcode) return false;
            switch (static_cast<OpCode>(x.opcode)) {
            case OpCode::Px: case OpCode::Percent: case OpCode::Number:
                if (x.value != y.value) return false;
                break;
            case OpCode::Var:
                if (x.value != y.value || x.argument != y.argument) return false;
                break;
            case OpCode::Min: case OpCode::Max:
                if (x.argument != y.argument) return false;
                break;
            default: break;
            }
        }
        return true;
    }
    }
    return false;
}

namespace formula {

float apply(uint8_t opcode, std::span<const float> v) {
    switch (static_cast<OpCode>(opcode)) {
    case OpCode::Add: return v[0] + v[1];
    case OpCode::Sub: return v[0] - v[1];
    case OpCode::Mul: return v[0] * v[1];
    case OpCode::Div: return v[0] / v[1];
    case OpCode::Min: {
        // Infinity is the neutral start, so a Min without values yields positive infinity, and a
        // Max likewise negative infinity.
        float r = std::numeric_limits<float>::infinity();
        for (float x : v) r = fmin_nan(r, x);
        return r;
    }
    case OpCode::Max: {
        float r = -std::numeric_limits<float>::infinity();
        for (float x : v) r = fmax_nan(r, x);
        return r;
    }
    // The operands are lower bound, value, upper bound. The lower bound is applied last and wins
    // when the bounds cross: 10, 50, 5 gives min(50, 5) = 5, then max(10, 5) = 10.
    case OpCode::Clamp: return fmax_nan(v[0], fmin_nan(v[1], v[2]));
    default: fatal("internal error: entered unreachable code: an operand is not applied");
    }
}

namespace {

// A checked, folded op list as a Calc length: one allocation for a short formula, whose ops live
// in the shared record.
CalcResult compiled(std::span<const Op> ops) {
    auto f = std::make_shared<Formula>();
    for (const Op& o : ops) {
        if (o.opcode == op(OpCode::Var)) f->uses |= uint64_t(1) << o.argument;
        if (o.opcode == op(OpCode::Percent)) f->has_percent = true;
    }
    f->ops.append(ops.data(), ops.size());
    // The error beside a length is only a filler; a failure is the case where the length is empty.
    return CalcResult{FormulaBuilder::make(std::shared_ptr<const Formula>(std::move(f))), FormulaError::Unbalanced};
}

}  // namespace

CalcResult build(std::span<const Op> ops) {
    struct Entry {
        bool constant;
        float value;
        size_t start;  // where this value's ops begin in `out`
        bool length;
    };
    // A pixel, percent or variable op: a length term.
    auto leaf = [](const Op& o) {
        return o.opcode == op(OpCode::Px) || o.opcode == op(OpCode::Percent) ||
               (o.opcode == op(OpCode::Var) && o.argument < kMaxVars);
    };
    // A lone length term is that length: nothing to fold or allocate.
    if (ops.size() == 1 && leaf(ops[0])) return CalcResult{FormulaBuilder::make(ops[0]), FormulaError::Unbalanced};
    // The commonest formula, a sum or difference of two length terms not both pixels
    // ("100% - 10px"): nothing folds, so it is compiled as it stands.
    if (ops.size() == 3 && (ops[2].opcode == op(OpCode::Add) || ops[2].opcode == op(OpCode::Sub)) && leaf(ops[0]) &&
        leaf(ops[1]) && !(ops[0].opcode == op(OpCode::Px) && ops[1].opcode == op(OpCode::Px))) {
        return compiled(ops);
    }
    // Each entry's ops form one contiguous run in this list, and the runs lie in stack order. That
    // lets a fold cut the list back to its first operand's start and write one op there. For 100%
    // - 10px * 2, the product truncates to position 1 and writes 20px, leaving 100%, 20px, Sub.
    OpList<kFormulaStackDepth> out;  // folded ops; on the frame while short
    // Every op pushes at most one entry, so the op count bounds the stack; short formulas keep
    // it on the frame.
    constexpr size_t kLocal = 16;
    Entry local[kLocal];
    std::unique_ptr<Entry[]> heap;
    Entry* const base = ops.size() <= kLocal ? local : (heap = std::make_unique<Entry[]>(ops.size())).get();
    size_t depth = 0;  // entries on the stack
    auto push = [&](const Entry& e) { base[depth++] = e; };
    auto fail = [](FormulaError e) { return CalcResult{std::nullopt, e}; };

    for (const Op& o : ops) {
        // This test and the one for values below rely on the opcode order: value ops up to Number,
        // then the operators, with Clamp last.
        if (o.opcode > op(OpCode::Clamp)) return fail(FormulaError::BadOp);
        const OpCode code = static_cast<OpCode>(o.opcode);
        if (code == OpCode::Var && o.argument >= kMaxVars) return fail(FormulaError::BadOp);
        if (code <= OpCode::Number) {
            const bool constant = code == OpCode::Px || code == OpCode::Number;
            push({constant, o.value, out.size(), code != OpCode::Number});
            out.push_back(o);
            continue;
        }
        // With no operands there is no args[0] to take a type or start from, so this is pushed
        // like a value. It counts as a non-constant length, which keeps its infinity from being
        // folded into pixels.
        if ((code == OpCode::Min || code == OpCode::Max) && o.argument == 0) {
            push({false, 0, out.size(), true});
            out.push_back(o);
            continue;
        }
        const unsigned n = arity(o);
        if (depth < n) return fail(FormulaError::Unbalanced);
        Entry* args = base + (depth - n);

        bool length = args[0].length;
        if (code == OpCode::Mul) {
            // A product may have one length at most, on either side; two numbers give a number.
            if (args[0].length && args[1].length) return fail(FormulaError::Type);
            length = args[0].length || args[1].length;
        } else if (code == OpCode::Div) {
            if (args[1].length) return fail(FormulaError::Type);
            // This catches every zero divisor: a number can only come from numbers, so number
            // entries are always constant and their value is known here.
            if (args[1].constant && args[1].value == 0) return fail(FormulaError::DivisionByZero);
        } else {
            for (unsigned i = 1; i < n; ++i)
                if (args[i].length != length) return fail(FormulaError::Type);
        }

        const size_t start = args[0].start;
        bool allConstant = true;
        float values[256];
        for (unsigned i = 0; i < n; ++i) {
            allConstant = allConstant && args[i].constant;
            // A non-constant entry holds 0 here, so these values are used only when all operands
            // are constant.
            values[i] = args[i].value;
        }
        // The single op an operand compiled to, or null.
        auto single = [&](unsigned i) -> Op* {
            // An operand's run ends where the next one starts, and the last ends with the list.
            const size_t end = i + 1 < n ? args[i + 1].start : out.size();
            return end - args[i].start == 1 ? &out[args[i].start] : nullptr;
        };
        auto scalable = [](const Op* s) {
            return s && (s->opcode == op(OpCode::Percent) || s->opcode == op(OpCode::Var));
        };

        Entry result{false, 0, start, length};
        if (allConstant) {
            const float v = apply(o.opcode, std::span<const float>(values, n));
            // Drops the ops of all operands at once, since they lie from start to the end of the
            // list.
            out.truncate(start);
            out.push_back(Op{length ? op(OpCode::Px) : op(OpCode::Number), 0, v});
            result.constant = true;
            result.value = v;
        } else if (code == OpCode::Mul && (args[0].constant || args[1].constant) &&
                   scalable(single(args[0].constant ? 1 : 0))) {
            const unsigned c = args[0].constant ? 0 : 1;
            // Copied before the truncation, because single points into the list about to be cut.
            // 50% * 2 becomes the one op 100%.
            Op term = *single(1 - c);
            term.value *= args[c].value;
            out.truncate(start);
            out.push_back(term);
        } else if (code == OpCode::Div && args[1].constant && scalable(single(0))) {
            Op term = *single(0);
            // 50% / 4 becomes 50 * 0.25, the one op 12.5%.
            term.value *= 1.0f / args[1].value;
            out.truncate(start);
            out.push_back(term);
        } else {
            // The operands' ops are already in place, so only the operator follows. Scaling is not
            // spread over a sum: (100% - 10px) * 2 keeps all five ops.
            out.push_back(o);
        }
        depth -= n;
        push(result);
    }

    // Empty input ends here with depth 0, and leftover values with a depth above 1.
    if (depth != 1) return fail(FormulaError::Unbalanced);
    if (!base[0].length) return fail(FormulaError::Type);

    // Depth is measured on the folded ops, so a deeply nested constant expression can still pass.
    // 100%, 20px, Sub runs 1, 2, 1 and needs two places. The subtraction cannot wrap, as the loop
    // above has already checked the operands.
    unsigned running = 0, deepest = 0;
    for (const Op& o : out) {
        running = running - arity(o) + 1;
        if (running > deepest) deepest = running;
    }
    if (deepest > kFormulaStackDepth) return fail(FormulaError::TooDeep);

    // Folding may leave a lone term, as 10px + 5px leaves 15px, which needs no shared formula.
    if (out.size() == 1 && (out[0].opcode == op(OpCode::Px) || out[0].opcode == op(OpCode::Percent) ||
                            out[0].opcode == op(OpCode::Var)))
        return CalcResult{FormulaBuilder::make(out[0]), FormulaError::Unbalanced};

    return compiled(out);
}

float evaluate(const Formula& f, std::optional<float> base) {
    float stack[kFormulaStackDepth];
    unsigned sp = 0;
    const float b = base.value_or(0.0f);
    for (const Op& o : f.ops) {
        const unsigned n = arity(o);
        if (sp < n) return 0;  // cannot happen for a built formula
        // The operands stay readable above the lowered sp, in the order they were pushed, until
        // the result overwrites the first.
        sp -= n;
        float v;
        switch (static_cast<OpCode>(o.opcode)) {
        case OpCode::Px: case OpCode::Number: v = o.value; break;
        case OpCode::Percent: v = o.value * b / 100.0f; break;
        case OpCode::Var: v = o.value * 0.0f; break;
        default: v = apply(o.opcode, std::span<const float>(stack + sp, n)); break;
        }
        if (sp >= kFormulaStackDepth) return 0;
        stack[sp++] = v;
    }
    return sp ? stack[0] : 0.0f;
}

}  // namespace formula
}  // namespace uilayout
