/*
 * Tests the frame clock's fixed-step mode: the exact advance per step, and the range accepted from
 * VUVOZI_FIXED_DT. The clock's step is process-wide, so each test ends by setting it to 0.
 */
#include "app/app_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(AppClock, FixedStepAdvancesOncePerFrame) {
    app_clock::setFixedDt(16);
    const int64_t base = app_clock::nowMs();
    for (int frame = 1; frame <= 5; ++frame) {
        app_clock::step();
        EXPECT_EQ(app_clock::nowMs(), base + 16 * frame);
    }
    app_clock::setFixedDt(0);
    EXPECT_EQ(app_clock::fixedDt(), 0);
}

TEST(AppClock, EnvironmentRange) {
    struct Case {
        const char* text;
        bool active;
        int64_t step;
    } const cases[] = {{"16", true, 16}, {"1000", true, 1000}, {"1", true, 1},
                       {"0", false, 0},  {"1001", false, 0},   {"fast", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Clears the last case's step, so it can't be mistaken for the result of this text.
        app_clock::setFixedDt(0);
        setenv("VUVOZI_FIXED_DT", c.text, 1);
        EXPECT_EQ(app_clock::initFromEnv(), c.active);
        EXPECT_EQ(app_clock::fixedDt(), c.step);
    }
    unsetenv("VUVOZI_FIXED_DT");
    app_clock::setFixedDt(0);
}

}  // namespace
