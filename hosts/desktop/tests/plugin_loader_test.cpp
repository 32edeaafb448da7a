// Native plugins and the service registry, in process: the test plugins built from
// plugins/echo_plugin.c are loaded from scratch folders, and their answers are drained from the
// call queue into a script context.
#include <gtest/gtest.h>

#include <runtime/dispatch.h>
#include <runtime/jsb.h>
#include <core/log.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "services/plugins/plugin_loader.h"
#include "services/plugins/service_registry.h"

namespace {

namespace fs = std::filesystem;

std::string evalString(const std::string& text) {
    JSValueRef v = jsb::eval(global_ctx, text.c_str(), text.size(), "test.js");
    if (jsb::jsc::isMarker(v)) {
        JSValueRef e = jsb::jsc::takePending();
        std::string s = "threw " + jsb::Str(global_ctx, e).str();
        jsb::unprotect(e);
        return s;
    }
    std::string s = JSValueIsNull(global_ctx, v) ? "null" : jsb::Str(global_ctx, v).str();
    jsb::unprotect(v);
    return s;
}

/// A heap cell whose function appends "<tag> <arguments as JSON>" to the script array `log`.
int64_t recorder(const std::string& tag) {
    const std::string text = "(function (tag) { return function () { log.push(tag + ' ' + "
                             "JSON.stringify(Array.prototype.slice.call(arguments))); }; })('" + tag + "')";
    JSValueRef fn = jsb::eval(global_ctx, text.c_str(), text.size(), "recorder.js");
    int64_t cell = jsb::cellToInt(jsb::newHeapCell(fn));
    jsb::unprotect(fn);
    return cell;
}

/// Drains the call queue until the script log holds `count` entries (bounded), then returns and
/// empties it as lines joined by "|".
std::string takeLog(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        executeJobs(global_ctx);
        if (std::stoul(evalString("log.length")) >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    executeJobs(global_ctx);
    return evalString("(function () { var s = log.join('|'); log = []; return s; })()");
}

struct Lines {
    std::mutex mx;
    std::vector<std::string> all;
};
Lines& lines() {
    static Lines l;
    return l;
}

/// Loads the test plugins once per test suite:
///   A: Echo.so, echo.so, not_a_plugin.so, broken.so (a dangling link)    B: echo.so, echo_disabled.so
/// scanned as VUVOZI_PLUGIN_DIRS="A::B:A".
class Plugins : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!global_ctx) {  // the script runtime lives for the process
            jsb::initRuntime();
            evalString("var log = [];");
        }
        root = fs::path(testing::TempDir()) / ("vz-plugins-" + std::to_string(getpid()));
        const fs::path built = TEST_PLUGIN_DIR;
        fs::create_directories(root / "A");
        fs::create_directories(root / "B");
        fs::copy_file(built / "echo/echo.so", root / "A/Echo.so");
        fs::copy_file(built / "echo/echo.so", root / "A/echo.so");
        fs::copy_file(built / "not_a_plugin/not_a_plugin.so", root / "A/not_a_plugin.so");
        fs::copy_file(built / "echo/echo.so", root / "B/echo.so");
        fs::copy_file(built / "echo_disabled/echo_disabled.so", root / "B/echo_disabled.so");
        // An entry whose type cannot be told is passed over; the rest of the folder still loads.
        fs::create_symlink(root / "missing.so", root / "A/broken.so");
        const std::string a = (root / "A").string(), b = (root / "B").string();
        setenv("VUVOZI_PLUGIN_DIRS", (a + "::" + b + ":" + a).c_str(), 1);
        pkgSetLogSink([](int, const char* text) {
            std::lock_guard<std::mutex> lock(lines().mx);
            lines().all.emplace_back(text);
        });
        takeLines();  // what an earlier run of the suite left
        loaded = plugins::loadAll(plugins::defaultDirs(""), "/app/dir");
        loadLines = takeLines();
    }
    static void TearDownTestSuite() {
        services::shutdown();
        plugins::unloadAll();
        pkgSetLogSink({});
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static std::vector<std::string> takeLines() {
        std::lock_guard<std::mutex> lock(lines().mx);
        return std::exchange(lines().all, {});
    }

    static inline fs::path root;
    static inline int loaded = 0;
    static inline std::vector<std::string> loadLines;  // what the suite's load printed
};

