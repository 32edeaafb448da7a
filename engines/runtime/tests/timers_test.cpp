/*
 * Runs the script timer functions against a `TimerManager` whose only clock is the number given to
 * `runTick`, so no test waits for real time. The script functions register with whatever
 * `global_timer_mgr` points at, which is why the tests swap that pointer and put it back.
 * Callbacks push labels into a script array that is emptied before a tick and joined after it, so
 * the expected strings show what ran in which tick and in what order.
 */
#include <runtime/timers.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world_fixture.h"

namespace {

using rttest::evalString;

/// A fresh manager as the world's, and the script array `fired` that callbacks append to.
class TimerTest : public testing::Test {
protected:
    void SetUp() override {
        mSaved = global_timer_mgr;
        global_timer_mgr = &mTimers;
        // The functions made by `mark` look up `fired` when they run, so assigning a new array
        // between ticks redirects timers that already exist.
        evalString("var fired = []; function mark(s) { return function () { fired.push(s); }; }");
    }
    void TearDown() override {
        // Timers keep their script functions protected from garbage collection, so any that a test
        // leaves behind are released here.
        mTimers.clearAll();
        global_timer_mgr = mSaved;
    }
    /// Ticks at each time and returns what fired, one group per tick ("f,g|h|").
    std::string ticks(const std::vector<int64_t>& times) {
        std::string out;
        for (int64_t t : times) {
            // Emptied each time so a group holds one tick's calls; a tick in which nothing fires
            // adds just "|".
            evalString("fired = [];");
            mTimers.runTick(t);
            out += evalString("fired.join()") + "|";
        }
        return out;
    }

