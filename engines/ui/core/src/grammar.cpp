#include <uicore/grammar.h>

#include <core/decimal.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace uicore {

float Units::var(uint8_t id) const {
    switch (id) {
        case 0: return em;
        case 1: return vw;
        case 2: return vh;
        case 3: return vmin;
        case 4: return vmax;
        default: return id < kUnitVars ? insets[id - 5] : 0.0f;
    }
}

namespace grammar {

float units_resolver(const void* units, uint8_t var) {
    return units ? static_cast<const Units*>(units)->var(var) : 0.0f;
}

namespace {

// a / b with the IEEE result (+-inf, or NaN for 0 or NaN over zero) but no division by zero:
// a times an infinity signed like b gives the same bits.
float quotient(float a, float b) {
    return b != 0.0f ? a / b : a * std::copysign(std::numeric_limits<float>::infinity(), b);
}

constexpr const char* kNames[8] = {"safe-top",    "safe-right",    "safe-bottom",    "safe-left",
                                   "comfort-top", "comfort-right", "comfort-bottom", "comfort-left"};

bool starts(const char* s, size_t avail, const char* word) {
    const size_t n = std::strlen(word);
    return avail >= n && std::memcmp(s, word, n) == 0;
}

bool ends(const char* s, size_t len, const char* word) {
    const size_t n = std::strlen(word);
    return len >= n && std::memcmp(s + len - n, word, n) == 0;
}

bool in_blrt(char c) { return c == 'b' || c == 'l' || c == 'r' || c == 't'; }

// A unit or inset name over the slice: the variable id and factor, or -1.
struct UnitRead {
    int var = -1;  // -2: pixels
    float factor = 0.0f;
};
UnitRead read_unit(const char* s, size_t len) {
    if (len <= 2) return {};
    int var = -1;
    if (ends(s, len, "px")) var = -2;
    else if (ends(s, len, "vw")) var = 1;
    else if (ends(s, len, "vh")) var = 2;
    else if (ends(s, len, "em")) var = 0;  // "2rem" reads as 2 em
    else if (len > 4 && ends(s, len, "vmax")) var = 4;
    else if (len > 4 && ends(s, len, "vmin")) var = 3;
    if (var != -1) return {var, static_cast<float>(strtod(s, len).value)};
    if (len >= 8 && len <= 14)
        for (int k = 0; k < 8; ++k)
            if (std::strlen(kNames[k]) == len && std::memcmp(s, kNames[k], len) == 0) return {5 + k, 1.0f};
    return {};
}

// Splits a calc body [start, end) into pieces at depth-0 operators. `piece(start, len, op_before)`
// is called for every non-empty piece (trimmed of spaces) and returns false to stop. A leading "-"
// of the body is the first piece's sign: `first_negated` tells the caller.
template <typename Piece>
bool split_calc(const char* text, size_t start, size_t end, bool& first_negated, Piece&& piece) {
    size_t k = start;
    while (k < end && text[k] == ' ') ++k;
    first_negated = k < end && text[k] == '-';
    size_t piece_start = first_negated ? k + 1 : start;
    char op_before = '+';
    int depth = 0;
    auto emit = [&](size_t b) {
        size_t a = piece_start;
        while (a < b && text[a] == ' ') ++a;
        while (b > a && text[b - 1] == ' ') --b;
        return b <= a || piece(a, b - a, op_before);
    };
    // Byte classes: 1 '(', 2 ')', 3 an operator, 0 anything else.
    static constexpr std::array<uint8_t, 256> kClass = [] {
        std::array<uint8_t, 256> t{};
        t['('] = 1;
        t[')'] = 2;
        t['+'] = t['-'] = t['*'] = t['/'] = 3;
        return t;
    }();
    for (size_t i = piece_start; i < end; ++i) {
        const uint8_t k = kClass[static_cast<uint8_t>(text[i])];
        if (k == 0) continue;
        if (k == 1) {
            ++depth;
            continue;
        }
        if (k == 2) {
            if (depth > 0) --depth;
            continue;
        }
        if (depth != 0) continue;
        const char c = text[i];
        if (c == '-' && i > start && i + 1 < end && in_blrt(text[i + 1]) &&
            (text[i - 1] == 'e' || (i - start >= 7 && std::memcmp(text + i - 7, "comfort", 7) == 0)))
            continue;  // inside "safe-top", "comfort-left", ...
        if (!emit(i)) return false;
        op_before = c;
        piece_start = i + 1;
    }
    return emit(end);
}

// The next function argument at pos: its span, or false at ")", a NUL or the end of the text.
bool arg_span(const char* text, size_t length, size_t& pos, size_t& a, size_t& b) {
    while (pos < length && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos >= length || text[pos] == '\0') return false;
    if (text[pos] == ')') {
        ++pos;
        return false;
    }
    a = pos;
    int depth = 0;
    while (pos < length) {
        const char c = text[pos];
        if (c == '\0') break;
        if (c == '(') ++depth;
        else if (c == ')') {
            if (depth == 0) break;
            --depth;
        } else if (c == ',' && depth == 0) break;
        ++pos;
    }
    b = pos;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return b > a;
}

void append(Program& to, const Parsed& p) {
    if (p.kind == Parsed::Number) to.push_back(Op{kPixels, 0, p.number});
    else to.append(p.program.data(), p.program.size());
}

// CSS's clamp: max(lo, min(v, hi)); a maximum below the minimum gives the minimum.
float css_clamp(float lo, float v, float hi) {
    float r = v;
    if (hi < r) r = hi;
    if (r < lo) r = lo;
    return r;
}

}  // namespace

Program Parsed::to_program() const {
    grammar::Program out;
    append(out, *this);
    return out;
}

float Parsed::value(const void* context, Resolver resolver) const {
    if (kind == Number) return number;
    if (kind == Program) return evaluate(program, context, resolver);
    return std::nanf("");
}

bool has_percent(std::span<const Op> program) {
    for (const Op& op : program)
        if (op.opcode == kPercent) return true;
    return false;
}

Parsed add(Parsed lhs, Parsed rhs, char op) {
    if (!lhs.ok() || !rhs.ok()) return Parsed::none();
    const bool plus = op == '+';
    if (lhs.kind == Parsed::Number && rhs.kind == Parsed::Number)
        return Parsed::constant(plus ? lhs.number + rhs.number : lhs.number - rhs.number);
    if (plus && lhs.kind == Parsed::Number && lhs.number == 0.0f) return rhs;
    Parsed out;
    out.kind = Parsed::Program;
    if (lhs.kind == Parsed::Program) out.program = std::move(lhs.program);
    else out.program.push_back(Op{kPixels, 0, lhs.number});
    append(out.program, rhs);
    out.program.push_back(Op{plus ? kAdd : kSub, 0, 0.0f});
    return out;
}

namespace {

// A value stack that lives on the call's frame while programs stay shallow.
class Stack {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    float back() const { return data()[size_ - 1]; }
    void pop_back() { --size_; }
    void resize(size_t n) { size_ = n; }
    float operator[](size_t i) const { return data()[i]; }
    void push_back(float v) {
        if (!on_heap_) {
            if (size_ < kInline) {
                inline_[size_++] = v;
                return;
            }
            heap_.assign(inline_, inline_ + size_);
            on_heap_ = true;
        }
        heap_.resize(size_);
        heap_.push_back(v);
        ++size_;
    }

private:
    static constexpr size_t kInline = 64;
    const float* data() const { return on_heap_ ? heap_.data() : inline_; }
    float inline_[kInline];
    std::vector<float> heap_;
    size_t size_ = 0;
    bool on_heap_ = false;
};

}  // namespace

float evaluate(const Op* program, size_t count, const void* context, Resolver resolver) {
    Stack stack;
    auto pop = [&]() {
        if (stack.empty()) return 0.0f;
        const float v = stack.back();
        stack.pop_back();
        return v;
    };
    for (size_t i = 0; i < count; ++i) {
        const Op& op = program[i];
        switch (op.opcode) {
            case kPixels:
            case kPercent:
            case kPlain: stack.push_back(op.value); break;
            case kVar: stack.push_back(op.value * (resolver ? resolver(context, op.argument) : 0.0f)); break;
            case kAdd:
            case kSub:
            case kMul:
            case kDiv: {
                const float b = pop();
                const float a = pop();
                stack.push_back(op.opcode == kAdd   ? a + b
                                : op.opcode == kSub ? a - b
                                : op.opcode == kMul ? a * b
                                                    : quotient(a, b));
                break;
            }
            case kMin:
            case kMax: {
                const size_t n = op.argument < stack.size() ? op.argument : stack.size();
                if (n == 0) {
                    stack.push_back(0.0f);
                    break;
                }
                const size_t first = stack.size() - n;
                float r = stack[first];
                for (size_t k = first + 1; k < stack.size(); ++k)
                    if (op.opcode == kMin ? stack[k] < r : stack[k] > r) r = stack[k];
                stack.resize(first);
                stack.push_back(r);
                break;
            }
            case kClamp: {
                const float hi = pop();
                const float v = pop();
                const float lo = pop();
                stack.push_back(css_clamp(lo, v, hi));
                break;
            }
            default: break;
        }
    }
    return stack.empty() ? 0.0f : stack.back();
}

namespace {

// A value the parser has read: none, a constant, or a program whose ops are [start, end) of the
// parser's one op list. Values are built in place: a sum's ops, then its term's, then the next
// piece's sit one after another at the list's end, so folding one into another appends an
// operator (or inserts the pixel op of a constant before its partner's ops) and nothing moves.
struct Val {
    Parsed::Kind kind = Parsed::None;
    float number = 0.0f;
    size_t start = 0;
    size_t end = 0;

