/*
 * Checks the three conversions between script values and NuValue on small tables of scripts.
 * readValue copies a whole tree and reports what cannot cross as an error text, toJS builds a
 * script value from a NuValue, and fromJS reads only one level, turning objects and arrays into an
 * empty NuValue. Results of eval and toJS are held protected, so the tests pair them with
 * jsb::unprotect once the value has been compared. The tests share the one global_ctx, and what
 * toJS makes is inspected by script through the global v.
 */
#include <runtime/values.h>

#include <core/log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "js_fixture.h"

namespace {

using jstest::eval;
using jstest::evalString;

struct ReadCase {
    const char* script;
    // Compared only when error is null; rows that fail carry an empty NuValue here as a filler.
    NuValue expected;
    const char* error;  // null when the read succeeds
};

// Naming the alternative lets nested braces in the tables build an object here and an array in
// arr.
NuValue obj(NuValue::Object o) { return NuValue(std::move(o)); }
NuValue arr(NuValue::Array a) { return NuValue(std::move(a)); }

TEST(ReadValue, Conversions) {
    // 64 brackets around the 1 are the deepest nesting that is accepted; one more pair must be
    // refused.
    const std::string nest64 = std::string(64, '[') + "1" + std::string(64, ']');
    const std::string nest65 = std::string(65, '[') + "1" + std::string(65, ']');
    // Integers stay int32 up to the limits: 2147483648 is one past the maximum and becomes a
    // double, while -2147483648 still fits. Functions and undefined are dropped as object members
    // but keep their place as empty elements in arrays, so indexes do not shift. The subarray row
    // must yield 7, 6, 5, 4, which shows that the view's offset and length are honoured, not its
    // whole buffer.
    const ReadCase cases[] = {
        {"5", NuValue(5), nullptr},
        {"5.5", NuValue(5.5), nullptr},
        {"2147483648", NuValue(2147483648.0), nullptr},
        {"-2147483648", NuValue(static_cast<int32_t>(-2147483647 - 1)), nullptr},
        {"NaN", NuValue(), nullptr},
        {"-Infinity", NuValue(), nullptr},
        {"undefined", NuValue(), nullptr},
        {"true", NuValue(true), nullptr},
        {"'a\\0b'", NuValue(std::string("a\0b", 3)), nullptr},
        {"({a: 1, b: undefined, f: function () {}})", obj({{"a", NuValue(1)}}), nullptr},
        {"[1, function () {}, 3]", arr({NuValue(1), NuValue(), NuValue(3)}), nullptr},
        {"[1, , 3]", arr({NuValue(1), NuValue(), NuValue(3)}), nullptr},
        {"new Uint8Array([9, 8, 7, 6, 5, 4, 3, 2]).subarray(2, 6)", NuValue(NuValue::Bytes{7, 6, 5, 4}), nullptr},
        {"new Int8Array(0)", NuValue(NuValue::Bytes{}), nullptr},
        {"({n: {m: [true, 'x']}})", obj({{"n", obj({{"m", arr({NuValue(true), NuValue("x")})}})}}), nullptr},
        {"(function () {})", NuValue(), nullptr},
        {"new Float32Array(2)", NuValue(),
         "a typed array that is not a Uint8Array cannot cross \u2014 say a Uint8Array or an array of numbers"},
        {"new ArrayBuffer(4)", NuValue(), "an ArrayBuffer cannot cross \u2014 say new Uint8Array(buffer)"},
        {"Symbol('s')", NuValue(), "a symbol or a bigint cannot cross"},
        {"[Symbol('s')]", NuValue(), "a symbol or a bigint cannot cross"},
        {"(function () { var o = {}; o.self = o; return o; })()", NuValue(),
         "nested deeper than 64 levels (a cycle?)"},
        {"({get g() { throw new Error('no'); }})", NuValue(), "reading g threw"},
        {"(function () { var a = [1, 2, 3, 4]; Object.defineProperty(a, 3, {get: function () { throw 1; }}); "
         "return a; })()",
         NuValue(), "reading [3] threw"},
        {"(function () { var a = []; a.length = 4294967295; return a; })()", NuValue(),
         "an array longer than 16777216 elements cannot cross"},
        {"(function () { var a = []; a.length = 16777217; return [a]; })()", NuValue(),
         "an array longer than 16777216 elements cannot cross"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.script);
        JSValueRef v = eval(c.script);
        // A script that threw would give the marker, which is no value to read.
        ASSERT_FALSE(jsb::jsc::isMarker(v));
        // A sentinel no row expects: a failed read must leave out as it was, even when the failure
        // comes deep inside a tree.
        NuValue out("untouched");
        std::string error;
        bool ok = readValue(v, out, error);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(out, NuValue("untouched"));
        } else {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(out, c.expected);
        }
        jsb::unprotect(v);
    }

    NuValue out;
    std::string error;
    JSValueRef v = eval("-0");
    ASSERT_TRUE(readValue(v, out, error));
    ASSERT_TRUE(out.is<double>());
    // -0 and 0 compare equal as doubles, so only the sign bit shows that the sign survived.
    EXPECT_TRUE(std::signbit(out.get<double>()));

    v = eval(nest64);
    EXPECT_TRUE(readValue(v, out, error)) << error;
    jsb::unprotect(v);
    v = eval(nest65);
    EXPECT_FALSE(readValue(v, out, error));
    EXPECT_EQ(error, "nested deeper than 64 levels (a cycle?)");
    jsb::unprotect(v);
}

struct MakeCase {
    NuValue value;
    const char* check;  // script over the global `v`, must yield true
};

