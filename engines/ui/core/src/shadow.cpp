/*
 * Parses the text forms of shadows, border radii, borders and shorthands into plain values. A
 * shadow list is cut at commas and each piece at spaces, and one bad piece discards the whole
 * list. The shorthand half fans one value out into its longhands, using parse_border for the
 * border family and gradient::color to tell a color from other text. Parsers that take a Reads
 * pass it on to parse_vw along with the units.
 */
#include <uicore/shadow.h>

#include <uicore/cfmt.h>
#include <uicore/gradient.h>
#include <uicore/registry.h>


#include <cmath>
#include <cstring>

namespace uicore {
namespace {

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool starts(std::string_view s, const char* w) {
    const size_t n = std::strlen(w);
    return s.size() >= n && std::memcmp(s.data(), w, n) == 0;
}
// Matches lower-case names with the parenthesis directly after them, so "calc (" is not a function
// here.
bool is_function(std::string_view t) {
    return starts(t, "calc(") || starts(t, "min(") || starts(t, "max(") || starts(t, "clamp(");
}
// A token in a message: its first 96 bytes, invalid UTF-8 replaced.
std::string quoted(std::string_view t) { return std::string("\"").append(log::quote(t)).append("\""); }

}  // namespace

namespace shadow {

// Looks at the first byte unless the token is a function. "-x" therefore counts as a length, and
// length_value refuses it later, so the message speaks of an invalid length and not of an invalid
// color.
bool is_length_token(std::string_view t) {
    if (t.empty()) return false;
    return is_digit(t[0]) || t[0] == '+' || t[0] == '-' || t[0] == '.' || is_function(t);
}

namespace {

constexpr const char* kLengthCount = "two to four lengths are required (x y [blur [spread]])";

// One length token's value in CSS pixels, or none.
std::optional<float> length_value(std::string_view t, const Units& units, Reads& reads) {
    bool whole = is_function(t);
    float value = 0.0f;
    if (!whole) {
        // Reading t[0] needs a token that is not empty, which is_length_token has ensured for the
        // caller.
        size_t i = 0;
        if (t[i] == '+' || t[i] == '-') ++i;
        size_t digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
        if (i < t.size() && t[i] == '.') {
            ++i;
            while (i < t.size() && is_digit(t[i])) ++i, ++digits;
        }
        // At least one digit is needed on either side of the point: ".5" and "5." pass, "." and
        // "+" do not. An exponent is not read, so "1e3" leaves "e3" as its unit and is refused.
        if (digits == 0) return std::nullopt;
        const std::string_view unit = t.substr(i);
        if (unit.empty()) {
            value = grammar::strtof(t.data(), i).value;
            return value;
        }
        // Refuses other units, such as "%" or "rem", before parse_vw sees them. The comparison is
        // case-sensitive, so "1PX" fails too.
        if (unit != "px" && unit != "em" && unit != "vw" && unit != "vh" && unit != "vmin" && unit != "vmax")
            return std::nullopt;
    }
    const vwnum::Result r = vwnum::parse_vw(t, units, reads);
    if (!r.ok || !std::isfinite(r.value)) return std::nullopt;
    return r.value;
}

// Returns an empty string on success and a message otherwise. It writes out as its last step, so a
// failed piece leaves out as it was.
std::string parse_one(std::string_view piece, const Units& units, Reads& reads, float density, CuiShadow& out) {
    if (piece.empty()) return "empty shadow";
    // A text that is just "none" is handled in parse_shadow, so reaching this line means it stood
    // among other pieces.
    if (piece == "none") return "\"none\" stands alone";
    float lengths[4] = {0, 0, 0, 0};
    int count = 0;
    std::optional<uint32_t> color;
    // prev_length remembers that the last token was a length, and run_ended that a different token
    // has followed one. In "1px 2px red 3px" the color ends the run and 3px is refused, while
    // "inset 1px 2px red" passes because no length came before inset.
    bool inset = false, run_ended = false, prev_length = false;
    for (const gradient::Range& r : gradient::split_spaces(piece)) {
        const std::string_view t = r.of(piece);
        if (t == "inset") {
            if (inset) return "\"inset\" twice";
            inset = true;
            if (prev_length) run_ended = true;
            prev_length = false;
        } else if (is_length_token(t)) {
            if (run_ended) return "the lengths must stand together";
            if (count == 4) return kLengthCount;
            const std::optional<float> v = length_value(t, units, reads);
            if (!v) return "invalid length " + quoted(t);
            lengths[count++] = *v;
            prev_length = true;
        } else {
            if (color) return "one color per shadow";
            color = gradient::color(t);
            if (!color) return "invalid color " + quoted(t);
            if (prev_length) run_ended = true;
            prev_length = false;
        }
    }
    // Checked after the loop because color and lengths may come in either order.
    if (count < 2) return kLengthCount;
    if (!color) return "a color is required";
    if (lengths[2] < 0) return "blur must not be negative";
    // Lengths that were left out are still 0. With a density of 2, "1px 2px 4px red" gives offsets
    // 2 and 4, blur 8 and spread 0.
    out = CuiShadow{lengths[0] * density, lengths[1] * density, lengths[2] * density, lengths[3] * density,
                    *color, inset ? 1u : 0u};
    return {};
}

}  // namespace

// Empty text and "none" give an empty list without an error, so callers must look at error to tell
// no shadow from a bad one.
ParseResult parse_shadow(std::string_view text, const Units& units, Reads& reads, float density) {
    ParseResult result;
    text = gradient::trim(text);
    if (text.empty() || text == "none") return result;
    for (const gradient::Range& r : gradient::split_commas(text)) {
        CuiShadow s{};
        std::string error = parse_one(gradient::trim(r.of(text)), units, reads, density, s);
        if (!error.empty()) {
            result.list.clear();
            result.error = std::move(error);
            return result;
        }
        result.list.push_back(s);
    }
    return result;
}

}  // namespace shadow

namespace border {

// Every refusal returns the default Radii, since r is filled in just before the end. A "/"
// anywhere is refused, and so are two or three values.
Radii parse_border_radius(std::string_view text, const Units& units, Reads& reads) {
    Radii r;
    if (text.find('/') != std::string_view::npos) return r;
    std::string_view tokens[4];
    size_t count = 0;
    for (size_t i = 0; i < text.size() && count < 4;) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const size_t a = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > a) tokens[count++] = text.substr(a, i - a);
    }
    if (count != 1 && count != 4) return r;
    float v[4];
    for (size_t k = 0; k < count; ++k) {
        // Plain pixel numbers take this short way. Other tokens need the units, and what parse_vw
        // does not accept falls back to the strtod value.
        if (const auto px = grammar::px_number(tokens[k])) {
            v[k] = *px;  // reads nothing; an infinite one is refused below as the reader's would be
        } else {
            const vwnum::Result w = vwnum::parse_vw(tokens[k], units, reads);
            v[k] = w.ok ? w.value : static_cast<float>(grammar::strtod(tokens[k].data(), tokens[k].size()).value);
        }
        // A radius that is not finite cannot be drawn.
        if (!std::isfinite(v[k]) || v[k] < 0) return r;
    }
    // One value stands for all four corners. This also fills the entries the loop left unset,
    // which the checks below read.
    if (count == 1) v[1] = v[2] = v[3] = v[0];
    float nonzero = 0.0f;
    for (float x : v) {
        if (x == 0.0f) continue;
        // Corners may be zero or share one other radius: "8 8 0 0" passes, "8 4 8 8" is refused.
        if (nonzero != 0.0f && x != nonzero) return r;
        nonzero = x;
    }
    r.radii = {v[0], v[1], v[2], v[3]};
    // Form 1 means four equal corners, all zero included, and form 0 means some are zero and the
    // rest share a radius.
    r.form = (v[0] == v[1] && v[1] == v[2] && v[2] == v[3]) ? 1 : 0;
    return r;
}

