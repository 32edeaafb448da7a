// layout-dump SCRIPT ("-": standard input): runs a layout script on one tree and prints what the
// engine answers. One JSON object per line (blank lines and lines starting with # are skipped),
// run in order; nodes are named by the script.
//
//   {"node":"a", STYLE..., "measure":{"words":[W...],"line":H,"baseline":B,"fill":F}, "hug":true}
//   (fill: a text that wraps at an available width is as wide as that room, as a browser's is)
//   {"append":["p","c"]}  {"insert":["p","c","before"]}    ok | error: TEXT
//   {"style":"a", STYLE...}  (unnamed fields default)  {"detach":"a"}  {"destroy":"a"}
//   {"layout":"r","space":[W,H]}   (null: undefined axis)  box NAME x y width height ... measures N
//   {"dump":"short"|"expanded"}                             the tree's text dump
//   {"calc":[[op,arg,value]...],"base":B}                   calc TEXT PX | calc error: TEXT
//
// Passes (compute_layout) and what they read:
//   {"viewport":"r","size":[W,H]} (null: undefined axis)  {"viewport":"r","host":"h"}
//   {"viewport":"r"} (clears)  {"scope":"r","host":"h"} (null clears)     ok | error: TEXT
//   {"var":"a","id":I,"value":V} (null removes)  {"global":I,"value":V}  {"scale":S}
//   {"dirty":"a"}  {"text":"a","words":[W...]} (new words, then marked dirty)     (print nothing)
//   {"read":"a","var":I}                                    var NAME I VALUE
//   {"pass":true}               pass changes=K measures=M, then change NAME MOVED RESIZED OTHER
//   {"boxes":"r"}               pub NAME x y width height (published, the subtree depth first)
//
// STYLE keys are CSS property names with CSS keywords ("flex-direction":"row-reverse"). A length
// is a number (px), "auto", "N%", {"var":I,"factor":F} or {"calc":[[op,arg,value]...]}; margin,
// padding, border and inset take one length or [left, top, right, bottom]. Numbers become f32 as
// a C++ cast does. Naming a destroyed node prints "error: " and the stale-id text. A bad line
// prints "layout-dump: line N: reason" on standard error and exits with status 1.
#include <uilayout/dump.h>
#include <uilayout/tree.h>

#include "../tests/word_measurer.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace uilayout;
using simdjson::dom::element;
using simdjson::dom::element_type;

// The first error of the current line; every reader returns a neutral value after one.
std::string& lineError() {
    static std::string error;
    return error;
}
void bad(const std::string& reason) {
    if (lineError().empty()) lineError() = reason;
}
bool failed() { return !lineError().empty(); }

double number(element e, const char* what) {
    double d = 0;
    if (!e.is_number() || e.get_double().get(d)) {
        bad(std::string(what) + ": expected a number");
        return 0;
    }
    return d;
}

