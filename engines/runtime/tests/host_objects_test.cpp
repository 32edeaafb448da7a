/*
 * Checks the script objects made from the host's tables: how arguments are converted or refused,
 * how results and missing members look to script, and which globals exist. A test fills a static
 * table with fake operations, points the shared fake host at it, then builds the object and calls
 * it from script; g_got shows which calls got through. The table must be in place before the
 * object is built. Callbacks arrive as cells that the fakes must release with jsFree.
 */
#include <runtime/host_objects.h>

#include <runtime/dispatch.h>
#include <runtime/host.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "world_fixture.h"
#include "worlds_internal.h"

namespace {

using rttest::evalString;

/// What the fake operations received, one line per call.
std::vector<std::string> g_got;

void got(std::string line) { g_got.push_back(std::move(line)); }

// Quotes real text so a null pointer stays distinct from the string 'null'.
std::string text(const char* s) { return s ? std::string("'") + s + "'" : "null"; }

/// Builds one object from the tables in force and stores it as the global `obj`.
void build(JSValueRef (*create)()) {
    JSValueRef o = create();
    jsb::set(jsb::globalObject(), "obj", o);
    // Released only once the global holds the object, so it cannot be collected in between.
    jsb::unprotect(o);
}

/// Script text that calls expr and gives its result or "Name: message" when it throws.
std::string attempt(const std::string& expr) {
    // String() turns a call without a result into "undefined", which the tests take as the sign
    // that it was accepted.
    return evalString("(function () { try { return String(" + expr + "); } catch (e) { return e.name + ': ' + e.message; } })()");
}

// Restores the shared record's table pointers after each test. Only the record is copied, so edits
// inside a shared table would last; the tests fill tables of their own instead.
class HostObjectsTest : public testing::Test {
protected:
    void SetUp() override {
        g_got.clear();
        mSaved = rttest::fakeHost().services;
    }
    void TearDown() override {
        rttest::fakeHost().services = mSaved;
        rttest::drainAll();
    }
    HostServices& services() { return rttest::fakeHost().services; }

    HostServices mSaved{};
};

TEST_F(HostObjectsTest, FilesArgumentErrorsCallNothingAndKeepNothing) {
    static HostFiles files{};
    // One lambda serves four members with the same signature. Both cells are freed here, since the
    // final count expects none left.
    files.readBytes = files.readText = files.mkdir = files.stat = [](const char* p, HostCell ok, HostCell err) {
        got("path " + text(p));
        jsFree(ok);
        jsFree(err);
    };
    files.remove = files.list = [](const char* p, bool r, HostCell ok, HostCell err) {
        got("path " + text(p) + (r ? " recursive" : ""));
        jsFree(ok);
        jsFree(err);
    };
    files.write = [](const char*, const uint8_t*, size_t, bool, HostCell, HostCell) {};
    services().files = &files;
    build(host_files_create);
    evalString("var f = function () {};");

    struct Case {
        const char* call;
        const char* result;
    };
    // The argument count is checked before the types: remove('a', true, f) is refused for having
    // three arguments of four, while readText('a', 5, f) names the argument that is not a
    // function. null does not pass as a callback either.
    const Case cases[] = {
        {"obj.readText('a', f)", "TypeError: _vuvoziFiles.readText: 3 argument(s) expected"},
        {"obj.readText('a', 5, f)", "TypeError: _vuvoziFiles.readText: onComplete must be a function"},
        {"obj.readText('a', f, 5)", "TypeError: _vuvoziFiles.readText: onReject must be a function"},
        {"obj.remove('a', true, f)", "TypeError: _vuvoziFiles.remove: 4 argument(s) expected"},
        {"obj.list('a', 1, f, null)", "TypeError: _vuvoziFiles.list: onReject must be a function"},
        {"obj.stat()", "TypeError: _vuvoziFiles.stat: 3 argument(s) expected"},
    };
    // Accepted calls with loose arguments: 42 and undefined become path text, 0 and {} become the
    // flags false and true, and an extra argument is ignored.
    const char* good[] = {"obj.readText(42, f, f)", "obj.list('d', 0, f, f, 'extra')", "obj.remove(undefined, {}, f, f)"};
    // Twice: the engine keeps one protected value per new script text, so counts are compared on
    // the second pass only.
    size_t base = 0;
    for (int pass = 0; pass < 2; ++pass) {
        rttest::drainAll();
        base = rttest::protectedCount();
        g_got.clear();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.call);
            EXPECT_EQ(attempt(c.call), c.result);
        }
        EXPECT_TRUE(g_got.empty());
        for (const char* call : good) EXPECT_EQ(attempt(call), "undefined");
        rttest::drainAll();
    }
    EXPECT_EQ(g_got, (std::vector<std::string>{"path '42'", "path 'd'", "path 'undefined' recursive"}));
    EXPECT_EQ(rttest::protectedCount(), base);  // no cell left: refused calls took none, the others freed theirs
}