// Splits "2px solid red" into width "2px" and color "red". A single token comes back as color with
// no width, even if it is "2px", and split_string decides later which of the two it is.
Split parse_border(std::string_view text) {
    Split out;
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    const size_t first = i;
    int depth = 0;
    // Spaces inside parentheses do not end the token, so "rgba(0, 0, 0, 1)" stays whole. A stray
    // ")" is ignored and cannot push depth below zero.
    while (i < text.size() && !(depth == 0 && is_space(text[i]))) {
        if (text[i] == '(') ++depth;
        else if (text[i] == ')' && depth > 0) --depth;
        ++i;
    }
    const size_t first_end = i;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size()) {
        out.color = std::string(text.substr(first));
        return out;
    }
    out.width = std::string(text.substr(first, std::min<size_t>(first_end - first, 31)));
    std::string_view rest = text.substr(i);
    // The word must end here: "solidred" is kept as part of the color text. With nothing after
    // "solid", color stays unset and the caller supplies a default.
    if (starts(rest, "solid") && (rest.size() == 5 || is_space(rest[5]))) {
        size_t k = 5;
        while (k < rest.size() && is_space(rest[k])) ++k;
        if (k >= rest.size()) return out;
        rest = rest.substr(k);
    }
    out.color = std::string(rest);
    return out;
}

}  // namespace border

