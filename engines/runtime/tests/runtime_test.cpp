/*
 * Drives one runtime tick, the world reset and the building of a world's globals, with hooks that
 * write their names into a shared list, so that order can be checked as plain text. The fixture
 * empties leftover work before it installs the hooks and puts empty hooks back afterwards, because
 * timers, queued jobs and hooks are process-wide and outlive a test. Tests queue work first, then
 * call the tick, and only then read the list. The boot world test compares a world whose module
 * objects are made on first use with one that makes them at once. The last tests register native
 * callbacks under dotted paths and call them from script.
 */
#include <runtime/runtime.h>

#include <runtime/dispatch.h>
#include <runtime/timers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "world_fixture.h"

namespace {

using rttest::evalString;

// Lives at namespace scope because the hooks are lambdas without captures, which can reach only
// static storage. It is not emptied after a test, so SetUp clears it.
std::vector<std::string> g_steps;

void step(const char* name) { g_steps.push_back(name); }

/// Installs hooks that record each call by name; restores empty hooks afterwards.
class TickTest : public testing::Test {
protected:
    // The order matters: leftover work runs while the hooks are still the empty ones from the last
    // TearDown, the list is cleared, and only then are the recording hooks installed. Otherwise
    // steps of an earlier test could show up at the front of this one's list.
    void SetUp() override {
        // What earlier tests left for the next tick (a replaced world's teardown) is done first.
        runTickCore(global_timer_mgr ? global_timer_mgr->lastTick() : 0);
        rttest::drainAll();
        g_steps.clear();
        RuntimeHooks h;
        h.transitionFrameBegin = [] { step("transitionFrameBegin"); };
        h.tweenTick = [](int64_t) { step("tweenTick"); };
        h.transitionTick = [] { step("transitionTick"); };
        h.audioTick = [] { step("audioTick"); };
        h.glbTick = [] { step("glbTick"); };
        h.widgetsReconcile = [] { step("widgetsReconcile"); };
        h.tweenFrameEnd = [] { step("tweenFrameEnd"); };
        h.tweenReset = [] { step("tweenReset"); };
        h.treeResetWorld = [] { step("treeResetWorld"); };
        h.navResetWorld = [] { step("navResetWorld"); };
        h.hoverResetWorld = [] { step("hoverResetWorld"); };
        h.mediaResetWorld = [] { step("mediaResetWorld"); };
        h.treeResetWorldEnd = [] { step("treeResetWorldEnd"); };
        h.treeRegisterKind = [] { step("treeRegisterKind"); };
        h.holdInstall = [] { step("holdInstall"); };
        h.fetchRegisterKind = [] { step("fetchRegisterKind"); };
        h.mediaRegisterKind = [] { step("mediaRegisterKind"); };
        h.tweenRegisterKind = [] { step("tweenRegisterKind"); };
        h.canvasRegisterKind = [] { step("canvasRegisterKind"); };
        h.glRegisterKinds = [] { step("glRegisterKinds"); };
        h.c2dRegisterKinds = [] { step("c2dRegisterKinds"); };
        // Each module hook hands back an object carrying its own name, so a test can tell from
        // script which hook made the global it reads.
        h.vuvoziGLHandler = [] { return handler("_vuvozi"); };
        h.vuvoziTreeHandler = [] { return handler("_vuvoziTree"); };
        h.vuvoziCanvasHandler = []() -> JSValueRef {
            step("_vuvoziCanvas");
            return nullptr;  // failed: the global is undefined
        };
        h.vuvozi2dHandler = [] { return handler("_vuvozi2d"); };
        h.vuvoziNetHandler = [] { return handler("_vuvoziNet"); };
        h.vuvoziNavHandler = [] { return handler("_vuvoziNav"); };
        h.vuvoziAudioHandler = [] { return handler("_vuvoziAudio"); };
        runtimeSetHooks(h);
        rttest::drainAll();
    }
    // Hooks go first, so that jobs run by the drain find empty hooks instead of ones that record.
    void TearDown() override {
        runtimeSetHooks(RuntimeHooks{});
        rttest::drainAll();
    }
    // The step is recorded when the object is made, not when it is read. That is what lets the
    // boot world test count how often a hook ran. The new object is handed to the caller without
    // being unprotected here.
    static JSValueRef handler(const char* name) {
        step(name);
        JSValueRef o = jsb::newObject();
        jsb::set(o, "name", jsb::makeString(name));
        return o;
    }
};

TEST_F(TickTest, StepsRunInOrder) {
    // stepFromScript does not exist yet; the name is looked up only when the timer fires, and by
    // then the global is set.
    evalString("setTimeout(function () { stepFromScript('timer'); }, 0);");
    JSValueRef fn = jsb::function(
        [](const jsb::Args& a, int, JSValueRef) -> JSValueRef {
            g_steps.push_back(jsb::Str(a.ctx, a[0]).str());
            return nullptr;
        },
        0, nullptr);
    jsb::set(jsb::globalObject(), "stepFromScript", fn);
    // The global object holds the function from here on, so the reference from its creation can
    // go.
    jsb::unprotect(fn);
    scheduleNextTick([] { step("nextTick"); });
    // Moves the clock 16 past the last tick so that the 0 ms timer is due within this very tick.
    // The expected list puts it after the next-tick task and before the tweens.
    runTickCore(global_timer_mgr->lastTick() + 16);
    const std::vector<std::string> want = {"transitionFrameBegin", "nextTick", "timer", "tweenTick", "transitionTick",
                                           "audioTick", "glbTick", "widgetsReconcile", "tweenFrameEnd"};
    EXPECT_EQ(g_steps, want);
}

// Scheduling the same function twice before a tick gives one run, not two. A task scheduled while
// the tick is running waits for the following tick.
TEST_F(TickTest, NextTickTasksRunOncePerTick) {
    static int runs = 0;
    runs = 0;
    auto once = [] { ++runs; };
    scheduleNextTick(once);
    scheduleNextTick(once);
    runTickCore(0);
    EXPECT_EQ(runs, 1);

    // A task that schedules itself runs once per tick.
    static void (*self)() = nullptr;
    // The lambda can name self without a capture because self is static. It reads the pointer at
    // each run, so changing self later changes what gets queued next.
    self = [] {
        ++runs;
        scheduleNextTick(self);
    };
    runs = 0;
    // One schedule and two ticks give 2 runs: the first tick runs the task and queues it again,
    // the second runs that one. If the requeued task ran in the same tick, the tick would not end.
    scheduleNextTick(self);
    runTickCore(0);
    runTickCore(0);
    EXPECT_EQ(runs, 2);
    runTickCore(0);
    EXPECT_EQ(runs, 3);
    self = [] {};  // the last scheduled run ends the chain
    // The task queued by the third run is still the old lambda. It raises runs to 4 and queues the
    // empty function, which a later tick runs without queueing anything more.
    runTickCore(0);
}

TEST_F(TickTest, DrainPassesFollowCompletions) {
    // A completion that queues a further call which starts another load: both within one tick.
    static int loads = 0;
    loads = 0;
    // Starts from a copy of the installed hooks, so the other steps keep recording and only
    // glbTick changes.
    RuntimeHooks h = runtimeHooks();
    // loads goes 0, 1, 2. The first pass sees 0 and does nothing, then the first completion sets
    // 1. The second pass sees 1, sets 2 and queues the second completion. The third pass sees 2,
    // queues nothing, and the tick moves on to widgetsReconcile. Hence three glbTick entries.
    h.glbTick = [] {
        step("glbTick");
        if (loads == 1) {
            loads = 2;
            dispatchNative([] { step("second completion"); });
        }
    };
    runtimeSetHooks(h);
    dispatchNative([] {
        step("first completion");
        loads = 1;
    });
    g_steps.clear();
    runTickCore(0);
    const std::vector<std::string> want = {"transitionFrameBegin", "tweenTick",         "transitionTick",
                                           "audioTick",            "glbTick",           "first completion",
                                           "glbTick",              "second completion", "glbTick",
                                           "widgetsReconcile",     "tweenFrameEnd"};
    EXPECT_EQ(g_steps, want);
}

TEST_F(TickTest, DrainPassesAreBoundedAt16) {
    static int glb = 0;
    static bool stop = false;
    // A static pointer lets the queued lambda call back into the function that queued it. Each run
    // leaves exactly one new job, so the queue never empties by itself while stop is false.
    static void (*again)() = [] {
        if (!stop) dispatchNative([] { again(); });  // every run queues more work
    };
    glb = 0;
    stop = false;
    RuntimeHooks h = runtimeHooks();
    h.glbTick = [] { ++glb; };
    runtimeSetHooks(h);
    again();
    runTickCore(0);
    // glbTick runs once per drain pass, so its count is the number of passes. Without the bound
    // this tick would go on forever.
    EXPECT_EQ(glb, 16);
    EXPECT_TRUE(executeJobs(global_ctx));  // what remains waits for the next tick
    // A job may still be queued here. With stop set, it queues no successor when TearDown drains
    // it; otherwise the chain would carry on into that drain.
    stop = true;
}

TEST_F(TickTest, UnhandledRejectionsAreReportedOnce) {
    rttest::LogCapture log;
    // Only the addresses are used, as three distinct promise identities; the values are never
    // read.
    int a, b, c;
    onPromiseRejection(&a, "first", false);
    onPromiseRejection(&b, "handled in time", false);
    onPromiseRejection(&c, nullptr, false);
    // A true last argument withdraws the rejection noted for that address, so b is handled before
    // the tick reports. That leaves a and c, reported in the order they came, with c's null reason
    // printed as empty text. The second tick adds no lines, as reported entries are dropped.
    onPromiseRejection(&b, nullptr, true);
    onPromiseRejection(&b, nullptr, true);  // nothing left to remove
    runTickCore(0);
    runTickCore(0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"3 Unhandled promise rejection: first",
                                                      "3 Unhandled promise rejection: "}));
}