    static Val constant(float v) { return {Parsed::Number, v, 0, 0}; }
};

// The expression parser over one text.
class Parser {
public:
    Parser(const char* text, size_t length, const void* context, Resolver resolver)
        : text_(text), length_(length), context_(context), resolver_(resolver) {}

    // Reads the slice [start, start + len).
    Val parse_vw(size_t start, size_t len);
    std::span<const Op> ops(const Val& v) const { return ops_.span(v.start, v.end); }

private:
    Val calc(size_t start, size_t end);
    Val clamp(size_t pos);
    Val extremum(size_t& pos, bool is_min);
    // Reads the next function argument at `pos` and moves past it (and its comma).
    Val next(size_t& pos);

    Val emit(const Op& op) {
        const size_t at = ops_.size();
        ops_.push_back(op);
        return {Parsed::Program, 0.0f, at, at + 1};
    }
    float value(const Val& v) const {
        return v.kind == Parsed::Number ? v.number : evaluate(ops(v), context_, resolver_);
    }
    Val add(const Val& lhs, const Val& rhs, char op);
    void negate(Val& v);
    Val collapse(const Val& v) const;

    const char* text_;
    size_t length_;
    const void* context_;
    Resolver resolver_;
    uilayout::OpList<32> ops_;
    int depth_ = 0;
    bool too_deep_ = false;  // nesting past kMaxDepth: the whole text is refused
};

// `lhs op rhs` as `grammar::add` folds it; rhs is the last value, lhs's ops (if any) just before.
Val Parser::add(const Val& lhs, const Val& rhs, char op) {
    const bool plus = op == '+';
    if (lhs.kind == Parsed::Number && rhs.kind == Parsed::Number)
        return Val::constant(plus ? lhs.number + rhs.number : lhs.number - rhs.number);
    if (plus && lhs.kind == Parsed::Number && lhs.number == 0.0f) return rhs;
    size_t start = lhs.start;
    if (lhs.kind == Parsed::Number) {
        start = rhs.kind == Parsed::Program ? rhs.start : ops_.size();
        ops_.insert(start, Op{kPixels, 0, lhs.number});
    }
    if (rhs.kind == Parsed::Number) ops_.push_back(Op{kPixels, 0, rhs.number});
    ops_.push_back(Op{plus ? kAdd : kSub, 0, 0.0f});
    return {Parsed::Program, 0.0f, start, ops_.size()};
}

// The sign of the last value read.
void Parser::negate(Val& v) {
    if (v.kind == Parsed::Number) {
        v.number = -v.number;
    } else if (v.end - v.start == 1 && ops_[v.start].opcode <= kPlain) {
        ops_[v.start].value = -ops_[v.start].value;
    } else {
        ops_.push_back(Op{kPlain, 0, -1.0f});
        ops_.push_back(Op{kMul, 0, 0.0f});
        v.end = ops_.size();
    }
}

// A program folded into a number at once. A program holding a percent cannot be: its percent
// would read as pixels, so the expression is refused instead. The caller drops the ops.
Val Parser::collapse(const Val& v) const {
    if (v.kind == Parsed::Program && has_percent(ops(v))) return {};
    return Val::constant(value(v));
}

Val Parser::parse_vw(size_t start, size_t len) {
    if (too_deep_ || start > length_) return {};
    if (len > length_ - start) len = length_ - start;
    const char* s = text_ + start;
    const size_t remain = length_ - start;
    const bool is_calc = len >= 7 && starts(s, remain, "calc(");
    const bool is_min = starts(s, remain, "min(");
    const bool is_max = starts(s, remain, "max(");
    const bool is_clamp = len >= 7 && starts(s, remain, "clamp(");
    if (is_calc || is_min || is_max || is_clamp) {
        // Nesting is bounded, so no text can exhaust the stack.
        if (depth_ >= kMaxDepth) {
            too_deep_ = true;
            return {};
        }
        ++depth_;
        const size_t mark = ops_.size();
        Val r;
        if (is_calc) {
            size_t end = start + len;
            if (s[len - 1] == ')') --end;
            r = calc(start + 5, end);
        } else if (is_clamp) {
            r = clamp(start + 6);
        } else {
            size_t pos = start + 4;
            r = extremum(pos, is_min);
        }
        --depth_;
        // A failed or constant function leaves no ops behind.
        if (too_deep_ || r.kind != Parsed::Program) ops_.truncate(mark);
        return too_deep_ ? Val{} : r;
    }
    const UnitRead u = read_unit(s, len);
    if (u.var == -2) return Val::constant(u.factor);
    if (u.var >= 0) return emit(Op{kVar, static_cast<uint8_t>(u.var), u.factor});
    return {};
}

Val Parser::calc(size_t start, size_t end) {
    Val sum = Val::constant(0.0f);
    Val term;
    char term_op = '+';
    bool have_term = false;
    bool negate_first = false;
    bool first = true;
    bool failed = false;
    auto piece = [&](size_t a, size_t n, char op) {
        // A term ends before the next piece is read, so its sum's ops precede the piece's.
        if (have_term && op != '*' && op != '/') {
            sum = add(sum, term, term_op);
            have_term = false;
        }
        Val v;
        // A plain number, percent or pixel length, the commonest pieces, needs no unit or
        // function search.
        size_t used = 0;
        double number = 0.0;  // read as strtod reads it, then narrowed as below
        if (core::shortDecimal(text_ + a, n, used, number) && used + 2 >= n) {
            if (used == n) {
                v = Val::constant(static_cast<float>(number));
            } else if (used + 1 == n && text_[a + used] == '%') {
                v = emit(Op{kPercent, 0, static_cast<float>(number)});
            } else if (used + 2 == n && text_[a + used] == 'p' && text_[a + used + 1] == 'x') {
                v = Val::constant(static_cast<float>(number));
            }
        }
        if (v.kind == Parsed::None) v = parse_vw(a, n);
        if (too_deep_) return false;
        if (v.kind == Parsed::None) {
            const NumberRead r = strtod(text_ + a, n);
            if (r.end + 1 == n && text_[a + n - 1] == '%') v = emit(Op{kPercent, 0, static_cast<float>(r.value)});
            else v = Val::constant(static_cast<float>(r.value));
        }
        if (first && negate_first) negate(v);
        first = false;
        if (!have_term) {
            term = v;
            term_op = op;
            have_term = true;
        } else if (op == '*') {
            if (term.kind == Parsed::Number && v.kind == Parsed::Number) {
                term.number *= v.number;
            } else if (term.kind == Parsed::Number) {
                ops_.insert(v.start, Op{kPlain, 0, term.number});
                ops_.push_back(Op{kMul, 0, 0.0f});
                term = {Parsed::Program, 0.0f, v.start, ops_.size()};
            } else if (v.kind == Parsed::Number) {
                ops_.push_back(Op{kPlain, 0, v.number});
                ops_.push_back(Op{kMul, 0, 0.0f});
                term.end = ops_.size();
            } else {
                const Val a2 = collapse(term), b2 = collapse(v);
                ops_.truncate(term.start);
                if (a2.kind == Parsed::None || b2.kind == Parsed::None) return failed = true, false;
                term = Val::constant(a2.number * b2.number);
            }
        } else if (op == '/') {
            if (term.kind == Parsed::Number && v.kind == Parsed::Number) {
                term.number = quotient(term.number, v.number);
            } else if (term.kind == Parsed::Program && v.kind == Parsed::Number && v.number != 0.0f) {
                ops_.push_back(Op{kPlain, 0, v.number});
                ops_.push_back(Op{kDiv, 0, 0.0f});
                term.end = ops_.size();
            } else {
                const Val a2 = collapse(term), b2 = collapse(v);
                ops_.truncate(term.kind == Parsed::Program ? term.start : v.start);
                if (a2.kind == Parsed::None || b2.kind == Parsed::None) return failed = true, false;
                term = Val::constant(quotient(a2.number, b2.number));
            }
        }
        return true;
    };
    {
        size_t k = start;
        while (k < end && text_[k] == ' ') ++k;
        negate_first = k < end && text_[k] == '-';
    }
    bool negated = false;
    if (!split_calc(text_, start, end, negated, piece) || failed || too_deep_) return {};
    if (!have_term) return {};
    return add(sum, term, term_op);
}

Val Parser::next(size_t& pos) {
    size_t a = 0, b = 0;
    if (!arg_span(text_, length_, pos, a, b)) return {};
    Val r = parse_vw(a, b - a);
    if (r.kind == Parsed::None) return r;
    if (pos < length_ && text_[pos] == ',') ++pos;
    return r;
}

// Arguments are laid down one after another, a constant as its pixel op; only when every one is
// a constant do they fold into a number (the caller then drops the ops).
Val Parser::extremum(size_t& pos, bool is_min) {
    const size_t mark = ops_.size();
    // Where each argument's ops begin, kept for the fold past 255 arguments.
    constexpr size_t kLocal = 8;
    size_t local[kLocal];
    std::vector<size_t> more;
    size_t count = 0;
    bool all_numbers = true;
    float folded = 0.0f;
    for (;;) {
        const size_t at = ops_.size();
        const Val a = next(pos);
        if (a.kind == Parsed::None) break;
        if (a.kind == Parsed::Number) {
            if (count == 0 || (is_min ? a.number < folded : a.number > folded)) folded = a.number;
            ops_.push_back(Op{kPixels, 0, a.number});
        } else {
            all_numbers = false;
        }
        if (count < kLocal) {
            local[count] = at;
        } else {
            if (more.empty()) more.assign(local, local + kLocal);
            more.push_back(at);
        }
        ++count;
    }
    if (too_deep_ || count == 0) return {};
    if (all_numbers) return Val::constant(folded);
    if (count < 256) {
        ops_.push_back(Op{is_min ? kMin : kMax, static_cast<uint8_t>(count), 0.0f});
        return {Parsed::Program, 0.0f, mark, ops_.size()};
    }
    // Too many arguments for one op: folded now (the op's order gives the same answer).
    const size_t* begins = count <= kLocal ? local : more.data();
    auto arg = [&](size_t k) { return ops_.span(begins[k], k + 1 < count ? begins[k + 1] : ops_.size()); };
    float r = evaluate(arg(0), context_, resolver_);
    for (size_t k = 0; k < count; ++k) {
        if (has_percent(arg(k))) return {};
        const float v = evaluate(arg(k), context_, resolver_);
        if (is_min ? v < r : v > r) r = v;
    }
    return Val::constant(r);
}

Val Parser::clamp(size_t pos) {
    const size_t mark = ops_.size();
    Val args[3];
    for (Val& a : args) {
        a = next(pos);
        if (a.kind == Parsed::None) return {};
        if (a.kind == Parsed::Number) ops_.push_back(Op{kPixels, 0, a.number});
    }
    if (args[0].kind == Parsed::Number && args[1].kind == Parsed::Number && args[2].kind == Parsed::Number)
        return Val::constant(css_clamp(args[0].number, args[1].number, args[2].number));
    ops_.push_back(Op{kClamp, 0, 0.0f});
    return {Parsed::Program, 0.0f, mark, ops_.size()};
}

// A parsed value as a layout length (see `to_length`).
std::optional<Length> length_of(Parsed::Kind kind, float number, std::span<const Op> program, const void* context,
                                Resolver resolver) {
    if (kind == Parsed::None) return std::nullopt;
    // A non-finite number is no length (not only NaN: 1e39px or a division by zero).
    if (kind == Parsed::Number) {
        if (!std::isfinite(number)) return std::nullopt;
        return Length::pixels(number);
    }
    for (const Op& op : program)
        if (op.opcode <= kPlain && !std::isfinite(op.value)) return std::nullopt;
    uilayout::CalcResult built = Length::calc(program);
    if (built.ok()) return std::move(built.length);
    // A percent cannot be evaluated into pixels here.
    if (has_percent(program)) return std::nullopt;
    const float value = evaluate(program, context, resolver);
    if (!std::isfinite(value)) return std::nullopt;
    return Length::pixels(value);
}

}  // namespace

Parsed parse(std::string_view text, const void* context, Resolver resolver) {
    Parser p(text.data(), text.size(), context, resolver);
    const Val v = p.parse_vw(0, text.size());
    Parsed out;
    out.kind = v.kind;
    out.number = v.number;
    if (v.kind == Parsed::Program) {
        const std::span<const Op> ops = p.ops(v);
        out.program.append(ops.data(), ops.size());
    }
    return out;
}

std::optional<Length> to_length(Parsed parsed, const void* context, Resolver resolver) {
    return length_of(parsed.kind, parsed.number, parsed.program, context, resolver);
}

std::optional<Length> read_length(std::string_view text, const void* context, Resolver resolver) {
    while (!text.empty() && (text.front() == ' ' || (text.front() >= 9 && text.front() <= 13))) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || (text.back() >= 9 && text.back() <= 13))) text.remove_suffix(1);
    if (text == "auto") return Length::auto_();
    const char last = text.empty() ? '\0' : text.back();
    if ((last >= '0' && last <= '9') || last == '.') {
        if (std::optional<float> n = plain_number(text)) {
            if (!std::isfinite(*n)) return std::nullopt;
            return Length::pixels(*n);
        }
    }
    // "<number>px", the commonest length, read without building an expression.
    if (std::optional<float> n = px_number(text)) {
        if (!std::isfinite(*n)) return std::nullopt;
        return Length::pixels(*n);
    }
    if (!text.empty() && text.back() == '%') {
        if (std::optional<float> n = plain_number(text.substr(0, text.size() - 1))) {
            if (!std::isfinite(*n)) return std::nullopt;
            return Length::percent(*n);
        }
    }
    Parser p(text.data(), text.size(), context, resolver);
    const Val v = p.parse_vw(0, text.size());
    return length_of(v.kind, v.number, v.kind == Parsed::Program ? p.ops(v) : std::span<const Op>{}, context,
                     resolver);
}

}  // namespace grammar

