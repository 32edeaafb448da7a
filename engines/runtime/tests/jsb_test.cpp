#include <runtime/jsb.h>

#include <gtest/gtest.h>

#include <core/log.h>
#include <core/utf8.h>
#include <runtime/nu_value.h>

#include <sys/mman.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "js_fixture.h"

extern "C" {
void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
}

namespace {

using jstest::eval;
using jstest::evalString;

JSValueRef throwsType(const jsb::Args&) { return jsb::throwType("bad argument"); }
JSValueRef returnsObject(const jsb::Args&) {
    JSValueRef o = jsb::newObject();
    jsb::set(o, "k", jsb::jsc::g_true);
    return o;
}
JSValueRef viewLength(const jsb::Args& a) {
    jsb::View v = jsb::typedArrayOf(a[0], 4);
    if (!v.data) return jsb::makeNumber(-1);
    return jsb::makeNumber(v.count ? static_cast<float*>(v.data)[0] : 0);
}
JSValueRef getterValue() { return jsb::makeString("got"); }
/// A new object with k = its argument, returned without a protection of its own.
JSValueRef bareObject(const jsb::Args& a) {
    JSObjectRef o = JSObjectMake(a.ctx, nullptr, nullptr);
    static const JSStringRef kKey = JSStringCreateWithUTF8CString("k");
    JSObjectSetProperty(a.ctx, o, kKey, a[0], kJSPropertyAttributeNone, nullptr);
    return jsb::bareResult(o);
}
size_t protectedCount() {
    JSObjectRef stats = JSGetMemoryUsageStatistics(global_ctx);
    JSValueRef n = jsb::get(stats, "protectedObjectCount");
    const double count = jsb::toNumber(global_ctx, n);
    jsb::unprotect(n);
    return static_cast<size_t>(count);
}
/// A body whose allocation fails (thrown directly: a real one past the sanitizers' limit aborts there).
JSValueRef allocatesTooMuch(const jsb::Args&) { throw std::bad_alloc(); }

constexpr jsb::Entry kRows[] = {
    {"throwsType", 0, jsb::trampoline<throwsType>, nullptr},
    {"returnsObject", 0, jsb::trampoline<returnsObject>, nullptr},
    {"firstFloat", 1, jsb::trampoline<viewLength>, nullptr},
    {"value", 0, nullptr, jsb::getterTrampoline<getterValue>},
    {"allocatesTooMuch", 0, jsb::trampoline<allocatesTooMuch>, nullptr},
    {"bareObject", 1, jsb::trampoline<bareObject>, nullptr},
    // Names the short-ASCII path hands to the engine's UTF-8 decoding, and the longest it widens.
    {"h\u00e9llo", 0, jsb::trampoline<returnsObject>, nullptr},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, jsb::trampoline<returnsObject>, nullptr},
    {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 0, jsb::trampoline<returnsObject>, nullptr},
};

class Jsb : public testing::Test {
protected:
    static void SetUpTestSuite() {
        jstest::ensureRuntime();
        JSValueRef o = jsb::newObject();
        jsb::install(o, kRows);
        jstest::setGlobal("t", o);
        jsb::unprotect(o);
    }
};

