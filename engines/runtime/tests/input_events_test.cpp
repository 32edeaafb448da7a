#include <runtime/input_events.h>

#include <runtime/dispatch.h>

#include <gtest/gtest.h>

#include "js_fixture.h"

namespace {

using jstest::evalString;

class InputEvents : public testing::Test {
protected:
    static void SetUpTestSuite() {
        jstest::ensureRuntime();
        JSValueRef o = jsb::newObject();
        host_input_custom(o);
        jstest::setGlobal("inp", o);
        jsb::unprotect(o);
    }
    void SetUp() override {
        evalString("var got = [];"
                   "function first() { got.push('first:' + Array.prototype.join.call(arguments, ',')); }"
                   "function second() { got.push('second:' + Array.prototype.join.call(arguments, ',')); }");
    }
    void TearDown() override {
        evalString("inp.registerEvent(undefined); inp.registerKeyboardEvent(undefined)");
        executeJobs(global_ctx);
    }
    std::string drained() {
        executeJobs(global_ctx);
        return evalString("got.splice(0).join(';')");
    }
};

TEST_F(InputEvents, DeliveredInOrderToTheListenerOfTheDrain) {
    EXPECT_EQ(evalString("String(inp.registerEvent(first))"), "undefined");
    emitInputEvent(2, nullptr, 0, 0);
    emitInputEvent(0, "GamepadA", 0, 0);
    emitInputEvent(0, "Space", -1, 1);
    EXPECT_EQ(drained(), "first:2,,0,0;first:0,GamepadA,0,0;first:0,Space,-1,1");

    // The slot is read at the drain: a listener swapped in before it gets the queued event.
    emitInputEvent(1, "Space", -1, 0);
    evalString("inp.registerEvent(second)");
    EXPECT_EQ(drained(), "second:1,Space,-1,0");

    // Emptying the slot stops delivery, also of events already queued.
    emitInputEvent(1, "KeyW", -1, 0);
    evalString("inp.registerEvent(null)");
    EXPECT_EQ(drained(), "");

    // Registering the same function twice, then another value, leaves nothing behind to call.
    evalString("inp.registerEvent(first); inp.registerEvent(first); inp.registerEvent(42)");
    emitInputEvent(0, "KeyW", -1, 0);
    EXPECT_EQ(drained(), "");
    EXPECT_EQ(evalString("inp.registerEvent()"), "undefined");
}

TEST_F(InputEvents, KeyboardListenerIsSeparate) {
    evalString("inp.registerKeyboardEvent(second); inp.registerEvent(first)");
    emitKeyboardEvent(1.5f, 240.0f);
    emitInputEvent(3, "", 1, 0);
    EXPECT_EQ(drained(), "second:1.5,240;first:3,,1,0");
    EXPECT_EQ(evalString("Object.keys(inp).length"), "0");  // methods are not enumerable
}

}  // namespace
