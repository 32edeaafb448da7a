// Large trees cross in bulk (value_trees.cpp); every case here is read and made both ways, and the
// two must agree on the result, the error text and what the script could see.
#include <runtime/values.h>

#include <core/log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "js_fixture.h"
#include "value_trees.h"

namespace {

using jstest::eval;
using jstest::evalString;

// Same kinds and contents; doubles compared bit for bit (so -0 and NaN count).
bool same(const NuValue& a, const NuValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case NuValue::kDouble: {
            const double x = a.get<double>(), y = b.get<double>();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case NuValue::kArray: {
            const auto& x = a.get<NuValue::Array>();
            const auto& y = b.get<NuValue::Array>();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!same(x[i], y[i])) return false;
            return true;
        }
        case NuValue::kObject: {
            const auto& x = a.get<NuValue::Object>();
            const auto& y = b.get<NuValue::Object>();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (x[i].first != y[i].first || !same(x[i].second, y[i].second)) return false;
            return true;
        }
        default:
            return a == b;
    }
}

struct Reading {
    bool ok;
    NuValue out;
    std::string error;
    std::string seen;  // what the script recorded while it was read
};

Reading readOnce(const std::string& script, bool bulk, int limit = 64) {
    evalString("var seen = [];");
    JSValueRef v = eval(script);
    EXPECT_FALSE(jsb::jsc::isMarker(v)) << script;
    jsb::trees::setEnabled(bulk);
    Reading r{false, NuValue("untouched"), {}, {}};
    r.ok = jsb::readData(v, r.out, r.error, limit);
    jsb::trees::setEnabled(true);
    jsb::unprotect(v);
    r.seen = evalString("seen.join(',')");
    return r;
}

class ValueTrees : public testing::Test {
protected:
    static void SetUpTestSuite() {
        jstest::ensureRuntime();
        // wide(v): v first, then enough elements for the bulk path; wideObject: the same as names.
        evalString("function wide(v) { var a = [v]; for (var i = 1; i < 20; i++) a.push(i); return a; }"
                   "function wideObject(v) { var o = {v: v}; for (var i = 1; i < 20; i++) o['k' + i] = i;"
                   " return o; }"
                   "function deep(n, leaf) { var v = leaf; for (var i = 0; i < n; i++) v = wide(v); return v; }");
    }
};

