/*
 * Turns the flat float command stream into framed ops. A static table gives each opcode its
 * argument letters, and frameOp reads that table to work out where an op's arguments, tail and
 * successor lie, so a reader walks a stream by passing each next back in as pos. Names for ops and
 * draw records go through two converters, whose results stay in static maps for the rest of the
 * process.
 */
#include "ops.h"

#include "numbers.h"

#include <array>
#include <cstring>
#include <map>
#include <string>

namespace dadizaviz {
namespace {

// Rows past the filled ones keep a null name, which is how opLayout recognises an opcode that does
// not exist.
struct OpTable {
    std::array<OpLayout, 256> rows{};
    int count = 0;
};

const OpTable& ops() {
    static const OpTable table = [] {
        OpTable t;
        // A row's position here is its opcode, so the order must match enum Op: SAVE is 0 and
        // DRAW_IMAGE 42. The args of an op with a tail must end in 'i', because frameOp takes the
        // repeat count from the last fixed argument.
        const OpLayout filled[] = {
            {"SAVE", "", ""},
            {"RESTORE", "", ""},
            {"TRANSLATE", "ff", ""},
            {"SCALE", "ff", ""},
            {"ROTATE", "f", ""},
            {"TRANSFORM", "ffffff", ""},
            {"SET_TRANSFORM", "ffffff", ""},
            {"RESET_TRANSFORM", "", ""},
            {"GLOBAL_ALPHA", "f", ""},
            {"FILL_STYLE", "r", ""},
            {"STROKE_STYLE", "r", ""},
            {"FILL_GRADIENT", "iffffffi", "fr"},
            {"STROKE_GRADIENT", "iffffffi", "fr"},
            {"LINE_WIDTH", "f", ""},
            {"LINE_JOIN", "i", ""},
            {"LINE_CAP", "i", ""},
            {"MITER_LIMIT", "f", ""},
            {"LINE_DASH", "i", "f"},
            {"LINE_DASH_OFFSET", "f", ""},
            {"FONT", "r", ""},
            {"TEXT_ALIGN", "i", ""},
            {"TEXT_BASELINE", "i", ""},
            {"LETTER_SPACING", "f", ""},
            {"PATH_BEGIN", "", ""},
            {"PATH_CLOSE", "", ""},
            {"MOVE_TO", "ff", ""},
            {"LINE_TO", "ff", ""},
            {"QUADRATIC_TO", "ffff", ""},
            {"BEZIER_TO", "ffffff", ""},
            {"ARC", "fffffi", ""},
            {"ARC_TO", "fffff", ""},
            {"ELLIPSE", "fffffffi", ""},
            {"RECT", "ffff", ""},
            {"ROUND_RECT", "fffff", ""},
            {"FILL", "i", ""},
            {"STROKE", "", ""},
            {"CLIP", "i", ""},
            {"FILL_RECT", "ffff", ""},
            {"STROKE_RECT", "ffff", ""},
            {"CLEAR_RECT", "ffff", ""},
            {"FILL_TEXT", "rfff", ""},
            {"STROKE_TEXT", "rfff", ""},
            {"DRAW_IMAGE", "iffffffff", ""},
        };
        // The counts are derived from the letters on a copy of each row, so they cannot drift from
        // the strings above.
        for (OpLayout row : filled) {
            row.argCount = static_cast<int32_t>(std::strlen(row.args));
            row.tailCount = static_cast<int32_t>(std::strlen(row.tail));
            t.rows[static_cast<size_t>(t.count++)] = row;
        }
        return t;
    }();
    return table;
}

// Both caches hand out pointers into their map's keys' values, which std::map never moves.
using NameCache = std::map<std::string, std::string, std::less<>>;

template <class Convert>
const char* cached(NameCache& cache, const char* name, Convert convert) {
    // Null shares the entry of the empty name. The transparent comparator lets the lookup run on a
    // string_view, so a std::string key is built only on a miss.
    if (!name) name = "";
    auto it = cache.find(std::string_view(name));
    if (it == cache.end()) it = cache.emplace(name, convert(name)).first;
    return it->second.c_str();
}

// Indexed by draw kind, so the order is part of the draw list's format.
constexpr const char* kDrawNames[10] = {"SET_TRANSFORM", "SAVE",      "RESTORE",     "CLIP",       "FILL_PATH",
                                        "STROKE_PATH",   "FILL_TEXT", "STROKE_TEXT", "DRAW_IMAGE", "CLEAR_RECT"};

}  // namespace

const OpLayout* opLayout(int op) {
    // The cast turns negative values into huge ones, so one comparison rejects both ends of the
    // range.
    if (static_cast<unsigned>(op) > 255u) return nullptr;
    const OpLayout& row = ops().rows[static_cast<size_t>(op)];
    return row.name ? &row : nullptr;
}

int opCount() { return ops().count; }

const char* drawName(int kind) {
    if (kind < 0 || kind > 9) return nullptr;
    return camel(kDrawNames[kind]);
}

const char* camel(const char* name) {
    static NameCache cache;
    return cached(cache, name, [](const char* s) {
        std::string out;
        bool upper = false;
        for (; *s; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            // An underscore is dropped and raises the letter after it: "FILL_PATH" gives
            // "fillPath".
            if (c == '_') {
                upper = true;
                continue;
            }
            out += static_cast<char>(upper ? (c >= 'a' && c <= 'z' ? c - 32 : c)
                                           : (c >= 'A' && c <= 'Z' ? c + 32 : c));
            upper = false;
        }
        return out;
    });
}

const char* ac_lower(const char* name) {
    static NameCache cache;
    return cached(cache, name, [](const char* s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    });
}

bool frameOp(const float* stream, int32_t count, int32_t pos, FramedOp& out) {
    if (!stream || pos < 0 || pos >= count) return false;
    // A NaN or out-of-range float truncates to INT32_MIN, which opLayout rejects like other
    // negative opcodes.
    const OpLayout* row = opLayout(truncToInt(stream[pos]));
    if (!row) return false;
    const int64_t fixed = row->argCount;
    // Positions are summed in 64 bits, so a pos near the int32 limit cannot overflow before it is
    // checked against count.
    const int64_t argsAt = static_cast<int64_t>(pos) + 1;
    if (argsAt + fixed > count) return false;
    int64_t n = 0;
    const int64_t perItem = row->tailCount;
    if (perItem > 0) {
        n = truncToInt(stream[argsAt + fixed - 1]);
        if (n < 0) return false;
        const int64_t remaining = count - argsAt - fixed;
        // Division rounds down, so a partial item does not count: 5 floats left at 2 per item hold
        // 2 items, not 3. Passing this check keeps next within count, so the narrowing casts below
        // lose nothing.
        if (remaining / perItem < n) return false;
    }
    // out is written only once every check has passed. For the stream {17, 2, 5, 3} at pos 0
    // (LINE_DASH), args is 1, tail is 2, tailCount is 2 and next is 4.
    out.op = static_cast<int32_t>(row - ops().rows.data());
    out.args = static_cast<int32_t>(argsAt);
    out.tail = static_cast<int32_t>(argsAt + fixed);
    out.tailCount = static_cast<int32_t>(n);
    out.next = static_cast<int32_t>(argsAt + fixed + n * perItem);
    return true;
}

}  // namespace dadizaviz