std::vector<std::string> expectedLoadLines(const fs::path& root) {
    const std::string a = fs::weakly_canonical(root / "A").string(), b = fs::weakly_canonical(root / "B").string();
    return {
        "[plugin:Echo.so] register: version 1 size 96 host dev\n",
        "[svc] service registered: \"echo\"\n",
        "[plugin:Echo.so] ERROR: register_service(\"echo\"): name already registered \u2014 refused\n",
        "[plugin:Echo.so] WARNING: second echo refused\n",
        "[plugin:Echo.so] method registered: echo.tools.run\n",
        "[plugin:Echo.so] method registered: echo.silent\n",
        "[plugin:Echo.so] ERROR: register_method(\"echo..bad\"): malformed dotted path or null function\n",
        "[plugin:Echo.so] ERROR: bad path refused\n",
        "[plugin:Echo.so] loaded (" + a + "/Echo.so)\n",
        "[plugin:echo.so] duplicate in " + a + " \u2014 the earlier one wins\n",
        "[plugin:not_a_plugin.so] not a vorpane plugin (no vorpane_plugin_register) \u2014 ignored\n",
        "[plugin:echo.so] duplicate in " + b + " \u2014 the earlier one wins\n",
        "[plugin:echo_disabled.so] register: version 1 size 96 host dev\n",
        "[svc] service registered: \"echo_disabled\"\n",
        "[plugin:echo_disabled.so] vorpane_plugin_register returned 3 \u2014 plugin disabled\n",
    };
}

TEST_F(Plugins, LoadsInFolderAndNameOrder) {
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(loadLines, expectedLoadLines(root));
}

// A host that shuts down and starts again in the same process loads the same plugins again, and
// their services and script methods work as before.
TEST_F(Plugins, LoadAgainAfterShutdown) {
    takeLines();
    services::shutdown();
    plugins::unloadAll();
    EXPECT_FALSE(services::isRegistered("echo"));
    EXPECT_EQ(takeLines(), std::vector<std::string>{"[plugin:Echo.so] unloaded\n"});
    plugins::unloadAll();  // a second shutdown has nothing left to unload
    EXPECT_TRUE(takeLines().empty());

    EXPECT_EQ(plugins::loadAll(plugins::defaultDirs(""), "/app/dir"), 1);
    EXPECT_EQ(takeLines(), expectedLoadLines(root));
    const int id = services::open("echo", nullptr, recorder("event"));
    ASSERT_GT(id, 0);
    services::callMethod(id, "now", NuValue(), recorder("ok"), recorder("err"));
    EXPECT_EQ(takeLog(1), "ok []");
    services::close(id);
    EXPECT_EQ(evalString("echo.tools.run(7)"), "[7]");
}

TEST_F(Plugins, FolderListFromEnvironment) {
    const std::string suiteDirs = getenv("VUVOZI_PLUGIN_DIRS");  // the suite's folders, put back at the end
    setenv("VUVOZI_PLUGIN_DIRS", ":x::y:", 1);
    const std::vector<std::string> dirs = plugins::defaultDirs("/launch");
    ASSERT_EQ(dirs.size(), 4u);
    EXPECT_EQ(dirs[0], "x");
    EXPECT_EQ(dirs[1], "y");
    EXPECT_EQ(dirs[2], "/launch/plugins");
    EXPECT_EQ(dirs[3].substr(dirs[3].size() - 8), "/plugins");
    setenv("VUVOZI_PLUGIN_DIRS", "", 1);
    EXPECT_EQ(plugins::defaultDirs("").size(), 1u);
    setenv("VUVOZI_PLUGIN_DIRS", suiteDirs.c_str(), 1);
}