TEST_F(ValueTrees, ReadsAgreeWithTheNodeByNodeReader) {
    const char* cases[] = {
        // Numbers: -0 stays a double, NaN and the infinities read as null, int32 bounds.
        "wide([-0, NaN, Infinity, -Infinity, 0, 2147483647, 2147483648, -2147483648, 5.5, 1e300])",
        // Strings: NULs, lone surrogates (U+FFFD), pairs, Latin-1 and empty, as values and keys.
        "wide(['a\\0b', '\\uD800x', 'x\\uDC00', '\\u{1F600}', '\\u00e9t\\u00e9', '', {'\\uD800k': 1, '': 2}])",
        // undefined and functions: null in arrays, skipped in objects; holes read as null.
        "wide([undefined, function () {}, null, , true, false])",
        "wideObject({a: undefined, f: function () {}, n: null, c: class {}})",
        // toJSON is not called; a getter runs once; a throwing getter ends the read with its text.
        "wide({toJSON: function () { seen.push('toJSON'); return 1; }, x: 2})",
        "wide({get g() { seen.push('g'); return 3; }})",
        "wide({a: 1, get g() { seen.push('g'); throw new Error('no'); }, z: 2})",
        "wideObject({get g() { throw 1; }})",
        "(function () { var a = wide(0); Object.defineProperty(a, 5, {get: function () { throw 1; }}); "
        "return a; })()",
        // __proto__ as an own key (as JSON.parse makes it) reads as a member.
        "wide(JSON.parse('{\"__proto__\": {\"p\": 1}, \"q\": 2}'))",
        // Inherited enumerable names are read, as for...in lists them.
        "wide(Object.create({inherited: 1}, {own: {value: 2, enumerable: true}}))",
        "(Object.prototype.leak = 7, wide({a: 1}))",
        // Typed arrays and buffers, with byte offsets; only byte-sized kinds cross.
        "wide(new Uint8Array([9, 8, 7, 6, 5, 4]).subarray(1, 4))",
        "wide(new Uint8ClampedArray(new ArrayBuffer(8), 2, 3))",
        "wide(new Int8Array([-1, 2]))",
        "wide(new Float32Array(2))",
        "wide(new DataView(new ArrayBuffer(4)))",
        "wide(new ArrayBuffer(4))",
        "wide(new Uint16Array(4).buffer)",
        // Symbols and big integers.
        "wide(Symbol('s'))",
        "wideObject(10n)",
        // Objects that are not plain: class instances, dates, maps, null prototypes.
        "wide(new (class P { constructor() { this.x = 1; } get y() { return 2; } })())",
        "wide(new Date(0))",
        "wide(new Map([[1, 2]]))",
        "wide(Object.create(null))",
        // Proxies: one standing for an array reads as an object of its indices.
        "wide(new Proxy([1, 2, 3], {}))",
        "new Proxy(wide(1), {})",
        "wide(new Proxy({a: 1}, {get: function (t, k) { return k === 'a' ? 5 : t[k]; }}))",
        "wide(new Proxy({}, {ownKeys: function () { throw new Error('keys'); }}))",
        // Depth: 64 levels read, 65 fail; a cycle fails with the nesting text.
        "deep(64, 1)",
        "deep(65, 1)",
        "deep(64, {})",
        "(function () { var o = wideObject(0); o.self = o; return o; })()",
        "(function () { var a = wide(0); a.push(a); return a; })()",
        // Sizes around the bulk path's threshold, and a long sparse array.
        "[1, 2, 3]",
        "(function () { var a = []; for (var i = 0; i < 15; i++) a.push({i: i}); return a; })()",
        "(function () { var a = []; for (var i = 0; i < 500; i++) a.push({i: i, s: 's' + i, p: [i, -i]}); "
        "return a; })()",
        "(function () { var a = wide(0); a.length = 40; return a; })()",
        // Arrays longer than the limit are refused before any element is read.
        "(function () { var a = wide(0); a.length = 20000000; return a; })()",
        "wide((function () { var a = []; a.length = 20000000; return a; })())",
    };
    for (const char* script : cases) {
        SCOPED_TRACE(script);
        const Reading bulk = readOnce(script, true);
        const Reading single = readOnce(script, false);
        EXPECT_EQ(bulk.ok, single.ok);
        EXPECT_EQ(bulk.error, single.error);
        EXPECT_TRUE(same(bulk.out, single.out));
        EXPECT_EQ(bulk.seen, single.seen);
        if (!bulk.ok) {
            // A failed read leaves the output as it was.
            EXPECT_TRUE(same(bulk.out, NuValue("untouched")));
        }
    }
    evalString("delete Object.prototype.leak");
}

void expectAgree(const std::string& script, int limit = 64) {
    SCOPED_TRACE(script + " (limit " + std::to_string(limit) + ")");
    const Reading bulk = readOnce(script, true, limit);
    const Reading single = readOnce(script, false, limit);
    EXPECT_EQ(bulk.ok, single.ok);
    EXPECT_EQ(bulk.error, single.error);
    EXPECT_TRUE(same(bulk.out, single.out));
    EXPECT_EQ(bulk.seen, single.seen);
}

// Every object or array at the top crosses in bulk, however small: the flattener sorts out what
// it is and hands back what it does not read.
TEST_F(ValueTrees, SmallTopLevelValuesAgreeWithTheNodeByNodeReader) {
    const char* cases[] = {
        "({id: 7, name: 'item', pos: [1, 2, 3], on: true})",
        "({})",
        "[]",
        "[-0]",
        "[NaN, 2147483648, -0, 'a\\0b', '\\uD800']",
        "['a\\0b', 'c\\0', '']",
        // Text past the characters that cross as numbers: ASCII with NULs, and not ASCII.
        "['x'.repeat(40) + '\\0y', 'z\\0'.repeat(20), '\\u00e9'.repeat(40) + '\\0', 'a\\uD800'.repeat(20)]",
        // Text that starts as ASCII and is not, then a getter (a read started again would run it twice).
        "({s: 'ab\\u00e9', t: '\\uD800', get g() { seen.push('g'); return 1; }})",
        "({a: undefined, f: function () {}, n: null, '': 1, '\\u00e9': 2})",
        "[undefined, function () {}, , null]",
        "({toJSON: function () { seen.push('toJSON'); return 1; }, x: 2})",
        "({a: 1, get g() { seen.push('g'); throw new Error('no'); }, z: 2})",
        ("[0, (function () { var a = [1]; Object.defineProperty(a, 0, {get: function () { throw 1; }}); "
         "return a; })()]"),
        "JSON.parse('{\"__proto__\": {\"p\": 1}, \"q\": 2}')",
        "Object.create({inherited: 1}, {own: {value: 2, enumerable: true}})",
        "(function () {})",
        "new Uint8Array([9, 8, 7, 6]).subarray(1, 3)",
        "new Int8Array(0)",
        "new Float32Array(2)",
        "new ArrayBuffer(4)",
        "new DataView(new ArrayBuffer(4))",
        "({s: Symbol('s')})",
        "[10n]",
        "new Date(0)",
        "new (class P { constructor() { this.x = 1; } })()",
        "Object.create(null)",
        "new Proxy([1, 2], {})",
        "new Proxy({a: 1}, {})",
        "[new Proxy([3], {})]",
        "(function () { var o = {}; o.self = o; return o; })()",
        "(function () { var a = []; a.length = 20000000; return a; })()",
    };
    for (const char* script : cases) expectAgree(script);
    // Small nesting limits: the limit itself, one level inside and the top.
    for (int limit : {0, 1, 2}) {
        expectAgree("({a: {b: 1}})", limit);
        expectAgree("[[1], 2]", limit);
        expectAgree("new Uint8Array(2)", limit);
    }
}