// The tree has two hooks, one before and one after the navigation, hover and media resets, so its
// last step runs once those are done. Both the interval and the loop count as timers, and the
// reset must remove both.
TEST_F(TickTest, ResetAllClearsTimersAndCallsResetsInOrder) {
    evalString("setInterval(function () {}, 10); setLoop(function () {});");
    ASSERT_GT(global_timer_mgr->size(), 0u);
    resetAll();
    EXPECT_EQ(global_timer_mgr->size(), 0u);
    const std::vector<std::string> want = {"tweenReset",      "treeResetWorld",  "navResetWorld",
                                           "hoverResetWorld", "mediaResetWorld", "treeResetWorldEnd"};
    EXPECT_EQ(g_steps, want);
}

TEST_F(TickTest, WorldGlobalsAreBuiltInOrder) {
    TimerManager* before = global_timer_mgr;
    installContextGlobals(global_ctx);
    // All kinds are registered before the first module object is made, and the module objects
    // follow in a fixed order. A hook that fails still takes its turn.
    const std::vector<std::string> want = {
        "treeRegisterKind", "holdInstall",    "fetchRegisterKind", "mediaRegisterKind", "tweenRegisterKind",
        "canvasRegisterKind", "glRegisterKinds", "c2dRegisterKinds", "_vuvozi",          "_vuvoziTree",
        "_vuvoziCanvas",    "_vuvozi2d",      "_vuvoziNet",        "_vuvoziNav",        "_vuvoziAudio"};
    EXPECT_EQ(g_steps, want);
    EXPECT_NE(global_timer_mgr, before);  // a fresh manager per world
    EXPECT_EQ(evalString("_vuvozi.name + ' ' + _vuvoziAudio.name"), "_vuvozi _vuvoziAudio");
    // If the property were missing, the expression would give "false". The result "undefined"
    // therefore shows that the global exists and holds undefined.
    EXPECT_EQ(evalString("'_vuvoziCanvas' in globalThis && typeof _vuvoziCanvas"), "undefined");
    EXPECT_EQ(evalString("[typeof console.log, typeof setTimeout, typeof clearLoop].join()"), "function,function,function");
    EXPECT_EQ(evalString("Object.keys(globalThis).indexOf('setTimeout')"), "-1");  // not enumerable
}

