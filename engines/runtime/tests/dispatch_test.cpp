/*
 * Exercises the queue that carries calls from any thread to the script thread. A task joins a
 * source that finds the function, arguments in an engine-neutral form and an optional handler for
 * the result; posting only queues it, and a drain resolves, calls and hands over the result. The
 * tests cover cell ownership, ordering, promise completion and the touch results passed to the
 * host. Most of them share the global queue and script context, so those that count protected
 * values drain first and take a baseline.
 */
#include <runtime/dispatch.h>

#include <runtime/timers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "world_fixture.h"

namespace {

using rttest::drainAll;
using rttest::evalString;

/// A heap cell over the function a script expression gives.
int64_t cellOf(const std::string& expr) {
    // The evaluated function arrives protected and the new cell keeps its own hold, so the local
    // one is released here. Whoever receives the cell number must get it released, normally by
    // dispatching it.
    JSValueRef fn = rttest::eval(expr);
    int64_t cell = jsb::cellToInt(jsb::newHeapCell(fn));
    jsb::unprotect(fn);
    return cell;
}

/// A heap cell over a global function; unlike an evaluation, reading a global leaves no value the
/// engine keeps protected for its own caches, so protected counts can be compared around it.
int64_t cellOfGlobal(const char* name) {
    JSValueRef fn = jsb::get(jsb::globalObject(), name);
    int64_t cell = jsb::cellToInt(jsb::newHeapCell(fn));
    jsb::unprotect(fn);
    return cell;
}

/// Records what happens to a task's results.
struct Recorder {
    int handled = 0;
    int noFunction = 0;
    bool destroyed = false;
};

class RecordingHandler final : public ResultHandler {
public:
    explicit RecordingHandler(Recorder& r) : mRecorder(r) {}
    ~RecordingHandler() override { mRecorder.destroyed = true; }
    // The result is passed in protected and the handler owns it; without this release the
    // protected count would grow with each call.
    void handle(JSContextRef, JSValueRef result) override {
        ++mRecorder.handled;
        jsb::unprotect(result);
    }
    void onNoFunction(JSContextRef) override { ++mRecorder.noFunction; }

private:
    Recorder& mRecorder;
};

TEST(Dispatch, EmptyDrainRunsNothing) {
    // Clears whatever earlier tests left in the shared queue, so the check below really sees an
    // empty one.
    drainAll();
    EXPECT_FALSE(executeJobs(global_ctx));
}

TEST(Dispatch, WorkerPostArrivesConverted) {
    evalString("var got = [];");
    int64_t cell = cellOf("(function () { got.push([].slice.call(arguments)); })");
    // The worker builds only neutral values and never touches the script engine; the Error and the
    // Uint8Array come into being on the draining thread.
    std::thread worker([cell] {
        NuValue::Array args;
        args.emplace_back(NuError{"disk full"});
        args.emplace_back(NuValue::Bytes{1, 2, 3});
        args.emplace_back(7);
        dispatchHeapCall(cell, std::move(args));
    });
    worker.join();
    EXPECT_EQ(evalString("got.length"), "0");  // nothing runs before the drain
    EXPECT_EQ(drainAll(), 1);
    EXPECT_EQ(evalString("got.length"), "1");
    EXPECT_EQ(evalString("got[0][0] instanceof Error && got[0][0].message"), "disk full");
    EXPECT_EQ(evalString("got[0][1] instanceof Uint8Array && got[0][1].join()"), "1,2,3");
    EXPECT_EQ(evalString("got[0][2]"), "7");
}

TEST(Dispatch, BorrowedSlotIsReadAtDrainTime) {
    evalString("var calls = 0;");
    JSValueRef slot = rttest::eval("(function () { calls++; })");
    // Only the address of the slot is queued, so the variable must outlive the drain, and its
    // content at that moment decides what is called.
    dispatchBorrowedCall(&slot, {});
    dispatchBorrowedCall(&slot, {});
    jsb::unprotect(slot);
    slot = jsb::jsc::g_undefined;  // emptied before the drain: queued tasks call nothing
    // An emptied slot is skipped silently, unlike a cell holding a non-function, which logs a
    // TypeError.
    rttest::LogCapture log;
    drainAll();
    EXPECT_EQ(evalString("calls"), "0");
    EXPECT_TRUE(log.lines().empty());

    slot = rttest::eval("(function (a) { calls += a; })");
    dispatchBorrowedCall(&slot, {NuValue(5)});
    drainAll();
    EXPECT_EQ(evalString("calls"), "5");
    jsb::unprotect(slot);
}

TEST(Dispatch, DroppedTaskReleasesItsCellOnce) {
    // The functions are created before the baseline is taken, since evaluating a script can itself
    // leave protected values behind.
    evalString("var dropRun = function () { throw new Error('must not run'); }, dropFree = function () {};");
    drainAll();
    size_t base = rttest::protectedCount();
    int64_t cell = cellOfGlobal("dropRun");
    int64_t freed = cellOfGlobal("dropFree");
    EXPECT_GT(rttest::protectedCount(), base);
    dispatchHeapCall(cell, {NuValue("x")});
    jsFree(freed);
    // Destroying the queued tasks must release both cells, the one to be called and the one to be
    // freed. The count returns exactly to the baseline, so neither leaks nor is released twice.
    g_dispatch.clear();  // as at exit: destroyed without running
    EXPECT_EQ(rttest::protectedCount(), base);
    EXPECT_FALSE(executeJobs(global_ctx));
}

TEST(Dispatch, DuplicatedCellCallsTwice) {
    evalString("var dup = 0;");
    int64_t cell = cellOf("(function () { dup++; })");
    // A dispatched cell belongs to its task and goes away with it, so a second call needs a cell
    // of its own.
    int64_t copy = jsDupValue(cell);
    EXPECT_NE(copy, cell);
    dispatchHeapCall(cell, {});
    dispatchHeapCall(copy, {});
    drainAll();
    EXPECT_EQ(evalString("dup"), "2");
}

TEST(Dispatch, PostsDuringADrainWaitForTheNext) {
    evalString("var order = [];");
    // Static because the native callback below is a lambda without captures and could not reach a
    // local variable.
    static int64_t later = 0;
    later = cellOf("(function () { order.push('later'); })");
    int64_t first = cellOf("(function () { order.push('first'); postLater(); })");
    JSValueRef post = jsb::function(
        [](const jsb::Args&, int, JSValueRef) -> JSValueRef {
            dispatchHeapCall(later, {});
            return nullptr;
        },
        0, nullptr);
    jsb::set(jsb::globalObject(), "postLater", post);
    jsb::unprotect(post);
    dispatchHeapCall(first, {});
    // Each call runs only the batch that was queued when it began. The task posted from inside
    // waits for the second call, so a function that keeps reposting itself cannot hold a drain
    // forever.
    EXPECT_TRUE(executeJobs(global_ctx));
    EXPECT_EQ(evalString("order.join()"), "first");
    EXPECT_TRUE(executeJobs(global_ctx));
    EXPECT_EQ(evalString("order.join()"), "first,later");
    EXPECT_FALSE(executeJobs(global_ctx));
}

TEST(Dispatch, SourcesThatResolveNothing) {
    evalString("var toFree = function () {};");
    drainAll();
    size_t base = rttest::protectedCount();
    Recorder freeRec, nativeRec, emptySlotRec;
    int ran = 0;
    int64_t cell = cellOfGlobal("toFree");
    // A freeing source, a native task and an empty slot all do their work without yielding a
    // function. Their handlers then get onNoFunction once in place of a result, and are still
    // destroyed.
    g_dispatch.post(JsTask{std::make_unique<FreeSource>(cell), {}, std::make_unique<RecordingHandler>(freeRec)});
    g_dispatch.post(JsTask{std::make_unique<NativeTaskSource>(NativeTask([&ran] { ++ran; })), {},
                           std::make_unique<RecordingHandler>(nativeRec)});
    static JSValueRef emptySlot = nullptr;
    g_dispatch.post(JsTask{std::make_unique<BorrowedSource>(&emptySlot), {}, std::make_unique<RecordingHandler>(emptySlotRec)});
    drainAll();
    for (const Recorder* r : {&freeRec, &nativeRec, &emptySlotRec}) {
        EXPECT_EQ(r->handled, 0);
        EXPECT_EQ(r->noFunction, 1);
        EXPECT_TRUE(r->destroyed);
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(rttest::protectedCount(), base);
}

TEST(Dispatch, ThrowAndNonFunctionAreLoggedAndHandled) {
    rttest::LogCapture log;
    Recorder rec;
    int64_t thrower = cellOf("(function thrower() { throw new Error('kaboom'); })");
    int64_t notFn = jsb::cellToInt(jsb::newHeapCell(jsb::makeNumber(3)));
    g_dispatch.post(JsTask{std::make_unique<HeapSource>(thrower), {}, std::make_unique<RecordingHandler>(rec)});
    g_dispatch.post(JsTask{std::make_unique<HeapSource>(notFn), {}, std::make_unique<RecordingHandler>(rec)});
    drainAll();
    // A failed call still reaches the handler, so cleanup placed there also runs after a throw or
    // for a value that cannot be called.
    EXPECT_EQ(rec.handled, 2);
    EXPECT_TRUE(log.contains("3 JsDispatch JsTask Error: kaboom"));
    EXPECT_TRUE(log.contains("thrower@"));  // the stack comes with an Error
    EXPECT_TRUE(log.contains("3 JsDispatch JsTask TypeError: not a function"));
}

TEST(Dispatch, PromiseResultsComplete) {
    struct Case {
        const char* what;
        const char* fn;
        std::vector<int> afterDrain;  // done() values seen right after the drain
        std::vector<int> afterTimer;  // ... and after the timer tick 20 ms later
    };
    // Completion reports false only for a rejected promise. A plain return value and even a throw
    // report true, because the call is over and there is nothing left to wait for.
    const Case cases[] = {
        {"plain value", "(function () { return 5; })", {1}, {1}},
        {"throws", "(function () { throw new Error('p'); })", {1}, {1}},
        {"already resolved", "(function () { return Promise.resolve(1); })", {1}, {1}},
        {"rejected later", "(function () { return new Promise(function (res, rej) { setTimeout(function () { rej(new Error('late')); }, 10); }); })",
         {},
         {0}},
        {"resolved later", "(function () { return new Promise(function (res) { setTimeout(res, 10); }); })", {}, {1}},
    };
    rttest::LogCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> seen;
        dispatchHeapCallPromise(cellOf(c.fn), {}, [&seen](bool ok) { seen.push_back(ok ? 1 : 0); });
        drainAll();
        EXPECT_EQ(seen, c.afterDrain);
        // Advances the timer clock by hand, so the 10 ms timers fire without any real waiting.
        global_timer_mgr->runTick(global_timer_mgr->lastTick() + 20);
        drainAll();
        EXPECT_EQ(seen, c.afterTimer);
    }
}

// Without a function there is no call to finish, so the callback stays silent; code that waits for
// it must allow for a slot emptied in the meantime.
TEST(Dispatch, BorrowedPromiseOnEmptySlotNeverCompletes) {
    static JSValueRef slot = nullptr;
    int calls = 0;
    dispatchBorrowedCallPromise(&slot, {}, [&calls](bool) { ++calls; });
    drainAll();
    EXPECT_EQ(calls, 0);
}

TEST(Dispatch, PromiseIdsSettleOnce) {
    // A queue of its own, so that ids start at 1 whatever the global one has handed out.
    JsDispatch queue;
    std::vector<std::pair<bool, void*>> got;
    int user = 0;
    uint32_t a = queue.registerPromise([&got](bool ok, void* u) { got.emplace_back(ok, u); }, &user);
    uint32_t b = queue.registerPromise([&got](bool ok, void* u) { got.emplace_back(ok, u); }, nullptr);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    queue.resolvePromise(a, false);
    queue.resolvePromise(a, true);  // second settlement finds nothing
    // An id that was never given out is ignored, just like one already settled.
    queue.resolvePromise(99, true);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].first);
    EXPECT_EQ(got[0].second, &user);
}

