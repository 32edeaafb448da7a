/*
 * Parses transform and transform-origin texts. parse_transform reads its functions from left to
 * right and multiplies each into a column-major 3x3 matrix, with percentages of translations
 * collected apart because the box size is not known here. It is lenient: characters it cannot
 * place are skipped, and a function with non-finite arguments changes nothing.
 * parse_transform_origin is strict and refuses the whole text on the first bad token. Both stop at
 * the first NUL and share Scanner, whose position stays between 0 and n.
 */
#include <uicore/transform.h>

#include <uicore/grammar.h>

#include <cmath>
#include <cstring>

namespace uicore::transform {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n'; }

struct Scanner {
    const char* s;
    size_t n;  // up to the first NUL
    size_t i = 0;

    void skip_ws() {
        while (i < n && is_ws(s[i])) ++i;
    }
    bool eat(char c) {
        if (i < n && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // n - i cannot wrap, since i never passes n. On a mismatch i stays where it was, so callers
    // can try one word after another.
    bool eat(const char* word) {
        const size_t k = std::strlen(word);
        if (n - i >= k && std::memcmp(s + i, word, k) == 0) {
            i += k;
            return true;
        }
        return false;
    }
    float number() {
        const grammar::FloatRead r = grammar::strtof(s + i, n - i);
        i += r.end;
        return r.value;
    }
};

// A function with a non-finite argument is the identity.
bool finite(float a, float b = 0.0f) { return std::isfinite(a) && std::isfinite(b); }

}  // namespace

// Nine matrix values come first, then the four percent values, 13 in all.
void Transform2D::record(float out[13]) const {
    std::memcpy(out, matrix, sizeof matrix);
    std::memcpy(out + 9, percent, sizeof percent);
}

// Reads a number with an optional unit: 50% gives {true, 50}, and both 12px and 12 give {false,
// 12}. Spaces are skipped before the unit too.
Cursor::LengthRead Cursor::length() {
    while (pos < text.size() && is_ws(text[pos])) ++pos;
    const grammar::FloatRead r = grammar::strtof(text.data() + pos, text.size() - pos);
    pos += r.end;
    while (pos < text.size() && is_ws(text[pos])) ++pos;
    if (text.size() - pos >= 2 && text[pos] == 'p' && text[pos + 1] == 'x') {
        pos += 2;
        return {false, r.value};
    }
    if (pos < text.size() && text[pos] == '%') {
        ++pos;
        return {true, r.value};
    }
    return {false, r.value};
}

Transform2D parse_transform(std::string_view text, float scale) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    Transform2D t;
    float* m = t.matrix;
    Scanner sc{text.data(), text.size()};
    while (sc.i < sc.n) {
        sc.skip_ws();
        if (sc.i >= sc.n) break;
        const size_t left = sc.n - sc.i;
        int fn = 0;  // 1 translate, 2 scale, 3 rotate
        if (left >= 9 && sc.eat("translate")) fn = 1;
        else if (left >= 5 && sc.eat("scale")) fn = 2;
        else if (left >= 6 && sc.eat("rotate")) fn = 3;
        if (fn == 0) {
            // Moving one character on guarantees progress and lets a known name after unknown text
            // still be found.
            ++sc.i;
            continue;
        }
        bool sx_only = false, sy_only = false;
        if (fn != 3) {
            sx_only = sc.eat('X');
            sy_only = sc.eat('Y');
        }
        sc.skip_ws();
        if (!sc.eat('(')) continue;
        if (fn == 1) {
            Cursor cur{std::string_view(sc.s, sc.n), sc.i};
            Cursor::LengthRead x{false, 0.0f}, y{false, 0.0f};
            // A name ending in "Y" reads no horizontal argument, one with "X" no vertical one.
            if (!sy_only) x = cur.length();
            if (cur.pos < sc.n && sc.s[cur.pos] == ',') ++cur.pos;
            if (!sx_only) y = cur.length();
            sc.i = cur.pos;
            sc.eat(')');
            if (!finite(x.value, y.value)) continue;
            const float a = m[0], b = m[1], c = m[3], d = m[4];
            float px = 0, py = 0;
            // A percentage is kept as a fraction along the current axes until the box size is
            // known. After scale(2), translateX(50%) adds 0.5 * 2 = 1 to percent[0].
            if (x.is_percent) {
                t.percent[0] += x.value / 100.0f * a;
                t.percent[1] += x.value / 100.0f * b;
            } else {
                px = x.value * scale;
            }
            if (y.is_percent) {
                t.percent[2] += y.value / 100.0f * c;
                t.percent[3] += y.value / 100.0f * d;
            } else {
                py = y.value * scale;
            }
            // The offset passes through the matrix built so far: with a scale argument of 1,
            // scale(2) translate(10px) puts 20 in m[6], while the reverse order puts 10.
            m[6] += a * px + c * py;
            m[7] += b * px + d * py;
            m[8] += m[2] * px + m[5] * py;
        } else if (fn == 2) {
            sc.skip_ws();
            const float n1 = sc.number();
            sc.skip_ws();
            // One argument scales both axes; the X and Y forms leave the other axis at 1.
            float sx = n1, sy = n1;
            if (sx_only) sy = 1.0f;
            else if (sy_only) sx = 1.0f;
            else if (sc.eat(',')) {
                sc.skip_ws();
                sy = sc.number();
                sc.skip_ws();
            }
            sc.eat(')');
            if (!finite(sx, sy)) continue;
            m[0] *= sx, m[1] *= sx, m[2] *= sx;
            m[3] *= sy, m[4] *= sy, m[5] *= sy;
        } else {
            sc.skip_ws();
            float angle = sc.number();
            sc.skip_ws();
            bool radians = false;
            if (sc.eat("deg")) {
            } else if (sc.eat("rad")) {
                radians = true;
            }
            sc.eat(')');
            if (!std::isfinite(angle)) continue;
            // Converts to degrees, the unit of a bare number, so that one formula below serves
            // both.
            if (radians) angle *= 57.295776f;
            const float r = angle * 3.1415927f / 180.0f;
            const float s = std::sin(r), k = std::cos(r);
            // Old values are needed after their places are overwritten. From the identity,
            // rotate(90) gives about m[0] = 0, m[1] = 1, m[3] = -1, m[4] = 0.
            const float a = m[0], b = m[1], m2 = m[2], c = m[3], d = m[4], m5 = m[5];
            m[0] = a * k + c * s;
            m[1] = b * k + d * s;
            m[2] = m2 * k + m5 * s;
            m[3] = c * k - a * s;
            m[4] = d * k - b * s;
            m[5] = m5 * k - m2 * s;
        }
    }
    return t;
}

namespace {

enum Axis : uint8_t { kAny = 0, kHorizontal = 1, kVertical = 2, kEither = 3 };
// none means the text ended before a token; kind 2 with none false means a token was refused.
struct Token {
    float value = 0.0f;
    uint8_t axis = kAny;
    uint8_t kind = 2;  // 0 pixels, 1 percent, 2 none/refused
    bool none = true;
};

Token origin_axis(Scanner& sc, float scale) {
    sc.skip_ws();
    if (sc.i >= sc.n) return {};
    static const struct {
        const char* word;
        uint8_t axis;
        float percent;
    } kWords[] = {{"center", kEither, 50}, {"left", kHorizontal, 0}, {"right", kHorizontal, 100},
                  {"top", kVertical, 0},   {"bottom", kVertical, 100}};
    // A keyword must end at a tab, a space or the end of the text, so leftish falls through to the
    // number and is refused.
    for (const auto& w : kWords) {
        const size_t k = std::strlen(w.word);
        if (sc.n - sc.i >= k && std::memcmp(sc.s + sc.i, w.word, k) == 0 &&
            (sc.i + k == sc.n || sc.s[sc.i + k] == '\t' || sc.s[sc.i + k] == ' ')) {
            sc.i += k;
            return {w.percent, w.axis, 1, false};
        }
    }
    const grammar::FloatRead r = grammar::strtof(sc.s + sc.i, sc.n - sc.i);
    if (r.end == 0) return {0.0f, kAny, 2, false};
    sc.i += r.end;
    // A value that is not finite refuses the origin.
    if (!std::isfinite(r.value) || !std::isfinite(r.value * scale)) return {0.0f, kAny, 2, false};
    if (sc.eat('%')) return {r.value, kAny, 1, false};
    sc.eat("px");
    if (sc.i < sc.n && sc.s[sc.i] != '\t' && sc.s[sc.i] != ' ') return {0.0f, kAny, 2, false};
    return {r.value * scale, kAny, 0, false};
}

}  // namespace

Origin parse_transform_origin(std::string_view text, float scale) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    Origin refused;  // y.kind 2
    Scanner sc{text.data(), text.size()};
    Token a = origin_axis(sc, scale);
    if (a.none || a.kind == 2) return refused;
    sc.skip_ws();
    Token b;
    if (sc.i >= sc.n) {
        // A single value leaves the other axis centred: left gives x 0% and y 50%.
        b = {50.0f, kEither, 1, false};
    } else {
        b = origin_axis(sc, scale);
        if (b.none || b.kind == 2) return refused;
        sc.skip_ws();
        if (sc.i < sc.n) return refused;
    }
    auto binds = [](const Token& t) { return t.axis == kHorizontal || t.axis == kVertical ? t.axis : 0; };
    // Two keywords of the same axis, such as left right, contradict each other; center binds
    // neither axis.
    if (binds(a) && binds(a) == binds(b)) return refused;
    // Puts the horizontal token first: top left becomes x 0%, y 0%, and 10px left becomes x 0% and
    // y 10 pixels times scale.
    if (a.axis == kVertical || b.axis == kHorizontal) std::swap(a, b);
    Origin o;
    o.x = {a.value, a.kind};
    o.y = {b.value, b.kind};
    return o;
}

}  // namespace uicore::transform
