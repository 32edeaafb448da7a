// The calling convention of generated rows, over a table made by the same generator: each C
// operation records what reached it, and scripts call the rows with hostile values.
#include <gl/cmaterial.h>
#include <gl/cscene.h>
#include <gl/script.h>

#include <runtime/runtime.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gen_fake_rows.h>

#include "convention_ops.h"
#include "module.h"
#include "world_fixture.h"

namespace {

// Shared log between the operations and the tests. Each entry is one formatted call; SetUp and
// runCases empty it so a case sees only its own calls.
std::vector<std::string> g_calls;

// Formats one entry and appends it. The arguments go through C varargs, where a float becomes a
// double and a uint8_t an int, so the format must match the promoted types: %g for floats, %zu for
// size_t.
template <class... A>
void record(const char* format, A... args) {
    // snprintf cuts longer text to 255 characters plus the terminator, so an expected string has
    // to fit within that.
    char line[256];
    snprintf(line, sizeof line, format, args...);
    g_calls.push_back(line);
}

}  // namespace

extern "C" {
void opU32(uint32_t a) { record("u32 %u", a); }
void opI32(int32_t a) { record("i32 %d", a); }
void opU16U8(uint16_t a, uint8_t b) { record("u16u8 %u %u", a, b); }
void opI32f(int32_t a) { record("i32f %d", a); }
void opFloats(float a, float b) { record("floats %g %g", a, b); }
// Returning a + 1 separates a real call from the row's default: four(1, 2, 3, 4) gives 2, while a
// call with too few arguments gives 0.
uint32_t opFour(uint32_t a, float b, float c, float d) {
    record("four %u %g %g %g", a, b, c, d);
    return a + 1;
}
// Reads the first and the last element, so the row must pass at least 16 floats. Seeing m[15] also
// shows that the whole matrix arrived.
void opMatrix(uint32_t id, const float* m) { record("matrix %u %g %g", id, m[0], m[15]); }
void opCounted(const float* v, uint32_t count, const uint16_t* w, uint32_t wCount) {
    // The last element proves both the count and the view's offset; with a count of 0 the pointer
    // is not read. The second array is logged only as present or null, with its count.
    record("counted %u %g %s %u", count, count ? v[count - 1] : 0.0f, w ? "w" : "null", wCount);
}
void opThirds(const float*, uint32_t triples) { record("thirds %u", triples); }
// Logs out3[0] before writing, which shows what the row hands in: "out 4 0" even when the script's
// array was filled with 9. It then writes id, id + 1 and id + 2.
void opOut(uint32_t id, float* out3) {
    record("out %u %g", id, out3[0]);
    for (int i = 0; i < 3; ++i) out3[i] = float(id + i);
}
// Records nothing, so a case that calls it expects an empty log and is judged by the returned
// array alone.
void opNew(uint32_t id, float* out2) {
    out2[0] = float(id);
    out2[1] = -float(id);
}
uint32_t opFetch(const uint8_t* bytes, size_t length, uint32_t tag) {
    // bytes[0] is read without a check, so a fetch that yields no buffer must not reach this
    // operation.
    record("fetch %zu %c %u", length, bytes[0], tag);
    return static_cast<uint32_t>(length);
}
const char* opString(const char* s, uint32_t n) {
    record("str [%s] %u", s, n);
    // The null return covers the row's handling of a missing string, which the script sees as an
    // empty one.
    return n ? "done" : nullptr;
}
void opText(const char* s, uint32_t n) { record("text [%s] %u", s, n); }
int32_t opOptional(uint32_t a, float b, int32_t c) {
    record("optional %u %g %d", a, b, c);
    return c;
}
bool opBool(bool b) { return b; }
uint32_t opHandle(uint32_t id) { return id; }
// strdup allocates with malloc, so the row has to release the text with free after copying it into
// a script string.
char* opOwnedString(uint32_t n) { return n ? strdup("heap") : nullptr; }
}

// Gets the script's arguments unconverted, so args.count is the number actually passed: body(1, 2,
// 3) logs "body 3".
JSValueRef opBody(const jsb::Args& args) {
    record("body %zu", args.count);
    return jsb::makeString("built", 5);
}

