/*
 * Reads the text of a CSS linear-gradient() or radial-gradient() into a Layer: a CuiGradient
 * record and its colour stops. parse_gradient finds the outer parentheses, splits the body at
 * top-level commas, takes a direction or radial prefix from the first argument if it has one, and
 * reads the rest as stops. Missing positions are then filled in, positions put in order and
 * transparent stops recoloured. The splitters return ranges, so each range must be resolved
 * against the same view it was cut from. Malformed input mostly gives an empty result, but an
 * unreadable radial centre just keeps the default.
 */
#include <uicore/gradient.h>

#include <canvas/css_color.h>
#include <core/utf8.h>

#include <cmath>

namespace uicore::gradient {
namespace {

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool number_start(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.'; }

bool valid_utf8(std::string_view s) { return core::sanitizeUtf8(s) == s; }

// "top left" and the like: the angle of the side bits, or -1.
float side_angle(int bits) {
    // The bits are those side_bit returns. 0 points up and angles grow clockwise. A corner is a
    // fixed diagonal whatever the box's shape, and opposite sides, such as top with bottom, have
    // no angle.
    switch (bits) {
        case 1: return 0;
        case 8: return 90;
        case 2: return 180;
        case 4: return 270;
        case 1 | 8: return 45;
        case 2 | 8: return 135;
        case 2 | 4: return 225;
        case 1 | 4: return 315;
        default: return -1;
    }
}

// Which coordinate a position word can set; kEither is for "center" and numbers, which fit both.
enum Axis { kEither, kHorizontal, kVertical };
struct PositionToken {
    Axis axis;
    float value;
};

std::optional<PositionToken> radial_position_token(std::string_view w) {
    if (w == "left") return PositionToken{kHorizontal, 0.0f};
    if (w == "right") return PositionToken{kHorizontal, 1.0f};
    if (w == "top") return PositionToken{kVertical, 0.0f};
    if (w == "bottom") return PositionToken{kVertical, 1.0f};
    if (w == "center") return PositionToken{kEither, 0.5f};
    if (auto n = parse_number(w, 0)) {
        // Digits past the float range give no position.
        if (!std::isfinite(n->value)) return std::nullopt;
        // The percent sign must directly follow the number and end the word: "25%" gives 0.25,
        // while another unit, as in "20px", falls through to the middle.
        if (n->end + 1 == w.size() && w[n->end] == '%') return PositionToken{kEither, n->value / 100.0f};
        return PositionToken{kEither, 0.5f};
    }
    return std::nullopt;
}

// Reads a radial gradient's first argument: shape, extent and sizes before "at", the centre after
// it. False refuses the whole gradient. The caller must set the centre beforehand, because a
// missing or unreadable one is left as it was.
bool radial_prefix(std::string_view text, const std::vector<Range>& tokens, Layer& layer, const Units& units,
                   float scale) {
    size_t at = tokens.size();
    for (size_t k = 0; k < tokens.size(); ++k)
        if (tokens[k].of(text) == "at") {
            at = k;
            break;
        }
    float sizes[3];
    bool percent[3];
    int count = 0;
    CuiGradient& g = layer.record;
    for (size_t k = 0; k < at; ++k) {
        const std::string_view w = tokens[k].of(text);
        if (w == "circle") g.shape = 1;
        else if (w == "ellipse") g.shape = 0;
        else if (w == "closest-side") g.extent = 1;
        else if (w == "closest-corner") g.extent = 2;
        else if (w == "farthest-side") g.extent = 3;
        else if (w == "farthest-corner") g.extent = 0;
        else if (!w.empty() && number_start(w[0]) && count < 3) {
            Reads reads;
            const vwnum::Result v = vwnum::parse_vw(w, units, reads);
            if (v.ok && std::isfinite(v.value)) {
                // Lengths are floored at zero and multiplied by the scale; a percentage below
                // becomes an unscaled fraction, and the flag tells the two apart.
                sizes[count] = std::fmax(0.0f, v.value) * scale;
                percent[count++] = false;
            } else if (w.back() == '%') {
                auto n = parse_number(w, 0);
                if (!n || !std::isfinite(n->value)) return false;
                sizes[count] = std::fmax(0.0f, n->value) / 100.0f;
                percent[count++] = true;
            } else {
                return false;
            }
        } else {
            return false;
        }
    }
    // The third slot serves only to detect one size too many; a fourth number is already refused
    // in the loop.
    if (count == 3) return false;
    if (count >= 1) {
        // Explicit sizes override any shape or extent word: one size makes a circle with sizeX and
        // sizeY equal, two make an ellipse.
        g.extent = 4;
        g.shape = count == 1 ? 1 : 0;
        g.sizeX = sizes[0];
        g.sizeXPercent = percent[0];
        g.sizeY = sizes[count - 1];
        g.sizeYPercent = percent[count - 1];
    }
    const size_t words = at < tokens.size() ? tokens.size() - at - 1 : 0;
    if (words == 1) {
        if (auto p = radial_position_token(tokens[at + 1].of(text))) {
            (p->axis == kVertical ? g.centerY : g.centerX) = p->value;
        }
    } else if (words == 2) {
        auto a = radial_position_token(tokens[at + 1].of(text));
        auto b = radial_position_token(tokens[at + 2].of(text));
        if (a && b) {
            // CSS allows the vertical word first, so "top right" is swapped to give centerX 1 and
            // centerY 0.
            if (a->axis == kVertical && b->axis == kHorizontal) std::swap(a, b);
            g.centerX = a->value;
            g.centerY = b->value;
        }
    }
    return true;
}

// One stop as read. The colour keeps its alpha in the low byte. The position is a fraction from 0
// to 1, and without has_position it is only a placeholder until parse_gradient spreads the gaps.
struct Read {
    uint32_t color;
    float position;
    bool has_position;
};

}  // namespace

// Commas inside parentheses do not split, so "rgba(0,0,0,1) 0%, red" gives two ranges. The pieces
// are untrimmed and may be empty, and even empty text gives one range, which is why parse_gradient
// can read args[0] unchecked.
std::vector<Range> split_commas(std::string_view text) {
    std::vector<Range> out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        else if (c == ',' && depth == 0) {
            out.push_back({start, i - start});
            start = i + 1;
        }
    }
    out.push_back({start, text.size() - start});
    return out;
}

// Unlike split_commas, this yields no empty pieces: runs of spaces count as one break and blank
// text gives an empty list. Spaces inside parentheses stay in the token, so "rgb(1, 2, 3) 50%" is
// two tokens.
std::vector<Range> split_spaces(std::string_view text) {
    std::vector<Range> out;
    int depth = 0;
    size_t start = 0;
    bool in_token = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth == 0 && is_space(c)) {
            if (in_token) out.push_back({start, i - start});
            in_token = false;
            continue;
        }
        if (!in_token) {
            start = i;
            in_token = true;
        }
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
    }
    if (in_token) out.push_back({start, text.size() - start});
    return out;
}

