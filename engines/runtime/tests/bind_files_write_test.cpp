/*
 * Tests the script-facing write method against a fake file service. SetUp points the host at fakes
 * and builds the global W; each accepted write lands in g_written with its bytes and its two
 * callback cells. Unsupported data is reported through onReject before the call returns, while
 * wrong arguments throw. A test dispatches or frees the cells it takes and then clears g_written,
 * since TearDown frees the cells of every record left.
 */
#include <runtime/bind_files_write.h>

#include <runtime/dispatch.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "world_fixture.h"

namespace {

using rttest::evalString;

// One write as the file service received it. The bytes are a copy, so they stay readable after the
// call.
struct Written {
    std::string path;
    std::string bytes;
    bool append = false;
    HostCell ok = 0, err = 0;
};
std::vector<Written> g_written;

class BindFilesWrite : public testing::Test {
protected:
    void SetUp() override {
        rttest::ensureWorld();
        mSavedFetch = rttest::fakeHost().fetch;
        mSavedFiles = rttest::fakeHost().files;
        rttest::fakeHost().files.write = [](const char* path, const uint8_t* data, size_t n, bool append, HostCell ok,
                                            HostCell err) {
            g_written.push_back({path, std::string(reinterpret_cast<const char*>(data), n), append, ok, err});
        };
        // Buffer 7 holds "seven"; no other buffer exists.
        rttest::fakeHost().fetch.buffer = [](int32_t id, bool, size_t* n) -> uint8_t* {
            *n = 0;
            if (id != 7) return nullptr;
            // A fresh block for each call, with no terminator: the length in *n is what bounds the
            // data.
            auto* copy = static_cast<uint8_t*>(malloc(5));
            memcpy(copy, "seven", 5);
            *n = 5;
            return copy;
        };
        // The service table is reached through a pointer, set before W is built and cleared again
        // in TearDown.
        rttest::fakeHost().services.files = &rttest::fakeHost().files;
        evalString("globalThis.W = {}; globalThis.log = []; 0");
        JSValueRef object = rttest::eval("W");
        host_files_custom(object);
        jsb::unprotect(object);
        rttest::drainAll();
    }
    void TearDown() override {
        for (const Written& w : g_written) {
            jsFree(w.ok);
            jsFree(w.err);
        }
        g_written.clear();
        rttest::drainAll();
        rttest::fakeHost().fetch = mSavedFetch;
        rttest::fakeHost().files = mSavedFiles;
        rttest::fakeHost().services.files = nullptr;
    }
    HostFetch mSavedFetch{};
    HostFiles mSavedFiles{};
};

TEST_F(BindFilesWrite, DataBecomesBytes) {
    struct Case {
        const char* data;
        std::optional<std::string> bytes;  // none: refused as unsupported
    };
    const Case cases[] = {
        {"'h\\u00e9'", "h\xC3\xA9"},
        {"''", ""},
        {"'a\\u0000b'", std::string("a\0b", 3)},
        {"new Float32Array([1, 2])", std::string("\0\0\x80\x3f\0\0\0\x40", 8)},
        {"new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7]).subarray(2, 6)", std::string("\2\3\4\5", 4)},
        {"new Uint16Array([0x0201]).buffer", "\1\2"},
        {"new DataView(new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7]).buffer, 2, 4)", std::string("\2\3\4\5", 4)},
        {"new DataView(new ArrayBuffer(4), 4)", ""},
        {"Object.create(DataView.prototype)", std::nullopt},
        {"new Uint8Array(0)", ""},
        {"{_h: {id: 7}}", "seven"},
        {"{_h: {id: 8}}", std::nullopt},
        {"{_h: {id: -1}}", std::nullopt},  // ToUint32 gives an id above every buffer's
        {"42", std::nullopt},
        {"null", std::nullopt},
        {"{}", std::nullopt},
        {"[1, 2]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        g_written.clear();
        evalString("log = []");
        // The append argument is the number 1, which must arrive as true.
        EXPECT_EQ(evalString(std::string("W.write('p/x', ") + c.data +
                             ", 1, function () { log.push('ok'); }, function (e) { log.push(e.message); })"),
                  "undefined");
        if (c.bytes) {
            ASSERT_EQ(g_written.size(), 1u);
            EXPECT_EQ(g_written[0].path, "p/x");
            EXPECT_EQ(g_written[0].bytes, *c.bytes);
            EXPECT_TRUE(g_written[0].append);
            // An accepted write calls neither callback until the host answers.
            EXPECT_EQ(evalString("log.join()"), "");
            jsFree(g_written[0].ok);
            jsFree(g_written[0].err);
        } else {
            // Refused at once, before the call returns; the file service never hears of it.
            EXPECT_TRUE(g_written.empty());
            EXPECT_EQ(evalString("log.join()"), "files.write: unsupported data (want a string, bytes, or a File)");
        }
        g_written.clear();
    }
}

TEST_F(BindFilesWrite, ArgumentErrorsThrow) {
    struct Case {
        const char* call;
        const char* thrown;
    };
    // The argument count is checked first, then the callbacks, and the data last: with data 42 and
    // a bad onReject the call throws, because there is no function to report the data to.
    const Case cases[] = {
        {"W.write('p', 'd', false, function () {})", "TypeError: _vuvoziFiles.write: 5 argument(s) expected"},
        {"W.write('p', 'd', false, 1, function () {})", "TypeError: _vuvoziFiles.write: onComplete must be a function"},
        {"W.write('p', 'd', false, function () {}, 'x')", "TypeError: _vuvoziFiles.write: onReject must be a function"},
        {"W.write('p', 42, false, function () {}, 'x')", "TypeError: _vuvoziFiles.write: onReject must be a function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A call that does not throw yields 'called', which no row expects.
        EXPECT_EQ(evalString(std::string("try { ") + c.call + "; 'called' } catch (e) { String(e) }"), c.thrown);
    }
    EXPECT_TRUE(g_written.empty());

    // An onReject that throws for unsupported data is logged, not passed on.
    rttest::LogCapture log;
    // Getting 'back' shows that the script carried on after the write call.
    EXPECT_EQ(evalString("W.write('p', 1, false, function () {}, function () { throw new Error('boom'); }); 'back'"),
              "back");
    EXPECT_TRUE(log.contains("_vuvoziFiles.write onReject")) << testing::PrintToString(log.lines());
}

// The null answer reaches onComplete as null, and a NuError reaches onReject as an object with a
// message.
TEST_F(BindFilesWrite, AnswersReachTheCallbacks) {
    evalString("W.write('a', 'x', false, function (r) { log.push('ok ' + r); }, function (e) { log.push('no'); })");
    evalString("W.write('b', 'y', false, function () { log.push('no'); }, function (e) { log.push(e.message); })");
    ASSERT_EQ(g_written.size(), 2u);
    EXPECT_FALSE(g_written[0].append);
    dispatchHeapCall(g_written[0].ok, {NuValue(NuNull{})});
    // Only one cell of each pair is dispatched, so the other is freed by hand.
    jsFree(g_written[0].err);
    dispatchHeapCall(g_written[1].err, {NuValue(NuError{"short write b"})});
    jsFree(g_written[1].ok);
    // Without this TearDown would free the same cells a second time.
    g_written.clear();
    rttest::drainAll();
    EXPECT_EQ(evalString("log.join('|')"), "ok null|short write b");
}

}  // namespace