// As a C++ cast rounds on this machine, without the cast's undefined range: beyond the largest
// float (by half a unit in the last place) a number becomes an infinity.
float f32(element e, const char* what) {
    const double d = number(e, what);
    constexpr double kOverflow = 0x1.ffffffp127;
    if (d >= kOverflow) return std::numeric_limits<float>::infinity();
    if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

std::string_view text(element e, const char* what) {
    std::string_view s;
    if (e.get_string().get(s)) bad(std::string(what) + ": expected a string");
    return s;
}

uint8_t byte(element e, const char* what) {
    const double d = number(e, what);
    if (!(d >= 0 && d <= 255) || d != static_cast<double>(static_cast<int>(d))) {
        bad(std::string(what) + ": expected an integer from 0 to 255");
        return 0;
    }
    return static_cast<uint8_t>(d);
}

// The i-th element of a list whose size the caller checked.
element nth(simdjson::dom::array a, size_t i) {
    element e;
    if (a.at(i).get(e)) bad("a missing list element");
    return e;
}

std::vector<Op> ops(element e) {
    simdjson::dom::array list;
    std::vector<Op> out;
    if (e.get_array().get(list)) {
        bad("calc: expected a list of [opcode, argument, value]");
        return out;
    }
    for (element item : list) {
        simdjson::dom::array triple;
        if (item.get_array().get(triple) || triple.size() != 3) {
            bad("calc: expected [opcode, argument, value]");
            return out;
        }
        out.push_back(Op{byte(nth(triple, 0), "opcode"), byte(nth(triple, 1), "argument"),
                         f32(nth(triple, 2), "value")});
    }
    return out;
}

Length length(element e, const std::string& key) {
    if (e.is_number()) return Length::pixels(f32(e, key.c_str()));
    if (e.is_string()) {
        const std::string_view s = text(e, key.c_str());
        if (s == "auto") return Length::auto_();
        if (s.size() > 1 && s.back() == '%') {
            double d;
            const auto r = std::from_chars(s.data(), s.data() + s.size() - 1, d);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size() - 1 && std::fabs(d) < 0x1.ffffffp127)
                return Length::percent(static_cast<float>(d));
        }
        bad(key + ": not a length: " + std::string(s));
        return {};
    }
    simdjson::dom::object o;
    if (e.get_object().get(o)) {
        bad(key + ": not a length");
        return {};
    }
    element v;
    if (!o["calc"].get(v)) {
        const CalcResult r = Length::calc(ops(v));
        if (failed()) return {};
        if (!r.ok()) {
            bad(key + ": " + formula_error_text(r.error));
            return {};
        }
        return *r.length;
    }
    element id, factor;
    if (o["var"].get(id) || o["factor"].get(factor) || o.size() != 2) {
        bad(key + ": not a length");
        return {};
    }
    const uint8_t var = byte(id, "var");
    if (var >= kMaxVars) {
        bad(key + ": a variable id of 64 or more");
        return {};
    }
    return Length::variable(f32(factor, "factor"), var);
}

Edges<Length> edges(element e, const std::string& key) {
    simdjson::dom::array a;
    if (e.get_array().get(a)) {
        const Length l = length(e, key);
        return {l, l, l, l};
    }
    if (a.size() != 4) {
        bad(key + ": expected one length or [left, top, right, bottom]");
        return {};
    }
    return {length(nth(a, 0), key), length(nth(a, 1), key), length(nth(a, 2), key),
            length(nth(a, 3), key)};
}

template <class E, size_t N>
E keyword(element e, const std::string& key, const char* const (&words)[N]) {
    const std::string_view s = text(e, key.c_str());
    for (size_t i = 0; i < N; ++i)
        if (s == words[i]) return static_cast<E>(i);
    bad(key + ": unknown keyword " + std::string(s));
    return E{};
}