// Object keys cross once per world and then as indices; a read that stops early (an error in a
// node read natively) leaves keys the flattener counted but native code never took in, and the
// next read must still name every key right.
TEST_F(ValueTrees, KeysStayRightAcrossReads) {
    evalString("function manyKeys(n, prefix) { var o = {}; for (var i = 0; i < n; i++) o[prefix + i] = i; "
               "return o; }");
    const std::string longKey(60, 'k');
    const std::string cases[] = {
        // New keys after a node that fails natively, then the same keys read again.
        "[new Float32Array(1), {freshA: 1, freshB: {freshC: 2}}]",
        // (a getter shows a read that was started again node by node: it would run twice)
        "({freshA: 1, freshB: {freshC: 2}, get freshD() { seen.push('d'); return 3; }})",
        "[new ArrayBuffer(1), wideObject({freshE: 1})]",
        "wideObject({freshE: [1], freshA: 2})",
        // More keys than the table holds, keys too long for it, and both read again.
        "manyKeys(1500, 'm')",
        "[manyKeys(1500, 'm'), manyKeys(30, 'n')]",
        "({" + longKey + ": 1, short: {" + longKey + ": 2}})",
        "wideObject({" + longKey + ": 1})",
        // A throwing getter under a long key and under a new key.
        "wideObject({get " + longKey + "() { throw 1; }})",
        "({get brandNew() { throw 1; }})",
        "({brandNew: 1})",
    };
    for (const std::string& script : cases) expectAgree(script);
}

