#include <runtime/dispatch.h>
#include <runtime/runtime.h>
#include <runtime/worlds.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "world_fixture.h"
#include "worlds_internal.h"

namespace {

using rttest::evalString;
using worlds::SwapResult;
using worlds::UrlMode;

std::vector<int32_t> g_closedSockets;
std::vector<int32_t> g_closedServices;
int32_t g_nextId = 1;
std::vector<std::string> g_worldChanges;

class Worlds : public testing::Test {
protected:
    void SetUp() override {
        rttest::ensureWorld();
        auto& fake = rttest::fakeHost();
        fake.socket.open = [](const char*, HostCell cell) {
            jsFreeCell(cell);
            return g_nextId++;
        };
        fake.socket.close = [](int32_t id) { g_closedSockets.push_back(id); };
        fake.service.open = [](const char* name, const char*, HostCell cell) -> int32_t {
            if (std::string(name) != "known") return -1;
            jsFreeCell(cell);
            return g_nextId++;
        };
        fake.service.close = [](int32_t id) { g_closedServices.push_back(id); };
        fake.service.supported = [](const char*) { return true; };
        fake.service.call = [](int32_t, const char*, const NuValue*, HostCell ok, HostCell err) {
            jsFreeCell(ok);
            jsFreeCell(err);
        };
        fake.services.service = &fake.service;
        fake.services.app = &fake.app;
        fake.app.worldChanged = [](const char* id, bool trusted) {
            g_worldChanges.push_back(std::string(id ? id : "(null)") + (trusted ? " trusted" : " untrusted"));
        };
        g_closedSockets.clear();
        g_closedServices.clear();
        g_worldChanges.clear();
        g_nextId = 1;  // the fake host's ids start again with each test
    }

    static void jsFreeCell(HostCell cell);