TEST_F(Plugins, DottedPaths) {
    struct Case { const char* path; bool ok; };
    const Case cases[] = {{"a.b", true}, {"$x._y", true}, {"tool2.run", true}, {"a", true},
                          {".a", false}, {"a.", false}, {"a..b", false}, {"1a", false}, {"a.1b", false},
                          {"9lives", false}, {"a-b", false}, {"", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(plugins::isDottedPath(c.path), c.ok);
    }
}

TEST_F(Plugins, ServiceCallsAnswerFromAnyThread) {
    takeLines();
    EXPECT_TRUE(services::isRegistered("echo"));
    EXPECT_EQ(services::open("nope", nullptr, 0), -1);

    const int id = services::open("echo", "{\"k\":1}", recorder("event"));
    ASSERT_GT(id, 0);
    const NuValue args(NuValue::Object{{"a", NuValue(NuValue::Array{NuValue(1), NuValue(2.5)})}, {"s", NuValue("x\n")}});
    services::callMethod(id, "echo", args, recorder("ok"), recorder("err"));
    EXPECT_EQ(takeLog(1), "ok [{\"method\":\"echo\",\"args\":{\"a\":[1,2.5],\"s\":\"x\\n\"}}]");

    // Answered inside the call (a second answer is ignored), and a rejection without a message.
    services::callMethod(id, "now", NuValue(), recorder("ok"), recorder("err"));
    services::callMethod(id, "fail", NuValue(), recorder("ok"), recorder("err"));
    EXPECT_EQ(takeLog(2), "ok []|err [\"plugin error\"]");

    // An event from a plugin thread arrives before the answer posted after it.
    services::callMethod(id, "emit", NuValue(), recorder("ok"), recorder("err"));
    EXPECT_EQ(takeLog(2), "event [\"tick\",{\"n\":1}]|ok [{\"method\":\"emit\",\"args\":null}]");

    // A refused session consumes an id.
    const int refused = services::open("echo", "{\"refuse\":true}", 0);
    EXPECT_EQ(refused, -1);
    const int next = services::open("echo", nullptr, recorder("event2"));
    EXPECT_EQ(next, id + 2);
    services::close(next);

    services::close(id);
    services::callMethod(id, "echo", NuValue(), recorder("ok"), recorder("err"));
    EXPECT_EQ(takeLog(1), "err [\"service session #" + std::to_string(id) + " is not open\"]");
    services::emit(id, "late");
    EXPECT_EQ(takeLog(0), "");

    // Outside its entry points a host function cannot tell which of the two records called it.
    const std::vector<std::string> got = takeLines();
    const std::vector<std::string> expected = {
        "[plugin:plugin] open session " + std::to_string(id) + " config {\"k\":1}\n",
        "[plugin:plugin] open session " + std::to_string(id + 1) + " config {\"refuse\":true}\n",
        "[svc] ERROR: factory for \"echo\" returned no instance\n",
        "[plugin:plugin] open session " + std::to_string(next) + " config {}\n",
        "[plugin:plugin] close session " + std::to_string(next) + "\n",
        "[plugin:plugin] close session " + std::to_string(id) + "\n",
    };
    EXPECT_EQ(got, expected);
}

TEST_F(Plugins, ClosingRejectsWaitingCallsInOrder) {
    const int id = services::open("echo", "{}", recorder("event"));
    ASSERT_GT(id, 0);
    services::callMethod(id, "hold", NuValue(1), recorder("ok1"), recorder("err1"));
    services::callMethod(id, "hold", NuValue(2), recorder("ok2"), recorder("err2"));
    services::close(id);
    EXPECT_EQ(takeLog(2), "err1 [\"service session closed\"]|err2 [\"service session closed\"]");
}

TEST_F(Plugins, ScriptMethodsOnDottedPaths) {
    struct Case { const char* call; const char* result; };
    const Case cases[] = {
        {"typeof echo.tools.run('x')", "string"},
        {"echo.tools.run()", "[]"},
        {"echo.tools.run(1, 2.5, 'x', true, null, undefined)", "[1,2.5,\"x\",true,null,null]"},
        // Objects and arrays arrive whole; functions as null.
        {"echo.tools.run({a: [1, {b: 2}]}, [3], function () {})", "[{\"a\":[1,{\"b\":2}]},[3],null]"},
        {"echo.tools.run(new Uint8Array([0, 255]))", "[[0,255]]"},
        {"echo.silent(1)", "null"},
        {"(function () { var o = {}; o.o = o; return echo.tools.run(o); })()",
         "threw TypeError: echo.tools.run: nested deeper than 64 levels (a cycle?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(evalString(c.call), c.result);
    }
}

}  // namespace
