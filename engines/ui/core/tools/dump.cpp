// uicore-dump: reads commands (the file given as argument, else standard input), one per line,
// and answers each with one JSON line whose first member is "cmd". Blank and '#' lines are
// skipped; a TEXT argument is the rest of the line after one space, with \\ \n \t \0 \xHH decoded.
// Library log lines appear between the answers. A bad line answers {"cmd":"?","error":...}.
#include <uicore/engine.h>
#include <uicore/lists.h>
#include <uicore/tween.h>
#include <uicore/measure.h>
#include <uicore/passes.h>
#include <uicore/standins.h>
#include <uicore/ui.h>
#include <uicore/uicore.h>
#include <uicore/vlist.h>

#include <canvas/css_color.h>
#include <core/utf8.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace uicore;

// ---- JSON output ----

std::string quote(std::string_view s) {
    // Sanitising comes first because the answer must stay valid UTF-8 even when the input, through
    // \xHH escapes, holds broken sequences.
    const std::string clean = core::sanitizeUtf8(s);
    std::string out = "\"";
    for (unsigned char c : clean) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Six characters for the escape and the terminating NUL make seven, so eight bytes are
            // enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Formats in the type it is given, which matters for the digits: std::to_chars writes the shortest
// text that reads back to the same value of that type. A float 0.1 prints as 0.1, while the same
// value widened to double first would print as 0.10000000149011612.
template <typename T>
std::string num(T v) {
    // JSON has no token for NaN or the infinities, so these become quoted strings. A reader of the
    // answers must therefore accept either a number or a string in a numeric member.
    if (std::isnan(v)) return "\"nan\"";
    if (std::isinf(v)) return v < 0 ? "\"-inf\"" : "\"inf\"";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Prints the colour as a quoted, zero-padded string of eight hex digits, so 0xff becomes
// "0x000000ff". With the two quotes and the NUL that is 13 bytes of the 16.
std::string colour(uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"0x%08x\"", c);
    return buf;
}

// Builds one answer by appending members to an object that stays open. The closing brace is added
// by done() to a copy, and members appear in the order of the calls, with "cmd" first because the
// constructor writes it.
class Obj {
public:
    explicit Obj(std::string_view cmd) { text_ = "{\"cmd\":" + quote(cmd); }
    // Inserts the value as it stands, so it must already be valid JSON: a number, true, null, an
    // array or a quoted string. The key is not escaped either and has to be a plain word. Text
    // from input goes through str().
    Obj& raw(std::string_view key, std::string_view json) {
        text_ += ",\"" + std::string(key) + "\":" + std::string(json);
        return *this;
    }
    Obj& str(std::string_view key, std::string_view s) { return raw(key, quote(s)); }
    std::string done() const { return text_ + "}"; }

private:
    std::string text_;
};

// ---- input ----

std::string decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A character that is no backslash is copied, and so is a lone backslash at the very end,
        // since nothing follows it to form an escape.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        switch (c) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case 'x': {
                auto hex = [](char h) {
                    if (h >= '0' && h <= '9') return h - '0';
                    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                    return -1;
                };
                // At this point i is on the x, so both digits must lie at i + 1 and i + 2 inside
                // the text. For \x41 the digits 4 and 1 give 4 * 16 + 1 = 65, the letter A, and i
                // moves on past them.
                if (i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
                    out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
                    i += 2;
                } else {
                    // Without two hex digits the backslash and x stay as text, and the loop goes
                    // on with the character after the x. So \x4 comes out as the same three
                    // characters.
                    out += "\\x";
                }
                break;
            }
            default:
                // An unknown escape is kept whole, backslash included, so \q remains \q instead of
                // losing a character.
                out += '\\';
                out += c;
        }
    }
    return out;
}

// Thrown by the argument readers and command handlers for a line that cannot be carried out. The
// loop in main catches it, prints the message as an error answer and continues with the next line.
struct BadLine {
    std::string message;
};

// The line after the command word: `fixed` space-separated arguments, then the text (when
// `text` is set) as the rest after one space.
struct Args {
    std::vector<std::string> fixed;
    std::string text;
};

// Cuts off the leading arguments one space at a time and leaves the remainder untouched until the
// end. With fixed = 1 and text set, "2 0 0 4px red" gives the argument "2" and the text "0 0 4px
// red". Escapes are decoded in the text but not in the fixed arguments, and the text may be empty.
Args split(std::string_view rest, size_t fixed, bool text) {
    Args a;
    for (size_t k = 0; k < fixed; ++k) {
        if (rest.empty()) throw BadLine{"missing argument"};
        const size_t sp = rest.find(' ');
        a.fixed.emplace_back(rest.substr(0, sp));
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
        // Two spaces in a row produce an empty piece, which is refused here so that the later
        // arguments do not shift unnoticed.
        if (a.fixed.back().empty()) throw BadLine{"empty argument"};
    }
    if (text) a.text = decode(rest);
    else if (!rest.empty()) throw BadLine{"too many arguments"};
    return a;
}

// Reads with the library's own number grammar and requires that it consumes the whole word, so
// "12px" is refused because reading stops before the unit. The "strtod" command reports the stop
// position instead of refusing.
double number_arg(const std::string& s) {
    const grammar::NumberRead r = grammar::strtod(s.data(), s.size());
    if (r.end != s.size()) throw BadLine{"not a number: " + s};
    return r.value;
}

// Writes each instruction as a triple of opcode, argument and value, in program order, so a
// formula can be compared step by step.
std::string ops_json(std::span<const grammar::Op> ops) {
    std::string out = "[";
    for (size_t k = 0; k < ops.size(); ++k) {
        if (k) out += ',';
        out += '[';
        out += std::to_string(ops[k].opcode) + "," + std::to_string(ops[k].argument) + "," + num(ops[k].value) + "]";
    }
    return out + "]";
}

std::string value_json(const shorthands::Value& v) {
    if (const float* f = std::get_if<float>(&v)) return num(*f);
    return quote(std::get<std::string>(v));
}

std::string opt_str(const std::optional<std::string>& s) { return s ? quote(*s) : "null"; }

// Holds what must outlast a single line: the units set by "vars", the interned tables, the node
// names and the virtual list settings. A command is looked up in run(), then in nodes(), then in
// passes(), and the first one that knows it builds the answer.
struct Tool {
    Units units;
    tables::Tables tables;