TEST_F(Jsb, BindingsAndPendingExceptions) {
    struct Case {
        const char* script;
        const char* expected;
    } const cases[] = {
        {"try { t.throwsType(); 'no' } catch (e) { (e instanceof TypeError) + ':' + e.message }",
         "true:bad argument"},
        {"t.returnsObject().k", "true"},
        {"t.firstFloat(new Float32Array([1, 2, 3, 4]).subarray(2))", "3"},
        {"t.firstFloat(new Float32Array(0))", "0"},
        {"t.firstFloat(new Uint8Array(8))", "-1"},
        {"t.firstFloat(new ArrayBuffer(8))", "-1"},
        {"t.value", "got"},
        {"try { t.allocatesTooMuch(); 'no' } catch (e) { (e instanceof Error) + ':' + e.message }",
         "true:native call failed: out of memory"},
        {"t.value = 5; t.value", "got"},
        {"Object.keys(t).length", "0"},
        {"t['h\\u00e9llo'].name + ' ' + t['h\\u00e9llo']().k", "h\u00e9llo true"},
        {"Object.getOwnPropertyNames(t).filter(function (n) { return /^(a+|b+)$/.test(n) && t[n].name === n; })"
         ".map(function (n) { return n.length; }).join()",
         "64,65"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(evalString(c.script), c.expected);
        EXPECT_FALSE(jsb::jsc::hasPending());
    }
}

TEST_F(Jsb, OperationsReportFailuresThroughTheMarker) {
    JSValueRef r = jsb::callIn(global_ctx, jsb::makeNumber(5), nullptr, 0, nullptr);
    ASSERT_TRUE(jsb::jsc::isMarker(r));
    JSValueRef e = jsb::jsc::takePending();
    EXPECT_EQ(jsb::jsc::valueToLogString(global_ctx, e).rfind("TypeError: not a function", 0), 0u);
    jsb::unprotect(e);

    r = jsb::eval(global_ctx, "var = ;", 7, "x.js");
    ASSERT_TRUE(jsb::jsc::isMarker(r));
    e = jsb::jsc::takePending();
    EXPECT_EQ(jsb::jsc::valueToLogString(global_ctx, e).rfind("SyntaxError", 0), 0u);
    jsb::unprotect(e);

    JSValueRef thrower = eval("({get g() { throw new Error('boom'); }})");
    r = jsb::get(thrower, "g");
    ASSERT_TRUE(jsb::jsc::isMarker(r));
    jsb::unprotect(jsb::jsc::takePending());
    jsb::unprotect(thrower);

    EXPECT_TRUE(JSValueIsUndefined(global_ctx, jsb::get(jsb::jsc::g_null, "x")));
    JSValueRef len = jsb::get(jsb::makeString("abc"), "length");
    EXPECT_EQ(JSValueToNumber(global_ctx, len, nullptr), 3);
    EXPECT_FALSE(jsb::jsc::hasPending());
}

// A result made without a protection reaches the script intact, survives collections there and
// leaves the protection count as it was; made outside a native call, it is protected as usual.
TEST_F(Jsb, BareResultsLiveInTheScriptAndHoldNoProtection) {
    evalString(
        "var bare = []; function build() { bare = []; for (var i = 0; i < 2000; ++i) bare.push(t.bareObject(i)); }"
        "function check() { var ok = 0; for (var i = 0; i < 2000; ++i) ok += bare[i].k === i; return ok; }");
    // The engine's own first-use protections (one per new script text) come before the count.
    EXPECT_EQ(evalString("build(), check()"), "2000");
    EXPECT_EQ(evalString("check()"), "2000");
    const size_t before = protectedCount();
    EXPECT_EQ(evalString("build(), check()"), "2000");
    JSSynchronousGarbageCollectForDebugging(global_ctx);
    EXPECT_EQ(evalString("build(), check()"), "2000");
    JSSynchronousGarbageCollectForDebugging(global_ctx);
    EXPECT_EQ(evalString("check()"), "2000");
    EXPECT_EQ(protectedCount(), before);
    JSObjectRef outside = JSObjectMake(global_ctx, nullptr, nullptr);
    EXPECT_EQ(jsb::bareResult(outside), outside);
    EXPECT_EQ(protectedCount(), before + 1);
    jsb::unprotect(outside);
    EXPECT_EQ(protectedCount(), before);
}

TEST_F(Jsb, LogStringsAndByteCopies) {
    EXPECT_EQ(jsb::jsc::valueToLogString(global_ctx, jsb::makeNumber(5)), "5");
    JSValueRef err = eval("new Error('e')");
    std::string text = jsb::jsc::valueToLogString(global_ctx, err);
    EXPECT_EQ(text.rfind("Error: e\n", 0), 0u) << text;
    EXPECT_GT(text.size(), 9u);
    jsb::unprotect(err);

    const float two[2] = {1.5f, -2};
    JSValueRef f = jsb::typedArrayCopy("Float32Array", two, sizeof two);
    jstest::setGlobal("f", f);
    jsb::unprotect(f);
    EXPECT_EQ(evalString("f.length + ',' + f[1]"), "2,-2");
    EXPECT_TRUE(JSValueIsUndefined(global_ctx, jsb::typedArrayCopy("Bogus", two, sizeof two)));

    JSValueRef ab = jsb::arrayBufferCopy(nullptr, 0);
    jstest::setGlobal("ab", ab);
    jsb::unprotect(ab);
    EXPECT_EQ(evalString("ab instanceof ArrayBuffer && ab.byteLength === 0"), "true");
}

TEST_F(Jsb, StringsKeepNulsAndReplaceBadUnits) {
    struct Case {
        std::string bytes;
        const char* check;
    } const cases[] = {
        {std::string("a\0b", 3), "s.length === 3 && s.charCodeAt(1) === 0"},
        {std::string("\xFF\0", 2), "s === '\\uFFFD\\u0000'"},
        {"\xC0\x80", "s === '\\uFFFD\\uFFFD'"},  // overlong NUL
        {"a\xC0\xAF" "b", "s === 'a\\uFFFD\\uFFFDb'"},  // overlong '/'
        {"\xE2\x82", "s === '\\uFFFD'"},
        {"\xED\xA0\x80", "s === '\\uFFFD\\uFFFD\\uFFFD'"},
        {"caf\xE9!", "s === 'caf\\uFFFD!'"},
        {"h\xC3\xA9llo", "s === 'h\\u00e9llo'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        JSValueRef s = jsb::makeString(c.bytes);
        jstest::setGlobal("s", s);
        jsb::unprotect(s);
        EXPECT_EQ(evalString(std::string("!!(") + c.check + ")"), "true");
    }
    // Going out, a lone surrogate becomes U+FFFD instead of cutting the text.
    JSValueRef lone = eval("'a\\uD800b'");
    EXPECT_EQ(jsb::Str(global_ctx, lone).str(), "a\xEF\xBF\xBD" "b");
    jsb::unprotect(lone);
}

// Numbers and constants are read from the value's bits; every conversion must answer what the
// engine's own conversions answer.
TEST_F(Jsb, ConversionsAgreeWithTheEngine) {
    EXPECT_TRUE(jsb::g_immediates) << "this engine's values are read through its API only (slower rows)";
    const char* const values[] = {
        "0", "-0", "1", "-1", "1.5", "-2.5", "2147483647", "-2147483648", "2147483648", "4294967296.5",
        "2**53 + 2", "5e-324", "-1e308", "0.1 + 0.2", "NaN", "Infinity", "-Infinity", "1/3",
        "true", "false", "null", "undefined", "'12'", "' 7 '", "'x'", "''", "[]", "[5]", "({})",
        "({valueOf() { return 4.5; }})", "Symbol.iterator", "10n",
    };
    for (const char* text : values) {
        SCOPED_TRACE(text);
        JSValueRef v = eval(text);
        JSValueRef exc = nullptr;
        double want = JSValueToNumber(global_ctx, v, &exc);
        if (exc) want = std::nan("");
        const double got = jsb::toNumber(global_ctx, v);
        EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : std::memcmp(&want, &got, sizeof want) == 0)
            << got << " != " << want;
        EXPECT_EQ(jsb::toBool(global_ctx, v), JSValueToBoolean(global_ctx, v));
        EXPECT_EQ(jsb::isNullish(v), JSValueIsUndefined(global_ctx, v) || JSValueIsNull(global_ctx, v));
        double bits = 0;
        EXPECT_EQ(jsb::immediateNumber(v, bits), JSValueIsNumber(global_ctx, v));
        jsb::unprotect(v);
    }
    if (jsb::jsc::hasPending()) jsb::unprotect(jsb::jsc::takePending());
    EXPECT_TRUE(jsb::isNullish(nullptr));
    EXPECT_TRUE(jsb::isNullish(jsb::jsc::exceptionValue()));
    EXPECT_TRUE(std::isnan(jsb::toNumber(global_ctx, jsb::jsc::exceptionValue())));
}

// Short strings are read from kept engine strings on their later conversions: each conversion must
// give the text of the value converted, whatever was kept before, collected since or made anew.
TEST_F(Jsb, RepeatedStringConversionsKeepTheirText) {
    const std::string long31(31, 'q'), long32(32, 'r');
    // Each round's texts differ from the last one's, which they may take the cells of.
    auto expected = [&](int round, int i) {
        const std::string n = std::to_string(round) + "." + std::to_string(i);
        switch (i % 5) {
        case 0: return "k" + n;
        case 1: return std::string("n\0", 2) + n;
        case 2: return "\xC3\xA9" + n;
        case 3: return long31.substr(0, 31 - n.size()) + n;
        default: return long32 + n;
        }
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        JSValueRef list = eval(
            "(function(round) { var out = [];"
            "  for (var i = 0; i < 3000; ++i) { var n = round + '.' + i; switch (i % 5) {"
            "    case 0: out.push('k' + n); break; case 1: out.push('n\\0' + n); break;"
            "    case 2: out.push('\\u00e9' + n); break;"
            "    case 3: out.push('q'.repeat(31 - n.length) + n); break; default: out.push('r'.repeat(32) + n); } }"
            "  return out; })(" + std::to_string(round) + ")");
        int wrong = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < 3000; ++i) {
                JSValueRef v = jsb::getIndex(list, i);
                // Kept on the second conversion, read from the cache on the third.
                for (int k = 0; k < 3; ++k) wrong += jsb::Str(global_ctx, v).str() != expected(round, i);
                jsb::unprotect(v);
            }
        }
        EXPECT_EQ(wrong, 0);
        jsb::unprotect(list);
        // The texts not kept go; their cells serve the next round's texts.
        JSSynchronousGarbageCollectForDebugging(global_ctx);
    }
    // An object's text is asked for each time.
    JSValueRef counter = eval("({n: 0, toString() { return 'v' + (++this.n); }})");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(jsb::Str(global_ctx, counter).str(), "v" + std::to_string(i));
    jsb::unprotect(counter);
    // A moved conversion keeps its text, held inline or not.
    JSValueRef texts[2] = {eval("'abc'"), eval("'x'.repeat(100)")};
    jsb::Str shortText(global_ctx, texts[0]), longText(global_ctx, texts[1]);
    jsb::Str movedShort(std::move(shortText)), movedLong(std::move(longText));
    EXPECT_EQ(movedShort.str(), "abc");
    EXPECT_EQ(movedLong.str(), std::string(100, 'x'));
    EXPECT_EQ(shortText.data, nullptr);
    for (JSValueRef t : texts) jsb::unprotect(t);
}