TEST(Dispatch, TouchFlagsReachTheHostUI) {
    struct Case {
        const char* what;
        const char* result;
        bool longPress;
        std::vector<std::string> calls;
    };
    // Bit 8 asks for the touch call, bit 9 becomes its flag and the low byte its number: 0x1AB has
    // bit 8 but not bit 9, and 0xAB is 171. A long press needs bit 10 before anything happens, and
    // 0x700 makes both calls, touch first. Strings are not converted to numbers.
    const Case cases[] = {
        {"track 0x300", "0x300", false, {"touchHandler 4 1 0 n1"}},
        {"track 0x1AB", "0x1AB", false, {"touchHandler 4 0 171 n1"}},
        {"track without bit 8", "0xFF", false, {}},
        {"track string", "'0x300'", false, {}},
        {"track undefined", "undefined", false, {}},
        {"long press 0x100 without 0x400", "0x100", true, {}},
        {"long press 0x400", "0x400", true, {"longPressHandler 4 n1"}},
        {"long press 0x700", "0x700", true, {"touchHandler 4 1 0 n1", "longPressHandler 4 n1"}},
    };
    // Only the address matters: it serves as the node's identity and is never read as a node.
    static int nodeStorage;
    void* node = &nodeStorage;
    rttest::nameNode(node, "n1");
    auto& host = rttest::fakeHost();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.uiCalls.clear();
        int64_t cell = cellOf(std::string("(function () { return ") + c.result + "; })");
        std::unique_ptr<ResultHandler> handler;
        if (c.longPress) handler = std::make_unique<LongPressResult>(4, node);
        else handler = std::make_unique<TrackResult>(4, node);
        g_dispatch.post(JsTask{std::make_unique<HeapSource>(cell), {}, std::move(handler)});
        drainAll();
        EXPECT_EQ(host.uiCalls, c.calls);
    }
}

