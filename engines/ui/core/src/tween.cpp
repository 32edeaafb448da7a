// Tween lanes: reading a styled value as lanes, showing lanes as a transient value, committing
// them as inline style text and restoring the styled value; transform lists, colours, shadows.
#include "entry.h"

#include <uicore/cfmt.h>
#include <uicore/paint.h>
#include <uicore/pipeline.h>
#include <uicore/transform.h>
#include <uicore/tween.h>

#include <canvas/css_color.h>
#include <core/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace uicore::tween {

namespace {

constexpr uint32_t kBoxShadow = registry::hash("boxShadow");
// Only commit_text needs this, because the rotation lane of kind 4 is in radians while the text it
// writes is in degrees.
constexpr float kDegreesPerRadian = 57.2957763671875f;
constexpr float kRadianToDegrees = 57.295776f;  // what "rad" in a function list multiplies by
constexpr float kPi = 3.14159265358979f;

// The count is how many lanes a function takes up in a signature, so it drives every walk over a
// flat lane list.
struct ArgCount {
    std::string_view name;
    int count;
};
// The names ending in % cannot be spelled in style text, since parse_list reads letters only as a
// name; it adds the sign itself when the arguments are percentages. That keeps the unit inside the
// signature, so lanes in lengths and lanes in percent do not match each other.
constexpr ArgCount kFunctions[] = {
    {"scale", 2},      {"scaleX", 1},     {"scaleY", 1},     {"rotate", 1},      {"skewX", 1},
    {"skewY", 1},      {"translate", 2},  {"translateX", 1}, {"translateY", 1},  {"translate%", 2},
    {"translateX%", 1}, {"translateY%", 1},
};

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; }

// The node's last laid-out size, negative as 0; 0 by 0 without a node.
std::pair<float, float> box_of(Ctx& c, Handle node) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return {0.0f, 0.0f};
    // NaN fails the first test and infinity the second, so percent translations are never
    // multiplied by a non-finite size.
    auto sane = [](float v) { return v > 0 && std::isfinite(v) ? v : 0.0f; };
    return {sane(n->laid_size[0]), sane(n->laid_size[1])};
}

// An empty signature gives one empty name, not an empty list; arg_count answers 0 for it, which
// compose_list treats as a failure. The returned views point into sig, so its characters must
// outlive them.
std::vector<std::string_view> split_sig(std::string_view sig) {
    std::vector<std::string_view> names;
    size_t at = 0;
    for (;;) {
        const size_t comma = sig.find(',', at);
        names.push_back(sig.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) return names;
        at = comma + 1;
    }
}

// a' = a × f for column-order affine matrices.
void multiply(Matrix& m, const Matrix& f) {
    // The copy is needed because m is overwritten while its old entries are still being read.
    // Entries 2, 5 and 8 are left alone, which holds as long as both matrices are affine (0, 0,
    // 1).
    const Matrix a = m;
    m[0] = a[0] * f[0] + a[3] * f[1];
    m[1] = a[1] * f[0] + a[4] * f[1];
    m[3] = a[0] * f[3] + a[3] * f[4];
    m[4] = a[1] * f[3] + a[4] * f[4];
    m[6] = a[0] * f[6] + a[3] * f[7] + a[6];
    m[7] = a[1] * f[6] + a[4] * f[7] + a[7];
}

// Builds translate × rotate × scale from the lanes x, y, angle in radians, x scale and y scale.
// Lanes 10, 20, 0, 2, 3 give scales 2 and 3 on the diagonal and 10, 20 in entries 6 and 7. Missing
// lanes read as 0, scales included, so a short list collapses the node to nothing.
Matrix kind4_matrix(std::span<const float> l) {
    auto lane = [&](size_t k) { return k < l.size() ? l[k] : 0.0f; };
    const float s = std::sin(lane(2)), k = std::cos(lane(2));
    return {k * lane(3), s * lane(3), 0, -s * lane(4), k * lane(4), 0, lane(0), lane(1), 1};
}