// Property keys are made once per engine group, outlive collections, and are never handed to a
// context of another group.
TEST_F(Jsb, PropertyKeysStayWithTheirEngine) {
    JSValueRef id = jsb::propertyKey("id");
    ASSERT_NE(id, nullptr);
    JSSynchronousGarbageCollectForDebugging(global_ctx);
    EXPECT_EQ(jsb::propertyKey("id"), id);
    EXPECT_EQ(jsb::Str(global_ctx, id).str(), "id");
    EXPECT_NE(jsb::propertyKey("name"), id);
    EXPECT_EQ(jsb::propertyKey(nullptr), nullptr);

    JSContextGroupRef other = JSContextGroupCreate();
    JSGlobalContextRef foreign = JSGlobalContextCreateInGroup(other, nullptr);
    JSGlobalContextRef saved = global_ctx;
    global_ctx = foreign;
    EXPECT_EQ(jsb::propertyKey("id"), nullptr);
    global_ctx = saved;
    JSGlobalContextRelease(foreign);
    JSContextGroupRelease(other);
    EXPECT_EQ(jsb::propertyKey("id"), id);
}

// A text made on another thread is the string the main thread would have made, across the slices
// its conversion runs in (16 MiB: a character and an ill-formed sequence straddle the first end).
TEST_F(Jsb, TextsMadeOnAnyThreadAreTheStringsOfTheirBytes) {
    std::string straddling(size_t(16) << 20, 'a');
    straddling.replace(straddling.size() - 2, 2, "\xF0\x9F");
    straddling += "\x98\x80\xE2\x82z\xC3\xA9";
    straddling.append(size_t(3) << 20, 'b');
    const std::string cases[] = {
        "", "plain", std::string("a\0b", 3), "\xFF\xC0\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80",
        straddling,
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 16));
        NuText made;
        std::string refusal = "unset";
        std::thread([&] { made = jsb::makeText(bytes, refusal); }).join();
        EXPECT_EQ(refusal, "");
        JSValueRef expected = jsb::makeString(bytes);
        jstest::setGlobal("expected", expected);
        jsb::unprotect(expected);
        jstest::setGlobal("made", jsb::textValue(global_ctx, made));
        EXPECT_EQ(evalString("String(made === expected)"), "true");
        EXPECT_EQ(jsb::textUtf8(made), core::sanitizeUtf8(bytes));
    }
    // A stop seen between slices ends the conversion.
    const std::atomic<bool> stop{true};
    for (const std::string& bytes : {std::string(100, 'x'), std::string("\xC3\xA9")}) {
        std::string refusal;
        EXPECT_FALSE(jsb::makeText(bytes, refusal, &stop).text);
        EXPECT_EQ(refusal, "the host is stopping");
    }
}

