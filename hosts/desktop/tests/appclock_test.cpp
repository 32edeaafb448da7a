/*
 * Tests the fixed-step mode of the appclock clock: time moves by exactly 16 per step, and the
 * environment variable is accepted from 1 to 1000. Both tests set the shared step back to 0 at the
 * end.
 */
#include "appclock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(AppClock, FixedStepAdvancesOncePerFrame) {
    appclock::setFixedDt(16);
    const int64_t base = appclock::nowMs();
    for (int frame = 1; frame <= 5; ++frame) {
        appclock::step();
        EXPECT_EQ(appclock::nowMs(), base + 16 * frame);
    }
    appclock::setFixedDt(0);
    EXPECT_EQ(appclock::fixedDt(), 0);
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
        // Drops the step of the case before, which would otherwise still be set here.
        appclock::setFixedDt(0);
        setenv("VUVOZI_FIXED_DT", c.text, 1);
        EXPECT_EQ(appclock::initFromEnv(), c.active);
        EXPECT_EQ(appclock::fixedDt(), c.step);
    }
    unsetenv("VUVOZI_FIXED_DT");
    appclock::setFixedDt(0);
}

}  // namespace
