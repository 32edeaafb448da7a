/*
 * Checks the log functions by two routes: a sink that records each line it is given, and captured
 * stdout when no sink is set.
 */
#include <core/log.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Captured {
    std::vector<std::pair<int, std::string>> lines;
    Captured() {
        pkgSetLogSink([this](int level, const char* text) { lines.emplace_back(level, text); });
    }
    // The sink holds a pointer to this object, so it has to be removed before lines is destroyed.
    ~Captured() { pkgSetLogSink({}); }
};

TEST(Log, SinkGetsUnclampedLevelAndBareText) {
    Captured c;
    pkgLogf(7, "a %d", 1);
    pkgLogf(-1, "b");
    pkgPrintf("[server] x %s\n", "y");
    ASSERT_EQ(c.lines.size(), 3u);
    EXPECT_EQ(c.lines[0], (std::pair<int, std::string>{7, "a 1"}));
    EXPECT_EQ(c.lines[1], (std::pair<int, std::string>{-1, "b"}));
    // pkgPrintf text arrives under kLogPlain with its newline kept.
    EXPECT_EQ(c.lines[2], (std::pair<int, std::string>{kLogPlain, "[server] x y\n"}));
}

TEST(Log, LongLinesAreNotCut) {
    Captured c;
    std::string big(5000, 'z');
    pkgLogf(1, "%s!", big.c_str());
    ASSERT_EQ(c.lines.size(), 1u);
    // 5000 letters and the exclamation mark make 5001, so a cut at a fixed buffer size would show
    // here.
    EXPECT_EQ(c.lines[0].second.size(), 5001u);
    EXPECT_EQ(c.lines[0].second.back(), '!');
}

TEST(Log, StdoutPrefixClampsLevel) {
    testing::internal::CaptureStdout();
    pkgLogf(7, "high");
    pkgLogf(-1, "low");
    pkgLogf(2, "warn");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] high\n[DEBUG] low\n[WARN] warn\n");
}

}  // namespace