// The text takes ten bytes with its terminator: the hash, eight digits and the NUL. The leading
// digits are the top byte, which pack fills from the first lane.
std::string hex_color(uint32_t rgba) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "#%08x", rgba);
    return buf;
}

bool finite(std::span<const float> lanes) {
    return std::all_of(lanes.begin(), lanes.end(), [](float v) { return std::isfinite(v); });
}

// Kinds outside this set carry their value in the text argument, so write and commit do not reject
// them for bad lanes.
bool uses_lanes(int kind) { return (kind >= 0 && kind <= 4) || kind == 12; }

// Percentages have already been turned into lengths by compose_list, so adding percent
// coefficients here would count them twice.
void write_matrix(Ctx& c, Handle node, const Matrix& m) {
    float words[13] = {};
    std::copy(m.begin(), m.end(), words);  // the four percent coefficients stay 0
    paint::write_matrix(c, node, words);
}

}  // namespace

// A result of 0 means the name is unknown; no entry in the table has a count of 0.
int arg_count(std::string_view name) {
    for (const ArgCount& f : kFunctions)
        if (f.name == name) return f.count;
    return 0;
}

// Reads a whole function list or nothing: one unknown name, missing parenthesis or surplus
// argument gives nullopt, while blank text gives an empty list. Callers rely on that difference,
// as read treats an empty list as the identity and nullopt as unreadable. Spaces between functions
// are optional.
std::optional<std::vector<Function>> parse_list(std::string_view text) {
    std::vector<Function> out;
    size_t p = 0;
    auto spaces = [&] {
        while (p < text.size() && is_space(text[p])) ++p;
    };
    // One number and its unit: (value, is_percent), none when there is no number.
    auto number = [&]() -> std::optional<std::pair<float, bool>> {
        const grammar::FloatRead r = grammar::strtof(text.data() + p, text.size() - p);
        if (r.end == 0) return std::nullopt;
        p += r.end;
        float v = r.value;
        bool percent = false;
        const std::string_view rest = text.substr(p);
        // A unit that is not listed stays unread, so the check for a comma or closing parenthesis
        // then fails and the list is refused. Angles are kept in degrees: 1rad becomes about 57.3.
        if (rest.starts_with("px")) p += 2;
        else if (rest.starts_with("deg")) p += 3;
        else if (rest.starts_with("rad")) {
            p += 3;
            v *= kRadianToDegrees;
        } else if (rest.starts_with("%")) {
            p += 1;
            percent = true;
        }
        return std::pair{v, percent};
    };
    for (;;) {
        spaces();
        // A NUL inside the view ends the list early, as the end of the text does.
        if (p >= text.size() || text[p] == '\0') return out;
        const size_t start = p;
        while (p < text.size() && std::isalpha(static_cast<unsigned char>(text[p]))) ++p;
        Function f;
        f.name = std::string(text.substr(start, p - start));
        const int count = arg_count(f.name);
        if (count == 0) return std::nullopt;
        spaces();
        if (p >= text.size() || text[p] != '(') return std::nullopt;
        ++p;
        spaces();
        const auto first = number();
        if (!first) return std::nullopt;
        std::optional<std::pair<float, bool>> second;
        spaces();
        if (p < text.size() && text[p] == ',') {
            ++p;
            spaces();
            if (!(second = number())) return std::nullopt;
            spaces();
        }
        // A second argument is accepted only by the two-lane functions, so rotate(1deg, 2deg) is
        // refused.
        if (p >= text.size() || text[p] != ')' || (second && count < 2)) return std::nullopt;
        ++p;
        f.count = count;
        f.args[0] = first->first;
        // A missing second argument repeats the first, except for translate, where it is 0:
        // scale(2) becomes 2, 2 and translate(5px) becomes 5, 0. For one-lane functions this slot
        // is filled too but never read out, because f.count limits the copy.
        f.args[1] = second ? second->first : (f.name == "translate" ? 0.0f : first->first);
        const bool pct0 = first->second, pct1 = second && second->second;
        // One signature name can carry only one unit, so a mixed translate is split by axis:
        // translate(10px, 50%) becomes translateX 10 and translateY% 50. A lone percentage also
        // lands here, since its implied second argument is not a percentage: translate(50%)
        // becomes translateX% 50 and translateY 0. Translations along two axes commute, so the
        // matrix is the same.
        if (f.name == "translate" && pct0 != pct1) {
            out.push_back({pct0 ? "translateX%" : "translateX", {f.args[0], 0}, 1});
            out.push_back({pct1 ? "translateY%" : "translateY", {f.args[1], 0}, 1});
            continue;
        }
        if ((f.name == "translate" && pct0 && pct1) || ((f.name == "translateX" || f.name == "translateY") && pct0))
            f.name += '%';
        out.push_back(std::move(f));
    }
}

