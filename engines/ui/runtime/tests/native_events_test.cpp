// Native view events reach the script's emitter through the call queue, in a built world with the
// recording fake host.
#include <uiruntime/native_events.h>

#include <runtime/dispatch.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/ui.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "world_fixture.h"

namespace {

using rttest::evalString;

/// The emitter records each call's arguments as JSON; it returns the global `reply`.
class NativeEvents : public testing::Test {
protected:
    void SetUp() override {
        evalString("var events = []; var reply;");
        JSValueRef emitter = rttest::eval("(function () { events.push(JSON.stringify([].slice.call(arguments))); return reply; })");
        // The test gives up its own protection of the function right after handing it over, so
        // from here the emitter setting alone must keep it alive. The drain then runs anything
        // still queued before the test starts.
        treeSetEmitter(emitter);
        jsb::unprotect(emitter);
        rttest::drainAll();
    }
    void TearDown() override {
        treeSetEmitter(jsb::jsc::g_undefined);
        rttest::drainAll();
    }
    // Runs the queued calls first, since reports are only posted, then returns the recorded
    // argument lists joined by spaces and empties the array. Each expectation therefore sees just
    // the events since the previous call.
    std::string events() {
        rttest::drainAll();
        return evalString("var e = events.join(' '); events = []; e");
    }
};

TEST_F(NativeEvents, ReportsReachTheEmitter) {
    // The address of a plain char names no script node, so each list starts with id 0. The event
    // code follows, then the arguments: the layout call gives 0, 1, then 1, 2.5, 3, 4.
    static char node;
    jsCallListenersOnLayout(&node, 1, 2.5f, 3, 4);
    jsCallListenersNodeTouchClick(&node, 3, 10, 20);
    jsCallListenersTouchMove(2, 1, 2, 3, 4);
    jsCallListenersTouchEnd(2, 5, 6, 7, 8);
    jsCallListenersTouchCancel(2);
    jsCallNodeEvent(&node, 8, {NuValue(1.5)});
    EXPECT_EQ(events(),
              "[0,1,1,2.5,3,4] [0,3,3,10,20] [0,5,2,1,2,3,4] [0,6,2,5,6,7,8] [0,7,2] [0,8,1.5]");
}

TEST_F(NativeEvents, TouchStartFlagsReachTheHost) {
    static char node;
    rttest::nameNode(&node, "n");
    auto& host = rttest::fakeHost();
    host.uiCalls.clear();
    evalString("reply = 0x305;");
    jsCallListenersNodeTouchStart(&node, 9, 1, 2);
    // This must come before the check of the host calls: the drain inside it runs the emitter, and
    // the host is called with what the emitter replied. Of 0x305, the low 5 arrives as 5 and the
    // 0x300 part as 1.
    EXPECT_EQ(events(), "[0,2,9,1,2]");
    EXPECT_EQ(host.uiCalls, (std::vector<std::string>{"touchHandler 9 1 5 n"}));
    host.uiCalls.clear();
    evalString("reply = 0x400;");
    jsCallListenersNodeLongPress(&node, 9, 1, 2);
    EXPECT_EQ(events(), "[0,4,9,1,2]");
    EXPECT_EQ(host.uiCalls, (std::vector<std::string>{"longPressHandler 9 n"}));
}

TEST_F(NativeEvents, NamedEventsFromAWorkerThread) {
    static char node;
    // The lambda captures nothing and can use the node because it is static. A null node or a null
    // name posts nothing, so two of the four calls arrive.
    std::thread worker([] {
        nodeEmitEvent(&node, "picked", NuValue(5));
        nodeEmitEvent(&node, "plain");
        nodeEmitEvent(nullptr, "ignored");
        nodeEmitEvent(&node, nullptr);
    });
    // Joining first makes sure both events are queued before this thread drains.
    worker.join();
    EXPECT_EQ(events(), "[0,37,\"picked\",5] [0,37,\"plain\"]");
}

TEST_F(NativeEvents, FilePickerAnswers) {
    evalString("var picked;");
    JSValueRef fn = rttest::eval("(function (files) { picked = JSON.stringify(files); })");
    // The cell now holds the function and travels as an integer, so the local protection can go. A
    // null file name reaches the script as an empty string.
    int64_t cell = jsb::cellToInt(jsb::newHeapCell(fn));
    jsb::unprotect(fn);
    const NuFile files[] = {{1, "a.png", 10}, {2, nullptr, 20}};
    jsCallFilePickerResponse(cell, files, 2);
    rttest::drainAll();
    EXPECT_EQ(evalString("picked"), "[[1,\"a.png\",10],[2,\"\",20]]");
}

TEST_F(NativeEvents, RefreshCompletesWhenTheListenerIsDone) {
    static int done = 0;
    // The counter is static so that the captureless callback can reach it, and would otherwise
    // keep its value if the test is repeated in one process.
    done = 0;
    auto onDone = [](void* user) { done += *static_cast<int*>(user); };
    static int one = 1;
    evalString("reply = 'plain';");
    jsCallRefresh(nullptr, onDone, &one);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(events(), "[0,11]");
    EXPECT_EQ(done, 1);

    evalString("var settle; reply = new Promise(function (res, rej) { settle = rej; });");
    jsCallRefresh(nullptr, onDone, &one);
    rttest::drainAll();
    EXPECT_EQ(done, 1);  // waits for the promise
    // No drain is needed here: the rejection handlers run before the evaluation returns.
    evalString("settle(new Error('no network'));");
    EXPECT_EQ(done, 2);  // rejected still completes

    treeResetWorld();  // events muted: nothing posted, done never called
    jsCallRefresh(nullptr, onDone, &one);
    rttest::drainAll();
    treeResetWorldEnd();
    EXPECT_EQ(done, 2);
}

TEST_F(NativeEvents, ViewEventsAndTouchesWithoutAScene) {
    viewEmitEvent(4, "ready");
    viewEmitEvent(4, "value", NuValue(2.5));
    // The text argument is parsed as JSON, so the script gets an object and not a string. With
    // null JSON only the name is sent, and a null name drops the event in all three overloads.
    viewEmitEvent(-1, "json", "{\"a\":[1,2]}");
    viewEmitEvent(4, "no json", static_cast<const char*>(nullptr));
    viewEmitEvent(4, nullptr);
    viewEmitEvent(4, nullptr, NuValue(1));
    viewEmitEvent(4, nullptr, "{}");
    EXPECT_EQ(events(), "[0,25,4,\"ready\"] [0,25,4,\"value\",2.5] [0,25,-1,\"json\",{\"a\":[1,2]}] [0,25,4,\"no json\"]");

    emitTouchClick(3, 10, 20);
    struct Ray {
        int phase;
        float direction;
    } const rays[] = {{0, -1}, {1, -1}, {2, -1}, {-7, -1}, {1, NAN}, {1, 0}};
    // Phase 1 gives 28, the code emitTouchStart sends; 0, 2 and the out-of-range -7 give 29, the
    // code of emitTouchClick. A direction of NaN or 0 changes nothing in the report.
    for (const Ray& r : rays) emitVRRayTouch(r.phase, 5, 0, 0, 0, 0, 0, r.direction, 1.5f, 2);
    EXPECT_EQ(events(), "[0,29,3,10,20,0] [0,29,5,1.5,2,0] [0,28,5,1.5,2,0] [0,29,5,1.5,2,0] [0,29,5,1.5,2,0] "
                        "[0,28,5,1.5,2,0] [0,28,5,1.5,2,0]");
}

TEST_F(NativeEvents, ViewTouchStartFlagsReachTheHost) {
    auto& host = rttest::fakeHost();
    host.uiCalls.clear();
    evalString("reply = 0x305;");
    emitTouchStart(9, 1, 2);
    EXPECT_EQ(events(), "[0,28,9,1,2,0]");
    EXPECT_EQ(host.uiCalls, (std::vector<std::string>{"touchHandler 9 1 5 null"}));
}

TEST(ScrollThrottle, ReportsBySteps) {
    struct Case {
        const char* what;
        float threshold;
        float end;
        std::vector<float> offsets;
        std::vector<float> reported;
    };
    // Distance counts from the last reported offset, and reaching the threshold is enough: after
    // 12, 15 is skipped (3) but 22 passes (10). A first offset passes. Arriving at 0 or within
    // half a unit of the end passes below the threshold, the end just once: 99.5 is reported, 99.8
    // is not.
    const Case cases[] = {
        {"threshold 10", 10, 100, {0, 12, 15, 22}, {0, 12, 22}},
        {"start reached", 20, 100, {5, 0}, {5, 0}},
        {"end reached once", 20, 100, {90, 99.5f, 99.8f}, {90, 99.5f}},
        {"no threshold", 0, 100, {1, 1.5f, 2}, {1, 1.5f, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh node for each case, because the throttle remembers its last report between
        // calls.
        TreeNode t;
        t.scrollThreshold = c.threshold;
        std::vector<float> reported;
        for (float o : c.offsets)
            if (scrollShouldReport(&t, o, c.end)) reported.push_back(o);
        EXPECT_EQ(reported, c.reported);
    }
    EXPECT_TRUE(scrollShouldReport(nullptr, 3, 0));
}

}  // namespace
