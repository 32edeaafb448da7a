#pragma once
// Lengths and compiled length formulas of layout styles.
//
// A Length is auto, pixels, a percentage of a base, a scaled layout variable or a compiled
// formula. Formulas are postfix Op lists checked and constant-folded once by Formula::build; a
// formula that folds to one term becomes a plain Length, so most calculations cost nothing at
// layout time. Every min and max here ignores a NaN operand.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace uilayout {

/// A layout variable number, below kMaxVars; variable i is bit i of a u64 mask.
using VarId = uint8_t;
inline constexpr unsigned kMaxVars = 64;

/// Opcodes of Op, in their stored numbering.
enum class OpCode : uint8_t {
    Px = 0,       ///< value: pixels (a length)
    Percent = 1,  ///< value: percent of the base (a length)
    Var = 2,      ///< argument: variable, value: factor (a length)
    Number = 3,   ///< value: a plain number
    Add = 4,
    Sub = 5,
    Mul = 6,
    Div = 7,
    Min = 8,    ///< argument: operand count
    Max = 9,    ///< argument: operand count
    Clamp = 10, ///< clamp(lo, v, hi) = max(lo, min(v, hi)): a minimum above the maximum wins
};

/// One formula instruction.
struct Op {
    uint8_t opcode = 0;
    uint8_t argument = 0;
    float value = 0;
};

/// Why Formula::build refused an op list.
enum class FormulaError : uint8_t { Unbalanced = 0, Type = 1, DivisionByZero = 2, TooDeep = 3, BadOp = 4 };

/// The error's text ("a division by zero", ...).
const char* formula_error_text(FormulaError error);
/// The error's name ("Unbalanced", "Type", "DivisionByZero", "TooDeep", "BadOp").
const char* formula_error_name(FormulaError error);

/// The deepest evaluation stack a formula may need.
inline constexpr unsigned kFormulaStackDepth = 16;

/// A list of ops whose first N live in the object itself: short lists need no allocation, and a
/// formula holding one is a single allocation.
template <size_t N>
class OpList {
public:
    OpList() = default;
    OpList(std::initializer_list<Op> ops) { append(ops.begin(), ops.size()); }
    OpList(const std::vector<Op>& ops) { append(ops.data(), ops.size()); }  // NOLINT: implicit on purpose
    explicit OpList(std::span<const Op> ops) { append(ops.data(), ops.size()); }
    OpList(const OpList& o) { append(o.data(), o.size()); }
    OpList(OpList&& o) noexcept { take(o); }
    OpList& operator=(const OpList& o) {
        if (this != &o) {
            clear();
            append(o.data(), o.size());
        }
        return *this;
    }
    OpList& operator=(OpList&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~OpList() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Op* data() const { return heap_ ? heap_ : inline_.ops; }
    Op* data() { return heap_ ? heap_ : inline_.ops; }
    const Op* begin() const { return data(); }
    const Op* end() const { return data() + size_; }
    Op* begin() { return data(); }
    Op* end() { return data() + size_; }
    Op& operator[](size_t i) { return data()[i]; }
    const Op& operator[](size_t i) const { return data()[i]; }
    operator std::span<const Op>() const { return {data(), size_}; }  // NOLINT: implicit on purpose
    std::span<const Op> span(size_t from, size_t to) const { return {data() + from, to - from}; }

    void clear() { size_ = 0; }
    /// Drops the ops from `n` on (n <= size()).
    void truncate(size_t n) { size_ = n; }
    void push_back(const Op& op) {
        reserve(size_ + 1);
        data()[size_++] = op;
    }
    void append(const Op* ops, size_t n) {
        reserve(size_ + n);
        std::copy(ops, ops + n, data() + size_);
        size_ += n;
    }
    /// Inserts `op` before index `at` (at <= size()).
    void insert(size_t at, const Op& op) {
        reserve(size_ + 1);
        Op* d = data();
        std::copy_backward(d + at, d + size_, d + size_ + 1);
        d[at] = op;
        ++size_;
    }

private:
    void reserve(size_t n) {
        const size_t cap = heap_ ? capacity_ : N;
        if (n <= cap) return;
        size_t grown = cap * 2;
        if (grown < n) grown = n;
        Op* fresh = new Op[grown];
        std::copy(data(), data() + size_, fresh);
        delete[] heap_;
        heap_ = fresh;
        capacity_ = grown;
    }
    void release() {
        delete[] heap_;
        heap_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }
    void take(OpList& o) {
        size_ = o.size_;
        if (o.heap_) {
            heap_ = o.heap_;
            capacity_ = o.capacity_;
            o.heap_ = nullptr;
            o.capacity_ = 0;
        } else {
            // The whole inline block: a fixed-size copy the compiler inlines, cheaper than a
            // call sized by the op count.
            std::memcpy(static_cast<void*>(inline_.ops), o.inline_.ops, sizeof inline_.ops);
        }
        o.size_ = 0;
    }

    Op* heap_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    // Left unset: a list is made and moved far more often than it grows past a few ops.
    union Inline {
        Inline() {}
        Op ops[N];
    } inline_;
};

/// A compiled formula, immutable and shared by Calc lengths.
struct Formula {
    OpList<8> ops;           ///< postfix, at most kFormulaStackDepth values deep
    uint64_t uses = 0;       ///< bit i: a Var op names variable i
    bool has_percent = false;
};

enum class LengthKind : uint8_t { Auto = 0, Px = 1, Percent = 2, Var = 3, Calc = 4 };

class Length;

/// A built length or the first error met.
struct CalcResult;

class Length {
public:
    Length() = default;
    static Length auto_() { return Length(); }
    static Length pixels(float v) { return Length(LengthKind::Px, v); }
    static Length percent(float p) { return Length(LengthKind::Percent, p); }
    /// factor × the value of variable `id` at the node; an id of kMaxVars or more is a fatal error.
    static Length variable(float factor, VarId id);
    /// Compiles a postfix op list (see Formula::build).
    static CalcResult calc(std::span<const Op> ops);