// The inverse of split_sig. Two lists with equal signatures have the same number of lanes with the
// same meaning, which is what makes them comparable lane by lane.
std::string sig_of(std::span<const Function> list) {
    std::string out;
    for (size_t k = 0; k < list.size(); ++k) {
        if (k) out += ',';
        out += list[k].name;
    }
    return out;
}

// Multiplies the functions in signature order, so the last one acts on a point first, and at
// tracks the next unused lane. Lengths are scaled by density, percentages by the box: translateX%
// 50 on a width of 200 moves by 100. An unknown name or too few lanes fails the whole list;
// surplus lanes are ignored.
std::optional<Matrix> compose_list(std::string_view sig, std::span<const float> lanes, float width, float height,
                                   float density) {
    Matrix m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    size_t at = 0;
    for (std::string_view name : split_sig(sig)) {
        const int n = arg_count(name);
        if (n == 0 || at + static_cast<size_t>(n) > lanes.size()) return std::nullopt;
        const float x = lanes[at], y = n > 1 ? lanes[at + 1] : 0.0f;
        at += static_cast<size_t>(n);
        Matrix f = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (name == "scale") f[0] = x, f[4] = y;
        else if (name == "scaleX") f[0] = x;
        else if (name == "scaleY") f[4] = x;
        else if (name == "rotate") {
            const float r = x * kPi / 180.0f;
            f[0] = std::cos(r), f[1] = std::sin(r), f[3] = -std::sin(r), f[4] = std::cos(r);
        } else if (name == "translate") f[6] = x * density, f[7] = y * density;
        else if (name == "translateX") f[6] = x * density;
        else if (name == "translateY") f[7] = x * density;
        else if (name == "translate%") f[6] = x * width / 100.0f, f[7] = y * height / 100.0f;
        else if (name == "translateX%") f[6] = x * width / 100.0f;
        else if (name == "translateY%") f[7] = x * height / 100.0f;
        multiply(m, f);  // skewX and skewY consume their lane and change nothing
    }
    return m;
}

// Spaces between number and unit are dropped but later ones stay in the unit, so "12 px" gives 12
// and "px". A bare number gives an empty unit.
std::optional<std::pair<float, std::string>> number_and_unit(std::string_view text) {
    const grammar::FloatRead r = grammar::strtof(text.data(), text.size());
    if (r.end == 0) return std::nullopt;
    size_t p = r.end;
    while (p < text.size() && text[p] == ' ') ++p;
    return std::pair{r.value, std::string(text.substr(p))};
}

// The first lane ends up in the top byte. Lanes 1, 0.5, 0, 1 become 255, 128, 0, 255, that is
// ff8000ff. Values are clamped and NaN is caught before the cast, because converting an
// out-of-range float to an integer is undefined. Missing lanes count as 0.
uint32_t pack(std::span<const float> lanes) {
    uint32_t out = 0;
    for (size_t k = 0; k < 4; ++k) {
        const float v = k < lanes.size() ? lanes[k] : 0.0f;
        const uint32_t b = v <= 0 || std::isnan(v) ? 0u : v >= 1 ? 255u : static_cast<uint32_t>(v * 255.0f + 0.5f);
        out = out << 8 | b;
    }
    return out;
}

