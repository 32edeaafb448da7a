#pragma once
// Numbers and length formulas of style texts.
//
// strtod/strtof read one number by the C library's rules without its locale or a terminator.
// The length grammar turns "12px", "2em", "50vw", "safe-top", "calc(100% - 2 * 8px)",
// "min(...)", "max(...)" and "clamp(...)" into a constant or a postfix formula program; the
// vw-number reader walks the same grammar to answer validity, the value at given units and which
// layout variables the text reads.
//
// Pure functions; the parser's resolver is called only when a program must collapse into a number.
#include <uilayout/value.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace uicore {

/// Layout variables the grammar names: 0 em, 1 vw, 2 vh, 3 vmin, 4 vmax, 5..8 safe-top, -right,
/// -bottom, -left, 9..12 comfort-top, -right, -bottom, -left.
constexpr int kUnitVars = 13;

/// What the readers resolve units with, in CSS pixels: em (14 by default), one hundredth of the
/// viewport width and height, their smaller and larger, and the eight insets.
struct Units {
    float em = 14.0f;
    float vw = 0.0f;
    float vh = 0.0f;
    float vmin = 0.0f;
    float vmax = 0.0f;
    float insets[8] = {};

    float var(uint8_t id) const;
};

/// What a value resolution read: the layout variables (bit per id), and whether it read any
/// variable or the em unit.
struct Reads {
    uint64_t var_mask = 0;
    bool reads_vars = false;
    bool reads_em = false;
    std::vector<uint32_t> names;  ///< theme-variable name hashes, each once

    void merge(const Reads& other) {
        var_mask |= other.var_mask;
        reads_vars |= other.reads_vars;
        reads_em |= other.reads_em;
        for (uint32_t n : other.names) name(n);
    }
    /// Records a theme-variable name.
    void name(uint32_t hash) {
        for (uint32_t n : names)
            if (n == hash) return;
        names.push_back(hash);
    }
};

namespace grammar {

/// One formula instruction of the layout engine: opcode, argument byte, operand.
using Op = uilayout::Op;
enum Opcode : uint8_t {
    kPixels = 0,
    kPercent = 1,
    kVar = 2,
    kPlain = 3,
    kAdd = 4,
    kSub = 5,
    kMul = 6,
    kDiv = 7,
    kMin = 8,
    kMax = 9,
    kClamp = 10,
};

/// A formula program: its ops in postfix order, the first few held inline so that short formulas
/// (a unit, a sum of two lengths) need no allocation.
using Program = uilayout::OpList<6>;

/// (context, variable id) -> the variable's value in CSS pixels.
using Resolver = float (*)(const void* context, uint8_t var);
/// The resolver over a `Units` record passed as the context.
float units_resolver(const void* units, uint8_t var);

struct NumberRead {
    size_t end = 0;  // one past the last byte consumed; 0 when no number was found
    double value = 0.0;
};
struct FloatRead {
    size_t end = 0;
    float value = 0.0f;
};

/// One number at the start of the bytes by C strtod rules (white space, sign, inf, infinity,
/// nan(tag), hexadecimal with binary exponent, decimal with exponent); correctly rounded.
NumberRead strtod(const char* text, size_t length);
inline NumberRead atof(const char* text, size_t length) { return strtod(text, length); }
/// The same syntax rounded once, straight to single precision.
FloatRead strtof(const char* text, size_t length);

/// A parsed expression: not one, a constant, or a postfix program it owns.
struct Parsed {
    enum Kind : uint8_t { None, Number, Program };
    Kind kind = None;
    float number = 0.0f;
    grammar::Program program;

    static Parsed none() { return {}; }
    static Parsed constant(float v) { return Parsed{Number, v, {}}; }
    static Parsed var(uint8_t id, float factor) { return Parsed{Program, 0.0f, {Op{kVar, id, factor}}}; }
    bool ok() const { return kind != None; }
    /// The program; a constant becomes one pixel op.
    grammar::Program to_program() const;
    /// The constant, or the program evaluated.
    float value(const void* context, Resolver resolver) const;
};

/// Folds `lhs op rhs` ('+' or any other byte for '-'): two constants fold; '+' onto the constant
/// 0 keeps rhs's program; otherwise lhs, rhs, then an add or subtract op.
Parsed add(Parsed lhs, Parsed rhs, char op);

/// Runs a postfix program on a stack; missing operands read as 0, an empty program gives 0.
float evaluate(const Op* program, size_t count, const void* context, Resolver resolver);
inline float evaluate(std::span<const Op> p, const void* context, Resolver resolver) {
    return evaluate(p.data(), p.size(), context, resolver);
}

/// Whether a program holds a percent op (such a program cannot collapse into pixels).
bool has_percent(std::span<const Op> program);

/// Functions nest at most this deep; deeper text is not in the grammar.
constexpr int kMaxDepth = 32;

/// The expression parser over the whole text.
Parsed parse(std::string_view text, const void* context, Resolver resolver);

/// A layout length.
using Length = uilayout::Length;

/// A parsed value as a layout length: a finite constant is pixels; a program with a non-finite
/// operand is none; otherwise the layout engine's formula (Length::calc), and a program it refuses
/// is evaluated into pixels (none when that is not finite or the program holds a percent).
std::optional<Length> to_length(Parsed parsed, const void* context, Resolver resolver);

/// A length property's text: "auto", a plain number (pixels), "N%", or the expression grammar.
std::optional<Length> read_length(std::string_view text, const void* context, Resolver resolver);

/// The whole text, ASCII white space around it allowed, is a sign, digits, fraction and exponent.
std::optional<float> plain_number(std::string_view text);
/// "<plain number>px" (leading white space allowed, none before "px"; no inf, nan or hexadecimal):
/// the number as the length grammar reads it (strtod, then narrowed), without parsing an
/// expression; none for anything else.
std::optional<float> px_number(std::string_view text);

}  // namespace grammar

namespace vwnum {

struct Result {
    bool ok = false;
    float value = 0.0f;  // CSS pixels at the units (0 when not ok)
};

/// Whether the text is a length expression with a finite value in pixels (no percent), that value
/// at the units, and what it reads (merged into `reads` when it is one). `parse_vw_at` answers
/// the grammar's validity alone and always records the reads.
Result parse_vw(std::string_view text, const Units& units, Reads& reads);
bool parse_vw_at(std::string_view text, size_t start, size_t len, Reads& reads);

}  // namespace vwnum
}  // namespace uicore