// The order is relied on by index in the boot world test: entry 3 is _vuvozi2d and entry 4 is
// _vuvoziNet.
constexpr const char* kModuleGlobalNames[] = {"_vuvozi",    "_vuvoziTree", "_vuvoziCanvas", "_vuvozi2d",
                                              "_vuvoziNet", "_vuvoziNav",  "_vuvoziAudio"};
// The host objects a start-up script does not read.
constexpr const char* kLaterHostObjects[] = {"_vuvoziDevice",  "_vuvoziFiles", "_vuvoziStorage",
                                             "_vuvoziSocket",  "_vuvoziService", "_vuvoziInput",
                                             "_vuvoziMedia",   "_vuvoziNotifications"};

// Each global as "type of value, writable, enumerable, configurable, accessor, key index" ("absent"
// when there is none).
template <size_t N>
std::vector<std::string> describeGlobals(const char* const (&names)[N]) {
    std::vector<std::string> out;
    for (const char* name : names) {
        // Reading a descriptor does not call a getter, so describing a global does not make it. A
        // plain enumerable value gives text such as "object,true,true,true,false,12". An accessor
        // starts with "undefined,," because its descriptor has neither value nor writable, and
        // join writes undefined as nothing. A key index of -1 means not enumerable.
        out.push_back(evalString(std::string("(function (n) { var d = Object.getOwnPropertyDescriptor(globalThis, n);"
                                             " if (!d) return 'absent';"
                                             " return [typeof d.value, d.writable, d.enumerable, d.configurable,"
                                             " 'get' in d, Object.keys(globalThis).indexOf(n)].join(); })('") +
                                 name + "')"));
    }
    return out;
}