// Texts are judged and converted in slices: decoding the slices one by one gives what decoding
// the whole text gives, and the count of UTF-16 units is the whole text's, wherever a character,
// a stray continuation byte or a sequence cut short falls against a slice's end.
TEST(TextSlices, DecodeAsTheWholeTextWhereverTheyEnd) {
    const std::string pieces[] = {
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\x80", "\xE2\x82\xAC\x80\x80\x80",
        "\x80", "\xFF", "\xF0\x9F\x98", "\xE2\x82", "\xC3", "\xED\xA0\x80", std::string("\0", 1),
    };
    for (const std::string& piece : pieces) {
        for (size_t before = 0; before <= 9; ++before) {
            const std::string text = std::string(before, 'a') + piece + "z" + piece;
            std::vector<uint16_t> whole;
            core::utf8ToUtf16(text, whole);
            for (size_t sliceBytes = 1; sliceBytes <= 8; ++sliceBytes) {
                SCOPED_TRACE(testing::Message() << "piece " << testing::PrintToString(piece) << ", " << before
                                                << " bytes before, slices of " << sliceBytes);
                std::vector<uint16_t> sliced;
                std::string joined;
                for (const std::string_view slice : jsb::textSlices(text, sliceBytes)) {
                    ASSERT_FALSE(slice.empty());
                    core::utf8ToUtf16(slice, sliced);
                    joined += slice;
                }
                EXPECT_EQ(joined, text);
                EXPECT_EQ(sliced, whole);
                // As a file is measured: each read adds what cut leaves, and carries the rest.
                jsb::TextMeasure measure;
                std::string carried;
                for (size_t at = 0; at < text.size(); at += sliceBytes) {
                    const std::string have = carried + text.substr(at, sliceBytes);
                    const size_t now = at + sliceBytes < text.size() ? jsb::TextMeasure::cut(have) : have.size();
                    ASSERT_LE(have.size() - now, 3u);
                    measure.add(std::string_view(have).substr(0, now));
                    carried = have.substr(now);
                }
                EXPECT_EQ(measure.units(), whole.size());
            }
        }
    }
}