namespace shorthands {
namespace {

// One shorthand and its longhands in the order that put indexes them. The third is null for the
// border rows, so code for those may use indexes 0 and 1 but not 2.
struct Fan {
    const char* name;
    const char* longhands[3];
};
constexpr Fan kFans[] = {
    {"flex", {"flexGrow", "flexShrink", "flexBasis"}},
    {"background", {"backgroundColor", "backgroundImage", "backgroundGradient"}},
    {"border", {"borderWidth", "borderColor", nullptr}},
    {"borderTop", {"borderTopWidth", "borderTopColor", nullptr}},
    {"borderRight", {"borderRightWidth", "borderRightColor", nullptr}},
    {"borderBottom", {"borderBottomWidth", "borderBottomColor", nullptr}},
    {"borderLeft", {"borderLeftWidth", "borderLeftColor", nullptr}},
};

const Fan* fan_of(uint32_t key) {
    for (const Fan& f : kFans)
        if (registry::hash(f.name) == key) return &f;
    return nullptr;
}

bool is_colour(std::string_view s) { return gradient::color(s).has_value(); }

// Gives the text used to classify a value. Without "var(", a probe or an answer from it, that is
// the text itself. The stored longhand keeps the original text, so its variable references
// survive.
std::string probe_text(std::string_view text, const VarProbe& probe) {
    if (text.find("var(") != std::string_view::npos && probe) {
        if (std::optional<std::string> r = probe(text)) return *r;
    }
    return std::string(text);
}

// A number token: no "%" and no letter; one too large for a float counts as a basis text.
bool flex_number(std::string_view t) {
    // The letter test also turns away exponents, so "1e3" is read as a basis.
    for (char c : t)
        if (c == '%' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
    return std::isfinite(grammar::strtof(t.data(), t.size()).value);
}

}  // namespace

bool is_shorthand(uint32_t key) { return fan_of(key) != nullptr; }

std::string background_number_warning(float x) {
    return "background: a color must be a string, got the number " + cfmt::g(x, 6) + " (dropped)";
}

// Returns no list for a key that is not a shorthand. Otherwise each longhand of the fan gets a
// value, so parts left by an earlier, longer text in the same layer are replaced.
std::optional<std::vector<Longhand>> split_string(uint32_t key, std::string_view text, const VarProbe& probe) {
    const Fan* f = fan_of(key);
    if (!f) return std::nullopt;
    std::vector<Longhand> out;
    auto put = [&](int k, Value v) { out.push_back({f->longhands[k], std::move(v)}); };
    const std::string_view name = f->name;
    if (name == "flex") {
        std::string_view tokens[3];
        size_t count = 0;
        for (size_t i = 0; i < text.size() && count < 3;) {
            while (i < text.size() && text[i] == ' ') ++i;
            const size_t a = i;
            while (i < text.size() && text[i] != ' ') ++i;
            if (i > a) tokens[count++] = text.substr(a, std::min<size_t>(i - a, 31));
        }
        auto num = [](std::string_view t) { return grammar::strtof(t.data(), t.size()).value; };
        float grow = 1, shrink = 1;
        std::string basis = "0%";
        if (count == 1 && tokens[0] == "initial") {
            grow = 0, basis = "auto";
        } else if (count == 1 && tokens[0] == "none") {
            grow = 0, shrink = 0, basis = "auto";
        } else if (count >= 1) {
            // Leading numbers are grow and then shrink, and the next token is the basis. "2 0
            // 10px" gives 2, 0, "10px"; "1 30px" gives 1, 1, "30px"; "auto" gives 1, 1, "auto";
            // "2" gives 2, 1, "0%".
            size_t k = 0;
            if (flex_number(tokens[0])) {
                grow = num(tokens[0]);
                k = 1;
                if (k < count && flex_number(tokens[k])) shrink = num(tokens[k++]);
            }
            if (k < count) basis = std::string(tokens[k]);
        }
        if (basis == "content") basis = "auto";
        put(0, grow);
        put(1, shrink);
        put(2, basis);
        return out;
    }
    if (name == "background") {
        const std::string p = probe_text(text, probe);
        const std::string t(text);
        // The gradient test comes first because a gradient's text can itself contain "var(", which
        // the next branch would take for a color. A "var(" still present after probing is stored
        // as a color.
        if (p.find("gradient(") != std::string::npos) {
            put(0, std::string("transparent")), put(1, std::string()), put(2, t);
        } else if (is_colour(p) || p.find("var(") != std::string::npos) {
            put(0, t), put(1, std::string()), put(2, std::string());
        } else {
            put(0, std::string("transparent")), put(1, t), put(2, std::string());
        }
        return out;
    }
    const border::Split s = border::parse_border(text);
    if (s.width) {
        put(0, *s.width);
        put(1, s.color ? *s.color : std::string("transparent"));
        return out;
    }
    const std::string c = s.color ? *s.color : std::string();
    const std::string p = probe_text(c, probe);
    // With one token, "red" gives width 1 and color "red", while "2px" gives width "2px" and a
    // transparent color. A "var(" that stays unresolved is taken as the color.
    if (is_colour(p) || p.find("var(") != std::string::npos) {
        put(0, 1.0f);
        put(1, c);
    } else {
        put(0, c);
        put(1, std::string("transparent"));
    }
    return out;
}

// No list means the key is not a shorthand. An empty list means it is one but nothing is to be
// stored, which covers background and numbers that are not finite. For flex, 2 gives 2, 1 and a
// numeric basis of 0, where the text "2" gives the basis "0%".
std::optional<std::vector<Longhand>> split_float(uint32_t key, float x) {
    const Fan* f = fan_of(key);
    if (!f) return std::nullopt;
    std::vector<Longhand> out;
    // A number that is not finite is handled by storing nothing.
    if (!std::isfinite(x)) return out;
    const std::string_view name = f->name;
    if (name == "flex") {
        out = {{f->longhands[0], x}, {f->longhands[1], 1.0f}, {f->longhands[2], 0.0f}};
    } else if (name != "background") {
        out = {{f->longhands[0], x}, {f->longhands[1], std::string("transparent")}};
    }
    return out;
}

}  // namespace shorthands
}  // namespace uicore