std::string_view trim(std::string_view t) {
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    return t;
}

std::optional<uint32_t> color(std::string_view text) {
    // Text that sanitizing would alter is refused before the colour parser sees it.
    if (!valid_utf8(text)) return std::nullopt;
    return dadizaviz::css::parse_rgba8(text.data(), text.size());
}

// Reads an optional sign, digits and a fraction from index i, and reports where it stopped so that
// callers can check the unit. There is no exponent form: "1e3" stops at the "e". Very long digit
// runs can give a value that is not finite, which callers must handle.
std::optional<NumberEnd> parse_number(std::string_view s, size_t i) {
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    double v = 0;
    bool any = false;
    while (i < s.size() && is_digit(s[i])) {
        v = v * 10 + (s[i++] - '0');
        any = true;
    }
    // A point needs a digit on at least one side: "5." and ".5" are numbers, "." is not.
    if (i < s.size() && s[i] == '.' && (any || (i + 1 < s.size() && is_digit(s[i + 1])))) {
        ++i;
        double w = 0.1;
        while (i < s.size() && is_digit(s[i])) {
            v += (s[i++] - '0') * w;
            w *= 0.1;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return NumberEnd{static_cast<float>(neg ? -v : v), i};
}

// One bit per side lets the caller combine two sides and spot a repeated one; 0 means the word is
// no side.
int side_bit(std::string_view w) {
    if (w == "top") return 1;
    if (w == "bottom") return 2;
    if (w == "left") return 4;
    if (w == "right") return 8;
    return 0;
}

std::optional<Layer> parse_gradient(std::string_view text, const Units& units, float scale) {
    text = trim(text);
    const size_t open = text.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(text.substr(0, open));
    Layer layer;
    CuiGradient& g = layer.record;
    if (name == "radial-gradient") g.kind = 1;
    else if (name != "linear-gradient") return std::nullopt;
    size_t close = std::string_view::npos;
    int depth = 0;
    // Counting starts at the first "(", so depth is at least one before any ")" and returns to
    // zero at the matching one. Only spaces may follow that.
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        else if (text[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos || !trim(text.substr(close + 1)).empty()) return std::nullopt;
    const std::string_view body = text.substr(open + 1, close - open - 1);
    std::vector<Range> args = split_commas(body);
    size_t first_stop = 0;
    if (g.kind == 0) {
        // Top to bottom, kept when the first argument is already a stop.
        g.angle = 180.0f;
        const std::string_view a = trim(args[0].of(body));
        if (!a.empty() && number_start(a[0])) {
            auto n = parse_number(a, 0);
            if (!n || trim(a.substr(n->end)) != "deg") return std::nullopt;
            // Brings the angle into one turn: 450 becomes 90, and -90 becomes 270 after the
            // addition. An infinite input turns into NaN here, which the finite check then
            // refuses.
            float angle = std::fmod(n->value, 360.0f);
            if (angle < 0) angle += 360.0f;
            if (!std::isfinite(angle)) return std::nullopt;
            g.angle = angle;
            first_stop = 1;
        } else if (a == "to" || (a.size() > 2 && a.substr(0, 2) == "to" && is_space(a[2]))) {
            // Getting here took a space after "to" or nothing at all, so a colour such as "tomato"
            // is still read as a stop. One or two different sides must follow.
            const std::vector<Range> words = split_spaces(a);
            if (words.size() < 2 || words.size() > 3) return std::nullopt;
            int bits = 0;
            for (size_t k = 1; k < words.size(); ++k) {
                const int b = side_bit(words[k].of(a));
                if (b == 0 || (bits & b)) return std::nullopt;
                bits |= b;
            }
            const float angle = side_angle(bits);
            if (angle < 0) return std::nullopt;
            g.angle = angle;
            first_stop = 1;
        }
        if (first_stop == 1 && args.size() < 2) return std::nullopt;
    } else {
        g.centerX = g.centerY = 0.5f;
        const std::string_view a = trim(args[0].of(body));
        const std::vector<Range> tokens = split_spaces(a);
        // If the first token is a colour, the argument is a stop and the defaults stand; anything
        // else has to be a valid prefix.
        if (!tokens.empty() && !color(tokens[0].of(a))) {
            if (!radial_prefix(a, tokens, layer, units, scale)) return std::nullopt;
            first_stop = 1;
        }
    }
    std::vector<Read> reads;
    for (size_t k = first_stop; k < args.size(); ++k) {
        const std::string_view s = trim(args[k].of(body));
        if (s.empty()) return std::nullopt;
        const std::vector<Range> tokens = split_spaces(s);
        if (tokens.size() > 2) return std::nullopt;
        const std::string_view c = tokens[0].of(s);
        // A percentage alone is CSS's interpolation hint, which is not supported and refuses the
        // gradient.
        if (tokens.size() == 1 && c.back() == '%') return std::nullopt;
        auto col = color(c);
        if (!col) return std::nullopt;
        Read r{*col, 0.0f, false};
        if (tokens.size() == 2) {
            const std::string_view p = tokens[1].of(s);
            auto n = parse_number(p, 0);
            // The length test comes first so that the index into p stays within it.
            if (!n || n->end + 1 != p.size() || p[n->end] != '%') return std::nullopt;
            float v = n->value;
            // Positions outside the gradient are pulled to its ends: "150%" is stored as 1.
            v = v < 0 ? 0 : (v > 100 ? 100 : v);
            r.position = v / 100.0f;
            r.has_position = true;
        }
        reads.push_back(r);
    }
    if (reads.size() < 2) return std::nullopt;
    // Positions: ends default to 0 and 1, runs between positioned stops spread evenly, and no
    // stop stands before its predecessor.
    const size_t n = reads.size();
    if (!reads[0].has_position) reads[0] = {reads[0].color, 0.0f, true};
    if (!reads[n - 1].has_position) reads[n - 1] = {reads[n - 1].color, 1.0f, true};
    for (size_t a = 0; a < n;) {
        size_t b = a + 1;
        while (b < n && !reads[b].has_position) ++b;
        // The last stop has a position by now, so this is reached only once a is the last stop.
        if (b >= n) break;
        // Shares the gap evenly: with stops at 0 and 0.9 and two unplaced between them, those get
        // 0.3 and 0.6.
        for (size_t i = a + 1; i < b; ++i)
            reads[i].position = reads[a].position + static_cast<float>(i - a) *
                                                        (reads[b].position - reads[a].position) /
                                                        static_cast<float>(b - a);
        a = b;
    }
    // Runs after the spreading, so filled-in stops are raised too: 60%, none, 20% becomes 0.6,
    // 0.4, 0.2 and then 0.6 for all three.
    for (size_t i = 1; i < n; ++i)
        if (reads[i].position < reads[i - 1].position) reads[i].position = reads[i - 1].position;
    // A transparent stop takes its neighbours' colours so interpolation does not pass through
    // its meaningless channels.
    for (size_t i = 0; i < n; ++i) {
        const Read& r = reads[i];
        if ((r.color & 0xFF) != 0) {
            layer.stops.push_back({r.color, r.position});
            continue;
        }
        std::optional<uint32_t> prev, next;
        // Looks outwards for the nearest stop on each side that is not fully transparent, skipping
        // other transparent ones.
        for (size_t k = i; k-- > 0;)
            if (reads[k].color & 0xFF) {
                prev = reads[k].color;
                break;
            }
        for (size_t k = i + 1; k < n; ++k)
            if (reads[k].color & 0xFF) {
                next = reads[k].color;
                break;
            }
        // Between two different colours the stop is doubled at one position: in "red, transparent,
        // blue" the red fades out as red and the blue fades in as blue. Clearing the low byte
        // keeps the alpha at zero.
        if (prev && next && *prev != *next) {
            layer.stops.push_back({*prev & 0xFFFFFF00u, r.position});
            layer.stops.push_back({*next & 0xFFFFFF00u, r.position});
        } else if (prev) {
            layer.stops.push_back({*prev & 0xFFFFFF00u, r.position});
        } else if (next) {
            layer.stops.push_back({*next & 0xFFFFFF00u, r.position});
        } else {
            // With no visible stop anywhere there is no colour to borrow, so the stop stays as
            // read.
            layer.stops.push_back({r.color, r.position});
        }
    }
    // Counted last, because doubled stops can make the list longer than what was read.
    g.stopCount = static_cast<uint32_t>(layer.stops.size());
    return layer;
}

}  // namespace uicore::gradient