namespace vwnum {
namespace {

class Walker {
public:
    Walker(const char* text, size_t length, Reads& reads) : text_(text), length_(length), reads_(reads) {}

    bool parse_vw(size_t start, size_t len) {
        if (too_deep_ || start > length_) return false;
        if (len > length_ - start) len = length_ - start;
        const char* s = text_ + start;
        const size_t remain = length_ - start;
        const bool is_calc = len >= 7 && grammar::starts(s, remain, "calc(");
        const bool is_ext = grammar::starts(s, remain, "min(") || grammar::starts(s, remain, "max(");
        const bool is_clamp = len >= 7 && grammar::starts(s, remain, "clamp(");
        if (is_calc || is_ext || is_clamp) {
            if (depth_ >= grammar::kMaxDepth) {
                too_deep_ = true;
                return false;
            }
            ++depth_;
            bool ok = false;
            if (is_calc) {
                size_t end = start + len;
                if (s[len - 1] == ')') --end;
                bool any = false, negated = false;
                grammar::split_calc(text_, start + 5, end, negated, [&](size_t a, size_t n, char) {
                    any = true;
                    parse_vw(a, n);
                    return !too_deep_;
                });
                ok = any;
            } else if (is_clamp) {
                size_t pos = start + 6;
                ok = next(pos) && next(pos) && next(pos);
            } else {
                size_t pos = start + 4;
                ok = next(pos);
                if (ok && next(pos))
                    while (next(pos)) {
                    }
            }
            --depth_;
            return ok && !too_deep_;
        }
        const grammar::UnitRead u = grammar::read_unit(s, len);
        if (u.var == -2) return true;
        if (u.var < 0) return false;
        reads_.reads_vars = true;
        if (u.var == 0) reads_.reads_em = true;
        else reads_.var_mask |= uint64_t{1} << u.var;
        return true;
    }