    LengthKind kind() const { return mKind; }
    bool is_auto() const { return mKind == LengthKind::Auto; }
    /// The pixel, percent or factor value (0 for Auto and Calc).
    float value() const { return mValue; }
    /// The variable of a Var length.
    VarId var() const { return mVar; }
    /// The formula of a Calc length (null otherwise).
    const std::shared_ptr<const Formula>& formula() const { return mFormula; }
    /// True for a Percent, or a Calc whose formula has a percentage.
    bool has_percent() const {
        return mKind == LengthKind::Percent || (mKind == LengthKind::Calc && mFormula->has_percent);
    }
    /// The variable mask: a Var's bit, a Calc's uses, else 0.
    uint64_t uses() const;

    /// Pixels with `base` as what 100% means: absent for Auto and for a percentage without a
    /// base; an unresolved variable counts as 0.
    std::optional<float> px(std::optional<float> base) const {
        // Pixels and auto, by far the most common, without a call.
        if (mKind == LengthKind::Px) return mValue;
        if (mKind == LengthKind::Auto) return std::nullopt;
        return px_other(base);
    }

    bool operator==(const Length& other) const;

private:
    friend struct FormulaBuilder;
    std::optional<float> px_other(std::optional<float> base) const;
    Length(LengthKind kind, float v) : mKind(kind), mValue(v) {}

    LengthKind mKind = LengthKind::Auto;
    VarId mVar = 0;
    float mValue = 0;
    std::shared_ptr<const Formula> mFormula;
};

struct CalcResult {
    std::optional<Length> length;
    FormulaError error = FormulaError::Unbalanced;
    bool ok() const { return length.has_value(); }
};

namespace formula {
/// Checks, folds and compiles a postfix op list: the plain Length it folds to, or a Calc.
CalcResult build(std::span<const Op> ops);
/// One operator on its operands (Add..Clamp); any other opcode is a fatal error.
float apply(uint8_t opcode, std::span<const float> operands);
/// Evaluates a built formula; Var ops count as 0, a missing base as 0.
float evaluate(const Formula& f, std::optional<float> base);
}  // namespace formula

/// Four values in the order left, top, right, bottom.
template <class T>
struct Edges {
    T left{}, top{}, right{}, bottom{};
    bool operator==(const Edges&) const = default;
};

/// NaN-ignoring min and max (the other operand wins).
inline float fmin_nan(float a, float b) { return a != a ? b : (b != b ? a : (b < a ? b : a)); }
inline float fmax_nan(float a, float b) { return a != a ? b : (b != b ? a : (b > a ? b : a)); }

}  // namespace uilayout