// Applies one style key; false when the key is not a style key.
bool styleKey(Style& s, const std::string& k, element v) {
    static const char* const display[] = {"flex", "none"};
    static const char* const position[] = {"relative", "absolute"};
    static const char* const sizing[] = {"content-box", "border-box"};
    static const char* const overflow[] = {"visible", "hidden", "scroll"};
    static const char* const direction[] = {"row", "column", "row-reverse", "column-reverse"};
    static const char* const wrap[] = {"nowrap", "wrap", "wrap-reverse"};
    static const char* const justify[] = {"flex-start", "flex-end", "center", "space-between", "space-around",
                                          "space-evenly"};
    static const char* const align[] = {"stretch", "flex-start", "flex-end", "center", "baseline"};
    static const char* const content[] = {"stretch", "flex-start", "flex-end", "center", "space-between",
                                          "space-around", "space-evenly"};
    if (k == "display") s.display = keyword<Display>(v, k, display);
    else if (k == "position") s.position = keyword<Position>(v, k, position);
    else if (k == "box-sizing") s.box_sizing = keyword<BoxSizing>(v, k, sizing);
    else if (k == "overflow") s.overflow = keyword<Overflow>(v, k, overflow);
    else if (k == "flex-direction") s.flex_direction = keyword<FlexDirection>(v, k, direction);
    else if (k == "flex-wrap") s.flex_wrap = keyword<FlexWrap>(v, k, wrap);
    else if (k == "justify-content") s.justify_content = keyword<JustifyContent>(v, k, justify);
    else if (k == "align-items") s.align_items = keyword<AlignItems>(v, k, align);
    else if (k == "align-self")
        s.align_self = v.is_string() && text(v, "align-self") == "auto" ? kAlignSelfAuto : keyword<AlignItems>(v, k, align);
    else if (k == "align-content") s.align_content = keyword<AlignContent>(v, k, content);
    else if (k == "flex-grow") s.flex_grow = f32(v, "flex-grow");
    else if (k == "flex-shrink") s.flex_shrink = f32(v, "flex-shrink");
    else if (k == "flex-basis") s.flex_basis = length(v, k);
    else if (k == "width") s.width = length(v, k);
    else if (k == "height") s.height = length(v, k);
    else if (k == "min-width") s.min_width = length(v, k);
    else if (k == "min-height") s.min_height = length(v, k);
    else if (k == "max-width") s.max_width = length(v, k);
    else if (k == "max-height") s.max_height = length(v, k);
    else if (k == "aspect-ratio") s.aspect_ratio = v.is_null() || (v.is_string() && text(v, k.c_str()) == "auto")
                                                       ? std::nullopt : std::optional(f32(v, "aspect-ratio"));
    else if (k == "margin") s.margin = edges(v, k);
    else if (k == "padding") s.padding = edges(v, k);
    else if (k == "border") s.border = edges(v, k);
    else if (k == "inset") s.inset = edges(v, k);
    else if (k == "row-gap") s.row_gap = length(v, k);
    else if (k == "column-gap") s.column_gap = length(v, k);
    else return false;
    return true;
}

class Script {
public:
    int run(std::istream& in) {
        simdjson::dom::parser parser;
        std::string line;
        size_t number = 0;
        while (std::getline(in, line)) {
            ++number;
            const size_t first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos || line[first] == '#') continue;
            simdjson::dom::object o;
            const auto err = parser.parse(line).get_object().get(o);
            if (err == simdjson::INCORRECT_TYPE) bad("not a JSON object");
            else if (err) bad("bad JSON (simdjson error " + std::to_string(int(err)) + ")");
            else command(o);
            if (failed()) {
                fflush(stdout);
                fprintf(stderr, "layout-dump: line %zu: %s\n", number, lineError().c_str());
                return 1;
            }
        }
        return 0;
    }