std::vector<std::string> describeModuleGlobals() { return describeGlobals(kModuleGlobalNames); }

/// A new world of the runtime's group, made current (kept alive: the test binary shares the engine).
JSGlobalContextRef newWorld() {
    // Changes the global that evalString works through, so a caller must save the old context and
    // put it back.
    global_ctx = JSGlobalContextCreateInGroup(global_rt, nullptr);
    return global_ctx;
}

// Runs in the given context whatever the current one is. JavaScriptCore returns null both when the
// script throws and when the result cannot be turned into a string; both give "<threw>". The
// created and the copied string each need their own release.
std::string evalIn(JSGlobalContextRef ctx, const char* text) {
    JSStringRef script = JSStringCreateWithUTF8CString(text);
    JSValueRef r = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
    JSStringRelease(script);
    JSStringRef str = r ? JSValueToStringCopy(ctx, r, nullptr) : nullptr;
    std::string out = str ? jsb::jsc::utf8(str) : "<threw>";
    if (str) JSStringRelease(str);
    return out;
}

TEST_F(TickTest, BootWorldMakesModuleObjectsOnFirstUse) {
    rttest::ensureWorld();
    // Taken after a world is sure to exist, and put back on the last line, since the test switches
    // the current world several times.
    JSGlobalContextRef saved = global_ctx;

    newWorld();
    installContextGlobals(global_ctx);
    const std::vector<std::string> eager = describeModuleGlobals();
    // The key index depends on how many globals come before it, so it is copied from the result
    // itself; only the other five fields are really checked.
    EXPECT_EQ(eager[4], "object,true,true,true,false," + eager[4].substr(eager[4].rfind(',') + 1));
    const std::vector<std::string> eagerHost = describeGlobals(kLaterHostObjects);
    // At least one object must be absent, or the loop below over absent ones would check nothing.
    EXPECT_NE(std::count(eagerHost.begin(), eagerHost.end(), "absent"), 0);  // this test's host lacks some

    JSGlobalContextRef boot = newWorld();
    g_steps.clear();
    installBootGlobals(global_ctx);
    const std::vector<std::string> kinds = {"treeRegisterKind",  "holdInstall",       "fetchRegisterKind",
                                            "mediaRegisterKind", "tweenRegisterKind", "canvasRegisterKind",
                                            "glRegisterKinds",   "c2dRegisterKinds"};
    EXPECT_EQ(g_steps, kinds);  // no module object made yet
    // Host objects this host does not have are not there at all, even before any read.
    for (size_t i = 0; i < std::size(kLaterHostObjects); ++i) {
        if (eagerHost[i] != "absent") continue;
        const std::string name = kLaterHostObjects[i];
        // Neither the in operator nor Object.keys calls a getter, so a placeholder for an object
        // this host lacks would be noticed here.
        EXPECT_EQ(evalString("('" + name + "' in globalThis) + ',' + Object.keys(globalThis).indexOf('" + name + "')"),
                  "false,-1") << name;
    }
    // What the start-up script reads is there at once; the other host objects are made on first use.
    EXPECT_EQ(evalString("['_vuvoziApp', '_vuvoziFetch', 'console'].map(function (n) {"
                         " var d = Object.getOwnPropertyDescriptor(globalThis, n); return typeof d.value; }).join()"),
              "object,object,object");
    // A getter in the descriptor shows that the object has not been made yet.
    EXPECT_EQ(evalString("typeof Object.getOwnPropertyDescriptor(globalThis, '_vuvoziStorage').get"), "function");
    // Three reads must yield one object: the first makes it and the later ones find the stored
    // value, so the hook is counted once.
    EXPECT_EQ(evalString("typeof _vuvoziNet + ' ' + (_vuvoziNet === _vuvoziNet) + ' ' + _vuvoziNet.name"),
              "object true _vuvoziNet");
    EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), "_vuvoziNet"), 1);

    // Written before it is read: stored as an assignment stores it, and never made.
    EXPECT_EQ(evalString("_vuvozi2d = 5; _vuvozi2d"), "5");
    EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), "_vuvozi2d"), 0);

    // A replaced boot world still reading one: made in that world, not in the current one.
    JSGlobalContextRef later = newWorld();
    // Each context has its own Object.prototype, so the comparison proves which world the object
    // was made in. Had it been made in the current world, the result would be "false".
    EXPECT_EQ(evalIn(boot, "Object.getPrototypeOf(_vuvoziNav) === Object.prototype && _vuvoziNav.name"), "_vuvoziNav");
    EXPECT_EQ(global_ctx, later);

    global_ctx = boot;
    // Together with the earlier uses of _vuvoziNet, _vuvoziNav and _vuvozi2d, this has touched all
    // seven module globals, which the comparison with the eager world needs.
    EXPECT_EQ(evalString("[_vuvozi.name, _vuvoziTree.name, typeof _vuvoziCanvas, _vuvoziAudio.name].join()"),
              "_vuvozi,_vuvoziTree,undefined,_vuvoziAudio");
    // Host objects that are not to exist leave their places once read (as an eager world never has them).
    for (const char* name : kLaterHostObjects) evalString(std::string("typeof ") + name);
    std::vector<std::string> lazy = describeModuleGlobals();
    // The assigned 5 changes only the type, from "object" to "number"; flags and key position must
    // match. The entry is then overwritten so that the whole lists can be compared.
    EXPECT_EQ(lazy[3], "number" + eager[3].substr(eager[3].find(',')));
    lazy[3] = eager[3];
    EXPECT_EQ(lazy, eager);  // the same data properties, at the same places
    EXPECT_EQ(describeGlobals(kLaterHostObjects), eagerHost);
    EXPECT_EQ(evalString("typeof _vuvoziStorage.get"), "function");
    global_ctx = saved;
}