namespace {

// The table is installed once for the whole suite as the global _fake, and the tests share it;
// only the call log is reset between tests.
class Convention : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rttest::ensureWorld();
        JSValueRef object = jsb::newObject();
        jsb::install(object, _gen_fake_entries, _gen_fake_entries_count);
        jsb::set(jsb::globalObject(), "_fake", object);
        // Dropped only after the global object refers to it: from then on the property keeps the
        // object alive, while before that a collection could take it.
        jsb::unprotect(object);
    }
    void SetUp() override { g_calls.clear(); }

    static std::string calls() {
        std::string s;
        for (const std::string& c : g_calls) s += (s.empty() ? "" : "; ") + c;
        g_calls.clear();
        return s;
    }
};

struct Case {
    const char* script;
    const char* result;  // the script's value as a string
    const char* calls;   // what the operations received
};

// Runs each script and compares its value and then the operations it reached, joined with "; ". An
// empty calls string therefore means that nothing was recorded, which is how a refused call is
// checked.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        g_calls.clear();
        EXPECT_EQ(rttest::evalString(c.script), c.result);
        std::string got;
        for (const std::string& s : g_calls) got += (got.empty() ? "" : "; ") + s;
        EXPECT_EQ(got, c.calls);
    }
}

// Integers wrap as in JavaScript: -2.9 truncates to -2 and becomes 4294967294, and 65537 and 257
// both reduce to 1 in 16 and 8 bits. The i32f row differs: NaN and 3e9 give the lowest int32. A
// valueOf that throws counts as 0 and the call still happens.
TEST_F(Convention, NumberConversions) {
    runCases({
        {"_fake.u32(-1)", "undefined", "u32 4294967295"},
        {"_fake.u32(4294967296)", "undefined", "u32 0"},
        {"_fake.u32(2.9)", "undefined", "u32 2"},
        {"_fake.u32(-2.9)", "undefined", "u32 4294967294"},
        {"_fake.u32(NaN)", "undefined", "u32 0"},
        {"_fake.u32(undefined)", "undefined", "u32 0"},
        {"_fake.u32('abc')", "undefined", "u32 0"},
        {"_fake.u32('12')", "undefined", "u32 12"},
        {"_fake.u32({valueOf() { throw new Error('x'); }})", "undefined", "u32 0"},
        {"_fake.i32(4294967295)", "undefined", "i32 -1"},
        {"_fake.u16u8(65537, 257)", "undefined", "u16u8 1 1"},
        {"_fake.i32f(NaN)", "undefined", "i32f -2147483648"},
        {"_fake.i32f(3e9)", "undefined", "i32f -2147483648"},
        {"_fake.i32f(-7.9)", "undefined", "i32f -7"},
        {"_fake.floats(undefined, null)", "undefined", "floats nan 0"},
        {"_fake.floats(true, '1.5')", "undefined", "floats 1 1.5"},
        {"_fake.four(1, 2, 3, 4)", "2", "four 1 2 3 4"},
        {"_fake.flag({})", "true", ""},
        {"_fake.flag(0)", "false", ""},
    });
}

// Each row has its own fallback, such as 0, false, null or 77. optional() gives 0 rather than -1,
// so the fallback result is distinct from the default of its last argument.
TEST_F(Convention, TooFewArgumentsGiveTheDefaultWithoutACall) {
    runCases({
        {"_fake.four(1, 2, 3)", "0", ""},
        {"_fake.u32()", "undefined", ""},
        {"_fake.flag()", "false", ""},
        {"_fake.str('x')", "", ""},
        {"_fake.handle()", "undefined", ""},
        {"_fake.fresh()", "undefined", ""},
        {"_fake.fetched(7)", "77", ""},
        {"_fake.body(1)", "null", ""},
        {"_fake.optional()", "0", ""},
        // Extra arguments are never read.
        {"_fake.u32(5, {valueOf() { throw 1; }})", "undefined", "u32 5"},
    });
}

// Absent, null and undefined all select the defaults 2.5 and -1, while an explicit 0 is kept.
// 4294967295 wraps to -1, so it equals the default by conversion.
TEST_F(Convention, OptionalArgumentsTakeTheirDefault) {
    runCases({
        {"_fake.optional(1)", "-1", "optional 1 2.5 -1"},
        {"_fake.optional(1, null, undefined)", "-1", "optional 1 2.5 -1"},
        {"_fake.optional(1, 0, 4294967295)", "-1", "optional 1 0 -1"},
        {"_fake.optional(1, 3, 9)", "9", "optional 1 3 9"},
    });
}