    /// Runs the next tick's deferred work (the teardown of replaced worlds), 16 ms after the last
    /// tick the current world's timers saw: a test that ran the clock further leaves no timer of
    /// a later test waiting for a time that never comes.
    void nextTick() {
        runTickCore(global_timer_mgr ? std::max<int64_t>(1000, global_timer_mgr->lastTick() + 16) : 1000);
    }
};

void Worlds::jsFreeCell(HostCell cell) {
    auto* c = jsb::intToCell(cell);
    jsb::unprotect(c->value);
    delete c;
}

TEST_F(Worlds, TeardownClosesWhatTheWorldLeftOpen) {
    // Worlds an earlier test replaced are torn down first, so only this test's closes are counted.
    ASSERT_EQ(worlds::swapWorld("1", "", false, UrlMode::kKeep, "", nullptr, false), SwapResult::kSwapped);
    nextTick();
    g_closedSockets.clear();
    g_closedServices.clear();
    ASSERT_EQ(worlds::swapWorld("var a = _vuvoziSocket.open('ws://x', function () {});"
                                "var b = _vuvoziSocket.open('ws://y', function () {});"
                                "_vuvoziSocket.close(a);"
                                "var s = _vuvoziService.open('known', '{}', function () {});"
                                "var t = _vuvoziService.open('unknown', '{}', function () {});",
                                "", false, UrlMode::kKeep, "", nullptr, false),
              SwapResult::kSwapped);
    EXPECT_EQ(evalString("[a, b, s, t].join()"), "1,2,3,-1");
    EXPECT_EQ(worlds::openSockets(), std::vector<int32_t>{2});
    EXPECT_EQ(worlds::openServices(), std::vector<int32_t>{3});
    EXPECT_EQ(g_closedSockets, std::vector<int32_t>{1});

    // Replacing the world tears it down at the next tick, closing what it left open.
    ASSERT_EQ(worlds::swapWorld("globalThis.second = 1;", "", false, UrlMode::kKeep, "", nullptr, false),
              SwapResult::kSwapped);
    EXPECT_TRUE(worlds::openSockets().empty());
    EXPECT_EQ(g_closedSockets, std::vector<int32_t>{1});
    rttest::LogCapture log;
    nextTick();
    EXPECT_EQ(g_closedSockets, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(g_closedServices, std::vector<int32_t>{3});
    EXPECT_EQ(worlds::pendingTeardownCount(), 0u);
    EXPECT_EQ(log.count("[gc] world teardown: "), 1);
}

TEST_F(Worlds, FailedSwapPutsTheOldWorldBack) {
    ASSERT_EQ(evalString("globalThis.mine = 'old';"
                         "_vuvoziInput.registerEvent(function () {});"
                         "globalThis.sock = _vuvoziSocket.open('ws://x', function () {});"
                         "setTimeout(function () { globalThis.fired = true; }, 0); 'ok'"),
              "ok");
    JSGlobalContextRef before = global_ctx;
    JSValueRef listener = g_inputEventCallback;
    ASSERT_NE(listener, nullptr);
    const std::string url = worlds::launchUrl();  // an earlier world of this process may have set one

    rttest::LogCapture log;
    EXPECT_EQ(worlds::swapWorld("_vuvoziSocket.open('ws://leak', function () {}); throw new Error('nope');", "", false,
                                UrlMode::kSet, "elsewhere", nullptr, false),
              SwapResult::kFailed);
    EXPECT_EQ(global_ctx, before);
    EXPECT_EQ(g_inputEventCallback, listener);
    EXPECT_EQ(evalString("globalThis.mine"), "old");
    EXPECT_EQ(worlds::launchUrl(), url);
    EXPECT_TRUE(log.contains("world swap failed: Error: nope"));
    // The failed world is gone at once with its socket; the old one keeps its own.
    ASSERT_EQ(worlds::openSockets().size(), 1u);
    EXPECT_EQ(g_closedSockets.size(), 1u);
    EXPECT_NE(g_closedSockets[0], worlds::openSockets()[0]);
    // The old world's timers survived the swap.
    nextTick();
    EXPECT_EQ(evalString("globalThis.fired === true"), "true");
}

// A world put back after a failed swap reads large trees with the engine functions it was made
// with, not with what its scripts replaced since (the failed world's reads made its own current).
TEST_F(Worlds, PutBackWorldReadsTreesWithItsOwnEngineFunctions) {
    static NuValue read;
    registerValueCallback(
        "treeProbe.read",
        [](void*, size_t count, const NuValue* args) {
            read = count ? args[0] : NuValue();
            return NuValue();
        },
        1, nullptr);
    ASSERT_EQ(evalString("globalThis.savedJoin = Array.prototype.join;"
                         "Array.prototype.join = function (s) { return savedJoin.call(this, s).toUpperCase(); };"
                         "globalThis.wide = {}; for (var i = 0; i < 20; i++) wide['k' + i] = i; 'ok'"),
              "ok");
    EXPECT_EQ(worlds::swapWorld("var o = {}; for (var i = 0; i < 20; i++) o['k' + i] = i; treeProbe.read(o);"
                                "throw new Error('no');",
                                "", false, UrlMode::kKeep, "", nullptr, false),
              SwapResult::kFailed);
    ASSERT_EQ(read.kind(), NuValue::kObject);
    read = NuValue();
    EXPECT_EQ(evalString("treeProbe.read(wide); 'read'"), "read");
    EXPECT_EQ(evalString("Array.prototype.join = savedJoin; delete globalThis.savedJoin; delete globalThis.wide; 'ok'"),
              "ok");
    ASSERT_EQ(read.kind(), NuValue::kObject);
    const NuValue::Object& members = read.get<NuValue::Object>();
    ASSERT_EQ(members.size(), 20u);
    for (size_t i = 0; i < members.size(); ++i) {
        std::string key = "k";
        key += std::to_string(i);
        EXPECT_EQ(members[i].first, key);
    }
}

TEST_F(Worlds, SyntaxErrorsAreRefusedBeforeAnythingIsReset) {
    ASSERT_EQ(evalString("setTimeout(function () { globalThis.kept = true; }, 0); 'ok'"), "ok");
    JSGlobalContextRef before = global_ctx;
    g_worldChanges.clear();
    rttest::LogCapture log;
    EXPECT_EQ(worlds::swapWorld("this is not a script", "p", true, UrlMode::kKeep, "", nullptr, false),
              SwapResult::kFailed);
    EXPECT_EQ(global_ctx, before);
    EXPECT_TRUE(g_worldChanges.empty());
    EXPECT_TRUE(log.contains("world swap failed: SyntaxError"));
    nextTick();
    EXPECT_EQ(evalString("globalThis.kept === true"), "true");
}

// A bundle longer than the engine takes as one source is refused as the launch refuses such a
// file: one line and onError, before a byte of it is copied, and the world keeps running.
TEST_F(Worlds, RunRefusesABundleTheEngineCannotHold) {
    auto& fake = rttest::fakeHost();
    static int copies = 0;
    copies = 0;
    const HostFetch saved = fake.fetch;
    fake.fetch.bufferSize = [](int32_t id) -> int64_t { return id == 7 ? int64_t(3) << 30 : -1; };
    fake.fetch.buffer = [](int32_t, bool, size_t* n) -> uint8_t* {
        ++copies;
        *n = 0;
        return nullptr;
    };
    JSGlobalContextRef before = global_ctx;
    rttest::LogCapture log;
    EXPECT_EQ(evalString("globalThis.refused = '';"
                         "_vuvoziApp.run(7, function (e) { globalThis.refused = e; }); refused"),
              "the bundle is 3221225472 bytes, more than the script engine takes as one source (2147483647)");
    fake.fetch = saved;
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(log.count("run refused: the bundle is 3221225472 bytes"), 1);
    nextTick();
    EXPECT_EQ(global_ctx, before);
}

TEST_F(Worlds, TrustFollowsTheLauncher) {
    const char* launchers[] = {"trusted-app", nullptr};
    setTrustedLaunchers(launchers, 2);
    worldControlBootStamp("// boot");
    g_worldChanges.clear();
    ASSERT_EQ(worlds::swapWorld("1", "trusted-app", worlds::isTrustedLauncher("trusted-app"), UrlMode::kKeep, "",
                                nullptr, false),
              SwapResult::kSwapped);
    ASSERT_EQ(g_worldChanges.size(), 1u);
    EXPECT_EQ(g_worldChanges[0], "trusted-app trusted");
    // A world that is not trusted launches nothing trusted, whatever id it names.
    ASSERT_EQ(worlds::swapWorld("1", "", false, UrlMode::kKeep, "", nullptr, false), SwapResult::kSwapped);
    EXPECT_FALSE(worlds::currentWorldTrusted());
    EXPECT_EQ(g_worldChanges.back(), "(null) untrusted");
}

TEST_F(Worlds, CallsFromAReplacedWorldAreIgnored) {
    ASSERT_EQ(evalString("globalThis.oldApp = _vuvoziApp; 'ok'"), "ok");
    JSGlobalContextRef oldCtx = global_ctx;
    worldControlBootStamp("globalThis.boot = 1;");
    const size_t pending = worlds::pendingTeardownCount();
    ASSERT_EQ(worlds::swapWorld("1", "", false, UrlMode::kKeep, "", nullptr, false), SwapResult::kSwapped);
    ASSERT_EQ(worlds::pendingTeardownCount(), pending + 1);
    JSStringRef s = JSStringCreateWithUTF8CString("oldApp.restart(); oldApp.quit(); 'done'");
    JSValueRef r = JSEvaluateScript(oldCtx, s, nullptr, nullptr, 1, nullptr);
    JSStringRelease(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(worlds::pendingTeardownCount(), pending + 1);
}

// Registers a script callback at path that counts its calls into *counter.
void countCalls(const char* path, int* counter) {
    registerValueCallback(
        path,
        [](void* user, size_t, const NuValue*) {
            ++*static_cast<int*>(user);
            return NuValue();
        },
        0, counter);
}

int g_started = 0;

// A world that restarts from its own top-level code starts once per tick, never inside its own
// swap; a request of a world that failed to start or was replaced since is dropped.
TEST_F(Worlds, RestartFromTopLevelCodeWaitsForTheNextTick) {
    countCalls("restartProbe.started", &g_started);
    g_started = 0;
    ASSERT_EQ(worlds::swapWorld("restartProbe.started(); _vuvoziApp.restart('again');", "", false, UrlMode::kClear, "",
                                nullptr, false),
              SwapResult::kSwapped);
    EXPECT_EQ(g_started, 1);
    EXPECT_EQ(worlds::launchUrl(), "");
    for (int started = 2; started <= 4; ++started) {
        JSGlobalContextRef before = global_ctx;
        nextTick();
        EXPECT_EQ(g_started, started);
        EXPECT_NE(global_ctx, before);
    }
    EXPECT_EQ(worlds::launchUrl(), "again");

    // Replaced before its restart came: the request goes with it.
    ASSERT_EQ(worlds::swapWorld("1", "", false, UrlMode::kKeep, "", nullptr, false), SwapResult::kSwapped);
    JSGlobalContextRef steady = global_ctx;
    nextTick();
    EXPECT_EQ(global_ctx, steady);

    rttest::LogCapture log;
    EXPECT_EQ(worlds::swapWorld("restartProbe.started(); _vuvoziApp.restart(); throw new Error('late');", "", false,
                                UrlMode::kKeep, "", nullptr, false),
              SwapResult::kFailed);
    EXPECT_TRUE(log.contains("world swap failed: Error: late"));
    nextTick();
    nextTick();
    EXPECT_EQ(global_ctx, steady);
    EXPECT_EQ(g_started, 5);
}

int g_lateTimers = 0;

// A world that asked from its top-level code to be replaced runs no timer until it is, as one
// replaced at once would not: those it arms after asking, due at once, never fire, however many
// worlds ask so.
TEST_F(Worlds, AWorldThatAskedToRestartRunsNoTimers) {
    countCalls("restartProbe.started", &g_started);
    countCalls("lateTimer.fired", &g_lateTimers);
    g_started = 0;
    g_lateTimers = 0;
    ASSERT_EQ(worlds::swapWorld("restartProbe.started(); _vuvoziApp.restart();"
                                "setTimeout(lateTimer.fired, 0); setInterval(lateTimer.fired, 0);",
                                "", false, UrlMode::kKeep, "", nullptr, false),
              SwapResult::kSwapped);
    int64_t now = 5000;
    const auto worldsStarted = [&](int n) {
        for (int i = 0; i < n; ++i) runTickCore(now += 16);
        return std::make_pair(g_started, g_lateTimers);
    };
    EXPECT_EQ(worldsStarted(3), std::make_pair(4, 0));
    EXPECT_EQ(worldsStarted(6), std::make_pair(10, 0));
    // Replaced by a world that stays: its own timers run.
    ASSERT_EQ(worlds::swapWorld("setTimeout(lateTimer.fired, 0);", "", false, UrlMode::kKeep, "", nullptr, false),
              SwapResult::kSwapped);
    runTickCore(now += 16);
    runTickCore(now += 16);
    EXPECT_EQ(g_lateTimers, 1);
}

int g_sentinelsCollected = 0;
jsb::WorldRef g_moduleHook;  // as a module keeps an update hook

// Sets globalThis.sentinel of the current world to an object whose finalizer records its
// collection, and keeps a function of the world as a module hook. Out of line, so no copy of their
// pointers stays in the caller's frame for the collector's conservative stack scan to find.
[[gnu::noinline]] void placeSentinel() {
    JSValueRef hook = rttest::eval("(function () { return big; })");
    g_moduleHook = jsb::WorldRef(hook);
    jsb::unprotect(hook);
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "Sentinel";
    def.finalize = [](JSObjectRef) { ++g_sentinelsCollected; };
    JSClassRef sentinelClass = JSClassCreate(&def);
    jsb::set(jsb::globalObject(), "sentinel", JSObjectMake(global_ctx, sentinelClass, nullptr));
    JSClassRelease(sentinelClass);
}

// A replaced world's global object is collected once the world is torn down: nothing the bridge,
// the timers, the listeners, the modules' hooks or the tree reader kept of it holds it.
TEST_F(Worlds, TornDownWorldIsCollected) {
    jsb::setOnUnhandledRejection(onPromiseRejection);
    registerValueCallback("worldProbe.read", [](void*, size_t, const NuValue*) { return NuValue(); }, 1, nullptr);
    ASSERT_EQ(worlds::swapWorld("globalThis.big = new Array(100000).fill(1.5);"
                                "setTimeout(function () { big.push(1); }, 1e9);"
                                "_vuvoziInput.registerEvent(function () { return big; });"
                                "_vuvoziApp.setFreedEmitter(function () { return big; });"
                                "var o = {}; for (var i = 0; i < 20; i++) o['k' + i] = i; worldProbe.read(o);"
                                "Promise.reject(new Error('unheard'));",
                                "", false, UrlMode::kKeep, "", nullptr, false),
              SwapResult::kSwapped);
    placeSentinel();
    const int collected = g_sentinelsCollected;

    ASSERT_EQ(worlds::swapWorld("1", "", false, UrlMode::kKeep, "", nullptr, false), SwapResult::kSwapped);
    nextTick();
    EXPECT_TRUE(JSValueIsUndefined(global_ctx, g_moduleHook.get()));
    EXPECT_TRUE(rttest::collectUntil([&] { return g_sentinelsCollected > collected; }));
    jsb::setOnUnhandledRejection(nullptr);
}

std::vector<int> g_loopTicks;  // timer calls per world, by the number the world drew at its start

// A world whose loop reschedules itself at its end and restarts the world from inside it: once
// replaced, neither its loop nor its other timers due in the same tick run again, the current world
// holds only its own timers, and every replaced world is collected.
TEST_F(Worlds, ReplacedWorldsStopTicking) {
    registerValueCallback(
        "worldLoop.started",
        [](void*, size_t, const NuValue*) {
            g_loopTicks.push_back(0);
            return NuValue(int32_t(g_loopTicks.size() - 1));
        },
        0, nullptr);
    registerValueCallback(
        "worldLoop.tick",
        [](void*, size_t argc, const NuValue* args) {
            const double* d = argc > 0 ? args[0].getIf<double>() : nullptr;
            const int32_t* i = argc > 0 ? args[0].getIf<int32_t>() : nullptr;
            const size_t world = i ? size_t(*i) : d ? size_t(*d) : 0;
            if (world < g_loopTicks.size()) ++g_loopTicks[world];
            return NuValue();
        },
        1, nullptr);
    g_loopTicks.clear();
    ASSERT_EQ(worlds::swapWorld("var me = worldLoop.started(), n = 0;"
                                "function loop() {"
                                "  worldLoop.tick(me);"
                                "  if (++n === 2) _vuvoziApp.restart();"
                                "  setTimeout(loop, 16);"
                                "  setTimeout(function () { worldLoop.tick(me); }, 16);"
                                "}"
                                "setTimeout(loop, 16);",
                                "", false, UrlMode::kKeep, "", nullptr, false),
              SwapResult::kSwapped);
    const int collected = g_sentinelsCollected;
    int worldsMade = 1;
    placeSentinel();
    JSGlobalContextRef seen = global_ctx;
    int64_t now = 2000;
    for (; worldsMade < 40; now += 16) {
        runTickCore(now);
        rttest::drainAll();
        if (global_ctx == seen) continue;
        ++worldsMade;
        placeSentinel();
        seen = global_ctx;
    }
    // The current world started at the start of the tick and ran its loop once in it: it holds its
    // own two timers and nothing of the worlds before it.
    EXPECT_EQ(global_timer_mgr->size(), 2u);
    runTickCore(now);  // tears the last replaced world down
    ASSERT_EQ(g_loopTicks.size(), 40u);
    // Each replaced world ran its loop twice; the timer due after the loop in the tick that asked
    // for its replacement did not run.
    for (size_t w = 0; w + 1 < g_loopTicks.size(); ++w) EXPECT_EQ(g_loopTicks[w], 2) << "world " << w;
    // Every replaced world goes: one a compiler thread still held when the collection ran (seen
    // under load) is collected once that compilation is done, which collectUntil waits for.
    EXPECT_TRUE(rttest::collectUntil([&] { return g_sentinelsCollected - collected >= worldsMade - 1; }))
        << g_sentinelsCollected - collected << " of " << worldsMade - 1 << " replaced worlds collected";
    // A quiet world for the tests after this one: the current world would restart from its loop
    // in their ticks, taking their timers with it.
    ASSERT_EQ(worlds::swapWorld("1", "", false, UrlMode::kKeep, "", nullptr, false), SwapResult::kSwapped);
    runTickCore(now += 16);
}

int g_lateCalls = 0;

// A callback a replaced world handed to the host is not called when the host answers later.
TEST_F(Worlds, LateAnswersToAReplacedWorldCallNothing) {
    countCalls("lateProbe.called", &g_lateCalls);
    ASSERT_EQ(worlds::swapWorld("globalThis.answer = function () { lateProbe.called(); };", "", false,
                                UrlMode::kKeep, "", nullptr, false),
              SwapResult::kSwapped);
    auto cellOf = [] {
        JSValueRef fn = jsb::get(jsb::globalObject(), "answer");
        const int64_t cell = jsb::cellToInt(jsb::newHeapCell(fn));
        jsb::unprotect(fn);
        return cell;
    };
    g_lateCalls = 0;
    dispatchHeapCall(cellOf(), {});
    rttest::drainAll();
    EXPECT_EQ(g_lateCalls, 1);
    const int64_t held = cellOf();
    ASSERT_EQ(worlds::swapWorld("1", "", false, UrlMode::kKeep, "", nullptr, false), SwapResult::kSwapped);
    nextTick();
    dispatchHeapCall(held, {});
    rttest::drainAll();
    EXPECT_EQ(g_lateCalls, 1);
}

TEST(WorldText, CountAndPassTexts) {
    EXPECT_EQ(worlds::countTextForTest(999), "999");
    EXPECT_EQ(worlds::countTextForTest(1500), "1.5k");
    EXPECT_EQ(worlds::countTextForTest(2500000), "2.50M");
    jsb::GCPass p{false, 1.0, 10u << 20, 5u << 20, 1000, 200, 20u << 20};
    EXPECT_EQ(worlds::passTextForTest(p), "heap 10.0 -> 5.0 MB, objects 1.0k -> 200, next at 20.0 MB");
}

}  // namespace
