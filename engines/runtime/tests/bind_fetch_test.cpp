/*
 * Tests the script-facing fetch object against a fake host table. SetUp installs fakes that record
 * requests in g_sent and serve made-up buffers, then builds the global F. A test calls F from
 * script and either reads the record or answers through its callback cells, with drainAll running
 * what the answers queued. The recorded cells belong to the test: it dispatches one of a pair and
 * frees the other, then clears g_sent so that TearDown does not free them again.
 */
#include <runtime/bind_fetch.h>

#include <runtime/device_cache.h>
#include <runtime/dispatch.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "world_fixture.h"

namespace {

using rttest::evalString;

/// What the fake fetch table's request received.
struct Sent {
    std::string url, method;
    // Names and values alternate in one flat list, and headerCount counts strings, not pairs: {b:
    // 2, a: 'x'} arrives as "b", "2", "a", "x".
    std::vector<std::string> headers;
    // Empty when the body pointer was null, which keeps "no body" apart from a body of no bytes.
    std::optional<std::string> body;
    std::vector<std::string> form;  // "name|value or #id|filename or -"
    std::string cache;
    int32_t timeoutMs = -1;
    // 0 means that no callback was passed, as for progress when the script names none.
    HostCell ok = 0, err = 0, progress = 0;
};
// The fakes are lambdas without captures, so what they record has to live at namespace scope.
std::vector<Sent> g_sent;

// Buffer n holds the text "buffer n" (ids below 1000); others do not exist.
std::optional<std::string> bufferText(int32_t id) {
    if (id < 0 || id >= 1000) return std::nullopt;
    return "buffer " + std::to_string(id);
}

// Allocates one byte more than the text even without a terminator, so an empty text still gives a
// real block and differs from the null of a missing buffer. The terminator is not counted in *n.
uint8_t* copyOf(const std::string& s, bool terminator, size_t* n) {
    auto* b = static_cast<uint8_t*>(malloc(s.size() + 1));
    memcpy(b, s.data(), s.size());
    if (terminator) b[s.size()] = 0;
    *n = s.size();
    return b;
}

std::vector<int32_t> g_released;

// Each test gets a new F and an empty log in the shared world, and the host's fetch table is put
// back afterwards.
class BindFetch : public testing::Test {
protected:
    void SetUp() override {
        rttest::ensureWorld();
        HostFetch& f = rttest::fakeHost().fetch;
        mSaved = f;
        f.request = [](const char* url, const char* method, const char* const* headers, int32_t headerCount,
                       const char* body, size_t bodyLength, const FetchFormEntry* form, int32_t formCount,
                       const char* cache, int32_t timeoutMs, HostCell ok, HostCell err, HostCell progress) {
            // Everything is copied into strings, so the record does not depend on the caller's
            // memory once the request returns.
            Sent s;
            s.url = url;
            s.method = method;
            for (int32_t i = 0; i < headerCount; ++i) s.headers.emplace_back(headers[i]);
            // The explicit length keeps zero bytes, which the binary body cases contain.
            if (body) s.body = std::string(body, bodyLength);
            for (int32_t i = 0; i < formCount; ++i) {
                const FetchFormEntry& e = form[i];
                // An entry without a value is shown by its buffer id: name f, id 42 and filename
                // f.bin give "f|#42|f.bin".
                s.form.push_back(std::string(e.name) + "|" + (e.value ? e.value : "#" + std::to_string(e.id)) + "|" +
                                 (e.filename ? e.filename : "-"));
            }
            s.cache = cache;
            s.timeoutMs = timeoutMs;
            s.ok = ok;
            s.err = err;
            s.progress = progress;
            g_sent.push_back(s);
        };
        f.buffer = [](int32_t id, bool terminator, size_t* n) -> uint8_t* {
            std::optional<std::string> t = bufferText(id);
            *n = 0;
            return t ? copyOf(*t, terminator, n) : nullptr;
        };
        f.bufferSlice = [](int32_t id, int32_t start, int32_t end, bool terminator, size_t* n) -> uint8_t* {
            std::optional<std::string> t = bufferText(id);
            *n = 0;
            if (!t) return nullptr;
            const int32_t size = static_cast<int32_t>(t->size());
            // The range is clamped to the buffer. "buffer 7" has 8 bytes, so -5 to 3 becomes 0 to
            // 3 ("buf") and 2 to 100 becomes 2 to 8 ("ffer 7").
            start = std::max(start, 0);
            end = std::min(end, size);
            // An empty or reversed range gives an empty block, not null. The test also keeps
            // substr from a start past the end, which would throw.
            return copyOf(start < end ? t->substr(start, end - start) : "", terminator, n);
        };
        f.release = [](int32_t id) { g_released.push_back(id); };
        fetchRegisterKind();
        evalString("globalThis.F = {}; globalThis.log = []; 0");
        JSValueRef object = rttest::eval("F");
        host_fetch_custom(object);
        // The global F keeps the object reachable once this protection is dropped.
        jsb::unprotect(object);
        g_sent.clear();
    }
    void TearDown() override {
        for (const Sent& s : g_sent) {  // cells nobody answered
            jsFree(s.ok);
            jsFree(s.err);
            jsFree(s.progress);
        }
        g_sent.clear();
        // Drained before the saved table returns, so whatever the drain calls still meets the
        // fakes.
        rttest::drainAll();
        rttest::fakeHost().fetch = mSaved;
    }
    HostFetch mSaved{};
};

TEST_F(BindFetch, OptionsBecomeTheRequest) {
    struct Case {
        // Source text pasted in as the second argument of F.fetch.
        const char* options;
        std::string method;
        std::vector<std::string> headers;
        std::optional<std::string> body;
        std::string cache;
        int32_t timeoutMs;
    };
    // Options of the wrong type fall back instead of throwing: method 7 gives GET, cache 1 gives
    // "", timeout '500' gives 0. Timeouts are cut to whole numbers and held within int32: 2.7
    // gives 2, -3 gives 0, 1e12 gives 2147483647. A view sends only its own window, so subarray(1,
    // 3) of 9, 8, 7, 6 sends 8, 7. Other body values, such as 12.5 or an object with toString, go
    // as text.
    const Case cases[] = {
        {"undefined", "GET", {}, std::nullopt, "", 0},
        {"{method: 'PUT', body: 'text'}", "PUT", {}, "text", "", 0},
        {"{method: 7, body: null}", "GET", {}, std::nullopt, "", 0},
        {"{headers: {b: 2, a: 'x', c: undefined}}", "GET", {"b", "2", "a", "x", "c", "undefined"}, std::nullopt, "", 0},
        {"{body: 12.5}", "GET", {}, "12.5", "", 0},
        {"{body: {toString: function () { return 'obj'; }}}", "GET", {}, "obj", "", 0},
        {"{body: 'a\\u0000b'}", "GET", {}, std::string("a\0b", 3), "", 0},
        {"{body: new Uint8Array([0, 1, 255])}", "GET", {}, std::string("\0\1\xff", 3), "", 0},
        {"{body: new Uint8Array([9, 8, 7, 6]).subarray(1, 3)}", "GET", {}, std::string("\x08\x07", 2), "", 0},
        {"{body: new Uint16Array([0x0201]).buffer}", "GET", {}, std::string("\x01\x02", 2), "", 0},
        {"{body: new DataView(new Uint8Array([9, 8, 7, 6]).buffer, 1, 2)}", "GET", {}, std::string("\x08\x07", 2), "", 0},
        {"{cache: 'force-cache', timeout: 2.7}", "GET", {}, std::nullopt, "force-cache", 2},
        {"{cache: 1, timeout: -3}", "GET", {}, std::nullopt, "", 0},
        {"{timeout: '500'}", "GET", {}, std::nullopt, "", 0},
        {"{timeout: 1e12}", "GET", {}, std::nullopt, "", 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        g_sent.clear();
        EXPECT_EQ(evalString(std::string("F.fetch('http://h/x', ") + c.options +
                             ", function () {}, function () {})"),
                  "undefined");
        // An assertion that leaves the test here is harmless to the cells: TearDown frees those
        // still in g_sent.
        ASSERT_EQ(g_sent.size(), 1u);
        const Sent& s = g_sent[0];
        EXPECT_EQ(s.url, "http://h/x");
        EXPECT_EQ(s.method, c.method);
        EXPECT_EQ(s.headers, c.headers);
        EXPECT_EQ(s.body, c.body);
        EXPECT_EQ(s.cache, c.cache);
        EXPECT_EQ(s.timeoutMs, c.timeoutMs);
        EXPECT_TRUE(s.ok && s.err);
        EXPECT_EQ(s.progress, 0);
        // Freed by hand because the clear below drops the record before TearDown could see it.
        jsFree(s.ok);
        jsFree(s.err);
        g_sent.clear();
    }
}

TEST_F(BindFetch, FormsProgressAndCallbackChecks) {
    evalString(
        "F.fetch('u', {body: {_entries: [['a', 1], ['f', {_h: {id: 42}}, 'f.bin'], ['n\"q', 'v', null], 'odd']},"
        " onProgress: function () {}}, function () {}, function () {})");
    ASSERT_EQ(g_sent.size(), 1u);
    // The entry 'odd' is a string, yet it is indexed like the arrays: 'o' is the name, 'd' the
    // value and 'd' the filename. A null filename counts as none.
    EXPECT_EQ(g_sent[0].form,
              (std::vector<std::string>{"a|1|-", "f|#42|f.bin", "n\"q|v|-", "o|d|d"}));
    EXPECT_FALSE(g_sent[0].body);
    EXPECT_NE(g_sent[0].progress, 0);

    // A fifth argument serves as progress when the options name none.
    evalString("F.fetch('u', {}, function () {}, function () {}, function () {})");
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_NE(g_sent[1].progress, 0);

    struct Case {
        const char* call;
        const char* thrown;
    };
    // onComplete is checked before onReject, so a call with neither names onComplete. The array of
    // the last row has no elements, only a length above the limit.
    const Case cases[] = {
        {"F.fetch('u', {}, 1, function () {})", "TypeError: _vuvoziFetch.fetch: onComplete must be a function"},
        {"F.fetch('u', {}, function () {})", "TypeError: _vuvoziFetch.fetch: onReject must be a function"},
        {"F.fetch('u')", "TypeError: _vuvoziFetch.fetch: onComplete must be a function"},
        {"var e = []; e.length = 70000; F.fetch('u', {body: {_entries: e}}, function () {}, function () {})",
         "Error: _vuvoziFetch.fetch: a form has at most 65536 parts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A call that goes through yields 'sent', which matches no expected message.
        EXPECT_EQ(evalString(std::string("try { ") + c.call + "; 'sent' } catch (e) { String(e) }"), c.thrown);
    }
    EXPECT_EQ(g_sent.size(), 2u);  // nothing sent for a refused call
}

TEST_F(BindFetch, AnswersReachTheScript) {
    evalString(
        "F.fetch('u', {}, function (body, status, fromCache) {"
        "  log.push([typeof body, body.id, status, fromCache].join(' ')); },"
        " function (m) { log.push('rejected ' + m); })");
    // This callback throws when answered; the error must reach the log and must not stop the
    // answer to the third request.
    evalString("F.fetch('v', {}, function () { throw new Error('boom'); }, function () {})");
    evalString("F.fetch('w', {}, function () {}, function (m) { log.push('rejected ' + m); })");
    ASSERT_EQ(g_sent.size(), 3u);
    // The plain number 123 reaches the script as an object whose id is 123.
    dispatchHeapCall(g_sent[0].ok, {NuValue(int32_t{123}), NuValue(int32_t{200}), NuValue(true)});
    jsFree(g_sent[0].err);
    dispatchHeapCall(g_sent[1].ok, {NuValue(int32_t{5}), NuValue(int32_t{404})});
    jsFree(g_sent[1].err);
    dispatchHeapCall(g_sent[2].err, {NuValue("fetch failed: w")});
    jsFree(g_sent[2].ok);
    g_sent.clear();
    // Capturing may start after the dispatches because the callbacks run in the drain below.
    rttest::LogCapture logs;
    rttest::drainAll();
    EXPECT_EQ(evalString("log.join('|')"), "object 123 200 true|rejected fetch failed: w");
    EXPECT_TRUE(logs.contains("_vuvoziFetch.fetch onComplete")) << testing::PrintToString(logs.lines());
    EXPECT_TRUE(logs.contains("boom"));
}

TEST_F(BindFetch, ReadersCopyTheBuffers) {
    struct Case {
        const char* expr;
        std::string want;
    };
    // Ids are converted to numbers, so '7' reads buffer 7 and NaN buffer 0. A missing buffer gives
    // empty text or an empty array, but toJson throws on it. Leaving out the end of a slice gives
    // nothing, unlike a JavaScript string's slice. The cacheUsage row counts on no cache being
    // configured.
    const Case cases[] = {
        {"F.toText(7)", "buffer 7"},
        {"F.toText(1e9)", ""},
        {"F.toText('7')", "buffer 7"},
        {"F.toText(NaN)", "buffer 0"},
        {"Array.prototype.join.call(F.toBytes(12), ',')", "98,117,102,102,101,114,32,49,50"},
        {"F.toBytes(5000) instanceof Uint8Array && F.toBytes(5000).length", "0"},
        {"F.slice(7, 2, 100)", "ffer 7"},
        {"F.slice(7, -5, 3)", "buf"},
        {"'[' + F.slice(7, 2) + ']'", "[]"},
        {"'[' + F.slice(7) + ']'", "[]"},
        {"try { F.toJson(2000) } catch (e) { e.name }", "SyntaxError"},
        {"F.toJson(3)", "<threw"},
        {"F.cacheClear()", "undefined"},
        {"JSON.stringify(F.cacheUsage())", R"({"bytes":0,"quota":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        // For "<threw" only the first six characters are compared, since the error's wording
        // follows them.
        EXPECT_EQ(evalString(c.expr).substr(0, c.want == "<threw" ? 6 : std::string::npos), c.want);
    }
}

TEST_F(BindFetch, CacheUsageReportsTheCurrentArea) {
    // The process id keeps test processes running side by side out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("bind-fetch-cache-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    cache::reset();
    pkgCacheConfigure(dir.c_str(), 1 << 20);
    pkgCacheWrite(pkgCacheArea(), "http://h/1", "abcd", 4);
    // The entry holds 4 bytes of data but counts as 30, so usage covers more than the data. The
    // quota is 1 << 20.
    EXPECT_EQ(evalString("JSON.stringify(F.cacheUsage())"), R"({"bytes":30,"quota":1048576})");
    evalString("F.cacheClear()");
    EXPECT_EQ(evalString("F.cacheUsage().bytes"), "0");
    // Leaves no configured cache behind for later tests, and lets go of the directory before it is
    // deleted.
    cache::reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
