// The draw list as JSON: one compact object per record and line, fixed to the byte (numbers
// through formatFloat, never through the locale).
#include "draw_list.h"
#include "numbers.h"
#include "ops.h"

#include <core/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace dadizaviz {
namespace {

/// The lower-case name of value in names (an UPPER name table), or "?".
template <size_t N>
const char* enumName(const char* const (&names)[N], int32_t value) {
    // The sign is tested before the cast, which would turn a negative value into a huge index.
    if (value < 0 || static_cast<size_t>(value) >= N) return "?";
    return ac_lower(names[value]);
}

// The number stored in a record is the index into these tables, so their order has to follow the
// enums' numbering; a swapped entry would print a wrong name with no error.
constexpr const char* kRules[] = {"NONZERO", "EVENODD"};
constexpr const char* kAligns[] = {"LEFT", "CENTER", "RIGHT", "START", "END"};
constexpr const char* kBaselines[] = {"ALPHABETIC", "TOP", "MIDDLE", "BOTTOM", "HANGING", "IDEOGRAPHIC"};
constexpr const char* kPaintKinds[] = {"COLOR", "LINEAR", "RADIAL"};
constexpr const char* kSpreads[] = {"PAD", "REFLECT", "REPEAT"};
constexpr const char* kJoins[] = {"MITER", "ROUND", "BEVEL"};
constexpr const char* kCaps[] = {"BUTT", "ROUND", "SQUARE"};

/// The bytes Printer::string writes for s, quotes included.
int64_t jsonStringBytes(std::string_view s) {
    // Declared outside the if because s may become a view of it and is read until the end.
    std::string clean;
    if (!core::isValidUtf8(s)) {
        clean = core::sanitizeUtf8(s);
        s = clean;
    }
    int64_t n = 2;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // These sizes have to match the escapes in Printer::string: two bytes for a short escape,
        // six for another control character, one for the rest. The letter a, a tab and byte 0x01
        // give 2 + 1 + 2 + 6 = 11.
        n += c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\\' ? 2 : c < 0x20 ? 6 : 1;
    }
    return n;
}

// Appends JSON pieces to a string that the caller owns. It keeps no nesting state, so each method
// writes its own brackets and commas, and the order of the calls decides whether the text is well
// formed.
class Printer {
public:
    explicit Printer(std::string& out) : mOut(out) {}