TEST_F(ValueTrees, ErrorTextsAndPinnedResults) {
    struct Case {
        const char* script;
        const char* error;  // null: the read succeeds
    };
    const Case cases[] = {
        {"wide({a: 1, get g() { throw 1; }})", "reading g threw"},
        {"(function () { var a = wide(0); Object.defineProperty(a, 7, {get: function () { throw 1; }}); "
         "return a; })()",
         "reading [7] threw"},
        {"wide(new Float32Array(2))",
         "a typed array that is not a Uint8Array cannot cross \u2014 say a Uint8Array or an array of numbers"},
        {"wide(new ArrayBuffer(4))", "an ArrayBuffer cannot cross \u2014 say new Uint8Array(buffer)"},
        {"wide(Symbol('s'))", "a symbol or a bigint cannot cross"},
        {"deep(65, 1)", "nested deeper than 64 levels (a cycle?)"},
        {"deep(64, {})", "nested deeper than 64 levels (a cycle?)"},
        {"deep(64, 1)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Reading r = readOnce(c.script, true);
        EXPECT_EQ(r.ok, c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(r.error, c.error);
        }
    }

    // The cases above compare the two readers; these pin what both give.
    Reading r = readOnce("wide([-0, NaN, new Uint8Array([9, 8, 7, 6]).subarray(1, 3), new Proxy([4], {})])", true);
    ASSERT_TRUE(r.ok) << r.error;
    const auto& first = r.out.get<NuValue::Array>()[0].get<NuValue::Array>();
    ASSERT_TRUE(first[0].is<double>());
    EXPECT_TRUE(std::signbit(first[0].get<double>()));
    EXPECT_EQ(first[1], NuValue());
    EXPECT_EQ(first[2], NuValue(NuValue::Bytes{8, 7}));
    EXPECT_EQ(first[3], NuValue(NuValue::Object{{"0", NuValue(4)}}));
    r = readOnce("wide({toJSON: function () { seen.push('toJSON'); }, get g() { seen.push('g'); return 1; }})", true);
    EXPECT_EQ(r.seen, "g");
}

// An object of a world that is gone reads as it did in its own world.
TEST_F(ValueTrees, ObjectsOfAReleasedWorld) {
    JSGlobalContextRef other = JSGlobalContextCreateInGroup(global_rt, nullptr);
    const char* text = "(function () { var a = []; for (var i = 0; i < 20; i++) a.push({i: i, o: {k: [i]}}); "
                       "return {list: a, plain: {x: 1}}; })()";
    JSStringRef script = JSStringCreateWithUTF8CString(text);
    JSValueRef value = JSEvaluateScript(other, script, nullptr, nullptr, 1, nullptr);
    JSStringRelease(script);
    ASSERT_TRUE(value);
    JSValueProtect(global_ctx, value);
    JSGlobalContextRelease(other);

    NuValue bulk, single;
    std::string error;
    ASSERT_TRUE(readValue(value, bulk, error)) << error;
    jsb::trees::setEnabled(false);
    ASSERT_TRUE(readValue(value, single, error)) << error;
    jsb::trees::setEnabled(true);
    JSValueUnprotect(global_ctx, value);
    EXPECT_TRUE(same(bulk, single));
    EXPECT_EQ(bulk.get<NuValue::Object>()[0].second.get<NuValue::Array>().size(), 20u);
}

// A world's helpers keep the engine's own functions: its scripts replacing them, or declaring
// globals of their names, before its first bulk conversion change neither direction.
TEST_F(ValueTrees, ReplacedBuiltinsReachNeitherDirection) {
    const JSGlobalContextRef saved = global_ctx;
    global_ctx = JSGlobalContextCreateInGroup(global_rt, nullptr);
    jsb::trees::prepareWorld(global_ctx);
    const char* replacements[] = {
        "Array.isArray = function () { return false; };",
        "Object.getPrototypeOf = function () { return null; };",
        "Object.create = function () { throw new Error('create'); };",
        "Object.defineProperty(Float64Array.prototype, 'set', {value: function () { throw new Error('set'); }});",
        "Array.prototype.join = function () { return 'joined'; };",
        "Array.prototype.slice = function () { return []; };",
        "Reflect.apply = function () { throw new Error('apply'); };",
        "String.prototype.substring = function () { return 'sub'; };",
        "Function.prototype.bind = function () { throw new Error('bind'); };",
        ("let Float64Array = function () { throw new Error('F64'); }; const Reflect = {}; let String = {};"
         " let Function = {}; let Array = {isArray: function () { return true; }}; let Object = {};"),
    };
    for (const char* text : replacements) ASSERT_EQ(evalString(std::string(text) + " 'ok'"), "ok") << text;

    // Read: the bulk path runs and agrees with the node-by-node reader.
    JSValueRef tree = eval("(function () { var a = []; for (var i = 0; i < 40; i++)"
                           " a[i] = {id: i, name: 'n' + i, list: [i, 'x\\u00e9', [true, null, -0]]}; return a; })()");
    ASSERT_FALSE(jsb::jsc::isMarker(tree));
    NuValue bulk, single;
    std::string error;
    EXPECT_EQ(jsb::trees::readTree(global_ctx, JSValueToObject(global_ctx, tree, nullptr), bulk, error, 0, 64),
              jsb::trees::Read::kDone)
        << error;
    jsb::trees::setEnabled(false);
    EXPECT_TRUE(readValue(tree, single, error)) << error;
    jsb::trees::setEnabled(true);
    jsb::unprotect(tree);
    EXPECT_TRUE(same(bulk, single));
    ASSERT_EQ(bulk.kind(), NuValue::kArray);
    EXPECT_EQ(bulk.get<NuValue::Array>().size(), 40u);

    // Make: the bulk path runs; what it made reads back (node by node) as what was given.
    JSValueRef made = jsb::trees::makeTree(global_ctx, single, makeOther);
    ASSERT_TRUE(made);
    JSValueProtect(global_ctx, made);
    NuValue back;
    jsb::trees::setEnabled(false);
    EXPECT_TRUE(readValue(made, back, error)) << error;
    jsb::trees::setEnabled(true);
    JSValueUnprotect(global_ctx, made);
    EXPECT_TRUE(same(back, single));

    jsb::trees::releaseWorld(global_ctx);
    JSGlobalContextRelease(global_ctx);
    global_ctx = saved;
}

// Made trees: each made both ways, compared in script (own names in order, prototypes, -0, NaN,
// typed arrays, errors).
TEST_F(ValueTrees, MadeTreesAgreeWithTheNodeByNodeMaker) {
    evalString(R"(function sameTree(a, b) {
        if (typeof a !== typeof b) return false;
        if (typeof a !== 'object' || a === null || b === null) return Object.is(a, b);
        var pa = Object.getPrototypeOf(a), pb = Object.getPrototypeOf(b);
        if (pa !== pb && !sameTree(pa, pb)) return false;
        if (a instanceof Error) return a.message === b.message;
        if (ArrayBuffer.isView(a)) return a.length === b.length && a.every(function (x, i) { return x === b[i]; });
        var ka = Reflect.ownKeys(a), kb = Reflect.ownKeys(b);
        if (ka.length !== kb.length) return false;
        for (var i = 0; i < ka.length; i++)
            if (ka[i] !== kb[i] || !sameTree(a[ka[i]], b[kb[i]])) return false;
        return true;
    })");
    auto wideArray = [](NuValue v) {
        NuValue::Array a{std::move(v)};
        for (int i = 1; i < 80; ++i) a.emplace_back(i);
        return NuValue(std::move(a));
    };
    NuValue::Array big;
    for (int i = 0; i < 200; ++i) {
        std::string name = "n";
        name += std::to_string(i);
        big.emplace_back(NuValue::Object{{"id", NuValue(i)}, {"name", NuValue(name)},
                                         {"pos", NuValue(NuValue::Array{NuValue(i), NuValue(0.5), NuValue(-1)})}});
    }
    NuValue::Array scalars17;
    for (int i = 0; i < 17; ++i) scalars17.emplace_back(i);
    const NuValue cases[] = {
        wideArray(NuValue(NuValue::Array{NuValue(-0.0), NuValue(std::nan("")), NuValue(1e300), NuValue(-7)})),
        wideArray(NuValue(NuValue::Object{{"__proto__", NuValue(NuValue::Object{{"p", NuValue(1)}})},
                                          {"q", NuValue(2)}})),
        wideArray(NuValue(NuValue::Object{{"__proto__", NuValue(5)}, {"k", NuValue(1)}, {"k", NuValue(2)}})),
        wideArray(NuValue(NuValue::Object{{"2", NuValue(1)}, {"b", NuValue(2)}, {"1", NuValue(3)}})),
        wideArray(NuValue(std::string("a\0b\xFF\xF0\x9F\x98\x80\xC3\xA9", 10))),
        wideArray(NuValue(NuValue::Object{{std::string("k\xFF", 2), NuValue(1)}, {"", NuValue(2)}})),
        wideArray(NuValue(NuValue::Bytes{1, 2, 3})),
        wideArray(NuValue(NuError{"E"})),
        wideArray(NuValue(NuJson{"{\"a\":[1,2]}"})),
        wideArray(NuValue(static_cast<void*>(nullptr))),
        wideArray(NuValue(std::move(scalars17))),
        wideArray(NuValue(NuValue::Array{NuValue(true), NuValue(), NuValue(2.5)})),
        wideArray(NuValue(NuValue::Array{})),
        wideArray(NuValue(NuValue::Object{})),
        NuValue(std::move(big)),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        JSValueRef bulk = toJS(global_ctx, cases[i]);
        jsb::trees::setEnabled(false);
        JSValueRef single = toJS(global_ctx, cases[i]);
        jsb::trees::setEnabled(true);
        jstest::setGlobal("bulk", bulk);
        jstest::setGlobal("single", single);
        jsb::unprotect(bulk);
        jsb::unprotect(single);
        EXPECT_EQ(evalString("sameTree(bulk, single)"), "true");
    }
    // Pinned: -0 and NaN arrive as such; a "__proto__" key is assigned, as a property set is.
    JSValueRef v = toJS(global_ctx, cases[0]);
    jstest::setGlobal("v", v);
    jsb::unprotect(v);
    EXPECT_EQ(evalString("Object.is(v[0][0], -0) && Number.isNaN(v[0][1])"), "true");
    v = toJS(global_ctx, cases[1]);
    jstest::setGlobal("v", v);
    jsb::unprotect(v);
    EXPECT_EQ(evalString("v[0].p === 1 && Object.keys(v[0]).join() === 'q'"), "true");
}

// A bad JSON text among the values of a large tree is logged once, as elsewhere.
TEST_F(ValueTrees, BadJsonInALargeTreeLogsOnce) {
    NuValue::Array a{NuValue(NuJson{"{"})};
    for (int i = 1; i < 80; ++i) a.emplace_back(i);
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* text) { lines.emplace_back(text); });
    JSValueRef v = toJS(global_ctx, NuValue(std::move(a)));
    pkgSetLogSink({});
    jstest::setGlobal("v", v);
    jsb::unprotect(v);
    EXPECT_EQ(evalString("v.length === 80 && v[0] === undefined && 0 in v"), "true");
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