TEST(ToJS, Conversions) {
    // With a repeated key the later entry wins: one key k is left, holding 2.
    NuValue::Object dup{{"k", NuValue(1)}, {"k", NuValue(2)}};
    // Twenty integers and then a string, so the element type changes at index 20, after a long
    // uniform run.
    NuValue::Array mixed;
    for (int i = 0; i < 20; ++i) mixed.emplace_back(i);
    mixed.emplace_back("s");
    // Bytes that are not valid UTF-8 become U+FFFD one by one: in x, C3, y the stray lead byte is
    // replaced and the y after it is kept. An empty NuValue arrives as null, but a null pointer as
    // undefined.
    const MakeCase cases[] = {
        {NuValue(NuValue::Bytes{1, 2, 3}), "v instanceof Uint8Array && v.length === 3 && v[2] === 3"},
        {NuValue(NuValue::Object{}), "typeof v === 'object' && v !== null && Object.keys(v).length === 0"},
        {NuValue(NuValue::Array{}), "Array.isArray(v) && v.length === 0"},
        {NuValue(NuError{"E"}), "v instanceof Error && v.message === 'E'"},
        {NuValue(NuJson{"{\"a\":[1,2]}"}), "v.a[1] === 2"},
        {NuValue(std::move(dup)), "Object.keys(v).length === 1 && v.k === 2"},
        {NuValue(std::string("a\0b", 3)), "v.length === 3 && v.charCodeAt(1) === 0"},
        {NuValue(std::string("\xFF\x00", 2)), "v === '\\uFFFD\\u0000'"},
        {NuValue(std::string("x\xC3y")), "v === 'x\\uFFFDy'"},
        {NuValue(std::string("\xF0\x9F\x98\x80")), "v === '\\u{1F600}'"},
        {NuValue(NuValue::Array{NuValue(1), NuValue(2.5), NuValue(true), NuValue()}),
         "v.length === 4 && v[1] === 2.5 && v[2] === true && v[3] === null"},
        {NuValue(std::move(mixed)), "v.length === 21 && v[19] === 19 && v[20] === 's'"},
        {NuValue(NuValue::Object{{"deep", NuValue(NuValue::Array{NuValue(NuValue::Object{{"x", NuValue(7)}})})}}),
         "v.deep[0].x === 7"},
        {NuValue(static_cast<void*>(nullptr)), "v === undefined"},
    };
    for (const MakeCase& c : cases) {
        SCOPED_TRACE(c.check);
        JSValueRef v = toJS(global_ctx, c.value);
        jstest::setGlobal("v", v);
        // The global v keeps the value reachable from here on, so the protection can go before the
        // check runs.
        jsb::unprotect(v);
        // The parentheses make !! cover the whole && chain, so the result is a plain boolean
        // whatever the last operand gives.
        EXPECT_EQ(evalString(std::string("!!(") + c.check + ")"), "true");
    }
}

TEST(ToJS, BadJsonLogsOnceAndGivesUndefined) {
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* text) { lines.emplace_back(text); });
    JSValueRef v = toJS(global_ctx, NuValue(NuJson{"{"}));
    // The sink writes to the local lines by reference, so it is removed before an ASSERT below can
    // return early and leave it dangling.
    pkgSetLogSink({});
    EXPECT_TRUE(JSValueIsUndefined(global_ctx, v));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[values] a host handed over JSON that does not parse: {");
    // The parse failure must not stay behind as a pending exception for the next call to trip
    // over.
    EXPECT_FALSE(jsb::jsc::hasPending());
}

TEST(FromJS, ShallowReads) {
    // Unlike readValue, fromJS gives an int32 0 for -0 and cuts a string at its first NUL, so
    // 'a\0b' reads as "a".
    struct Case {
        const char* script;
        NuValue expected;
    } const cases[] = {
        {"1.0", NuValue(1)}, {"-0", NuValue(0)}, {"1.5", NuValue(1.5)}, {"[1, 2]", NuValue()},
        {"({a: 1})", NuValue()}, {"null", NuValue()}, {"'a\\0b'", NuValue("a")}, {"false", NuValue(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        JSValueRef v = eval(c.script);
        EXPECT_EQ(fromJS(global_ctx, v), c.expected);
        jsb::unprotect(v);
    }
    // NaN is unequal to itself and cannot sit in the table; here it stays a double, where
    // readValue gives an empty NuValue.
    NuValue nan = fromJS(global_ctx, eval("NaN"));
    ASSERT_TRUE(nan.is<double>());
    EXPECT_TRUE(std::isnan(nan.get<double>()));
}

TEST(FromJS, FunctionBecomesHeapCellThatRoundTrips) {
    JSValueRef fn = eval("(function named() { return 42; })");
    NuValue n = fromJS(global_ctx, fn);
    ASSERT_TRUE(n.is<void*>());
    // The pointer is a heap cell that now belongs to the test.
    auto* cell = static_cast<jsb::HeapCell*>(n.get<void*>());
    EXPECT_TRUE(JSValueIsStrictEqual(global_ctx, cell->value, fn));
    JSValueRef back = toJS(global_ctx, n);
    // Strict equality on functions is identity: the same function object must come back, not a
    // wrapper around it.
    EXPECT_TRUE(JSValueIsStrictEqual(global_ctx, back, fn));
    jsb::unprotect(back);
    // The cell holds its own protection on the function, separate from those of back and fn, and
    // deleting the cell does not release it here, so it is dropped first while cell->value can
    // still be read.
    jsb::unprotect(cell->value);
    delete cell;
    jsb::unprotect(fn);
}

}  // namespace