    bool next(size_t& pos) {
        size_t a = 0, b = 0;
        if (!grammar::arg_span(text_, length_, pos, a, b)) return false;
        if (!parse_vw(a, b - a)) return false;
        if (pos < length_ && text_[pos] == ',') ++pos;
        return true;
    }

    bool too_deep() const { return too_deep_; }

private:
    const char* text_;
    size_t length_;
    Reads& reads_;
    int depth_ = 0;
    bool too_deep_ = false;
};

}  // namespace

bool parse_vw_at(std::string_view text, size_t start, size_t len, Reads& reads) {
    Walker w(text.data(), text.size(), reads);
    return w.parse_vw(start, len);
}

Result parse_vw(std::string_view text, const Units& units, Reads& reads) {
    Reads mine;
    if (!parse_vw_at(text, 0, text.size(), mine)) return {};
    reads.merge(mine);
    const grammar::Parsed p = grammar::parse(text, &units, grammar::units_resolver);
    // A percent has no value in pixels, and a value that is not finite is none.
    if (!p.ok() || (p.kind == grammar::Parsed::Program && grammar::has_percent(p.program))) return {};
    const float v = p.value(&units, grammar::units_resolver);
    if (!std::isfinite(v)) return {};
    return {true, v};
}

}  // namespace vwnum
}  // namespace uicore