TEST_F(HostObjectsTest, DeviceArguments) {
    static HostDevice device{};
    device.platform = "desktop";
    device.language = "en";
    device.pixelRatio = 2.5;
    device.share = [](uint32_t id, const char* t) { got("share " + std::to_string(id) + " " + text(t)); };
    device.openFilePicker = [](HostCell ok, HostCell err, bool multiple, const char* t) {
        got(std::string("picker ") + (multiple ? "multiple " : "") + text(t));
        jsFree(ok);
        jsFree(err);
    };
    // Static so the captureless motionSample lambda can read it; set again below because it
    // outlives one run of the test.
    static bool hasSample;
    hasSample = false;
    device.motionSample = [](float out[8]) {
        for (int i = 0; i < 8; ++i) out[i] = static_cast<float>(i) + 0.5f;
        return hasSample;
    };
    services().device = &device;
    build(host_device_create);

    EXPECT_EQ(evalString("[obj.platform, obj.language, obj.pixelRatio].join()"), "desktop,en,2.5");
    EXPECT_EQ(evalString("Object.keys(obj).length"), "0");  // rows are not enumerable
    // vibrate is not set in the table, so script sees undefined rather than a function that fails
    // when called.
    EXPECT_EQ(evalString("typeof obj.vibrate + ' ' + typeof obj.share"), "undefined function");
    EXPECT_EQ(attempt("obj.share()"), "TypeError: _vuvoziDevice.share: 1 argument(s) expected");
    // Ids convert to unsigned 32 bits, so -1 becomes 4294967295 and NaN becomes 0. A missing text
    // and an explicit null both reach the host as null, while the number 3 becomes '3'.
    evalString("obj.share(7); obj.share(7, null); obj.share(-1, 'hi'); obj.share(NaN, 3)");
    EXPECT_EQ(attempt("obj.openFilePicker(function () {}, 1, true)"),
              "TypeError: _vuvoziDevice.openFilePicker: onReject must be a function");
    evalString("obj.openFilePicker(function () {}, function () {}, 1); obj.openFilePicker(function () {}, function () {}, 0, 'image/*')");
    EXPECT_EQ(g_got, (std::vector<std::string>{"share 7 null", "share 7 null", "share 4294967295 'hi'", "share 0 '3'",
                                               "picker multiple null", "picker 'image/*'"}));

    // A false return gives script null even though the fake has filled the buffer; with true, the
    // eight floats arrive and the last is 7 + 0.5.
    EXPECT_EQ(evalString("obj.motionSample()"), "null");
    hasSample = true;
    EXPECT_EQ(evalString("var s = obj.motionSample(); s instanceof Float32Array && s.length + ' ' + s[7]"), "8 7.5");
    EXPECT_EQ(evalString("obj.motionSample() !== s"), "true");  // a fresh copy each time
}

TEST_F(HostObjectsTest, TextResultsAndNullTexts) {
    static HostApp app{};
    // A null text is mapped per member: state() gives script an empty string, while launchTap()
    // below gives null.
    app.state = []() -> char* { return nullptr; };
    // A heap copy, because the receiver owns the text and frees it; a literal must not be returned
    // here.
    app.appVersion = [] { return hostStrdup("1.2"); };
    app.appBuild = [] { return 42; };
    static HostNotifications notes{};
    notes.schedule = [](const char*, HostCell ok, HostCell err) {
        jsFree(ok);
        jsFree(err);
    };
    notes.cancel = [](const char*) {};
    notes.cancelAll = [] {};
    notes.pending = [](HostCell ok, HostCell err) {
        jsFree(ok);
        jsFree(err);
    };
    // The caller owns each text it gets: hand the text out once.
    static char* tap = nullptr;
    tap = nullptr;
    notes.launchTap = [] { return std::exchange(tap, nullptr); };
    services().app = &app;
    services().notifications = &notes;

    build(host_app_create);
    EXPECT_EQ(evalString("JSON.stringify([obj.state(), obj.appVersion(), obj.appBuild(), typeof obj.isOnline])"),
              "[\"\",\"1.2\",42,\"undefined\"]");
    build(host_notifications_create);
    EXPECT_EQ(evalString("obj.launchTap() === null"), "true");
    tap = hostStrdup("note-1");
    EXPECT_EQ(evalString("obj.launchTap()"), "note-1");
    EXPECT_EQ(attempt("obj.pending(function () {})"), "TypeError: _vuvoziNotifications.pending: 2 argument(s) expected");
}