// Counts come from the view, not its buffer: 20 floats from index 4 leave exactly the 16 a matrix
// needs. A view of the wrong element type reads as null with count 0, which stops the call only
// where a minimum is set. Seven floats make two whole triples.
TEST_F(Convention, ArraysReachTheOperationWithTheirCountOrTheirMinimum) {
    rttest::LogCapture log;
    runCases({
        {"_fake.matrix(3, new Float32Array(16).fill(2))", "undefined", "matrix 3 2 2"},
        {"_fake.matrix(3, new Int32Array(16))", "undefined", "matrix 3 0 0"},
        {"_fake.matrix(3, new Float32Array(3))", "undefined", ""},
        {"_fake.matrix(3, [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16])", "undefined", ""},
        {"_fake.matrix(3, new Float32Array(20).subarray(4))", "undefined", "matrix 3 0 0"},
        {"_fake.counted(new Float32Array([1, 2, 5]), new Uint16Array(2))", "undefined", "counted 3 5 w 2"},
        {"_fake.counted(new Float32Array(8).subarray(6).fill(4))", "undefined", "counted 2 4 null 0"},
        {"_fake.counted(new Float64Array(3), new Uint8Array(4))", "undefined", "counted 0 0 null 0"},
        {"_fake.counted(new Float32Array(2), undefined)", "undefined", "counted 2 0 null 0"},
        {"_fake.counted(new Float32Array(2), null)", "undefined", "counted 2 0 null 0"},
        {"_fake.counted()", "undefined", ""},  // the first array is required
        {"_fake.thirds(new Float32Array(7))", "undefined", "thirds 2"},
    });
    // Arguments are numbered from one in the message: the id is 1 and the matrix 2.
    EXPECT_EQ(log.count("matrix: argument 2 needs at least 16 values, got 3"), 1);
}

// The operation always gets room for three floats, and only what fits is copied back. Five
// elements become 4 5 6 9 9, two become 4 5, and a plain array receives nothing though the call
// still runs.
TEST_F(Convention, OutArraysCopyBackWhatFits) {
    runCases({
        {"(() => { const a = new Float32Array(5).fill(9); _fake.out(4, a); return Array.from(a).join(' '); })()",
         "4 5 6 9 9", "out 4 0"},
        {"(() => { const a = new Float32Array(2); _fake.out(4, a); return Array.from(a).join(' '); })()", "4 5",
         "out 4 0"},
        {"_fake.out(4, [0, 0, 0])", "undefined", "out 4 0"},
        {"(() => { const a = _fake.fresh(6); return a.constructor.name + ' ' + Array.from(a).join(' '); })()",
         "Float32Array 6 -6", ""},
    });
}

TEST_F(Convention, StringsFetchHandlesAndBodies) {
    HostFetch& fetch = rttest::fakeHost().fetch;
    // The fake host outlives this test, so its handler is kept here and put back after the cases.
    auto* previous = fetch.buffer;
    fetch.buffer = [](int32_t id, bool, size_t* n) -> uint8_t* {
        if (id != 7) return nullptr;
        *n = 3;
        // A fresh heap copy for each fetch; the length of 3 leaves out the terminator.
        return reinterpret_cast<uint8_t*>(strdup("abc"));
    };
    // A toString that throws gives an empty string and the call goes on, whereas undefined becomes
    // the text "undefined". Fetch id 8 has no buffer, so the row answers 77 without calling.
    runCases({
        {"_fake.str(42, 1)", "done", "str [42] 1"},
        {"_fake.str(undefined, 0)", "", "str [undefined] 0"},
        {"_fake.str({toString() { throw new Error('no'); }}, 1)", "done", "str [] 1"},
        {"_fake.text({toString() { throw new Error('no'); }}, 2)", "undefined", "text [] 2"},
        {"_fake.text('\u00e9', 3)", "undefined", "text [\u00e9] 3"},
        {"_fake.fetched(7, 5)", "3", "fetch 3 a 5"},
        {"_fake.fetched(8, 5)", "77", ""},
        {"_fake.handle(12).id", "12", ""},
        {"_fake.owned(1) + _fake.owned(0) + '|'", "heap|", ""},
        {"_fake.body(1, 2, 3)", "built", "body 3"},
    });
    fetch.buffer = previous;
}

TEST_F(Convention, AValueOfThatDetachesABufferLeavesNoStalePointer) {
    // Views are taken after the number conversions: a detached buffer reads as empty.
    const std::string detach =
        "(() => { const buf = new ArrayBuffer(64); const m = new Float32Array(buf);"
        " const id = { valueOf() { buf.transfer ? buf.transfer() : structuredClone(buf, {transfer: [buf]}); return 3; } };"
        " _fake.matrix(id, m); return m.length; })()";
    // The result 0 is m.length, which proves the buffer was detached during the call. The empty
    // log shows that the matrix row then saw fewer than 16 values and did not call opMatrix.
    runCases({{detach.c_str(), "0", ""}});
}