    TimerManager mTimers;
    TimerManager* mSaved = nullptr;
};

TEST_F(TimerTest, FrameQuantisedSchedules) {
    struct Case {
        const char* what;
        const char* setup;  // runs before the first tick, at 1000
        std::vector<int64_t> times;
        const char* fired;
    };
    // A delay set before any tick starts at the first one: 100 is due at 1000 + 100 = 1100, so
    // 1099 is too early. The 50 ms interval first runs at 1064, the first tick past 1050, and only
    // once at 1364 despite the 300 ms gap. It runs again at 1380, just 16 ms later, so its next
    // due time is not counted from the late tick. Delays of 10 and 5 are both due by 1016 and run
    // in creation order, not due order. The huge delay exceeds the int64 range and must not wrap
    // into the past.
    const Case cases[] = {
        {"timeout 0 fires in the first tick", "setTimeout(mark('f'), 0)", {1000, 1016}, "f||"},
        {"timeout counts from the first tick", "setTimeout(mark('f'), 100)", {1000, 1016, 1099, 1100, 1200}, "|||f||"},
        {"interval once per tick, no catch-up after a stall", "setInterval(mark('i'), 50)",
         {1000, 1016, 1032, 1048, 1064, 1364, 1380, 1414}, "||||i|i|i|i|"},
        {"interval 0 runs every tick", "setInterval(mark('i'), 0)", {1000, 1016, 1032}, "i|i|i|"},
        {"negative delay is due at once", "setTimeout(mark('f'), -50)", {1000}, "f|"},
        {"NaN and Infinity count as 0", "setTimeout(mark('n'), NaN); setTimeout(mark('i'), Infinity)", {1000}, "n,i|"},
        {"creation order within a tick", "setTimeout(mark('b'), 10); setTimeout(mark('a'), 5)", {1000, 1016}, "|b,a|"},
        {"a huge delay never fires", "setTimeout(mark('x'), 9.3e18)", {1000, 1016}, "||"},
        {"clearInterval removes a timeout", "clearInterval(setTimeout(mark('x'), 0))", {1000}, "|"},
        {"clearTimeout removes a loop", "clearTimeout(setLoop(mark('x')))", {1000}, "|"},
        {"a self-clearing timer", "var me = setInterval(function () { fired.push('s'); clearInterval(me); clearInterval(me); }, 0)",
         {1000, 1016}, "s||"},
        {"an earlier callback clears a later one of the same tick",
         "var later; setTimeout(function () { fired.push('a'); clearTimeout(later); }, 0); later = setTimeout(mark('b'), 0)",
         {1000, 1016}, "a||"},
        {"a later one cleared and a new one made in its place",
         "var later; setTimeout(function () { fired.push('a'); clearTimeout(later); setTimeout(mark('c'), 0); }, 0);"
         " later = setTimeout(mark('b'), 0)",
         {1000, 1016}, "a|c|"},
        {"fired timeouts ahead of an interval of the same tick",
         "setTimeout(mark('a'), 0); setTimeout(mark('b'), 0); setInterval(mark('i'), 0)", {1000, 1016}, "a,b,i|i|"},
        {"a timer made in a callback waits for the next tick",
         "setTimeout(function () { fired.push('a'); setTimeout(mark('b'), 0); }, 0)", {1000, 1016}, "a|b|"},
        {"callbacks after one that throws, or after a loop that is not a function, still run",
         "setTimeout(mark('a'), 0); setTimeout(function () { fired.push('t'); throw new Error('x'); }, 0);"
         " setLoop(5); setTimeout(mark('b'), 0)",
         {1000, 1016}, "a,t,b||"},
        {"a throwing callback keeps repeating",
         "setInterval(function () { fired.push('t'); throw new Error('tick'); }, 0)", {1000, 1016}, "t|t|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mTimers.clearAll();
        // Reusing `mTimers` would carry the last tick of one case into the next, and delays would
        // then count from there instead of from the first tick at 1000.
        TimerManager fresh;  // last tick 0, next id 1
        global_timer_mgr = &fresh;
        rttest::LogCapture quiet;
        evalString(c.setup);
        std::string out;
        for (int64_t t : c.times) {
            evalString("fired = [];");
            fresh.runTick(t);
            out += evalString("fired.join()") + "|";
        }
        EXPECT_EQ(out, c.fired);
        fresh.clearAll();
        // `fresh` is destroyed at the end of this iteration, so the global must stop pointing at
        // it before any more script runs.
        global_timer_mgr = &mTimers;
    }
}

TEST_F(TimerTest, DelaysCountFromTheLastTick) {
    mTimers.runTick(1000);
    evalString("setTimeout(mark('f'), 100)");
    // Due at 1000 + 100 = 1100, counted from the tick before the call and not from the next one at
    // 1016.
    EXPECT_EQ(ticks({1016, 1099, 1100}), "||f|");
}

TEST_F(TimerTest, LoopsReceiveElapsedSecondsInSinglePrecision) {
    evalString("var dts = []; setLoop(function (dt) { dts.push(dt); });");
    mTimers.runTick(5000);
    mTimers.runTick(5016);
    mTimers.runTick(5016);
    // The first tick has no predecessor and reports 0, not 5 seconds. The second reports 16 / 1000
    // rounded to a float, whose error shows once widened to a script number; repeating the same
    // time gives 0.
    EXPECT_EQ(evalString("dts.join()"), "0,0.01600000075995922,0");
}

TEST_F(TimerTest, ArgumentErrors) {
    struct Case {
        const char* call;
        const char* result;
    };
    // A missing argument is reported before the callback's type is looked at. Clearing with no id,
    // or with one that was never given out, does nothing and raises no error.
    const Case cases[] = {
        {"setTimeout(function () {})", "TypeError: setTimeout requires callback and delay"},
        {"setTimeout('code', 1)", "TypeError: callback must be a function"},
        {"setInterval(function () {})", "TypeError: setInterval requires callback and interval"},
        {"setInterval(5, 1)", "TypeError: callback must be a function"},
        {"setLoop()", "TypeError: setLoop requires callback"},
        {"clearTimeout()", "undefined"},
        {"clearTimeout(12345)", "undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Turns both outcomes into text: a returned value through `String`, a thrown error as its
        // name and message.
        EXPECT_EQ(evalString(std::string("(function () { try { return String(") + c.call +
                             "); } catch (e) { return e.name + ': ' + e.message; } })()"),
                  c.result);
    }
    // The refused calls must not have left a timer registered.
    EXPECT_EQ(mTimers.size(), 0u);
}

TEST_F(TimerTest, NonFunctionLoopFailsEveryTickUntilCleared) {
    rttest::LogCapture log;
    std::string id = evalString("setLoop(42)");
    mTimers.runTick(100);
    mTimers.runTick(116);
    // `setLoop` accepts a value that is not a function; the failure comes when a tick calls it. It
    // is logged on both ticks because the loop stays registered after failing.
    EXPECT_EQ(log.count("3 timerRunTick TypeError: not a function"), 2);
    evalString("clearLoop(" + id + ")");
    mTimers.runTick(132);
    EXPECT_EQ(log.count("timerRunTick"), 2);
}

TEST_F(TimerTest, IdsAreSharedAndNotReused) {
    // One counter serves all three kinds, which is what lets any of the clear functions work on
    // any id.
    EXPECT_EQ(evalString("[setTimeout(mark('a'), 1), setInterval(mark('b'), 1), setLoop(mark('c'))].join()"), "1,2,3");
    evalString("clearTimeout(2)");
    EXPECT_EQ(evalString("setTimeout(mark('d'), 1)"), "4");
    mTimers.clearAll();
    EXPECT_EQ(mTimers.size(), 0u);
    // Neither clearing a timer nor `clearAll` winds the counter back, so an old id kept by a
    // script cannot hit a newer timer.
    EXPECT_EQ(evalString("setTimeout(mark('e'), 1)"), "5");
}

TEST_F(TimerTest, ClearAllReleasesTheFunctions) {
    evalString("var keep = []; for (var i = 0; i < 5; i++) setInterval(function () {}, 10);");
    size_t withTimers = rttest::protectedCount();
    mTimers.clearAll();
    // Each of the five intervals protected one function. The 5 is added on this side so that the
    // unsigned counts are not subtracted.
    EXPECT_EQ(rttest::protectedCount() + 5, withTimers);
}

}  // namespace