TEST(Dispatch, StressManyThreadsKeepPerThreadOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100000;
    drainAll();
    struct Seen {
        std::vector<int> next = std::vector<int>(kThreads, 0);
        long total = 0;
        long outOfOrder = 0;
    };
    static Seen seen;
    // Resets the static record, so a repeated run within one process starts from zero.
    seen = Seen{};
    JSValueRef slot = jsb::function(
        [](const jsb::Args& a, int, JSValueRef) -> JSValueRef {
            int t = static_cast<int>(jsb::toNumber(a.ctx, a[0]));
            int i = static_cast<int>(jsb::toNumber(a.ctx, a[1]));
            // A mismatch does not advance the expected index. If post 5 were lost, 6 and all later
            // ones from that thread would count as out of order, so a single loss is hard to miss.
            if (t < 0 || t >= kThreads || seen.next[t] != i) ++seen.outOfOrder;
            else ++seen.next[t];
            ++seen.total;
            return nullptr;
        },
        0, nullptr);
    // Taken after the slot's function exists, so the function is part of the baseline and only
    // leftovers of the calls would show.
    size_t base = rttest::protectedCount();

    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([t, &go, &slot] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i) dispatchBorrowedCall(&slot, {NuValue(t), NuValue(i)});
        });
    }
    // Releases all posters together, so their posts compete with each other and with the drain
    // below.
    go = true;
    // Drain while the posters run; bounded so a lost task fails instead of hanging.
    for (long spins = 0; seen.total < long(kThreads) * kPerThread && spins < 50'000'000; ++spins)
        if (!executeJobs(global_ctx)) std::this_thread::yield();
    // Joining comes before the last drain: after it nothing more can be posted, and no thread
    // still refers to the local slot.
    for (std::thread& p : posters) p.join();
    drainAll();

    EXPECT_EQ(seen.total, long(kThreads) * kPerThread);
    EXPECT_EQ(seen.outOfOrder, 0);
    EXPECT_EQ(rttest::protectedCount(), base);
    jsb::unprotect(slot);
}

}  // namespace
