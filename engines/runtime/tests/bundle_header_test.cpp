/*
 * Pins how a bundle's leading comment lines are read and how its SDK line decides whether the host
 * accepts it. The first test looks up single keys in header text; the second passes whole bundles
 * to the refusal and hint functions, where an empty refusal means accepted.
 */
#include "bundle_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BundleHeader, Lines) {
    const std::string text = "// sdk: 2.0\n// last-updated: 2026-01-02\r\n//commit: no\nx();\n// commit: abc";
    EXPECT_EQ(worlds::headerLine(text, "sdk"), "2.0");
    EXPECT_EQ(worlds::headerLine(text, "last-updated"), "2026-01-02");
    // The earlier `//commit: no` has no space after the slashes, so it is passed over and the
    // later line supplies the value.
    EXPECT_EQ(worlds::headerLine(text, "commit"), "abc");
    EXPECT_EQ(worlds::headerLine("  // sdk: 2.0\n", "sdk"), "");
    // The header line is well formed but starts at offset 2001, and that is too far in to be
    // found.
    EXPECT_EQ(worlds::headerLine(std::string(2000, ' ') + "\n// sdk: 2.0\n", "sdk"), "");
    EXPECT_EQ(worlds::headerLine("x // sdk: 2.0\n", "sdk"), "");
}

TEST(BundleHeader, SdkAcceptance) {
    const std::string older =
        "This app was built with a VorPane SDK older than 2.0; this host runs SDK 2.14.1. Republish it with the "
        "current SDK.";
    auto other = [](const std::string& v) {
        return "This app was built with VorPane SDK " + v +
               "; this host runs SDK 2.14.1 and needs a 2.x bundle. Republish it with the current SDK.";
    };
    struct Case {
        const char* bundle;
        std::string refusal;
    } const cases[] = {
        {"// sdk: 2.0\nrun();", ""},
        {"// sdk: 2.14.1\n", ""},
        {"// sdk: 02.1\n", ""},
        {"// sdk: 2\n", other("2")},
        {"// sdk: 3.0\n", other("3.0")},
        {"// sdk: 20.1\n", other("20.1")},
        {"// sdk: v2.0\n", other("v2.0")},
        {"run();", older},
        {"  // sdk: 2.0\n", older},
        {"// sdk: \n", older},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        EXPECT_EQ(worlds::sdkRefusal(c.bundle), c.refusal);
        // Only a bundle without the header is told which line to add.
        EXPECT_EQ(worlds::sdkFix(c.bundle).find("\"// sdk: 2.0\"") != std::string::npos, c.refusal == older);
    }
}

}  // namespace