// Fixes the nine-lane layout used for each shadow: x, y, blur, spread, four colour channels from
// the top byte down, and the inset flag. The channel order matches pack, so a colour survives the
// round trip unchanged.
std::array<float, 9> shadow_to_lanes(const CuiShadow& s) {
    auto byte = [&](int shift) { return static_cast<float>((s.color >> shift) & 0xFF) / 255.0f; };
    return {s.x, s.y, s.blur, s.spread, byte(24), byte(16), byte(8), byte(0), s.inset ? 1.0f : 0.0f};
}

// Interpolation may carry blur below zero, hence the clamp. Inset cannot be blended, so it flips
// at the halfway value of 0.5.
CuiShadow shadow_from_lanes(std::span<const float, 9> l) {
    return {l[0], l[1], std::max(l[2], 0.0f), l[3], pack(l.subspan<4, 4>()), l[8] >= 0.5f ? 1u : 0u};
}

// Returns nullopt when there is nothing to store as text. Kind 0 is one such case, because commit
// stores it as a float before coming here.
std::optional<std::string> commit_text(int kind, std::string_view unit, std::span<const float> lanes, float density,
                                       const char* text) {
    auto lane = [&](size_t k) { return k < lanes.size() ? lanes[k] : 0.0f; };
    switch (kind) {
        case 1: return cfmt::g(lane(0), 6) + std::string(unit);
        case 2: return hex_color(pack(lanes));
        case 3: {
            if (unit.empty()) return std::nullopt;
            std::string out;
            size_t at = 0;
            for (std::string_view name : split_sig(unit)) {
                const int n = arg_count(name);
                // Stops at the first name it cannot fill and keeps what was written so far, so the
                // result may be shortened or empty; commit checks for the empty case.
                if (n == 0 || at + static_cast<size_t>(n) > lanes.size()) break;
                std::string_view fn = name, u;
                // Undoes the renaming done by parse_list: the percent sign moves from the name to
                // the arguments. With the signature translate%,rotate, lanes 10, 20, 45 give
                // "translate(10%, 20%) rotate(45deg) ". The trailing space is harmless to
                // parse_list, which skips it.
                if (fn.ends_with('%')) {
                    fn.remove_suffix(1);
                    u = "%";
                } else if (fn.starts_with("translate")) {
                    u = "px";
                } else if (fn == "rotate" || fn == "skewX" || fn == "skewY") {
                    u = "deg";
                }
                out += std::string(fn) + "(" + cfmt::g(lanes[at], 6) + std::string(u);
                if (n == 2) out += ", " + cfmt::g(lanes[at + 1], 6) + std::string(u);
                out += ") ";
                at += static_cast<size_t>(n);
            }
            return out;
        }
        case 4:
            // These lanes hold density-scaled offsets, as decompose_transform produces them, while
            // style text is in unscaled px. At density 2 an x lane of 20 is written as 10px. The
            // function order is the one kind4_matrix multiplies in, so both describe the same
            // transform.
            return "translate(" + cfmt::g(lane(0) / density, 6) + "px, " + cfmt::g(lane(1) / density, 6) + "px) rotate(" +
                   cfmt::g(lane(2) * kDegreesPerRadian, 6) + "deg) scale(" + cfmt::g(lane(3), 6) + ", " +
                   cfmt::g(lane(4), 6) + ")";
        case 12: {
            // No complete shadow means an empty list, which is written out explicitly as none.
            if (lanes.size() < 9) return std::string("none");
            std::string out;
            for (size_t at = 0; at + 9 <= lanes.size(); at += 9) {
                const std::span<const float> s = lanes.subspan(at, 9);
                if (at) out += ", ";
                if (s[8] >= 0.5f) out += "inset ";
                for (int k = 0; k < 4; ++k) {
                    // The same blur clamp as in shadow_from_lanes, so the committed text agrees
                    // with what write painted.
                    const float v = k == 2 ? std::max(s[2], 0.0f) : s[k];
                    out += cfmt::g(v / density, 9) + "px ";
                }
                out += hex_color(pack(s.subspan(4, 4)));
            }
            return out;
        }
        default:
            if (kind == 0 || !text) return std::nullopt;
            return std::string(text);
    }
}

