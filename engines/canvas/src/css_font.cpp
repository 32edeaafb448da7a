/*
 * Reads a CSS font text into a FontData in one pass from left to right. The text is first split at
 * white space with the quotes removed. Each word is then taken as a keyword, a weight or a size,
 * until a size or a word of no such use ends the loop. The words from there on are joined as the
 * family, and a field that got no value keeps its default.
 */
#include "css_font.h"

#include "numbers.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace dadizaviz {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    std::string token;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
            else token += c;
        } else if (isSpace(c)) {
            // A moved-from string has no specified content, so the clear() below is what makes the
            // next word start empty.
            if (!token.empty()) tokens.push_back(std::move(token));
            token.clear();
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            token += c;
        }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
    return tokens;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace

FontData parseCssFont(const char* text) {
    FontData font;
    if (!text) return font;
    const std::vector<std::string> tokens = tokenize(text);
    // With no family word the start stays at the end, the joining loop adds nothing and the
    // default family remains.
    size_t familyStart = tokens.size();
    for (size_t t = 0; t < tokens.size(); ++t) {
        const std::string low = lowered(tokens[t]);
        float value = 0.0f;
        const size_t used = readFloat(low, value);
        if (used == 0) {
            if (low == "italic" || low == "oblique") font.italic = true;
            else if (low == "bold" || low == "bolder") font.weight = 700;
            else if (low == "lighter") font.weight = 300;
            else if (low == "normal" || low == "small-caps" || low == "ultra-condensed" || low == "condensed" ||
                     low == "expanded") {
            } else {
                familyStart = t;
                break;
            }
            continue;
        }
        const std::string_view rest = std::string_view(low).substr(used);
        const size_t slash = rest.find('/');
        const std::string_view unit = rest.substr(0, slash);
        // A bare whole number from 1 to 1000 is a weight, such as "600"; "12.5", "0" and "12/2"
        // fail this test and go on as sizes.
        if (slash == std::string_view::npos && unit.empty() && low.find_first_of(".e") == std::string::npos &&
            value >= 1.0f && value <= 1000.0f) {
            font.weight = static_cast<int32_t>(value);
            continue;
        }
        float size = 0.0f;
        // Sizes end up in px: 12pt gives 16, 2em gives 32 and 50% gives 8, since em and % count
        // from 16.
        if (unit.empty() || unit == "px") size = value;
        else if (unit == "pt") size = value * 4.0f / 3.0f;
        else if (unit == "em" || unit == "rem") size = value * 16.0f;
        else if (unit == "%") size = value * 0.16f;
        else {
            familyStart = t;
            break;
        }
        // An overflowing size ("1e99px") keeps the default as a zero or negative one does.
        if (size > 0.0f && size < std::numeric_limits<float>::infinity()) font.size = size;
        familyStart = t + 1;
        break;
    }
    std::string family;
    for (size_t t = familyStart; t < tokens.size(); ++t) {
        if (t > familyStart) family += ' ';
        family += tokens[t];
    }
    // Only the first family of a list is kept: "Arial, serif" gives "Arial".
    const size_t comma = family.find(',');
    if (comma != std::string::npos) family.resize(comma);
    size_t b = 0, e = family.size();
    while (b < e && isSpace(family[b])) ++b;
    while (e > b && isSpace(family[e - 1])) --e;
    if (e > b) font.family = family.substr(b, e - b);
    return font;
}

}  // namespace dadizaviz