    void raw(std::string_view s) { mOut += s; }
    // The comma comes with the key, so the first member of an object is written by hand together
    // with its brace. The key is not escaped and has to be plain text.
    void key(const char* k) {
        mOut += ",\"";
        mOut += k;
        mOut += "\":";
    }
    void number(float v) { appendFloat(mOut, v); }
    void integer(int32_t v) {
        // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of room.
        // It writes no terminator, hence the append up to r.ptr.
        char buf[16];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        mOut.append(buf, r.ptr);
    }
    void string(std::string_view s) {
        static const char kHex[] = "0123456789abcdef";
        // Ill-formed UTF-8 would make the text no JSON: each bad sequence becomes U+FFFD.
        std::string clean;
        if (!core::isValidUtf8(s)) {
            clean = core::sanitizeUtf8(s);
            s = clean;
        }
        mOut += '"';
        for (char ch : s) {
            // As unsigned values the bytes of a multi-byte UTF-8 character are 0x80 or more, so
            // they miss the control character test and are copied unchanged.
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
                case '\t': mOut += "\\t"; break;
                case '\n': mOut += "\\n"; break;
                case '\r': mOut += "\\r"; break;
                case '"': mOut += "\\\""; break;
                case '\\': mOut += "\\\\"; break;
                default:
                    if (c < 0x20) {
                        mOut += "\\u00";
                        mOut += kHex[c >> 4];
                        mOut += kHex[c & 15];
                    } else {
                        mOut += ch;
                    }
            }
        }
        mOut += '"';
    }
    void numbers(std::initializer_list<float> values) {
        mOut += '[';
        bool first = true;
        for (float v : values) {
            if (!first) mOut += ',';
            first = false;
            number(v);
        }
        mOut += ']';
    }
    void matrix(const Matrix& m) { numbers({m.a, m.b, m.c, m.d, m.e, m.f}); }
    void color(const Color& c) { numbers({c.r, c.g, c.b, c.a}); }

    // The path is a flat run of floats, each verb followed by its coordinates, and is printed as
    // one array per verb.
    void path(const Path& p) {
        static const char* const kLetters[] = {"M", "L", "Q", "C", "Z"};
        const std::vector<float>& d = p.data;
        const size_t n = d.size();
        mOut += '[';
        // No increment here: the body moves i past the verb and then past each coordinate.
        for (size_t i = 0; i < n;) {
            if (i > 0) mOut += ',';
            const int32_t verb = truncToInt(d[i++]);
            // An unknown verb has no known coordinate count, so the next verb cannot be found and
            // the rest of the path is left out.
            if (verb < 0 || verb > 4) {
                mOut += "[\"?\"]";
                break;
            }
            mOut += "[\"";
            mOut += kLetters[verb];
            mOut += '"';
            for (int k = 0; k < kVerbCoords[verb]; ++k) {
                mOut += ',';
                // A path that stops in the middle of a command is filled up with zeros. i still
                // advances past n, which ends the outer loop.
                number(i < n ? d[i] : 0.0f);
                ++i;
            }
            mOut += ']';
        }
        mOut += ']';
    }

    void paint(const PaintData& p) {
        mOut += "{\"kind\":";
        string(enumName(kPaintKinds, p.kind));
        key("alpha");
        number(p.alpha);
        // The same branches as in DrawList::putPaint: a plain colour has no matrix, spread or
        // stops, and only a radial gradient has fx, fy and r0. An unknown kind is printed like a
        // linear gradient with the kind "?".
        if (p.kind == static_cast<int32_t>(PaintKind::COLOR)) {
            key("color");
            color(p.color);
            mOut += '}';
            return;
        }
        key("matrix");
        matrix(p.matrix);
        if (p.kind == static_cast<int32_t>(PaintKind::RADIAL)) {
            key("fx");
            number(p.fx);
            key("fy");
            number(p.fy);
            key("r0");
            number(p.r0);
        }
        key("spread");
        string(enumName(kSpreads, p.spread));
        key("stops");
        mOut += '[';
        for (size_t i = 0; i < p.stops.size(); ++i) {
            if (i > 0) mOut += ',';
            mOut += "{\"offset\":";
            number(p.stops[i].offset);
            key("color");
            color(p.stops[i].color);
            mOut += '}';
        }
        mOut += "]}";
    }

    void stroke(const StrokeData& s) {
        mOut += "{\"width\":";
        number(s.width);
        key("join");
        string(enumName(kJoins, s.join));
        key("cap");
        string(enumName(kCaps, s.cap));
        key("miterLimit");
        number(s.miterLimit);
        key("dashOffset");
        number(s.dashOffset);
        key("dash");
        mOut += '[';
        for (size_t i = 0; i < s.dash.size(); ++i) {
            if (i > 0) mOut += ',';
            number(s.dash[i]);
        }
        mOut += "]}";
    }

    void font(const FontData& f) {
        mOut += "{\"family\":";
        string(f.family);
        key("size");
        number(f.size);
        key("weight");
        integer(f.weight);
        key("italic");
        mOut += f.italic ? "true}" : "false}";
    }

    /// The members of a text record through letterSpacing.
    void textMembers(DrawReader& r) {
        // Each r call takes the next floats of the record, so these lines must stay in the order
        // in which DrawList::putText wrote them.
        key("text");
        string(r.str());
        key("x");
        number(r.f());
        key("y");
        number(r.f());
        key("maxWidth");
        number(r.f());
        key("font");
        font(r.font());
        key("align");
        string(enumName(kAligns, r.i()));
        key("baseline");
        string(enumName(kBaselines, r.i()));
        key("letterSpacing");
        number(r.f());
    }

    // Prints one record whose header next() has already consumed. The cases read the fields in the
    // order of the matching DrawList method, so a change to one needs the same change in the
    // other.
    void record(int32_t kind, DrawReader& r) {
        const char* name = drawName(kind);
        mOut += "{\"cmd\":";
        string(name ? name : "?");
        switch (kind) {
            case static_cast<int32_t>(Draw::SET_TRANSFORM):
                key("matrix");
                matrix(r.matrix());
                break;
            case static_cast<int32_t>(Draw::SAVE):
            case static_cast<int32_t>(Draw::RESTORE):
                break;
            case static_cast<int32_t>(Draw::CLIP):
                key("rule");
                string(enumName(kRules, r.i()));
                key("path");
                path(r.path());
                break;
            case static_cast<int32_t>(Draw::FILL_PATH):
                key("rule");
                string(enumName(kRules, r.i()));
                key("paint");
                paint(r.paint());
                key("path");
                path(r.path());
                break;
            case static_cast<int32_t>(Draw::STROKE_PATH):
                key("stroke");
                stroke(r.stroke());
                key("paint");
                paint(r.paint());
                key("path");
                path(r.path());
                break;
            case static_cast<int32_t>(Draw::FILL_TEXT):
                textMembers(r);
                key("paint");
                paint(r.paint());
                break;
            case static_cast<int32_t>(Draw::STROKE_TEXT):
                textMembers(r);
                key("stroke");
                stroke(r.stroke());
                key("paint");
                paint(r.paint());
                break;
            case static_cast<int32_t>(Draw::DRAW_IMAGE): {
                key("surface");
                integer(r.i());
                key("src");
                // Declarators in one statement are initialised from left to right, which keeps the
                // reads in record order.
                const float sx = r.f(), sy = r.f(), sw = r.f(), sh = r.f();
                numbers({sx, sy, sw, sh});
                key("dst");
                const float dx = r.f(), dy = r.f(), dw = r.f(), dh = r.f();
                numbers({dx, dy, dw, dh});
                key("alpha");
                number(r.f());
                break;
            }
            case static_cast<int32_t>(Draw::CLEAR_RECT): {
                key("rect");
                const float x = r.f(), y = r.f(), w = r.f(), h = r.f();
                numbers({x, y, w, h});
                break;
            }
            default:
                // Nothing is read for an unknown kind; toJson steps over its floats with the end
                // that next() gave.
                mOut += ",\"unknown\":true";
        }
        mOut += '}';
    }