TEST_F(HostObjectsTest, InputConversions) {
    static HostInput input{};
    input.key = [](const char* name, uint32_t pad) {
        got(text(name) + " " + std::to_string(pad));
        return true;
    };
    input.rumble = [](uint32_t pad, float a, float b, uint32_t ms) {
        got("rumble " + std::to_string(pad) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
            std::to_string(ms));
        return false;
    };
    services().input = &input;
    build(host_input_create);
    // The pad drops its fraction and wraps modulo 2^32: -1 gives 4294967295, and 4294967301.7
    // gives 4294967301 - 4294967296 = 5. NaN and Infinity give 0.
    EXPECT_EQ(evalString("[obj.key('a', -1), obj.key('b', NaN), obj.key('c', Infinity), obj.key('d', 4294967301.7)].join()"),
              "true,true,true,true");
    EXPECT_EQ(attempt("obj.rumble(1, 0.5, 0.25)"), "TypeError: _vuvoziInput.rumble: 4 argument(s) expected");
    // The string '2' converts to the float 2, and 300.9 is cut to 300.
    EXPECT_EQ(evalString("obj.rumble(1, 0.1, '2', 300.9)"), "false");
    EXPECT_EQ(g_got, (std::vector<std::string>{"'a' 4294967295", "'b' 0", "'c' 0", "'d' 5",
                                               "rumble 1 0.100000 2.000000 300"}));
    EXPECT_EQ(evalString("typeof obj.read + typeof obj.registerEvent"), "undefinedfunction");
}

TEST_F(HostObjectsTest, OptionalTablesDecideWhichGlobalsExist) {
    static HostMedia media{};
    media.setVolume = [](uint32_t id, float v) { got("volume " + std::to_string(id) + " " + std::to_string(v)); };
    media.duration = [](uint32_t) { return 3.5; };
    media.createAudio = media.createVideo = [](const char*, HostCell) { return -1; };
    media.setLoop = media.setPlaying = [](uint32_t, bool) {};

    services().files = nullptr;
    services().service = nullptr;
    services().media = nullptr;
    services().notifications = nullptr;
    services().input = nullptr;
    // A fresh world: the current one may hold objects of tables an earlier test installed.
    ASSERT_EQ(worlds::swapWorld("1", "", false, worlds::UrlMode::kKeep, "", nullptr, false), worlds::SwapResult::kSwapped);
    hostInstallGlobals(jsb::globalObject());
    EXPECT_EQ(evalString("[typeof _vuvoziMedia, typeof _vuvoziNotifications, typeof _vuvoziFiles, typeof _vuvoziService].join()"),
              "undefined,undefined,undefined,undefined");
    // Input was nulled too, yet unlike the other four its global still appears, with registerEvent
    // but no key.
    EXPECT_EQ(evalString("typeof _vuvoziInput + ' ' + typeof _vuvoziInput.key + ' ' + typeof _vuvoziInput.registerEvent"),
              "object undefined function");
    EXPECT_EQ(evalString("typeof _vuvoziStorage.get + ' ' + typeof _vuvoziSocket.send + ' ' + typeof _vuvoziFetch.local"),
              "function function function");

    evalString("var oldDevice = _vuvoziDevice;");
    // Tables are read when the globals are installed, so media appears after the second call
    // without another world swap.
    services().media = &media;
    hostInstallGlobals(jsb::globalObject());
    EXPECT_EQ(evalString("oldDevice !== _vuvoziDevice"), "true");  // a new object per context build
    // join() writes undefined as nothing, so setVolume's missing result leaves the trailing comma.
    EXPECT_EQ(evalString("[typeof _vuvoziMedia.time, _vuvoziMedia.duration(1), _vuvoziMedia.setVolume(-1, 0.5)].join()"),
              "undefined,3.5,");
    EXPECT_EQ(g_got, (std::vector<std::string>{"volume 4294967295 0.500000"}));
    // TearDown restores the record, not the script globals, so this object would otherwise stay
    // behind in the current world.
    evalString("delete globalThis._vuvoziMedia;");
}

}  // namespace