// Variables that cannot be resolved give an empty string, which is left for the caller's parser to
// judge. The reads collected on the way are dropped.
std::string resolved(Ctx& c, Handle node, std::string_view text) {
    if (text.find("var(") == std::string_view::npos) return std::string(text);
    Reads reads;
    return theme::resolve_vars(c, true, node, text, reads).value_or(std::string());
}

// For kinds 0 to 4 the result is 1 when lanes were produced and 0 when the value does not fit the
// kind. Kind 12 returns the number of lanes instead, 0 for no shadows, or -1 for a wrong key or
// too small a buffer. A missing node gives 0 for all kinds.
int read(Ctx& c, Handle node, uint32_t key, int kind, const char* unit, std::span<float> out) {
    if (!c.nodes.get(node)) return 0;
    auto put = [&](std::span<const float> lanes) {
        // Copies no more than the buffer holds and still answers 1, so callers must pass room for
        // the kind's full lane count.
        std::copy_n(lanes.begin(), std::min(lanes.size(), out.size()), out.begin());
        return 1;
    };
    // Shadows are taken from the node's paint data, not from the cascade as the other kinds are.
    if (kind == 12) {
        const NodeData* n = c.nodes.get(node);
        const registry::PropMeta* row = paint::row_of(paint::kBoxShadow);
        if (key != kBoxShadow || !row) return -1;
        const std::span<const CuiShadow> list = c.tables.shadow_of(n->paint.word(row->paint_field));
        if (list.empty()) return 0;
        // Shadows are not cut short: a capacity of 20 holds two, so a list of three gives -1.
        if (out.size() / 9 < list.size()) return -1;
        for (size_t k = 0; k < list.size(); ++k) {
            const std::array<float, 9> l = shadow_to_lanes(list[k]);
            std::copy(l.begin(), l.end(), out.begin() + static_cast<std::ptrdiff_t>(9 * k));
        }
        return static_cast<int>(9 * list.size());
    }
    const Resolved value = cascade::resolve(c, node, key);
    const std::string* s = value ? std::get_if<std::string>(&*value) : nullptr;
    const float* number = value ? std::get_if<float>(&*value) : nullptr;
    switch (kind) {
        case 0: {
            if (number) return put(std::array{*number});
            // An unset property still has a starting point, its registry default or 0.
            if (!value) {
                const registry::PropMeta* row = registry::find(key);
                return put(std::array{row && row->default_number_applies ? row->default_number : 0.0f});
            }
            const grammar::FloatRead r = grammar::strtof(s->data(), s->size());
            if (r.end == 0) return 0;
            std::string_view rest = std::string_view(*s).substr(r.end);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            // Only a plain number or px counts as kind 0; "50%" is refused because its lane would
            // lose the unit.
            if (!rest.empty() && rest != "px") return 0;
            return put(std::array{r.value});
        }
        case 1: {
            if (!s || !unit) return 0;
            const auto nu = number_and_unit(*s);
            // The unit must match exactly, since lanes in different units cannot be interpolated.
            if (!nu || nu->second != unit) return 0;
            return put(std::array{nu->first});
        }
        case 2: {
            if (number) return 0;
            if (!s) return put(std::array{0.0f, 0.0f, 0.0f, 0.0f});
            const std::optional<uint32_t> rgba = paint::color_of(resolved(c, node, *s));
            if (!rgba) return 0;
            std::array<float, 4> l;
            for (int k = 0; k < 4; ++k) l[k] = static_cast<float>((*rgba >> (24 - 8 * k)) & 0xFF) / 255.0f;
            return put(l);
        }
        case 3: {
            if (number) return 0;
            const std::string_view sig = unit ? std::string_view(unit) : std::string_view();
            std::optional<std::vector<Function>> list;
            if (s && !(list = parse_list(*s))) return 0;
            // With no functions to read, the identity is shaped to the requested signature so it
            // can pair with the other end: translate,scale gives 0, 0, 1, 1.
            if (!s || list->empty()) {
                std::vector<float> identity;
                if (!sig.empty())
                    for (std::string_view name : split_sig(sig))
                        identity.insert(identity.end(), static_cast<size_t>(arg_count(name)), name.starts_with("scale") ? 1.0f : 0.0f);
                return put(identity);
            }
            // The names must agree in number and order, or the lanes would be handed to the wrong
            // functions.
            if (sig_of(*list) != sig) return 0;
            std::vector<float> args;
            for (const Function& f : *list) args.insert(args.end(), f.args, f.args + f.count);
            return put(args);
        }
        case 4:
            if (number) return 0;
            if (!s) return put(std::array{0.0f, 0.0f, 0.0f, 1.0f, 1.0f});
            return put(decompose_transform(c, node, *s));
        default: return 0;
    }
}