private:
    std::string& mOut;
};

}  // namespace

int64_t DrawList::jsonTextBytes() const {
    // Each string is measured once, however many records refer to it.
    std::vector<int64_t> sizes;
    sizes.reserve(strings.size());
    for (const std::string& s : strings) sizes.push_back(jsonStringBytes(s));
    DrawReader r;
    r.data = floats.data();
    // The reader counts in int32_t, so a longer array is cut to what it can address.
    r.count = static_cast<int32_t>(std::min<size_t>(floats.size(), INT32_MAX));
    // The string a reader's str() takes at p: index 0 past the end, nothing for a bad index.
    const auto at = [&](int64_t p) -> int64_t {
        // p is 64-bit so that adding 4 near the top of the int32_t range cannot overflow. For a
        // text record whose fields begin at 10, the text index is at 10, x, y and maxWidth at 11
        // to 13 and the family index at 14.
        const int32_t index = p < r.count ? truncToInt(floats[static_cast<size_t>(p)]) : 0;
        return index >= 0 && static_cast<size_t>(index) < sizes.size() ? sizes[static_cast<size_t>(index)] : 0;
    };
    int64_t total = 0;
    int32_t kind = 0, end = 0;
    while (r.next(kind, end)) {
        // A text record: the text first, the font's family four floats on.
        if (kind == static_cast<int32_t>(Draw::FILL_TEXT) || kind == static_cast<int32_t>(Draw::STROKE_TEXT))
            total += at(r.pos) + at(int64_t{r.pos} + 4);
        // at() does not move the reader, so without this jump next() would take the record's own
        // fields for a header.
        r.pos = end;
    }
    return total;
}

std::string DrawList::toJson() const {
    // The reader wants plain C strings. These pointers stay valid because strings is not changed
    // while the output is built.
    std::vector<const char*> pointers;
    pointers.reserve(strings.size());
    for (const std::string& s : strings) pointers.push_back(s.c_str());
    DrawReader r;
    r.data = floats.data();
    r.count = static_cast<int32_t>(std::min<size_t>(floats.size(), INT32_MAX));
    r.strings = pointers.data();
    r.stringCount = static_cast<int32_t>(pointers.size());

    std::string out;
    // Six characters per float is only an estimate that saves regrowth; the string still grows
    // when it needs more.
    out.reserve(floats.size() * 6 + 8);
    Printer p(out);
    out += '[';
    // The comma is written before each record but the first, so none trails the last one. An empty
    // list gives "[", a line break and "]".
    const char* separator = "\n";
    int32_t kind = 0, end = 0;
    // A failed read ends the loop after the current record, which is still printed in full with
    // the reader's fallback values. The closing bracket below follows in either case.
    while (r.ok && r.next(kind, end)) {
        out += separator;
        separator = ",\n";
        p.record(kind, r);
        r.pos = end;
    }
    out += "\n]\n";
    return out;
}

}  // namespace dadizaviz
