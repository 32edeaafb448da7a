/*
 * Turns a colour text into float channels or into packed 0xRRGGBBAA bytes. Both results share the
 * same path: trim white space, then choose the hexadecimal, function or keyword reader by the
 * first and last characters. Hexadecimal and keyword readers produce bytes, which parseCssColor
 * widens to floats; the function reader produces floats, which parse_rgba8 rounds to bytes.
 * Keywords are looked up in a hash table built on first use from the constant colour list and only
 * read afterwards.
 */
#include <canvas/css_color.h>

#include <core/decimal.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace dadizaviz {
namespace css {

// KeywordTable is filled from this list, so a name must be 3 to kMaxKeywordLength lower-case
// letters or the lookup cannot find it. The longest, lightgoldenrodyellow, has exactly 20.
const std::array<NamedColor, 148> kNamedColors = {{
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
}};

namespace detail {

// One channel of a hue wheel measured in turns: it climbs from p to q over the first sixth, stays
// at q to one half, falls back to p by two thirds and stays there. With p 0, q 1 and t 1/12 the
// result is 0.5. A single wrap each way is enough because the caller's t strays at most a third of
// a turn outside 0 to 1.
float hueToRgb(float p, float q, float t) {
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
}

}  // namespace detail
}  // namespace css

namespace {

// Longest number text readNumber takes, counting sign, point and exponent.
constexpr size_t kMaxNumberLength = 63;
constexpr size_t kMaxKeywordLength = 20;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Built at compile time and independent of the locale; bytes outside A to Z map to themselves.
constexpr std::array<char, 256> kLower = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return t;
}();
// The cast matters where char is signed: a byte of 0x80 or more would otherwise be a negative
// index.
char lower(char c) { return kLower[static_cast<unsigned char>(c)]; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Byte -> hexadecimal digit value, or -1.
constexpr std::array<int8_t, 256> kHexDigits = [] {
    std::array<int8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    return t;
}();
int hexValue(char c) { return kHexDigits[static_cast<uint8_t>(c)]; }

// NaN would pass through unchanged, since both comparisons fail; readComponents lets only finite
// values reach here.
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

Color fromRgb24(uint32_t rgb, float alpha) {
    return Color{static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(rgb & 0xFF) / 255.0f, alpha};
}

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" as 0xRRGGBBAA.
bool hashBytes(std::string_view s, uint32_t& out) {
    // Lengths include the '#'.
    const size_t n = s.size();
    if (n != 4 && n != 5 && n != 7 && n != 9) return false;
    uint32_t v = 0;
    for (size_t i = 1; i < n; ++i) {
        const int d = hexValue(s[i]);
        if (d < 0) return false;
        // For "#1af" the doubled digits build 0x11AAFF, and the opaque alpha appended below makes
        // 0x11AAFFFF. Four doubled or eight single digits fill the 32 bits exactly.
        v = v << 4 | static_cast<uint32_t>(d);
        if (n <= 5) v = v << 4 | static_cast<uint32_t>(d);  // a short digit doubles
    }
    if (n == 4 || n == 7) v = v << 8 | 0xFF;
    out = v;
    return true;
}

bool parseHash(std::string_view s, Color& out) {
    uint32_t v = 0;
    if (!hashBytes(s, v)) return false;
    out = Color{static_cast<float>(v >> 24) / 255.0f, static_cast<float>((v >> 16) & 0xFF) / 255.0f,
                static_cast<float>((v >> 8) & 0xFF) / 255.0f, static_cast<float>(v & 0xFF) / 255.0f};
    return true;
}

// One function argument. Angles are already in degrees; a percentage keeps its written number,
// because its divisor depends on where it is used.
struct Component {
    float value = 0.0f;
    bool percent = false;
};

// A number at args[i] by the long way (exponents, long digit runs); i moves past it.
bool readNumber(std::string_view args, size_t& i, float& value) {
    const size_t n = args.size();
    const size_t start = i;
    // Reads args[i] without a bounds test, so the caller must make sure that i is inside the text.
    if (args[i] == '+' || args[i] == '-') ++i;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers but "." alone is not.
    size_t digits = 0;
    while (i < n && isDigit(args[i])) ++i, ++digits;
    if (i < n && args[i] == '.') {
        ++i;
        while (i < n && isDigit(args[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (args[i] == 'e' || args[i] == 'E')) {
        // The exponent is taken only if a digit follows it. Otherwise i stays before the 'e', and
        // the letters are left to be read as a unit.
        size_t j = i + 1;
        if (j < n && (args[j] == '+' || args[j] == '-')) ++j;
        if (j < n && isDigit(args[j])) {
            while (j < n && isDigit(args[j])) ++j;
            i = j;
        }
    }
    const size_t length = i - start;
    if (length > kMaxNumberLength) return false;
    // from_chars reads no leading '+' and does not depend on the C locale.
    const char* first = args.data() + start;
    if (*first == '+') ++first;
    const bool negative = *first == '-';
    // exactDecimal gets the digits without their sign, which is put back afterwards. The
    // from_chars fallback starts at the minus and so needs no negation.
    if (core::exactDecimal(first + negative, static_cast<size_t>(args.data() + i - first - negative), value)) {
        if (negative) value = -value;
    } else if (const auto conv = std::from_chars(first, args.data() + i, value, std::chars_format::general);
               conv.ec == std::errc::result_out_of_range) {
        // Too large or too small for a float: the exponent's sign tells which.
        const std::string_view text(first, static_cast<size_t>(args.data() + i - first));
        // from_chars leaves value unset when out of range, so it is chosen here: 1e-99 becomes 0,
        // and 1e99 becomes infinity, which readComponents then refuses.
        const size_t e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        value = tiny ? 0.0f : HUGE_VALF;
    } else if (conv.ec != std::errc() || conv.ptr != args.data() + i) {
        return false;
    }
    return true;
}

// Reads up to four numeric components with optional units; separators are white space, ',' and '/'.
bool readComponents(std::string_view args, Component (&out)[4], int& count) {
    count = 0;
    size_t i = 0;
    const size_t n = args.size();
    for (;;) {
        while (i < n && (isSpace(args[i]) || args[i] == ',' || args[i] == '/')) ++i;
        if (i >= n) break;
        Component c;
        // One to three digits with no fraction or exponent after them (most components): the
        // integer is the value the decimal readers give.
        size_t j = i;
        // A byte below '0' gives a negative difference that wraps to a huge unsigned number, so
        // the one test d < 10 rejects bytes on both sides of the digits.
        unsigned whole = 0;
        for (unsigned d = 0; j < n && j < i + 3 && (d = static_cast<unsigned char>(args[j]) - '0') < 10; ++j)
            whole = whole * 10 + d;
        // The byte after the digits decides whether the short way holds: "255," is taken as 255,
        // while "12.5" and "1000" go on to the decimal readers. OR-ing 0x20 covers a capital
        // exponent letter too.
        const char after = j < n ? static_cast<char>(args[j] | 0x20) : ' ';
        if (j > i && !isDigit(after) && after != '.' && after != 'e' && after != 'x') {
            c.value = static_cast<float>(whole);
            i = j;
        } else if (size_t used = 0; core::shortDecimal(args.data() + i, n - i, used, c.value)) {
            i += used;
        } else if (!readNumber(args, i, c.value)) {
            return false;
        }
        if (i < n && args[i] == '%') {
            c.percent = true;
            ++i;
        } else if (i < n && isLetter(args[i])) {
            const size_t unitStart = i;
            while (i < n && isLetter(args[i])) ++i;
            // Angles are stored in degrees: deg changes nothing, while 200grad and 0.5turn both
            // become 180. Other units, such as px, refuse the whole text.
            std::string_view unit = args.substr(unitStart, i - unitStart);
            if (equalsIgnoreCase(unit, "deg")) {
            } else if (equalsIgnoreCase(unit, "rad")) {
                c.value = c.value * 180.0f / 3.1415927f;
            } else if (equalsIgnoreCase(unit, "grad")) {
                c.value *= 0.9f;
            } else if (equalsIgnoreCase(unit, "turn")) {
                c.value *= 360.0f;
            } else {
                return false;
            }
        }
        // Tested after the unit conversion because that can overflow: 3e38turn is finite as
        // written but not in degrees. The count test refuses a fifth component before it could be
        // written past out[3].
        if (!std::isfinite(c.value) || count == 4) return false;
        out[count++] = c;
    }
    return count >= 3;
}

// Expects a text that ends in ')' and contains '(', as both callers check. That makes s[open] the
// bracket when open is 3 or 4, and keeps the length passed to substr from wrapping below zero.
bool parseFunction(std::string_view s, Color& out) {
    // "rgb", "rgba", "hsl" or "hsla", case ignored: the first "(" is at 3 or 4.
    size_t open = 0;
    while (open < 5 && open < s.size() && s[open] != '(') ++open;
    // The trailing 'a' has no further effect: the number of components decides whether there is an
    // alpha, so rgb() takes four and rgba() takes three.
    if (open != 3 && !(open == 4 && lower(s[3]) == 'a')) return false;
    const char name[3] = {lower(s[0]), lower(s[1]), lower(s[2])};
    const bool isRgb = std::memcmp(name, "rgb", 3) == 0;
    const bool isHsl = std::memcmp(name, "hsl", 3) == 0;
    if (!isRgb && !isHsl) return false;
    Component c[4];
    int count = 0;
    // Passes on only what is between the brackets: "rgb(1,2,3)" has size 10 and open 3, giving
    // five characters from index 4.
    if (!readComponents(s.substr(open + 1, s.size() - open - 2), c, count)) return false;
    float alpha = 1.0f;
    if (count == 4) alpha = clamp01(c[3].percent ? c[3].value / 100.0f : c[3].value);
    if (isRgb) {
        float rgb[3];
        // Each channel picks its own divisor, so percentages and plain numbers can be mixed: 50%
        // gives 0.5 and 255 gives 1.
        for (int i = 0; i < 3; ++i) rgb[i] = clamp01(c[i].value / (c[i].percent ? 100.0f : 255.0f));
        out = Color{rgb[0], rgb[1], rgb[2], alpha};
        return true;
    }
    // fmod leaves a hue already in [0, 360) as it is.
    float hue = c[0].value >= 0.0f && c[0].value < 360.0f ? c[0].value : std::fmod(c[0].value, 360.0f);
    // fmod keeps the sign of its input, so a hue of -120 is still negative here and becomes 240.
    if (hue < 0.0f) hue += 360.0f;
    // Saturation and lightness are divided by 100 with or without a percent sign, so 50 and 50%
    // mean the same.
    const float sat = clamp01(c[1].value / 100.0f);
    const float light = clamp01(c[2].value / 100.0f);
    // With no saturation p and q both equal the lightness, so the hue cannot matter.
    if (sat == 0.0f) {
        out = Color{light, light, light, alpha};
        return true;
    }
    // q is the highest channel value and p the lowest. For hsl(120, 100%, 25%) q is 0.5 and p is
    // 0; the hue of a third of a turn puts green at q, with red and blue at p.
    const float q = light < 0.5f ? light * (1.0f + sat) : light + sat - light * sat;
    const float p = 2.0f * light - q;
    const float h = hue / 360.0f;
    using css::detail::hueToRgb;
    out = Color{clamp01(hueToRgb(p, q, h + 1.0f / 3.0f)), clamp01(hueToRgb(p, q, h)),
                clamp01(hueToRgb(p, q, h - 1.0f / 3.0f)), alpha};
    return true;
}

// The keywords (the named colours, "transparent" and "clear") in an open-addressed table keyed by
// length, first and last letter: a name is found in one probe or two and compared eight bytes at a
// time. Names are letters only, so OR-ing 0x20 into a text byte lowers exactly the bytes that can
// match: no other byte ORs into a lower-case letter.
class KeywordTable {
public:
    KeywordTable() {
        // Named colours are stored opaque, so only "transparent" and "clear" pack to 0;
        // parseKeyword relies on that.
        for (const css::NamedColor& c : css::kNamedColors) add(c.name, c.rgb << 8 | 0xFF);
        add("transparent", 0);
        add("clear", 0);
    }
    bool find(std::string_view s, uint32_t& out) const {
        const size_t n = s.size();
        // Keeps the memcpy inside words and the first and last byte reads inside the text; no
        // keyword is shorter than three letters.
        if (n < 3 || n > kMaxKeywordLength) return false;
        uint64_t words[kWords] = {};
        std::memcpy(words, s.data(), n);
        for (uint64_t& w : words) w |= kLowerBits;
        // Probing stops at the first empty slot. There is one to reach, because 150 keywords share
        // 512 slots.
        for (size_t i = slot(n, s[0] | 0x20, s[n - 1] | 0x20); slots_[i].length; i = (i + 1) & (kSlots - 1)) {
            const Slot& e = slots_[i];
            // The length is compared as well, so that padding in the words cannot pass for text.
            // The three comparisons match kWords; a larger kMaxKeywordLength that raises kWords
            // needs more of them.
            if (e.length == n && e.words[0] == words[0] && e.words[1] == words[1] && e.words[2] == words[2]) {
                out = e.rgba;
                return true;
            }
        }
        return false;
    }

private:
    static constexpr size_t kSlots = 512;  // a power of two, over three times the keywords
    static constexpr size_t kWords = (kMaxKeywordLength + 7) / 8;
    static constexpr uint64_t kLowerBits = 0x2020202020202020ull;
    struct Slot {
        uint64_t words[kWords] = {};  // the name, padded with 0x20 as a text's bytes are
        uint32_t rgba = 0;
        // Zero marks an empty slot.
        uint8_t length = 0;
    };
    static size_t slot(size_t n, int first, int last) {
        // The mask keeps the index in range whatever the bytes are. For "red": 114 * 97 + 100 * 31
        // + 3 * 7 = 14179, which masks to 355.
        return (static_cast<size_t>(first) * 97 + static_cast<size_t>(last) * 31 + n * 7) & (kSlots - 1);
    }
    void add(std::string_view name, uint32_t rgba) {
        Slot e;
        std::memcpy(e.words, name.data(), name.size());
        for (uint64_t& w : e.words) w |= kLowerBits;
        e.rgba = rgba;
        e.length = static_cast<uint8_t>(name.size());
        // On a collision the entry goes to the next empty slot, wrapping at the end. find must
        // step the same way or it would miss moved entries.
        size_t i = slot(name.size(), name.front(), name.back());
        while (slots_[i].length) i = (i + 1) & (kSlots - 1);
        slots_[i] = e;
    }
    Slot slots_[kSlots];
};

// A keyword as 0xRRGGBBAA.
bool keywordBytes(std::string_view s, uint32_t& out) {
    // Built once, on the first lookup; C++ makes that initialisation thread-safe, and the table is
    // constant afterwards.
    static const KeywordTable table;
    return table.find(s, out);
}

bool parseKeyword(std::string_view s, Color& out) {
    uint32_t v = 0;
    if (!keywordBytes(s, v)) return false;
    // Zero stands for the transparent keywords; black is 0x000000FF and takes the other branch.
    out = v == 0 ? Color{0, 0, 0, 0} : fromRgb24(v >> 8, 1.0f);
    return true;
}

// The text between its white space, ending at `length` or its first NUL.
std::string_view trimmed(const char* text, size_t length) {
    // strnlen lets `length` exceed the text if a NUL comes first. The view points into the
    // caller's buffer and owns nothing.
    std::string_view s(text, strnlen(text, length));
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool parseCssColor(const char* text, Color& out) {
    if (!text) return false;
    return parseCssColor(text, strlen(text), out);
}

bool parseCssColor(const char* text, size_t length, Color& out) {
    if (!text) return false;
    const std::string_view s = trimmed(text, length);
    // White space alone trims to nothing, and front() and back() below need at least one
    // character.
    if (s.empty()) return false;
    if (s.front() == '#') return parseHash(s, out);
    if (s.back() == ')' && s.find('(') != std::string_view::npos) return parseFunction(s, out);
    return parseKeyword(s, out);
}

namespace css {

// Chooses the reader by the same tests as parseCssColor; the two must change together or they
// would accept different texts.
std::optional<uint32_t> parse_rgba8(const char* text, size_t length) {
    if (!text) return std::nullopt;
    // Hexadecimal and named colours are whole bytes already; only functions go through floats.
    const std::string_view s = trimmed(text, length);
    if (s.empty()) return std::nullopt;
    uint32_t bytes = 0;
    if (s.front() == '#') return hashBytes(s, bytes) ? std::optional<uint32_t>(bytes) : std::nullopt;
    const bool function = s.back() == ')' && s.find('(') != std::string_view::npos;
    if (!function) return keywordBytes(s, bytes) ? std::optional<uint32_t>(bytes) : std::nullopt;
    Color c;
    if (!parseFunction(s, c)) return std::nullopt;
    auto byte = [](float v) -> uint32_t {
        // The negated comparison also sends NaN to 0.
        if (!(v > 0.0f)) return 0;
        if (v >= 1.0f) return 255;
        return static_cast<uint32_t>(v * 255.0f + 0.5f);
    };
    // byte returns uint32_t, so shifting red by 24 stays unsigned. As an example, rgb(255 0 0 /
    // 50%) packs to 0xFF000080, since 0.5 * 255 + 0.5 is 128.
    return byte(c.r) << 24 | byte(c.g) << 16 | byte(c.b) << 8 | byte(c.a);
}

}  // namespace css

}  // namespace dadizaviz
