/*
 * Drives the platform input layer through its inject functions and checks its two outputs: the
 * events sent to the callback, and the values read back through isKeyDown and inputRead. The
 * fixture's callback appends to one list, and take() empties that list after a step, so each step
 * is compared with its own events alone. Injected state outlives a single test, which is why the
 * fixture resets it on both sides. Motion and wheel tests also call pumpEvents between injecting
 * and reading.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// As the tables below use it, kind 0 is a press, 1 a release, 2 a pad connecting and 3 a pad
// disconnecting. Field a is the pad index, or -1 for the keyboard, and b is 1 on a repeated press:
// {0, "Space", -1, 1} is Space repeating.
struct Event {
    int kind;
    std::string name;
    int a, b;
    bool operator==(const Event&) const = default;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Event.
void PrintTo(const Event& e, std::ostream* os) { *os << "{" << e.kind << "," << e.name << "," << e.a << "," << e.b << "}"; }

// Records every input event; starts and ends with clean input state.
class PlatInput : public testing::Test {
protected:
    void SetUp() override {
        platform::resetInput();
        // The lambda holds this, so it must be removed before the fixture dies; TearDown does that
        // before it resets.
        platform::setInputEventCallback(
            [this](int kind, const char* name, int a, int b) { events.push_back({kind, name, a, b}); });
    }
    void TearDown() override {
        platform::setInputEventCallback(nullptr);
        platform::resetInput();
    }
    std::vector<Event> take() { return std::exchange(events, {}); }
    std::vector<Event> events;
};

TEST_F(PlatInput, KeyAndButtonSequences) {
    struct Step {
        std::function<void()> act;
        std::vector<Event> want;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The order inside an expected list counts. A button on an absent pad must report the connect
    // before the press, and a disconnect releases GamepadA before GamepadB although B was pressed
    // first. A valid axis connects pad 2, but axis 6 is out of range and leaves pad 1 alone.
    const Case cases[] = {
        {"keyboard press, repeat, release, stray release",
         {{[] { platform::injectKey("Space", true); }, {{0, "Space", -1, 0}}},
          {[] { platform::injectKey("Space", true); }, {{0, "Space", -1, 1}}},
          {[] { platform::injectKey("Space", false); }, {{1, "Space", -1, 0}}},
          {[] { platform::injectKey("Space", false); }, {}}}},
        {"button on a disconnected pad connects it first, no repeats",
         {{[] { platform::injectKey("GamepadA", true); }, {{2, "", 0, 0}, {0, "GamepadA", 0, 0}}},
          {[] { platform::injectKey("GamepadA", true); }, {}},
          {[] { platform::injectKey("GamepadA", false); }, {{1, "GamepadA", 0, 0}}},
          {[] { platform::injectKey("GamepadA", false); }, {}}}},
        {"disconnect releases held buttons, then reports",
         {{[] { platform::injectKey("GamepadB", true); }, {{2, "", 0, 0}, {0, "GamepadB", 0, 0}}},
          {[] { platform::injectKey("GamepadA", true); }, {{0, "GamepadA", 0, 0}}},
          {[] { platform::injectPadConnected(0, false); },
           {{1, "GamepadA", 0, 0}, {1, "GamepadB", 0, 0}, {3, "", 0, 0}}},
          {[] { platform::injectPadConnected(0, false); }, {}}}},
        {"pads outside 0..3 and repeated connects are ignored",
         {{[] { platform::injectPadConnected(4, true); }, {}},
          {[] { platform::injectPadConnected(-1, true); }, {}},
          {[] { platform::injectPadConnected(3, true); }, {{2, "", 3, 0}}},
          {[] { platform::injectPadConnected(3, true); }, {}},
          {[] { platform::injectPadAxis(2, 0, 0.5f); }, {{2, "", 2, 0}}},
          {[] { platform::injectPadAxis(1, 6, 0.5f); }, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second case leaves pad 0 connected while the third expects a fresh connect event, so
        // state cannot carry over. The reset must report nothing itself, or its events would land
        // in the first step's list.
        platform::resetInput();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            c.steps[i].act();
            EXPECT_EQ(take(), c.steps[i].want);
        }
    }
}

TEST_F(PlatInput, HeldState) {
    platform::injectKey("GamepadX", true);
    platform::injectKey("KeyW", true);
    EXPECT_TRUE(platform::isKeyDown("GamepadX", 0));
    // Pad -1 asks about any pad.
    EXPECT_TRUE(platform::isKeyDown("GamepadX", -1));
    EXPECT_FALSE(platform::isKeyDown("GamepadX", 1));
    EXPECT_TRUE(platform::isKeyDown("KeyW", 2));  // keyboard keys ignore the pad
    EXPECT_FALSE(platform::isKeyDown(nullptr, 0));
    EXPECT_EQ(platform::inputRead(7), 1.0);
    platform::injectPadConnected(0, false);
    EXPECT_FALSE(platform::isKeyDown("GamepadX", -1));
    EXPECT_TRUE(platform::isKeyDown("KeyW", -1));
    EXPECT_EQ(platform::inputRead(7), 0.0);
}

TEST_F(PlatInput, PadAxes) {
    platform::injectPadAxis(1, 0, -3.0f);
    platform::injectPadAxis(1, 5, 0.5f);
    struct Case {
        int code;
        double want;
    };
    // Each pad has a block of 16 codes starting at 16 + 16 * pad: first the connected flag, then
    // six axes. For pad 1 that is 32 for the flag, 33 for axis 0 (-3 clamped to -1) and 38 for
    // axis 5. 39 lies past the last axis, 80 past pad 3 and 15 before pad 0, so they read 0.
    const Case connected[] = {{7, 1}, {16, 0}, {32, 1}, {33, -1}, {38, 0.5}, {39, 0}, {48, 0}, {80, 0}, {15, 0}};
    for (const Case& c : connected) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(platform::inputRead(c.code), c.want);
    }
    platform::injectPadConnected(1, false);
    EXPECT_EQ(platform::inputRead(33), 0.0);
    platform::injectPadConnected(1, true);
    EXPECT_EQ(platform::inputRead(38), 0.0);  // zeroed by the disconnect
}

TEST_F(PlatInput, PointerMotionAndWheel) {
    platform::injectMouseTo(100, 50);
    platform::injectMouseMove(3, 4);
    platform::injectMouseMove(2, 1);
    platform::injectWheel(0, -120);
    platform::pumpEvents(true);
    // 100 + 3 + 2 = 105 across and 50 + 4 + 1 = 55 down. The motion codes read 5 and 5, so the
    // jump made by injectMouseTo does not count as motion.
    EXPECT_EQ(platform::inputRead(0), 105.0);
    EXPECT_EQ(platform::inputRead(1), 55.0);
    EXPECT_EQ(platform::inputRead(2), 5.0);
    EXPECT_EQ(platform::inputRead(3), 5.0);
    EXPECT_EQ(platform::inputRead(5), -120.0);

    // Unread motion carries over a non-fresh pump; read motion is replaced.
    platform::pumpEvents(false);
    EXPECT_EQ(platform::inputRead(2), 0.0);
    platform::injectMouseMove(1, 0);
    platform::injectWheel(0, 10);
    platform::pumpEvents(false);
    EXPECT_EQ(platform::inputRead(2), 1.0);
    platform::pumpEvents(false);
    EXPECT_EQ(platform::inputRead(5), 10.0);  // the unread wheel was carried over two pumps
    platform::pumpEvents(true);
    EXPECT_EQ(platform::inputRead(2), 0.0);  // a frame without injection reads no motion
    EXPECT_EQ(platform::inputRead(5), 0.0);

    // Under pointer lock, motion counts but the pointer stays.
    EXPECT_TRUE(platform::setPointerLock(true));
    EXPECT_EQ(platform::inputRead(6), 1.0);
    platform::injectMouseMove(7, 7);
    platform::pumpEvents(true);
    EXPECT_EQ(platform::inputRead(2), 7.0);
    // 105 plus the unlocked move of 1 above; the locked move of 7 adds nothing here.
    EXPECT_EQ(platform::inputRead(0), 106.0);
    EXPECT_FALSE(platform::rumble(0, 1, 1, 100));
}

TEST_F(PlatInput, NoCallbackNoEvents) {
    platform::setInputEventCallback(nullptr);
    platform::injectKey("GamepadA", true);
    platform::injectPadConnected(0, false);
    EXPECT_TRUE(events.empty());
    // Pad state must follow the calls even with no callback: the button connected pad 0 and the
    // next call removed it.
    EXPECT_EQ(platform::inputRead(16), 0.0);
}

}  // namespace