    std::string run(std::string_view line) {
        const size_t sp = line.find(' ');
        const std::string cmd(line.substr(0, sp));
        // Without a space there are no arguments, and rest is an empty view. The views point into
        // the caller's line, which stays unchanged until run() returns.
        const std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        // The answer is started before the command is known. If a handler throws, this half-built
        // object is dropped and main writes the error answer in its place.
        Obj o(cmd);
        // The resolver takes its context as an untyped pointer, so the tool's own units are passed
        // this way to the grammar calls below. Those commands therefore depend on the last "vars"
        // line and not on a node.
        const void* ctx = &units;
        const grammar::Resolver res = grammar::units_resolver;
        if (cmd == "hash") {
            const Args a = split(rest, 0, true);
            return o.raw("out", std::to_string(registry::hash(a.text))).done();
        }
        // Here a partial read is a valid result: "end" tells how many characters were taken, and
        // the rest of the text is left for the caller to judge.
        if (cmd == "strtod") {
            const Args a = split(rest, 0, true);
            const grammar::NumberRead r = grammar::strtod(a.text.data(), a.text.size());
            return o.raw("end", std::to_string(r.end)).raw("value", num(r.value)).done();
        }
        if (cmd == "strtof") {
            const Args a = split(rest, 0, true);
            const grammar::FloatRead r = grammar::strtof(a.text.data(), a.text.size());
            return o.raw("end", std::to_string(r.end)).raw("value", num(r.value)).done();
        }
        if (cmd == "g") {
            const Args a = split(rest, 2, false);
            // The command gives the precision first and the number second, the reverse of the
            // order in the call.
            return o.str("out", cfmt::g(number_arg(a.fixed[1]), static_cast<int>(number_arg(a.fixed[0])))).done();
        }
        if (cmd == "json") {
            const Args a = split(rest, 1, false);
            return o.str("out", cfmt::json_number(static_cast<float>(number_arg(a.fixed[0])))).done();
        }
        if (cmd == "color") {
            const Args a = split(rest, 0, true);
            const std::optional<uint32_t> c = dadizaviz::css::parse_rgba8(a.text.data(), a.text.size());
            return o.raw("out", c ? colour(*c) : "null").done();
        }
        if (cmd == "vars") {
            // Thirteen numbers are required: em, vw, vh, vmin and vmax, followed by the eight
            // insets. All of them are converted into v before the first assignment, so a bad
            // number leaves the previous units intact.
            const Args a = split(rest, 13, false);
            float v[13];
            for (int k = 0; k < 13; ++k) v[k] = static_cast<float>(number_arg(a.fixed[k]));
            units.em = v[0], units.vw = v[1], units.vh = v[2], units.vmin = v[3], units.vmax = v[4];
            for (int k = 0; k < 8; ++k) units.insets[k] = v[5 + k];
            return o.raw("ok", "true").done();
        }
        if (cmd == "calc") {
            const Args a = split(rest, 0, true);
            // Parsing has three outcomes. Text that reduces to a plain number shows its value,
            // text that needs evaluating shows its instruction list, and text that does not parse
            // is "none". The "eval" command goes one step further and computes the value.
            const grammar::Parsed p = grammar::parse(a.text, ctx, res);
            if (p.kind == grammar::Parsed::Number) return o.str("kind", "number").raw("value", num(p.number)).done();
            if (p.kind == grammar::Parsed::Program) return o.str("kind", "program").raw("ops", ops_json(p.program)).done();
            return o.str("kind", "none").done();
        }
        if (cmd == "eval") {
            const Args a = split(rest, 0, true);
            const grammar::Parsed p = grammar::parse(a.text, ctx, res);
            return o.raw("value", p.ok() ? num(p.value(ctx, res)) : "null").done();
        }
        if (cmd == "length") {
            const Args a = split(rest, 0, true);
            const std::optional<grammar::Length> l = grammar::read_length(a.text, ctx, res);
            if (!l) return o.str("kind", "none").raw("value", "null").done();
            // Indexed by the numeric value of LengthKind, so the order of these names has to
            // follow that enum.
            static const char* const kKinds[] = {"auto", "px", "percent", "var", "calc"};
            const uilayout::LengthKind kind = l->kind();
            std::string value = num(l->value());
            if (kind == uilayout::LengthKind::Auto) value = "null";
            // A variable or formula: its value at the units (a percent counts its raw number).
            if (kind == uilayout::LengthKind::Var || kind == uilayout::LengthKind::Calc)
                value = num(grammar::parse(a.text, ctx, res).value(ctx, res));
            return o.str("kind", kKinds[static_cast<int>(kind)]).raw("value", value).done();
        }
        if (cmd == "vw") {
            const Args a = split(rest, 0, true);
            // Collects what the parse depended on. The answer shows it as a mask of variables plus
            // a separate em flag, even when the parse itself failed.
            Reads reads;
            const vwnum::Result r = vwnum::parse_vw(a.text, units, reads);
            return o.raw("ok", r.ok ? "true" : "false")
                .raw("value", r.ok ? num(r.value) : "null")
                .raw("vars", std::to_string(reads.var_mask))
                .raw("em", reads.reads_em ? "true" : "false")
                .done();
        }
        if (cmd == "gradient") {
            const Args a = split(rest, 1, true);
            // The text is first turned into a table id, and the layers and stops are then read
            // back through that id. The answer thus shows what the tables hold for this gradient,
            // not an intermediate parse.
            const uint32_t id = tables.gradient_id(a.text, units, static_cast<float>(number_arg(a.fixed[0])));
            const auto gs = tables.gradient_layers(id);
            std::string layers = "[";
            for (size_t k = 0; k < gs.size(); ++k) {
                const CuiGradient& g = gs[k];
                std::string stops = "[";
                const auto ss = tables.gradient_stops(id, k);
                for (size_t s = 0; s < ss.size(); ++s)
                    stops += (s ? "," : "") + std::string("[") + colour(ss[s].color) + "," + num(ss[s].position) + "]";
                stops += "]";
                // Kind 1 is printed as radial and any other kind as linear. The remaining fields
                // are printed for both kinds, whether or not they matter for the one at hand.
                layers += (k ? "," : "") + std::string("{\"kind\":") + (g.kind == 1 ? "\"radial\"" : "\"linear\"") +
                          ",\"angle\":" + num(g.angle) + ",\"shape\":" + std::to_string(g.shape) +
                          ",\"extent\":" + std::to_string(g.extent) + ",\"center\":[" + num(g.centerX) + "," +
                          num(g.centerY) + "],\"size\":[" + num(g.sizeX) + "," + num(g.sizeY) +
                          "],\"sizePercent\":[" + std::to_string(g.sizeXPercent) + "," +
                          std::to_string(g.sizeYPercent) + "],\"stops\":" + stops + "}";
            }
            layers += "]";
            return o.raw("id", std::to_string(id)).raw("layers", layers).done();
        }
        if (cmd == "transform") {
            const Args a = split(rest, 1, true);
            const transform::Transform2D t = transform::parse_transform(a.text, static_cast<float>(number_arg(a.fixed[0])));
            std::string m = "[", p = "[";
            for (int k = 0; k < 9; ++k) m += (k ? "," : "") + num(t.matrix[k]);
            for (int k = 0; k < 4; ++k) p += (k ? "," : "") + num(t.percent[k]);
            return o.raw("matrix", m + "]").raw("percent", p + "]").done();
        }
        if (cmd == "origin") {
            const Args a = split(rest, 1, true);
            const transform::Origin t = transform::parse_transform_origin(a.text, static_cast<float>(number_arg(a.fixed[0])));
            return o.raw("x", "[" + num(t.x.value) + "," + std::to_string(t.x.kind) + "]")
                .raw("y", "[" + num(t.y.value) + "," + std::to_string(t.y.kind) + "]")
                .done();
        }
        if (cmd == "shadow") {
            const Args a = split(rest, 1, true);
            const float density = static_cast<float>(number_arg(a.fixed[0]));
            Reads reads;
            // Two calls serve two parts of the answer: the parse supplies the error text, while
            // the table id supplies the list of shadows as stored. Both get the same units,
            // density and Reads object.
            const shadow::ParseResult r = shadow::parse_shadow(a.text, units, reads, density);
            const uint32_t id = tables.shadow_id(a.text, units, reads, density);
            std::string list = "[";
            const auto ss = tables.shadow_of(id);
            for (size_t k = 0; k < ss.size(); ++k)
                list += (k ? "," : "") + std::string("[") + num(ss[k].x) + "," + num(ss[k].y) + "," +
                        num(ss[k].blur) + "," + num(ss[k].spread) + "," + colour(ss[k].color) + "," +
                        (ss[k].inset ? "true" : "false") + "]";
            return o.raw("id", std::to_string(id)).raw("list", list + "]").raw("error", r.ok() ? "null" : quote(r.error)).done();
        }
        if (cmd == "radius") {
            const Args a = split(rest, 0, true);
            Reads reads;
            const border::Radii r = border::parse_border_radius(a.text, units, reads);
            std::string radii = "[";
            for (int k = 0; k < 4; ++k) radii += (k ? "," : "") + num(r.radii[k]);
            return o.raw("form", std::to_string(r.form)).raw("radii", radii + "]").done();
        }
        if (cmd == "border") {
            const Args a = split(rest, 0, true);
            const border::Split s = border::parse_border(a.text);
            return o.raw("width", opt_str(s.width)).raw("color", opt_str(s.color)).done();
        }
        if (cmd == "shorthand" || cmd == "shorthandf") {
            const bool text = cmd == "shorthand";
            // The two forms differ in their last argument. "shorthand" takes one key and free
            // text, which may contain spaces, and "shorthandf" takes a key and exactly one number.
            const Args a = split(rest, text ? 1 : 2, text);
            const uint32_t key = registry::key_hash(a.fixed[0]);
            const auto out = text ? shorthands::split_string(key, a.text)
                                  : shorthands::split_float(key, static_cast<float>(number_arg(a.fixed[1])));
            // An empty list from a number is a case of its own: the shorthand was recognised but
            // gave no properties. The warning is logged before the answer line, and the answer is
            // then an empty array, whereas null means that there was no split at all.
            if (!text && out && out->empty()) log::print("WARN", shorthands::background_number_warning(static_cast<float>(number_arg(a.fixed[1]))));
            if (!out) return o.raw("out", "null").done();
            std::string pairs = "[";
            for (size_t k = 0; k < out->size(); ++k)
                pairs += (k ? "," : "") + std::string("[") + quote((*out)[k].name) + "," + value_json((*out)[k].value) + "]";
            return o.raw("out", pairs + "]").done();
        }
        if (cmd == "prop") {
            const Args a = split(rest, 1, false);
            const uint32_t key = registry::key_hash(a.fixed[0]);
            const registry::PropMeta* p = registry::find(key);
            if (!p) {
                // An unknown property still answers with the same members, set to null, so the
                // shape of the line stays constant. The hash is the exception and shows the key
                // that was looked up.
                o.raw("name", "null").raw("hash", std::to_string(key));
                for (const char* k : {"row", "slot", "kind", "category", "flags"}) o.raw(k, "null");
                return o.done();
            }
            return o.str("name", p->name)
                .raw("hash", std::to_string(p->hash))
                .raw("row", std::to_string(p - props_gen::META.data()))
                .raw("slot", std::to_string(p->paint_slot))
                .raw("kind", std::to_string(p->kind))
                .raw("category", std::to_string(p->category))
                .raw("flags", std::to_string(p->flags))
                .done();
        }
        if (cmd == "props") {
            // Called for its check alone: with no arguments allowed, it throws when something
            // follows the command word.
            split(rest, 0, false);
            return o.raw("count", std::to_string(props_gen::META.size()))
                .raw("aliases", std::to_string(props_gen::ALIAS.size()))
                .done();
        }
        if (cmd == "keyword") {
            const Args a = split(rest, 2, false);
            const registry::PropMeta* p = registry::find(registry::key_hash(a.fixed[0]));
            if (!p) return o.raw("code", "null").done();
            if (p->has_layout && p->layout.kind == 4) {
                // What the layout keyword writer stores (scrollDirection: the flex direction).
                props_gen::KeywordStyle s;
                // 254 marks a field as not written. After set_keyword runs, a field that still
                // holds 254 was not touched by the keyword, and the answer is null. This relies on
                // 254 not being a real keyword code.
                s.flex_direction = s.justify_content = s.align_items = s.align_self = s.position = 254;
                s.flex_wrap = s.box_sizing = s.display = s.overflow = 254;
                props_gen::set_keyword(s, p->layout.index, a.fixed[1]);
                // The position in this array is the layout index of the property, so the order
                // must match the one set_keyword uses. Index 9 repeats flex_direction, because
                // scrollDirection is stored there.
                const uint8_t fields[10] = {s.flex_direction, s.justify_content, s.align_items, s.align_self,
                                            s.position,       s.flex_wrap,       s.box_sizing,  s.display,
                                            s.overflow,       s.flex_direction};
                const uint8_t v = fields[p->layout.index];
                return o.raw("code", v == 254 ? "null" : std::to_string(v)).done();
            }
            // Properties that are not layout keywords are looked up by the hash of the keyword
            // text, and no match gives null.
            const std::optional<uint8_t> c = registry::enum_code(*p, registry::hash(a.fixed[1]));
            return o.raw("code", c ? std::to_string(*c) : "null").done();
        }
        if (cmd == "intern") {
            const Args a = split(rest, 0, true);
            return o.raw("id", std::to_string(tables.intern(a.text))).done();
        }
        if (cmd == "text") {
            const Args a = split(rest, 1, false);
            return o.str("out", tables.text_of(static_cast<uint32_t>(number_arg(a.fixed[0])))).done();
        }
        // The object is passed by reference because the node commands finish the same answer. An
        // empty result means that no handler knew the command, which is the one case that reaches
        // the error below.
        if (std::optional<std::string> answer = nodes(cmd, rest, o)) return *answer;
        throw BadLine{"unknown command " + cmd};
    }

