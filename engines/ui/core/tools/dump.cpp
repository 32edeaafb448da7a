// uicore-dump: reads commands (the file given as argument, else standard input), one per line,
// and answers each with one JSON line whose first member is "cmd". Blank and '#' lines are
// skipped; a TEXT argument is the rest of the line after one space, with \\ \n \t \0 \xHH decoded.
// Library log lines appear between the answers. A bad line answers {"cmd":"?","error":...}.
#include <uicore/uicore.h>

#include <canvas/css_color.h>
#include <core/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace uicore;

// ---- JSON output ----

std::string quote(std::string_view s) {
    const std::string clean = core::sanitizeUtf8(s);
    std::string out = "\"";
    for (unsigned char c : clean) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

template <typename T>
std::string num(T v) {
    if (std::isnan(v)) return "\"nan\"";
    if (std::isinf(v)) return v < 0 ? "\"-inf\"" : "\"inf\"";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string colour(uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"0x%08x\"", c);
    return buf;
}

class Obj {
public:
    explicit Obj(std::string_view cmd) { text_ = "{\"cmd\":" + quote(cmd); }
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
                if (i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
                    out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
                    i += 2;
                } else {
                    out += "\\x";
                }
                break;
            }
            default:
                out += '\\';
                out += c;
        }
    }
    return out;
}

struct BadLine {
    std::string message;
};

// The line after the command word: `fixed` space-separated arguments, then the text (when
// `text` is set) as the rest after one space.
struct Args {
    std::vector<std::string> fixed;
    std::string text;
};

Args split(std::string_view rest, size_t fixed, bool text) {
    Args a;
    for (size_t k = 0; k < fixed; ++k) {
        if (rest.empty()) throw BadLine{"missing argument"};
        const size_t sp = rest.find(' ');
        a.fixed.emplace_back(rest.substr(0, sp));
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
        if (a.fixed.back().empty()) throw BadLine{"empty argument"};
    }
    if (text) a.text = decode(rest);
    else if (!rest.empty()) throw BadLine{"too many arguments"};
    return a;
}

double number_arg(const std::string& s) {
    const grammar::NumberRead r = grammar::strtod(s.data(), s.size());
    if (r.end != s.size()) throw BadLine{"not a number: " + s};
    return r.value;
}

std::string ops_json(std::span<const grammar::Op> ops) {
    std::string out = "[";
    for (size_t k = 0; k < ops.size(); ++k) {
        if (k) out += ',';
        out += "[" + std::to_string(ops[k].opcode) + "," + std::to_string(ops[k].argument) + "," + num(ops[k].value) + "]";
    }
    return out + "]";
}

std::string value_json(const shorthands::Value& v) {
    if (const float* f = std::get_if<float>(&v)) return num(*f);
    return quote(std::get<std::string>(v));
}

std::string opt_str(const std::optional<std::string>& s) { return s ? quote(*s) : "null"; }

struct Tool {
    Units units;
    tables::Tables tables;

    std::string run(std::string_view line) {
        const size_t sp = line.find(' ');
        const std::string cmd(line.substr(0, sp));
        const std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        Obj o(cmd);
        const void* ctx = &units;
        const grammar::Resolver res = grammar::units_resolver;
        if (cmd == "hash") {
            const Args a = split(rest, 0, true);
            return o.raw("out", std::to_string(registry::hash(a.text))).done();
        }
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
            const Args a = split(rest, 13, false);
            float v[13];
            for (int k = 0; k < 13; ++k) v[k] = static_cast<float>(number_arg(a.fixed[k]));
            units.em = v[0], units.vw = v[1], units.vh = v[2], units.vmin = v[3], units.vmax = v[4];
            for (int k = 0; k < 8; ++k) units.insets[k] = v[5 + k];
            return o.raw("ok", "true").done();
        }
        if (cmd == "calc") {
            const Args a = split(rest, 0, true);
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
            const Args a = split(rest, text ? 1 : 2, text);
            const uint32_t key = registry::key_hash(a.fixed[0]);
            const auto out = text ? shorthands::split_string(key, a.text)
                                  : shorthands::split_float(key, static_cast<float>(number_arg(a.fixed[1])));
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
                s.flex_direction = s.justify_content = s.align_items = s.align_self = s.position = 254;
                s.flex_wrap = s.box_sizing = s.display = s.overflow = 254;
                props_gen::set_keyword(s, p->layout.index, a.fixed[1]);
                const uint8_t fields[10] = {s.flex_direction, s.justify_content, s.align_items, s.align_self,
                                            s.position,       s.flex_wrap,       s.box_sizing,  s.display,
                                            s.overflow,       s.flex_direction};
                const uint8_t v = fields[p->layout.index];
                return o.raw("code", v == 254 ? "null" : std::to_string(v)).done();
            }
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
        throw BadLine{"unknown command " + cmd};
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (argc > 1) {
        file.open(argv[1], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "uicore-dump: cannot open %s\n", argv[1]);
            return 1;
        }
        in = &file;
    }
    Tool tool;
    std::string line;
    while (std::getline(*in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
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