// At the real slice size: a 4-byte character followed by a stray continuation byte makes the
// string of the whole text whichever of its bytes the first slice ends after.
TEST_F(Jsb, TextsStraddlingTheSliceEdgeMakeTheStringOfTheWholeText) {
    const size_t edge = size_t(16) << 20;
    for (const std::string piece : {"\xF0\x9F\x98\x80\x80"}) {
        for (size_t split = 1; split < piece.size(); ++split) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(piece) << " split after " << split);
            std::string bytes(edge - split, 'a');
            bytes += piece;
            bytes += "tail";
            std::string refusal = "unset";
            const NuText made = jsb::makeText(bytes, refusal);
            EXPECT_EQ(refusal, "");
            EXPECT_TRUE(jsb::textUtf8(made) == core::sanitizeUtf8(bytes));
        }
    }
}

// The engine aborts on a string of 16-bit characters past 2^31 - 13 units; text other than plain
// ASCII that long is refused, whatever reads it, and never reaches the engine. The bytes are pages
// of zeros never written (NUL is not plain ASCII), so they cost no memory.
TEST_F(Jsb, TextsPastTheEnginesCountOfCharactersAreRefused) {
    const size_t span = size_t(1) << 31;
    void* zeros = ::mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    ::madvise(zeros, span, MADV_HUGEPAGE);  // reads then map the huge zero page: fewer faults
    const auto bytes = [&](size_t n) { return std::string_view(static_cast<const char*>(zeros), n); };
    const std::string wide = "a text of 2147483647 bytes that is not plain ASCII makes 2147483647 UTF-16 units, "
                             "more than a script string of them holds (2147483635)";
    EXPECT_EQ(jsb::stringRefusal(bytes(jsb::kMaxWideStringUnits)), "");
    EXPECT_EQ(jsb::stringRefusal(bytes(span - 1)), wide);
    EXPECT_EQ(jsb::stringRefusal(bytes(span)),
              "a text of 2147483648 bytes is more than a script string holds (2147483647)");
    std::vector<std::string> lines;
    static std::vector<std::string>* sink = &lines;
    pkgSetLogSink([](int, const char* line) { sink->push_back(line); });
    JSValueRef s = jsb::makeString(static_cast<const char*>(zeros), span - 1);
    pkgSetLogSink(nullptr);
    jstest::setGlobal("s", s);
    jsb::unprotect(s);
    EXPECT_EQ(evalString("String(s.length)"), "0");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(wide + ": it was made an empty string"), std::string::npos) << lines[0];
    ::munmap(zeros, span);
}

}  // namespace