TEST_F(Convention, RowsAreInstalledInNumberOrderWithoutDuplicates) {
    // An assertion rather than an expectation, because the lines below index the table up to entry
    // 18.
    ASSERT_EQ(_gen_fake_entries_count, 19u);
    EXPECT_STREQ(_gen_fake_entries[0].name, "u32");
    EXPECT_STREQ(_gen_fake_entries[17].name, "body");
    EXPECT_STREQ(_gen_fake_entries[18].name, "text");
    EXPECT_EQ(_gen_fake_entries[7].argc, 2);
    EXPECT_EQ(rttest::evalString("Object.keys(_fake).length"), "0");
}

TEST(Vuvozi, EveryRowHasItsOwnNameAndNoneIsEnumerable) {
    rttest::ensureWorld();
    JSValueRef object = vuvoziGLHandler();
    jsb::set(jsb::globalObject(), "_vuvoziUnderTest", object);
    jsb::unprotect(object);
    // Two rows with the same name would share one property, leaving fewer names than rows.
    EXPECT_EQ(rttest::evalString("Object.getOwnPropertyNames(_vuvoziUnderTest).length"),
              std::to_string(vuvoziRowCount()));
    EXPECT_EQ(rttest::evalString("Object.keys(_vuvoziUnderTest).length"), "0");
    // The assignment is ignored without throwing, so the read after the comma still gives the
    // built-in value.
    EXPECT_EQ(rttest::evalString("_vuvoziUnderTest.backend = 'x', _vuvoziUnderTest.backend"), "metal");
    // The functions, by contrast, can be deleted.
    EXPECT_EQ(rttest::evalString("delete _vuvoziUnderTest.openScene, typeof _vuvoziUnderTest.openScene"), "undefined");
}

// A trailing argument that may be absent is the same left out as undefined: the terrain's holes.
TEST(Vuvozi, TerrainHolesMayBeLeftOut) {
    rttest::ensureWorld();
    gl::createEngineRecords();
    std::ifstream f(std::string(GL_MATERIALS_DIR) + "/params_opengl.filamat", std::ios::binary);
    // Stream buffer iterators copy the raw bytes without skipping whitespace; the empty braces are
    // the end iterator.
    const std::vector<uint8_t> package((std::istreambuf_iterator<char>(f)), {});
    const int32_t material = createMaterialInstanceFromBytes(package.data(), package.size());
    ASSERT_GE(material, 0);
    JSValueRef object = vuvoziGLHandler();
    jsb::set(jsb::globalObject(), "_vuvoziUnderTest", object);
    jsb::unprotect(object);
    struct Case {
        const char* holes;  // what follows the chunk size
        int chunks;         // terrainCreate's answer and the children made
    };
    // 33 x 33 samples span 32 x 32 cells, so chunks of 16 cells make 2 x 2 = 4. The refused case
    // has 1088 bytes for 1089 samples.
    const Case cases[] = {
        {"", 4},
        {", undefined", 4},
        {", null", 4},
        {", new Uint8Array(0)", 4},
        {", new Uint8Array(33 * 33)", 4},
        {", new Uint8Array(33 * 33).fill(1)", 4},  // every sample a hole: the chunks stay, empty
        {", new Float32Array(33 * 33)", 4},        // not bytes: read as no holes
        {", new Uint8Array(33 * 33 - 1)", 0},      // some bytes, fewer than the samples: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holes);
        // A new entity for each case, so the child count covers this call's chunks only.
        const uint32_t entity = createEntity();
        const std::string call = "_vuvoziUnderTest.terrainCreate(" + std::to_string(entity) + ", " +
                                 std::to_string(material) + ", new Float32Array(33 * 33), 33, 33, 2, 16" + c.holes + ")";
        EXPECT_EQ(rttest::evalString(call), std::to_string(c.chunks));
        EXPECT_EQ(getChildCount(entity), uint32_t(c.chunks));
    }
    // The chunk size is required: six arguments convert nothing and build nothing.
    const uint32_t entity = createEntity();
    EXPECT_EQ(rttest::evalString("_vuvoziUnderTest.terrainCreate(" + std::to_string(entity) + ", " +
                                 std::to_string(material) + ", new Float32Array(33 * 33), 33, 33, 2)"),
              "0");
    EXPECT_EQ(getChildCount(entity), 0u);
    gl::teardownEngine();
}

}  // namespace