// Lanes holding NaN or infinities are ignored whole: no non-finite value reaches paint or styles.
void write(Ctx& c, Handle node, uint32_t key, int kind, const char* unit, std::span<const float> lanes,
           const char* text) {
    if (!c.nodes.get(node) || (uses_lanes(kind) && !finite(lanes))) return;
    // An empty list passes the finite check, so kinds 0 and 1 then show 0.
    const float first = lanes.empty() ? 0.0f : lanes[0];
    switch (kind) {
        case 0: pipeline::set_float(c, node, key, first); return;
        case 1: {
            Reads reads;
            pipeline::set_string(c, node, key, cfmt::g(first, 6) + (unit ? unit : ""), reads);
            return;
        }
        case 2:
            if (const registry::PropMeta* row = registry::find(key)) paint::write_color(c, node, *row, pack(lanes));
            return;
        case 3: {
            if (!unit) return;
            // The box is looked up on each write, so percentages follow the node's latest layout.
            // If the list cannot be composed, the current matrix stays.
            const auto [w, h] = box_of(c, node);
            if (const std::optional<Matrix> m = compose_list(unit, lanes, w, h, c.env.density)) write_matrix(c, node, *m);
            return;
        }
        case 4: write_matrix(c, node, kind4_matrix(lanes)); return;
        case 12: {
            if (key != kBoxShadow) return;
            std::vector<CuiShadow> list;
            // Trailing lanes that do not fill a group of nine are ignored; with fewer than nine in
            // total an empty list is written.
            for (size_t at = 0; at + 9 <= lanes.size(); at += 9) list.push_back(shadow_from_lanes(lanes.subspan(at).first<9>()));
            paint::write_shadow_list(c, node, list);
            return;
        }
        default:
            if (text) {
                Reads reads;
                pipeline::set_string(c, node, key, text, reads);
            }
    }
}

// Stores the value in the node's inline layer, where write goes through the pipeline and paint
// calls. Kind 0 stays a number and the rest become text through commit_text. Lanes with NaN or
// infinities leave the style as it was.
void commit(Ctx& c, Handle node, uint32_t key, int kind, const char* unit, std::span<const float> lanes,
            const char* text) {
    if (!c.nodes.get(node) || (uses_lanes(kind) && !finite(lanes))) return;
    if (kind == 0) {
        setters::set_float(c, node, layer::kInline, key, lanes.empty() ? 0.0f : lanes[0]);
        return;
    }
    if (kind == 12 && key != kBoxShadow) return;
    const std::optional<std::string> t =
        commit_text(kind, unit ? std::string_view(unit) : std::string_view(), lanes, c.env.density, text);
    // Kind 3 gives empty text when not even the first function could be formatted; storing that
    // would overwrite the inline value with a blank one.
    if (t && !(kind == 3 && t->empty())) setters::set_string(c, node, layer::kInline, key, *t);
}

// Applies the value the cascade resolves to now, even when that is no value at all. The kind and
// reads passed to live::note must come from this same application, so the two calls belong
// together in this order.
void restore(Ctx& c, Handle node, uint32_t key) {
    if (!c.nodes.get(node)) return;
    Reads reads;
    const int kind = pipeline::apply_resolved(c, node, key, cascade::resolve(c, node, key), reads);
    live::note(c, node, key, kind, reads, true);
}