// Returns its arguments as an array and counts the call through user, which must point to an int.
// A function argument comes as a pointer to a heap cell that the callee has to free. It is
// replaced by text because the pointer must not be passed on after that.
NuValue echoArgs(void* user, size_t argc, const NuValue* args) {
    ++*static_cast<int*>(user);
    NuValue::Array out(args, args + argc);
    for (NuValue& v : out) {
        if (!v.is<void*>()) continue;
        jsFree(jsb::cellToInt(static_cast<jsb::HeapCell*>(v.get<void*>())));  // a function arrives as a heap cell
        v = NuValue("cell");
    }
    return NuValue(std::move(out));
}

TEST(RegisterCallback, PathsAndArguments) {
    // Static because the registered functions keep its address after the test has returned.
    static int calls;
    calls = 0;
    registerCallback("_test.deep.echo", echoArgs, 1, &calls);
    // Shares the _test.deep object made by the first registration. It must add to that object and
    // not replace it, or echo would be gone.
    registerCallback("_test.deep.again", echoArgs, 1, &calls);
    EXPECT_EQ(evalString("typeof _test.deep.echo + ' ' + _test.deep.echo.name + ' ' + typeof _test.deep.again"),
              "function echo function");
    // Registered with a count of 1, yet called with no arguments here and with five below: the
    // callback gets exactly what the script passed.
    EXPECT_EQ(evalString("JSON.stringify(_test.deep.echo())"), "[]");
    EXPECT_EQ(evalString("JSON.stringify(_test.deep.echo(1, 'a', true, null, 2.5))"), "[1,\"a\",true,null,2.5]");
    EXPECT_EQ(evalString("JSON.stringify(_test.deep.again(function () {}))"), "[\"cell\"]");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(rttest::drainAll(), 1);  // the freed cell

    // A path through a value that is not an object gets no function, silently.
    evalString("var _blocked = 5;");
    registerCallback("_blocked.x", echoArgs, 0, &calls);
    EXPECT_EQ(evalString("typeof _blocked"), "number");
}

// Registering a path again is not an error; the later function answers from then on.
TEST(RegisterCallback, SecondRegistrationReplacesTheScriptFunction) {
    registerCallback("_twice.f", [](void*, size_t, const NuValue*) { return NuValue(1); }, 0, nullptr);
    registerCallback("_twice.f", [](void*, size_t, const NuValue*) { return NuValue(2); }, 0, nullptr);
    EXPECT_EQ(evalString("_twice.f()"), "2");
}

}  // namespace