private:
    Tree mTree;
    testing::WordMeasurer mMeasurer;
    std::unordered_map<std::string, NodeId> mIds;
    std::unordered_map<uint64_t, std::string> mNames;

    NodeId id(element e) {
        const std::string name(text(e, "name"));
        const auto it = mIds.find(name);
        if (it == mIds.end()) {
            bad("unknown node " + name);
            return {};
        }
        return it->second;
    }
    // The node, or nothing after printing the stale-id error.
    std::optional<NodeId> live(element e) {
        const NodeId n = id(e);
        if (failed()) return std::nullopt;
        if (mTree.contains(n)) return n;
        printf("error: %s\n", edit_error_text(EditError::Stale));
        return std::nullopt;
    }
    const std::string& name(NodeId n) { return mNames[testing::WordMeasurer::key(n)]; }

    Style style(simdjson::dom::object o, const char* verb) {
        Style s;
        for (auto [key, value] : o) {
            const std::string k(key);
            if (k == verb || (std::string_view(verb) == "node" && (k == "measure" || k == "hug"))) continue;
            if (!styleKey(s, k, value)) bad("unknown key " + k);
        }
        return s;
    }

    void command(simdjson::dom::object o) {
        if (o.size() == 0) {
            bad("an empty command");
            return;
        }
        const std::string verb((*o.begin()).key);
        element arg = (*o.begin()).value;
        if (verb == "node") return node(o, arg);
        if (verb == "style") {
            Style s = style(o, "style");
            if (failed()) return;
            if (const auto n = live(arg)) mTree.set_style(*n, std::move(s));
            return;
        }
        if (verb == "append" || verb == "insert") return insert(o, arg, verb == "insert");
        if (verb == "viewport") return viewport(o, arg);
        if (verb == "scope") return scope(o, arg);
        if (verb == "var" || verb == "global") return setVar(o, arg, verb == "global");
        if (verb == "read") return read(o, arg);
        if (verb == "text") return retext(o, arg);
        if (o.size() > 1 && verb != "layout" && verb != "calc") {
            bad("unknown key " + std::string((*++o.begin()).key));
            return;
        }
        if (verb == "detach") {
            if (const auto n = live(arg)) mTree.detach(*n);
        } else if (verb == "destroy") {
            if (const auto n = live(arg)) mTree.destroy(*n);
        } else if (verb == "layout") {
            layout(o, arg);
        } else if (verb == "dump") {
            const std::string_view form = text(arg, "dump");
            if (form != "short" && form != "expanded") {
                bad("dump: expected \"short\" or \"expanded\"");
                return;
            }
            fputs(mTree.dump(form == "expanded").c_str(), stdout);
        } else if (verb == "calc") {
            calc(o, arg);
        } else if (verb == "scale") {
            const float v = f32(arg, "scale");
            if (!failed()) mTree.set_scale(v);
        } else if (verb == "dirty") {
            if (const auto n = live(arg)) mTree.mark_dirty(*n);
        } else if (verb == "pass") {
            pass(arg);
        } else if (verb == "boxes") {
            if (const auto n = live(arg)) boxes(*n);
        } else {
            bad("unknown command " + verb);
        }
    }

    void node(simdjson::dom::object o, element arg) {
        const std::string n(text(arg, "node"));
        if (const auto it = mIds.find(n); it != mIds.end() && mTree.contains(it->second)) {
            bad("node " + n + " exists");
            return;
        }
        Style s = style(o, "node");
        std::optional<testing::Words> words;
        bool hug = false;
        element v;
        if (!o["measure"].get(v)) {
            simdjson::dom::object m;
            if (v.get_object().get(m)) {
                bad("measure: expected an object");
                return;
            }
            testing::Words w;
            for (auto [key, value] : m) {
                if (key == "words") {
                    simdjson::dom::array a;
                    if (value.get_array().get(a)) {
                        bad("words: expected a list of widths");
                        return;
                    }
                    for (element x : a) w.widths.push_back(f32(x, "words"));
                } else if (key == "line") {
                    w.line = f32(value, "line");
                } else if (key == "baseline") {
                    w.baseline = f32(value, "baseline");
                } else if (key == "fill") {
                    if (value.get_bool().get(w.fill)) bad("fill: expected true or false");
                } else {
                    bad("unknown key " + std::string(key));
                }
            }
            words = std::move(w);
        }
        if (!o["hug"].get(v) && v.get_bool().get(hug)) bad("hug: expected true or false");
        if (failed()) return;
        const NodeId id = mTree.create_node_with_style(std::move(s));
        mIds[n] = id;
        mNames[testing::WordMeasurer::key(id)] = n;
        if (words) {
            mTree.set_measured(id, true);
            mMeasurer.set(id, std::move(*words));
        }
        mTree.set_hug(id, hug);
    }

    void insert(simdjson::dom::object o, element arg, bool withBefore) {
        if (o.size() != 1) {
            bad("unknown key " + std::string((*++o.begin()).key));
            return;
        }
        simdjson::dom::array a;
        if (arg.get_array().get(a) || a.size() != (withBefore ? 3u : 2u)) {
            bad(withBefore ? "insert: expected [parent, child, before]" : "append: expected [parent, child]");
            return;
        }
        const NodeId p = id(nth(a, 0)), c = id(nth(a, 1));
        const std::optional<NodeId> before = withBefore ? std::optional(id(nth(a, 2))) : std::nullopt;
        if (failed()) return;
        const EditResult r = mTree.try_insert(p, c, before);
        if (r.ok()) puts("ok");
        else printf("error: %s\n", edit_error_text(*r.error));
    }

    void layout(simdjson::dom::object o, element arg) {
        Size2 space;
        for (auto [key, value] : o) {
            if (key == "layout") continue;
            if (key != "space") {
                bad("unknown key " + std::string(key));
                return;
            }
            simdjson::dom::array a;
            if (value.get_array().get(a) || a.size() != 2) {
                bad("space: expected [width, height]");
                return;
            }
            if (!nth(a, 0).is_null()) space.width = f32(nth(a, 0), "space");
            if (!nth(a, 1).is_null()) space.height = f32(nth(a, 1), "space");
        }
        if (failed()) return;
        const auto root = live(arg);
        if (!root) return;
        const uint64_t before = mMeasurer.calls;
        mTree.layout_epoch += 1;  // each command is a pass: edits after it mark afresh
        mTree.layout_root(*root, space, mMeasurer);
        std::vector<NodeId> stack{*root};
        std::vector<NodeId> kids;
        while (!stack.empty()) {
            const NodeId n = stack.back();
            stack.pop_back();
            const NodeLayout& l = mTree.computed[n.index];
            printf("box %s %s %s %s %s\n", name(n).c_str(), debug::f32(l.x).c_str(), debug::f32(l.y).c_str(),
                   debug::f32(l.width).c_str(), debug::f32(l.height).c_str());
            kids = mTree.children(n);
            stack.insert(stack.end(), kids.rbegin(), kids.rend());
        }
        printf("measures %llu\n", static_cast<unsigned long long>(mMeasurer.calls - before));
    }

    // The other keys of a command: each must be one of `allowed`; returns them by name.
    std::unordered_map<std::string, element> keys(simdjson::dom::object o, std::initializer_list<const char*> allowed) {
        std::unordered_map<std::string, element> out;
        bool first = true;
        for (auto [key, value] : o) {
            if (first) {
                first = false;
                continue;
            }
            const std::string k(key);
            if (std::find_if(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; }) == allowed.end())
                bad("unknown key " + k);
            out.emplace(k, value);
        }
        return out;
    }

    VarId varId(element e, const char* what) {
        const uint8_t v = byte(e, what);
        if (!failed() && v >= kMaxVars) bad(std::string(what) + ": a variable id of 64 or more");
        return v;
    }

    static void report(const EditResult& r) {
        if (r.ok()) puts("ok");
        else printf("error: %s\n", edit_error_text(*r.error));
    }

    void viewport(simdjson::dom::object o, element arg) {
        const auto k = keys(o, {"size", "host"});
        if (failed()) return;
        if (k.size() > 1) return bad("viewport: give a size or a host, not both");
        const NodeId root = id(arg);
        if (failed()) return;
        if (k.empty()) {
            if (!mTree.contains(root)) return report({EditError::Stale});
            mTree.clear_viewport(root);
            return report({});
        }
        if (const auto it = k.find("host"); it != k.end()) {
            const NodeId host = id(it->second);
            if (failed()) return;
            return report(mTree.try_set_viewport(root, Viewport::hosted(host)));
        }
        simdjson::dom::array a;
        if (k.at("size").get_array().get(a) || a.size() != 2) return bad("size: expected [width, height]");
        std::optional<float> w, h;
        if (!nth(a, 0).is_null()) w = f32(nth(a, 0), "size");
        if (!nth(a, 1).is_null()) h = f32(nth(a, 1), "size");
        if (failed()) return;
        report(mTree.try_set_viewport(root, Viewport::fixed(w, h)));
    }

    void scope(simdjson::dom::object o, element arg) {
        const auto k = keys(o, {"host"});
        if (failed()) return;
        if (!k.count("host")) return bad("scope: expected a host (null clears)");
        const NodeId root = id(arg);
        std::optional<NodeId> host;
        if (!k.at("host").is_null()) host = id(k.at("host"));
        if (failed()) return;
        report(mTree.try_set_scope_host(root, host));
    }

    void setVar(simdjson::dom::object o, element arg, bool global) {
        const auto k = keys(o, global ? std::initializer_list<const char*>{"value"}
                                      : std::initializer_list<const char*>{"id", "value"});
        if (failed()) return;
        if (!k.count("value") || (!global && !k.count("id"))) return bad(global ? "global: expected a value" : "var: expected an id and a value");
        if (global) {
            const VarId v = varId(arg, "global");
            const float value = f32(k.at("value"), "value");
            if (!failed()) mTree.set_global(v, value);
            return;
        }
        const VarId v = varId(k.at("id"), "id");
        std::optional<float> value;
        if (!k.at("value").is_null()) value = f32(k.at("value"), "value");
        if (failed()) return;
        if (const auto n = live(arg)) mTree.set_var(*n, v, value);
    }

    void read(simdjson::dom::object o, element arg) {
        const auto k = keys(o, {"var"});
        if (failed()) return;
        if (!k.count("var")) return bad("read: expected a variable");
        const VarId v = varId(k.at("var"), "var");
        if (failed()) return;
        if (const auto n = live(arg))
            printf("var %s %u %s\n", name(*n).c_str(), unsigned(v), debug::f32(mTree.var(*n, v)).c_str());
    }

    void retext(simdjson::dom::object o, element arg) {
        const auto k = keys(o, {"words"});
        if (failed()) return;
        simdjson::dom::array a;
        if (!k.count("words") || k.at("words").get_array().get(a)) return bad("words: expected a list of widths");
        std::vector<float> widths;
        for (element x : a) widths.push_back(f32(x, "words"));
        if (failed()) return;
        const auto n = live(arg);
        if (!n) return;
        const auto it = mMeasurer.texts.find(testing::WordMeasurer::key(*n));
        if (it == mMeasurer.texts.end()) return bad("text: " + name(*n) + " is not a measured node");
        it->second.widths = std::move(widths);
        mTree.mark_dirty(*n);
    }

    void pass(element arg) {
        bool on = false;
        if (arg.get_bool().get(on) || !on) return bad("pass: expected true");
        const uint64_t before = mMeasurer.calls;
        mTree.compute_layout(mMeasurer);
        printf("pass changes=%zu measures=%llu\n", mTree.changes.size(),
               static_cast<unsigned long long>(mMeasurer.calls - before));
        for (const Change& c : mTree.changes)
            printf("change %s %d %d %d\n", name(c.node).c_str(), int(c.moved), int(c.resized), int(c.other));
    }

    void boxes(NodeId root) {
        std::vector<NodeId> stack{root};
        while (!stack.empty()) {
            const NodeId n = stack.back();
            stack.pop_back();
            const NodeLayout& l = mTree.layouts[n.index];
            printf("pub %s %s %s %s %s\n", name(n).c_str(), debug::f32(l.x).c_str(), debug::f32(l.y).c_str(),
                   debug::f32(l.width).c_str(), debug::f32(l.height).c_str());
            const size_t at = stack.size();
            for (NodeId c = mTree.links[n.index].first_child; c.is_some(); c = mTree.links[c.index].next_sibling)
                stack.push_back(c);
            std::reverse(stack.begin() + long(at), stack.end());
        }
    }

    void calc(simdjson::dom::object o, element arg) {
        std::optional<float> base;
        for (auto [key, value] : o) {
            if (key == "calc") continue;
            if (key != "base") {
                bad("unknown key " + std::string(key));
                return;
            }
            base = f32(value, "base");
        }
        const std::vector<Op> list = ops(arg);
        if (failed()) return;
        const CalcResult r = Length::calc(list);
        if (!r.ok()) {
            printf("calc error: %s\n", formula_error_text(r.error));
            return;
        }
        const std::optional<float> px = r.length->px(base);
        printf("calc %s %s\n", debug::length(*r.length).c_str(), px ? debug::f32(*px).c_str() : "none");
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: layout-dump SCRIPT   (\"-\": standard input)\n");
        return 2;
    }
    const std::string path = argv[1];
    Script script;
    if (path == "-") return script.run(std::cin);
    std::ifstream file(path);
    if (!file) {
        fprintf(stderr, "layout-dump: %s: cannot open\n", path.c_str());
        return 1;
    }
    return script.run(file);
}