// Accepts only properties flagged as colours and returns four channels from 0 to 1, top byte
// first. Variables are resolved before parsing, as the CSS parser is given plain colour text.
std::optional<std::array<float, 4>> parse_color(Ctx& c, Handle node, const registry::PropMeta& row,
                                                std::string_view text) {
    if (!(row.flags & props_gen::kFlagColour)) return std::nullopt;
    const std::string t = resolved(c, node, text);
    const std::optional<uint32_t> rgba = dadizaviz::css::parse_rgba8(t.data(), t.size());
    if (!rgba) return std::nullopt;
    std::array<float, 4> out;
    for (int k = 0; k < 4; ++k) out[k] = static_cast<float>((*rgba >> (24 - 8 * k)) & 0xFF) / 255.0f;
    return out;
}

// Returns nine lanes per shadow, or -1 when the text does not parse or the buffer is too small. An
// empty list gives 0, and shadow_end depends on telling these apart: 0 is a valid end without
// shadows, -1 is no end at all.
int decompose_shadow(Ctx& c, Handle node, std::string_view text, std::span<float> out) {
    const std::string t = resolved(c, node, text);
    Reads reads;
    const shadow::ParseResult r = shadow::parse_shadow(t, pipeline::units_of(c, node), reads, c.env.density);
    if (!r.ok() || out.size() / 9 < r.list.size()) return -1;
    for (size_t k = 0; k < r.list.size(); ++k) {
        const std::array<float, 9> l = shadow_to_lanes(r.list[k]);
        std::copy(l.begin(), l.end(), out.begin() + static_cast<std::ptrdiff_t>(9 * k));
    }
    return static_cast<int>(9 * r.list.size());
}

std::array<float, 5> decompose_transform(Ctx& c, Handle node, std::string_view text) {
    const auto [w, h] = box_of(c, node);
    const transform::Transform2D t = transform::parse_transform(text, c.env.density);
    const float a = t.matrix[0], b = t.matrix[1], cc = t.matrix[3], d = t.matrix[4];
    // The scales are the lengths of the matrix columns and the angle is the direction of the
    // first. Columns (0, 2) and (-3, 0) give scales 2 and 3 and an angle of a quarter turn, in
    // radians.
    const float sx = std::hypot(a, b), sy = std::hypot(cc, d);
    // With a zero first column the division would give NaN, so atan2 gets the raw entries instead.
    const float rot = sx != 0 ? std::atan2(b / sx, a / sx) : std::atan2(b, a);
    // Percent parts are folded into plain offsets with the current box. A node that is missing or
    // has no size contributes 0 for them.
    const float x = t.matrix[6] + t.percent[0] * w + t.percent[2] * h;
    const float y = t.matrix[7] + t.percent[1] * w + t.percent[3] * h;
    return {x, y, rot, sx, sy};
}

// Gives the matrix without painting it. Kind 3 needs a signature and kind 4 at least five lanes;
// other kinds have no matrix.
std::optional<Matrix> compose(Ctx& c, Handle node, int kind, const char* sig, std::span<const float> lanes) {
    if (kind == 3 && sig) {
        const auto [w, h] = box_of(c, node);
        return compose_list(sig, lanes, w, h, c.env.density);
    }
    if (kind == 4 && lanes.size() > 4) return kind4_matrix(lanes);
    return std::nullopt;
}

}  // namespace uicore::tween