    // ---- nodes: names bound by the tool, or #N for a raw handle value ----

    std::map<std::string, uint64_t> names;

    // The library callbacks are plain function pointers without a user argument, so they reach the
    // tool through this pointer. It must be set before a handler can fire, which main does before
    // it registers the first one.
    static Tool*& current() {
        static Tool* t = nullptr;
        return t;
    }

    // A handle is a number carried in a pointer type. The tool converts it back and forth and does
    // not dereference it.
    static const void* ptr(uint64_t v) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(v)); }

    // Turns an argument into a handle. "-" is null, "#12" is the raw value 12 whether or not such
    // a node exists, and other words must be bound names. A "#" alone is treated as a name. The
    // number must be decimal and use up the whole word, so "#12x" is refused.
    const void* node(const std::string& name) const {
        if (name == "-") return nullptr;
        if (name.size() > 1 && name[0] == '#') {
            uint64_t v = 0;
            const char* end = name.data() + name.size();
            const auto r = std::from_chars(name.data() + 1, end, v);
            if (r.ec != std::errc() || r.ptr != end) throw BadLine{"bad handle " + name};
            return ptr(v);
        }
        const auto it = names.find(name);
        if (it == names.end()) throw BadLine{"unknown node " + name};
        return ptr(it->second);
    }

    // The latest name bound to a handle, else #N.
    std::string name_of(uint64_t h) const {
        // A linear search through the bound names. A handle the tool has not named, such as a node
        // made inside a chain, appears as # and its number, which node() accepts again as an
        // argument.
        std::string found;
        for (const auto& [n, v] : names)
            if (v == h) found = n;
        return found.empty() ? "#" + std::to_string(h) : found;
    }

    // Prints straight to stdout, while an answer is printed after run() returns. Events raised
    // during a command therefore come before the answer of that command.
    static void on_free(const void* n) {
        const uint64_t h = reinterpret_cast<uintptr_t>(n);
        std::printf("{\"event\":\"freed\",\"node\":%s}\n", quote(current()->name_of(h)).c_str());
    }

    // ---- layer transitions: a handler printing what a flip hands over ----

    static void on_transition(const void* node, int, unsigned short layer, const CuiLayerTransitionProp* props,
                              int count, float duration, float delay, const char* easing) {
        // The easing and the property names can be null in C, and building a string view from null
        // is undefined, so null is replaced with the empty string. Each property prints its own
        // count of lanes for both ends of the change.
        std::string out = "{\"event\":\"transition\",\"node\":" + quote(current()->name_of(reinterpret_cast<uintptr_t>(node))) +
                          ",\"layer\":" + std::to_string(layer) + ",\"duration\":" + num(duration) +
                          ",\"delay\":" + num(delay) + ",\"easing\":" + quote(easing ? easing : "") + ",\"props\":[";
        for (int k = 0; k < count; ++k) {
            const CuiLayerTransitionProp& p = props[k];
            out += std::string(k ? "," : "") + "{\"prop\":" + quote(p.prop ? p.prop : "") + ",\"kind\":" +
                   std::to_string(p.kind) + ",\"from\":" + floats(p.from, p.count) + ",\"to\":" + floats(p.to, p.count) + "}";
        }
        std::printf("%s]}\n", out.c_str());
    }

    // ---- virtual lists: callbacks printing events, and a host acting as the runtime would ----

    bool list_events = false;
    // When set, on_sync plays the part of the runtime and mounts and unmounts rows. It is
    // independent of list_events, so a test can print the events, host the rows, do both or do
    // neither.
    bool list_host = false;
    std::map<std::string, float> row_heights;  ///< CSS px per key; 50 when not given
    // Handles of lists to be freed from inside their own sync callback, as marked by
    // "vlist-free-in-sync".
    std::vector<uint64_t> free_in_sync;

    static std::string keys_json(const char** keys, int n) {
        std::string out = "[";
        for (int k = 0; k < n; ++k) out += (k ? "," : "") + quote(keys[k] ? keys[k] : "");
        return out + "]";
    }

    // Does up to three things in a fixed order: prints the event, frees the list if it was marked,
    // and then acts as host. The event comes first so that its line precedes anything the later
    // calls into the library print.
    static void on_sync(int, const void* list, const char** out, int n_out, const char** in, int n_in) {
        Tool& t = *current();
        const uint64_t h = reinterpret_cast<uintptr_t>(list);
        if (t.list_events)
            std::printf("{\"event\":\"sync\",\"list\":%s,\"unmount\":%s,\"mount\":%s}\n", quote(t.name_of(h)).c_str(),
                        keys_json(out, n_out).c_str(), keys_json(in, n_in).c_str());
        if (const auto it = std::find(t.free_in_sync.begin(), t.free_in_sync.end(), h); it != t.free_in_sync.end()) {
            // The mark is removed before the free, so it works once. Were it still there, a sync
            // raised by the free for the same list would free it again.
            t.free_in_sync.erase(it);
            vlistFree(list);
        }
        if (!t.list_host) return;
        // The keys are copied into strings before the loops, because the loops call back into the
        // library and should not depend on its arrays meanwhile.
        const std::vector<std::string> gone(out, out + n_out), come(in, in + n_in);
        for (const std::string& k : gone) vlistItemUnmounted(list, k.c_str());
        for (const std::string& k : come) {
            const void* root = vlistCreateItemRoot(list, k.c_str());
            // A row is a child node under the item root, made only when a root was returned. The
            // item is reported as mounted in either case. The row gets the height set for its key
            // by "row-height", or 50.
            if (const void* row = root ? createNode(root, 0, 0) : nullptr) {
                const auto it = t.row_heights.find(k);
                t.row_height(row, it == t.row_heights.end() ? 50.0f : it->second);
            }
            vlistItemMounted(list, k.c_str());
        }
    }

    static void on_adjust(int, const void* list, float offset) {
        if (!current()->list_events) return;
        std::printf("{\"event\":\"adjust\",\"list\":%s,\"offset\":%s}\n",
                    quote(current()->name_of(reinterpret_cast<uintptr_t>(list))).c_str(), num(offset).c_str());
    }

    static void on_edge(int, const void* list, bool end) {
        if (!current()->list_events) return;
        std::printf("{\"event\":\"edge\",\"list\":%s,\"atEnd\":%s}\n",
                    quote(current()->name_of(reinterpret_cast<uintptr_t>(list))).c_str(), end ? "true" : "false");
    }

    void sync_list_handlers() {
        // The handlers are needed as soon as one of the two modes is on, and each callback then
        // checks the flag it cares about. With both modes off, null pointers remove them from the
        // library.
        if (list_events || list_host) setVListHandlers(&Tool::on_sync, &Tool::on_adjust, &Tool::on_edge);
        else setVListHandlers(nullptr, nullptr, nullptr);
    }

    // A row node of `css` px height.
    static void row_height(const void* row, float css) { setFloat(row, "height", css); }

    // KEYS: comma-separated ("-" for none; an empty item is the empty key).
    static std::vector<std::string> key_list(const std::string& s) {
        // Splits at commas first and decodes each piece afterwards, so a key can contain a comma
        // written as \x2c. For example, a\x2cb,c gives the two keys "a,b" and "c", and a,,b gives
        // three keys with an empty one in the middle.
        std::vector<std::string> out;
        if (s == "-") return out;
        size_t at = 0;
        for (;;) {
            const size_t comma = s.find(',', at);
            out.push_back(decode(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
            if (comma == std::string::npos) return out;
            at = comma + 1;
        }
    }

    // LANES or HEIGHTS: comma-separated numbers ("nan", "inf" allowed; "-" for none).
    static std::vector<float> number_list(const std::string& s) {
        // The words for NaN and infinity are tested before number_arg sees them, which lets a
        // script feed such values to the library. Other items must be complete numbers or the line
        // is refused.
        std::vector<float> out;
        if (s == "-") return out;
        for (const std::string& item : key_list(s)) {
            if (item == "nan" || item == "-nan") out.push_back(std::numeric_limits<float>::quiet_NaN());
            else if (item == "inf") out.push_back(std::numeric_limits<float>::infinity());
            else if (item == "-inf") out.push_back(-std::numeric_limits<float>::infinity());
            else out.push_back(static_cast<float>(number_arg(item)));
        }
        return out;
    }

    // The result borrows the character data of the given strings. The key vector must stay alive
    // and unchanged until the library call is done, which is why callers keep it in a local
    // variable.
    static std::vector<const char*> c_keys(const std::vector<std::string>& keys) {
        std::vector<const char*> out;
        for (const std::string& k : keys) out.push_back(k.c_str());
        return out;
    }

    static std::string prop_name(uint32_t key) {
        // A known property prints as a quoted name and an unknown one as its bare hash, so the two
        // can be told apart by JSON type.
        const registry::PropMeta* p = registry::find(key);
        return p ? quote(p->name) : std::to_string(key);
    }

    static std::string floats(const float* v, int n) {
        std::string out = "[";
        for (int k = 0; k < n; ++k) {
            if (k) out += ',';
            out += num(v[k]);
        }
        return out + "]";
    }

    static std::string bit(const std::string& s) {
        // Strict on purpose: a mistyped flag such as "true" is an error and is not read as off.
        // Callers compare the returned string with "1".
        if (s != "0" && s != "1") throw BadLine{"expected 0 or 1: " + s};
        return s;
    }

    std::optional<std::string> nodes(const std::string& cmd, std::string_view rest, Obj& o) {
        Ctx c = engine::ctx();
        // Splits the rest of the line at each space and checks the number of words. Unlike
        // split(), it keeps an empty word between two spaces and decodes nothing, so handlers that
        // allow escapes in a word call decode() themselves.
        auto words = [&](size_t min, size_t max) {
            std::vector<std::string> w;
            std::string_view r = rest;
            while (!r.empty()) {
                const size_t sp = r.find(' ');
                w.emplace_back(r.substr(0, sp));
                r = sp == std::string_view::npos ? std::string_view() : r.substr(sp + 1);
            }
            if (w.size() < min) throw BadLine{"missing argument"};
            if (w.size() > max) throw BadLine{"too many arguments"};
            return w;
        };
        auto u = [](const std::string& s) { return static_cast<uint32_t>(number_arg(s)); };
        auto f = [](const std::string& s) { return static_cast<float>(number_arg(s)); };
        auto handle_json = [](const void* h) { return std::to_string(reinterpret_cast<uintptr_t>(h)); };
        auto bind = [&](const std::string& name, const void* h) {
            // A null handle is reported as 0 and does not touch the names, so an earlier binding
            // of the same name survives a failed creation.
            if (h) names[name] = reinterpret_cast<uintptr_t>(h);
            return o.raw("handle", handle_json(h)).done();
        };
        auto ok = [&]() { return o.raw("ok", "true").done(); };
        if (cmd == "transitions") {
            const auto w = words(1, 1);
            if (w[0] != "on" && w[0] != "off") throw BadLine{"expected on or off: " + w[0]};
            setLayerTransitionHandler(w[0] == "on" ? &Tool::on_transition : nullptr);
            return ok();
        }
        // UNIT "-" is none; LANES are comma-separated numbers ("-" for none).
        auto unit_arg = [](const std::string& s) { return s == "-" ? std::optional<std::string>() : std::optional<std::string>(decode(s)); };
        auto unit_ptr = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
        if (cmd == "tween-read") {
            const auto w = words(5, 5);
            const auto unit = unit_arg(w[3]);
            const int cap = static_cast<int>(number_arg(w[4]));
            // The capacity sizes a buffer that the library writes to, so it is bounded on both
            // sides before the cast to an unsigned size could turn a negative number into a huge
            // one.
            if (cap < 0 || cap > 4096) throw BadLine{"capacity outside 0..4096"};
            std::vector<float> lanes(static_cast<size_t>(cap));
            const int ret = cuiTweenRead(node(w[0]), w[1].c_str(), static_cast<int>(number_arg(w[2])), unit_ptr(unit),
                                         lanes.data(), cap);

            // Lanes of a kind: 1, 4, 5, or one per argument of the signature's functions.
            int n = ret > 1 ? ret : 0;
            const int kind = static_cast<int>(number_arg(w[2]));
            if (ret == 1 && kind == 3 && unit) {
                // For kind 3 the unit is a comma-separated list of functions, and the lane counts
                // of its pieces are added up. With "a,b" the loop visits positions 0 and 2 and
                // then stops at 4, past the length of 3.
                for (size_t at = 0; at <= unit->size();) {
                    const size_t comma = std::min(unit->find(',', at), unit->size());
                    n += tween::arg_count(std::string_view(*unit).substr(at, comma - at));
                    at = comma + 1;
                }
            } else if (ret == 1) {
                n = kind == 2 ? 4 : kind == 4 ? 5 : 1;
            }
            // No more than the capacity is printed, since the buffer has no lanes beyond it even
            // if the count is larger.
            return o.raw("ret", std::to_string(ret)).raw("lanes", floats(lanes.data(), std::min(n, cap))).done();
        }
        if (cmd == "tween-write" || cmd == "tween-commit") {
            const Args a = split(rest, 5, true);
            const auto unit = unit_arg(a.fixed[3]);
            const std::vector<float> lanes = number_list(a.fixed[4]);
            // An empty text is passed as null, so for these two commands leaving the text out and
            // giving an empty one are the same.
            const char* text = a.text.empty() ? nullptr : a.text.c_str();
            (cmd == "tween-write" ? cuiTweenWrite : cuiTweenCommit)(node(a.fixed[0]), a.fixed[1].c_str(),
                static_cast<int>(number_arg(a.fixed[2])), unit_ptr(unit), lanes.data(), static_cast<int>(lanes.size()), text);
            return ok();
        }
        if (cmd == "tween-restore") {
            const auto w = words(2, 2);
            cuiTweenRestore(node(w[0]), w[1].c_str());
            return ok();
        }
        if (cmd == "tween-color") {
            const Args a = split(rest, 2, true);
            float out[4] = {};
            // On failure no lanes are printed, which keeps the initial zeros from looking like a
            // parsed colour. The decompose and compose commands follow the same pattern.
            const bool r = cuiTweenParseColor(node(a.fixed[0]), a.fixed[1].c_str(), a.text.c_str(), out);
            return o.raw("ok", r ? "true" : "false").raw("lanes", floats(out, r ? 4 : 0)).done();
        }
        if (cmd == "tween-decompose") {
            const Args a = split(rest, 1, true);
            float out[5] = {};
            const bool r = cuiTweenDecomposeTransform(node(a.fixed[0]), a.text.c_str(), out);
            return o.raw("ok", r ? "true" : "false").raw("lanes", floats(out, r ? 5 : 0)).done();
        }
        if (cmd == "tween-shadow") {
            const Args a = split(rest, 2, true);
            const int cap = static_cast<int>(number_arg(a.fixed[1]));
            if (cap < 0 || cap > 4096) throw BadLine{"capacity outside 0..4096"};
            // The extra element gives the library a real address even at capacity 0, where an
            // empty vector might hand out null. The capacity passed on is still the one from the
            // command.
            std::vector<float> out(static_cast<size_t>(cap) + 1);
            const int r = cuiTweenDecomposeShadow(node(a.fixed[0]), a.text.c_str(), out.data(), cap);
            // A negative return value prints as it is, with an empty list of lanes.
            return o.raw("ret", std::to_string(r)).raw("lanes", floats(out.data(), std::max(r, 0))).done();
        }
        if (cmd == "tween-compose") {
            const auto w = words(4, 4);
            const auto unit = unit_arg(w[2]);
            const std::vector<float> lanes = number_list(w[3]);
            float m[9] = {};
            const bool r = cuiTweenComposeTransform(node(w[0]), static_cast<int>(number_arg(w[1])), unit_ptr(unit),
                                                    lanes.empty() ? nullptr : lanes.data(), static_cast<int>(lanes.size()), m);
            return o.raw("ok", r ? "true" : "false").raw("matrix", floats(m, r ? 9 : 0)).done();
        }
        if (cmd == "vlist-handlers" || cmd == "vlist-host") {
            const auto w = words(1, 1);
            if (w[0] != "on" && w[0] != "off") throw BadLine{"expected on or off: " + w[0]};
            (cmd == "vlist-host" ? list_host : list_events) = w[0] == "on";
            // Must follow the change of the flag, as it decides from both flags whether the
            // callbacks are installed.
            sync_list_handlers();
            return ok();
        }
        if (cmd == "row-height") {
            const auto w = words(2, 2);
            row_heights[decode(w[0])] = f(w[1]);
            return ok();
        }
        if (cmd == "vlist-init") {
            const auto w = words(5, 5);
            vlistInit(node(w[0]), bit(w[1]) == "1", f(w[2]), f(w[3]), f(w[4]));
            return ok();
        }
        if (cmd == "vlist-keys" || cmd == "vlist-insert") {
            const bool insert = cmd == "vlist-insert";
            const auto w = words(insert ? 3 : 2, insert ? 4 : 3);
            // Position of the key list among the words. "vlist-insert" has an index before it, so
            // the keys are word 2 there and word 1 for "vlist-keys", with the optional heights
            // right after.
            const size_t k = insert ? 2 : 1;
            const std::vector<std::string> keys = key_list(w[k]);
            std::vector<const char*> p = c_keys(keys);
            std::vector<float> heights = w.size() > k + 1 ? number_list(w[k + 1]) : std::vector<float>{};
            // The library receives one count, that of the keys, for both arrays. A shorter height
            // list would be read past its end, so it is refused. Leaving the heights out
            // altogether passes null.
            if (!heights.empty() && heights.size() < keys.size()) throw BadLine{"fewer heights than keys"};
            const float* hp = heights.empty() ? nullptr : heights.data();
            if (insert) vlistInsertKeys(node(w[0]), static_cast<int>(number_arg(w[1])), p.data(), hp, static_cast<int>(p.size()));
            else vlistSetKeys(node(w[0]), p.data(), hp, static_cast<int>(p.size()));
            return ok();
        }
        // Builds a large list without a huge input line. A count of 3 makes the keys k0, k1 and
        // k2, all with the same height. The upper limit keeps a typing error from exhausting
        // memory.
        if (cmd == "vlist-keys-gen") {
            const auto w = words(3, 3);
            const uint32_t n = u(w[1]);
            if (n > 50000000) throw BadLine{"too many keys"};
            std::vector<std::string> keys(n);
            for (uint32_t k = 0; k < n; ++k) keys[k] = "k" + std::to_string(k);
            std::vector<const char*> p = c_keys(keys);
            const std::vector<float> heights(n, f(w[2]));
            vlistSetKeys(node(w[0]), p.data(), heights.data(), static_cast<int>(n));
            return ok();
        }
        if (cmd == "vlist-remove") {
            const auto w = words(2, 2);
            const std::vector<std::string> keys = key_list(w[1]);
            std::vector<const char*> p = c_keys(keys);
            vlistRemoveKeys(node(w[0]), p.data(), static_cast<int>(p.size()));
            return ok();
        }
        if (cmd == "vlist-scroll") {
            const auto w = words(2, 2);
            // Goes through number_list so that nan and inf can be given as the offset. The first
            // number is the one used.
            vlistOnScroll(node(w[0]), number_list(w[1]).at(0));
            return ok();
        }
        if (cmd == "vlist-update" || cmd == "vlist-free") {
            const auto w = words(1, 1);
            (cmd == "vlist-update" ? vlistUpdateLayout : vlistFree)(node(w[0]));
            return ok();
        }
        if (cmd == "vlist-invalidate" || cmd == "vlist-offset") {
            const auto w = words(2, 2);
            // "-" stands for the empty key, which could not be written as a word of its own at the
            // end of a line.
            const std::string key = w[1] == "-" ? std::string() : decode(w[1]);
            if (cmd == "vlist-offset") return o.raw("out", num(vlistOffsetOf(node(w[0]), key.c_str()))).done();
            vlistInvalidate(node(w[0]), key.c_str());
            return ok();
        }
        if (cmd == "vlist-free-in-sync") {
            const auto w = words(1, 1);
            free_in_sync.push_back(reinterpret_cast<uintptr_t>(node(w[0])));
            return ok();
        }
        if (cmd == "vlist-state") {
            const auto w = words(1, 1);
            // Reads the list table directly to show internal state, so a handle without a list
            // answers "exists": false instead of failing. A mounted entry stores an index into the
            // keys, and l->key turns it into text.
            vlist::VList* l = vlist::table().find(handle::from_ptr(node(w[0])));
            if (!l) return o.raw("exists", "false").done();
            std::string mounted = "[";
            for (size_t k = 0; k < l->mounted.size(); ++k) mounted += (k ? "," : "") + quote(l->key(l->mounted[k].key));
            return o.raw("exists", "true")
                .raw("count", std::to_string(l->count()))
                .raw("total", num(l->total()))
                .raw("scroll", num(l->scroll_offset))
                .raw("viewport", num(l->viewport))
                .raw("rowWidth", num(l->row_width))
                .raw("followEnd", l->follow_end ? "true" : "false")
                .raw("atEnd", l->at_end ? "true" : "false")
                .raw("atStart", l->at_start ? "true" : "false")
                .raw("mounted", mounted + "]")
                .done();
        }
        if (cmd == "root") {
            const auto w = words(1, 2);
            return bind(w[0], createNodeRoot(w.size() > 1 ? u(w[1]) : 0));
        }
        if (cmd == "child") {
            const auto w = words(2, 3);
            return bind(w[0], createNode(node(w[1]), w.size() > 2 ? static_cast<int>(number_arg(w[2])) : 65535, 0));
        }
        // Makes a chain of nodes in which each is the child of the one before, for tests of deep
        // trees. The name is bound to the deepest node. If a creation fails, the loop stops, the
        // nodes made so far remain, and the count shows how far it got.
        if (cmd == "chain") {
            const auto w = words(3, 3);
            const void* prev = node(w[0]);
            const uint32_t n = u(w[1]);
            uint32_t made = 0;
            for (uint32_t k = 0; k < n; ++k) {
                const void* next = createNode(prev, 0, 0);
                if (!next) break;
                prev = next;
                ++made;
            }
            if (made) names[w[2]] = reinterpret_cast<uintptr_t>(prev);
            return o.raw("count", std::to_string(made)).done();
        }
        if (cmd == "adopt") {
            const auto w = words(2, 3);
            // The command names the parent first and the child second, while the call takes them
            // the other way round. The same holds for "detach" below, but "remove" passes its
            // words in the order given.
            adoptNode(node(w[1]), node(w[0]), w.size() > 2 ? static_cast<int>(number_arg(w[2])) : 65535);
            return ok();
        }
        if (cmd == "detach") {
            const auto w = words(2, 2);
            detachNode(node(w[1]), node(w[0]));
            return ok();
        }
        if (cmd == "remove") {
            const auto w = words(2, 2);
            removeNode(node(w[0]), node(w[1]));
            return ok();
        }
        if (cmd == "free") {
            const auto w = words(1, 1);
            freeNode(node(w[0]));
            return ok();
        }
        if (cmd == "live") {
            const auto w = words(1, 1);
            // Asks the node storage itself, so a stale or made-up handle answers false and is no
            // error.
            return o.raw("out", c.nodes.get(handle::from_ptr(node(w[0]))) ? "true" : "false").done();
        }
        if (cmd == "parent") {
            const auto w = words(1, 1);
            const void* p = getParentNode(node(w[0]));
            return o.raw("out", p ? quote(name_of(reinterpret_cast<uintptr_t>(p))) : "null").done();
        }
        if (cmd == "children") {
            const auto w = words(1, 1);
            const void* n = node(w[0]);
            const uint32_t count = cuiChildCount(n);
            std::string out = "[";
            for (uint32_t k = 0; k < count; ++k)
                out += (k ? "," : "") + quote(name_of(reinterpret_cast<uintptr_t>(cuiChildAt(n, k))));
            return o.raw("out", out + "]").done();
        }
        if (cmd == "stats") {
            words(0, 0);
            return o.raw("nodes", std::to_string(cuiNodeCount())).done();
        }
        if (cmd == "set" || cmd == "setf" || cmd == "reset") {
            // "set" leaves this list empty because its value is free text, which words() would
            // break at the spaces. It uses split() with layer, node and property as the fixed
            // arguments.
            const auto w = cmd == "set" ? std::vector<std::string>{} : words(3, cmd == "setf" ? 4 : 3);
            if (cmd == "set") {
                const Args a = split(rest, 3, true);
                setStringExt(static_cast<uint16_t>(u(a.fixed[0])), node(a.fixed[1]), a.fixed[2].c_str(), a.text.c_str());
            } else if (cmd == "setf") {
                if (w.size() < 4) throw BadLine{"missing argument"};
                setFloatExt(static_cast<uint16_t>(u(w[0])), node(w[1]), w[2].c_str(), f(w[3]));
            } else {
                resetPropExt(static_cast<uint16_t>(u(w[0])), node(w[1]), w[2].c_str());
            }
            return ok();
        }
        if (cmd == "resolve") {
            const auto w = words(2, 2);
            const Handle h = handle::from_ptr(node(w[0]));
            const uint32_t key = registry::key_hash(w[1]);
            // The value comes from the cascade. The layer is then searched separately in the
            // node's own store, so a value may appear with a null layer when the node holds no
            // active entry for the key.
            const Resolved r = cascade::resolve(c, h, key);
            std::string value = "null", layer = "null";
            if (r) value = std::holds_alternative<float>(*r) ? num(std::get<float>(*r)) : quote(std::get<std::string>(*r));
            if (const NodeData* n = c.nodes.get(h)) {
                const auto pairs = n->store.layers(key);
                // Walks from the last pair to the first and reports the first active layer it
                // meets. The decrement inside the condition lets an unsigned index run from size -
                // 1 down to 0 without wrapping.
                for (size_t k = pairs.size(); k-- > 0;)
                    if (cascade::active(c, h, pairs[k].first)) {
                        layer = std::to_string(pairs[k].first);
                        break;
                    }
            }
            return o.raw("value", value).raw("layer", layer).done();
        }
        if (cmd == "applied") {
            words(0, 0);
            std::string out = "[";
            bool first = true;
            // This record exists because main switches recording on at the start. Entries keep the
            // order in which they are returned.
            for (const auto& [h, key] : testing::take_applied()) {
                out += (first ? "[" : ",[") + quote(name_of(h)) + "," + prop_name(key) + "]";
                first = false;
            }
            return o.raw("out", out + "]").done();
        }
        if (cmd == "layer") {
            const Args a = split(rest, 0, true);
            return o.raw("out", std::to_string(getLayer(nullptr, a.text.c_str()))).done();
        }
        if (cmd == "layers") {
            const auto w = words(2, 2);
            const uint32_t n = u(w[0]);
            uint16_t last = 0;
            // Creates many layers at once: "layers 3 a" asks for $a0, $a1 and $a2 and reports the
            // id of the last. A count of 0 reports 0.
            for (uint32_t k = 0; k < n; ++k) last = getLayer(nullptr, ("$" + w[1] + std::to_string(k)).c_str());
            return o.raw("last", std::to_string(last)).done();
        }
        if (cmd == "class") {
            const auto w = words(3, 3);
            setNodeClass(node(w[0]), w[1].c_str(), bit(w[2]) == "1");
            return ok();
        }
        if (cmd == "enable" || cmd == "disable") {
            const auto w = words(2, 2);
            (cmd == "enable" ? enableNodeLayer : disableNodeLayer)(node(w[0]), static_cast<uint16_t>(u(w[1])));
            return ok();
        }
        if (cmd == "hover" || cmd == "press" || cmd == "focus" || cmd == "interactive") {
            const auto w = words(2, 2);
            const bool on = bit(w[1]) == "1";
            if (cmd == "hover") setNodeHovered(node(w[0]), on);
            else if (cmd == "press") setNodePressed(node(w[0]), on);
            else if (cmd == "focus") setNodeFocused(node(w[0]), on);
            else setNodeInteractive(node(w[0]), on);
            return ok();
        }
        if (cmd == "inline-host" || cmd == "cascade-host" || cmd == "theme-host") {
            const auto w = words(2, 2);
            if (cmd == "inline-host") setNodeInlineHost(node(w[0]), node(w[1]));
            else if (cmd == "cascade-host") setNodeCascadeHost(node(w[0]), node(w[1]));
            else setNodeThemeHost(node(w[0]), node(w[1]));
            return ok();
        }
        if (cmd == "theme-root") {
            const auto w = words(1, 1);
            setNodeThemeRoot(node(w[0]));
            return ok();
        }
        if (cmd == "displayed") {
            const auto w = words(1, 2);
            const void* n = node(w[0]);
            // The layer to leave out is optional, and 60270 is used when the command does not name
            // one.
            const uint16_t l = w.size() > 1 ? static_cast<uint16_t>(u(w[1])) : 60270;
            return o.raw("own", cuiOwnDisplayed(n) ? "true" : "false")
                .raw("excluding", cuiDisplayedExcluding(n, l) ? "true" : "false")
                .done();
        }
        // Parsed by hand because a missing value and an empty value differ here. "theme a" passes
        // null, "theme a " with a trailing space passes the empty string, and split() would give
        // the same empty text for both.
        if (cmd == "theme" || cmd == "node-theme") {
            const bool scoped = cmd == "node-theme";
            std::string_view r = rest;
            std::string nd;
            if (scoped) {
                const size_t sp = r.find(' ');
                if (sp == std::string_view::npos) throw BadLine{"missing argument"};
                nd = std::string(r.substr(0, sp));
                r = r.substr(sp + 1);
            }
            const size_t sp = r.find(' ');
            const std::string name(r.substr(0, sp));
            if (name.empty()) throw BadLine{"missing argument"};
            const std::optional<std::string> text =
                sp == std::string_view::npos ? std::nullopt : std::optional<std::string>(decode(r.substr(sp + 1)));
            if (scoped) setNodeThemeValue(node(nd), name.c_str(), text ? text->c_str() : nullptr);
            else setThemeValue(name.c_str(), text ? text->c_str() : nullptr);
            return ok();
        }
        if (cmd == "theme-get") {
            const auto w = words(1, 1);
            return o.str("out", getThemeValue(w[0].c_str())).done();
        }
        if (cmd == "apply-theme") {
            words(0, 0);
            applyTheme();
            return ok();
        }
        if (cmd == "apply-node-theme") {
            const auto w = words(1, 1);
            applyNodeTheme(node(w[0]));
            return ok();
        }
        if (cmd == "swap-begin") {
            words(0, 0);
            beginThemeSwap();
            return ok();
        }
        if (cmd == "swap-end") {
            const auto w = words(1, 1);
            endThemeSwap(bit(w[0]) == "1");
            return ok();
        }
        if (cmd == "expand") {
            const Args a = split(rest, 1, true);
            Reads reads;
            const std::optional<std::string> out =
                theme::resolve_vars(c, true, handle::from_ptr(node(a.fixed[0])), a.text, reads);
            std::string ns = "[";
            for (size_t k = 0; k < reads.names.size(); ++k) ns += (k ? "," : "") + std::to_string(reads.names[k]);
            return o.raw("out", out ? quote(*out) : "null").raw("names", ns + "]").done();
        }
        if (cmd == "units") {
            const auto w = words(1, 1);
            // These are the units the library computes for this node. They are unrelated to the
            // tool's own units set by "vars", which the plain parsing commands use.
            const UnitRecord r = theme::units(c, handle::from_ptr(node(w[0])));
            return o.raw("em", num(r.em)).raw("vw", num(r.vw)).raw("vh", num(r.vh)).raw("vmin", num(r.vmin))
                .raw("vmax", num(r.vmax)).raw("safe", floats(r.safe, 4)).raw("comfort", floats(r.comfort, 4))
                .done();
        }
        if (cmd == "density") {
            const auto w = words(1, 1);
            setDensity(f(w[0]));
            return ok();
        }
        if (cmd == "bars") {
            const auto w = words(1, 1);
            setSafeAreaBars(u(w[0]));
            return ok();
        }
        if (cmd == "insets") {
            const auto w = words(5, 5);
            setSafePaddings(node(w[0]), f(w[1]), f(w[2]), f(w[3]), f(w[4]));
            return ok();
        }
        if (cmd == "keyboard") {
            const auto w = words(2, 2);
            overrideRootSafeBottom(node(w[0]), f(w[1]));
            return ok();
        }
        if (cmd == "condition") {
            const auto w = words(2, 2);
            setConditionValue(f(w[0]), f(w[1]));
            return ok();
        }
        if (cmd == "var") {
            const auto w = words(2, 2);
            const uint32_t id = u(w[1]);
            // Checked while the number is still 32 bits wide. The cast to eight bits below would
            // turn 256 into 0 and answer for the wrong variable.
            if (id > 12) throw BadLine{"variable above 12"};
            return o.raw("out", num(environment::var(c, handle::from_ptr(node(w[0])), static_cast<uint8_t>(id)))).done();
        }
        if (cmd == "env") {
            words(0, 0);
            return o.raw("density", num(c.env.density))
                .raw("viewport", floats(c.env.viewport, 2))
                .raw("orientation", std::to_string(c.style.orientation))
                .raw("needsLayout", c.env.needs_layout ? "true" : "false")
                .done();
        }
        // The words lambda is handed on so that passes() splits the same rest of the line with the
        // same checks.
        if (auto r = passes(cmd, words, o)) return r;
        return std::nullopt;
    }

    // --- Layout passes, read-back, batches and paint ---------------------------------------------
    static inline float measure_w = 0, measure_h = 0;
    static inline bool measure_reenter = false;

    static uint64_t on_measure(int, const void* node, float w, unsigned char wm, float h, unsigned char hm) {
        Tool& t = *current();
        std::printf("{\"event\":\"measure\",\"node\":%s,\"w\":%s,\"wm\":%d,\"h\":%s,\"hm\":%d}\n",
                    quote(t.name_of(reinterpret_cast<uintptr_t>(node))).c_str(), num(w).c_str(), wm, num(h).c_str(), hm);
        // Calls the library in the middle of a measure and prints the raw handles it returns, with
        // 0 for null. This shows how creating a node and asking for a parent behave while a
        // callback is running.
        if (measure_reenter) {
            const void* made = createNode(node, 0, 0);
            const void* parent = getParentNode(node);
            std::printf("{\"event\":\"reenter\",\"create\":%llu,\"parent\":%llu}\n",
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(made)),
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(parent)));
        }
        uint32_t wb, hb;
        // The result carries two floats in one integer, the bits of the width in the upper half
        // and those of the height in the lower. For 1 by 2 these are 0x3f800000 and 0x40000000,
        // together 0x3f80000040000000. Copying the bytes keeps the bit patterns, where a cast
        // would convert the values to whole numbers.
        std::memcpy(&wb, &measure_w, 4);
        std::memcpy(&hb, &measure_h, 4);
        return (uint64_t(wb) << 32) | hb;
    }

    std::string handles(const void* const* list, int count) const {
        std::string out = "[";
        for (int k = 0; k < count; ++k) out += (k ? "," : "") + quote(name_of(reinterpret_cast<uintptr_t>(list[k])));
        return out + "]";
    }

    // A template because the words argument is a lambda, whose type has no name. An empty result
    // tells the callers that the command is unknown here too.
    template <class Words>
    std::optional<std::string> passes(const std::string& cmd, Words& words, Obj& o) {
        auto f = [](const std::string& s) { return static_cast<float>(number_arg(s)); };
        auto ok = [&]() { return o.raw("ok", "true").done(); };
        if (cmd == "layout" || cmd == "widget") {
            const auto w = words(3, 3);
            (cmd == "layout" ? calculate : calculateWidget)(node(w[0]), f(w[1]), f(w[2]));
            return ok();
        }
        if (cmd == "box") {
            const auto w = words(1, 1);
            const CuiBox b = getLayout(node(w[0]));
            return o.raw("x", num(b.x)).raw("y", num(b.y)).raw("w", num(b.width)).raw("h", num(b.height)).done();
        }
        if (cmd == "padding") {
            const auto w = words(1, 1);
            float p[4];
            getPaddingPointer(node(w[0]), p);
            return o.raw("out", floats(p, 4)).done();
        }
        if (cmd == "content") {
            const auto w = words(1, 1);
            return o.raw("w", num(getContentWidth(node(w[0])))).raw("h", num(getContentHeight(node(w[0])))).done();
        }
        if (cmd == "newlayout") {
            const auto w = words(1, 1);
            // The call needs somewhere to write the box, but this command reports only its yes or
            // no. The "box" command prints the numbers.
            float b[4];
            return o.raw("out", getLayoutPointer(node(w[0]), b) ? "true" : "false").done();
        }
        if (cmd == "needs-layout") {
            words(0, 0);
            return o.raw("out", consumeNeedsLayout() ? "true" : "false").done();
        }
        if (cmd == "collect") {
            const auto w = words(1, 1);
            // The order matters: begin a collection, add the root, then read the arrays. Each
            // collected node has four floats in the rects, hence the count times 4, while the
            // roots have a count of their own.
            collectBegin();
            collectRoot(node(w[0]));
            return o.raw("nodes", handles(collectNodes(), collectCount()))
                .raw("rects", floats(collectRects(), collectCount() * 4))
                .raw("roots", handles(collectRoots(), collectRootCount()))
                .done();
        }
        if (cmd == "paint") {
            const auto w = words(1, 1);
            // The library already returns JSON here, so it is inserted raw. Quoting it would turn
            // the object into a string.
            return o.raw("out", cuiPaintJson(node(w[0]))).done();
        }
        if (cmd == "paintcollect") {
            words(0, 0);
            // Collecting must come before the node array is read, and the count it returns is the
            // length of that array.
            const int n = paintCollect();
            return o.raw("count", std::to_string(n)).raw("nodes", handles(paintNodes(), n)).done();
        }
        if (cmd == "hold") {
            const auto w = words(2, 2);
            paintHoldRoot(node(w[0]), bit(w[1]) == "1");
            return ok();
        }
        if (cmd == "measure") {
            const auto w = words(1, 3);
            if (w[0] == "off") {
                setMeasureFunc(nullptr);
                return ok();
            }
            if (w.size() < 2) throw BadLine{"missing argument"};
            if (w.size() == 3 && w[2] != "reenter") throw BadLine{"expected reenter: " + w[2]};
            measure_w = f(w[0]);
            measure_h = f(w[1]);
            measure_reenter = w.size() == 3;
            // Installed after the size and the flag are set, so the first request already gets the
            // values of this command.
            setMeasureFunc(on_measure);
            return ok();
        }
        if (cmd == "measured") {
            const auto w = words(2, 2);
            setNodeMeasure(node(w[0]), static_cast<unsigned char>(number_arg(w[1])));
            return ok();
        }
        if (cmd == "dirty") {
            const auto w = words(1, 1);
            markNodeDirty(node(w[0]));
            return ok();
        }
        return std::nullopt;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (argc > 1) {
        // Opened in binary mode so that the bytes arrive unchanged on every platform. The carriage
        // return of a CRLF line is removed in the loop below.
        file.open(argv[1], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "uicore-dump: cannot open %s\n", argv[1]);
            return 1;
        }
        in = &file;
    }
    Tool tool;
    // Has to precede the registration of the handlers, since on_free looks up names through this
    // pointer.
    Tool::current() = &tool;
    uicore::testing::record_applied(true);
    uicore::setNodeFreeHandler(Tool::on_free);
    std::string line;
    while (std::getline(*in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only a # in the first column starts a comment line. Such lines and empty ones get no
        // answer at all, so answers must be matched to commands and not to line numbers.
        if (line.empty() || line[0] == '#') continue;
        std::string answer;
        try {
            answer = tool.run(line);
        } catch (const BadLine& e) {
            answer = "{\"cmd\":\"?\",\"error\":" + quote(e.message) + "}";
        }
        std::fputs(answer.c_str(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return 0;
}