namespace uicore {

using entry_point::entry;
using entry_point::entry_void;
using entry_point::H;

namespace {

// The unit or signature as the work functions take it: copied, invalid UTF-8 replaced.
std::optional<std::string> unit_of(const char* unit) {
    // Null stays distinct from an empty string, because reading kind 1 and writing kind 3 refuse a
    // null unit.
    if (!unit) return std::nullopt;
    return core::sanitizeUtf8(unit);
}

// The pointer is valid only while s lives. In the calls below the temporary from unit_of lasts
// until the end of the full expression, so it covers the tween call; storing the pointer for later
// use would leave it dangling.
const char* c_str(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

// A null pointer or a count of zero or less becomes an empty span, so a negative count is never
// cast to a huge size.
template <class T>
std::span<T> lanes_of(T* p, int count) {
    return p && count > 0 ? std::span<T>(p, static_cast<size_t>(count)) : std::span<T>();
}

}  // namespace

int cuiTweenRead(const void* node, const char* prop, int kind, const char* unit, float* lanes, int capacity) {
    if (!prop) return 0;
    return entry("cuiTweenRead", 0, [&](Ctx& c) {
        return tween::read(c, H(node), registry::key_hash(prop), kind, c_str(unit_of(unit)), lanes_of(lanes, capacity));
    });
}

void cuiTweenWrite(const void* node, const char* prop, int kind, const char* unit, const float* lanes, int count,
                   const char* text) {
    if (!prop) return;
    entry_void("cuiTweenWrite", [&](Ctx& c) {
        tween::write(c, H(node), registry::key_hash(prop), kind, c_str(unit_of(unit)), lanes_of(lanes, count), text);
    });
}

void cuiTweenCommit(const void* node, const char* prop, int kind, const char* unit, const float* lanes, int count,
                    const char* text) {
    if (!prop) return;
    entry_void("cuiTweenCommit", [&](Ctx& c) {
        tween::commit(c, H(node), registry::key_hash(prop), kind, c_str(unit_of(unit)), lanes_of(lanes, count), text);
    });
}

void cuiTweenRestore(const void* node, const char* prop) {
    if (!prop) return;
    entry_void("cuiTweenRestore", [&](Ctx& c) { tween::restore(c, H(node), registry::key_hash(prop)); });
}

bool cuiTweenParseColor(const void* node, const char* prop, const char* text, float out[4]) {
    if (!prop || !text || !out) return false;
    return entry("cuiTweenParseColor", false, [&](Ctx& c) {
        const registry::PropMeta* row = registry::find(registry::key_hash(prop));
        const auto lanes = row ? tween::parse_color(c, H(node), *row, text) : std::nullopt;
        // The caller's array is written only on success; an unknown or non-colour property leaves
        // it untouched.
        if (lanes) std::copy(lanes->begin(), lanes->end(), out);
        return lanes.has_value();
    });
}

bool cuiTweenDecomposeTransform(const void* node, const char* text, float out[5]) {
    if (!text || !out) return false;
    return entry("cuiTweenDecomposeTransform", false, [&](Ctx& c) {
        const std::array<float, 5> l = tween::decompose_transform(c, H(node), text);
        std::copy(l.begin(), l.end(), out);
        return true;
    });
}

int cuiTweenDecomposeShadow(const void* node, const char* text, float* out, int capacity) {
    if (!text || !out) return -1;
    return entry("cuiTweenDecomposeShadow", -1, [&](Ctx& c) {
        return tween::decompose_shadow(c, H(node), text, lanes_of(out, capacity));
    });
}

// Pure arithmetic on the lanes and the box: allowed during a layout pass.
bool cuiTweenComposeTransform(const void* node, int kind, const char* unit, const float* lanes, int count,
                              float out[9]) {
    if (!lanes || !out) return false;
    return core::guarded("[uicore]", "cuiTweenComposeTransform", false, [&] {
        // Builds its own context under core::guarded instead of going through entry like the calls
        // above. That fits because compose only reads the node's laid-out size and the density.
        Ctx c = engine::ctx();
        const auto m = tween::compose(c, H(node), kind, c_str(unit_of(unit)), lanes_of(lanes, count));
        if (m) std::copy(m->begin(), m->end(), out);
        return m.has_value();
    });
}

// Needs neither a node nor a context, only the registry row; an unknown name is simply not a
// colour.
bool cuiTweenIsColorProp(const char* prop) {
    if (!prop) return false;
    const registry::PropMeta* row = registry::find(registry::key_hash(prop));
    return row && (row->flags & props_gen::kFlagColour);
}

}  // namespace uicore
