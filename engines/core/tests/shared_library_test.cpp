/*
 * Tests loading a shared library on demand and binding its functions into an array of slots, using
 * the C maths library as one that is present. A log sink collects the output, so each test can
 * count and compare the lines. Failure is all or nothing: the slots stay null, one error line is
 * logged and the module object won't try again, which is why each case builds a fresh module.
 */
#include <core/log.h>
#include <core/shared_library.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Catches log output for its own lifetime as "level text" strings. The sink holds this object's
// address, so the destructor unhooks it before the list goes away.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() { pkgSetLogSink([this](int level, const char* text) { lines.push_back(std::to_string(level) + " " + text); }); }
    ~LogLines() { pkgSetLogSink(nullptr); }
};

TEST(LazyModule, AFailedLoadLogsOneLineAndRefusesEveryLaterCall) {
    const std::string garbage = testing::TempDir() + "/not_a_library.so";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // load opens it.
    std::ofstream(garbage) << "not an ELF file\n";
    // A case with count 1 asks for cos alone, so its failure comes from the path; count 2 adds the
    // missing name.
    const char* const withMissing[] = {"cos", "noSuchFunctionAnywhere"};
    struct Case {
        const char* what;
        std::string path;
        const char* const* names;
        size_t count;
        const char* why;  // in the one error line
    } const cases[] = {
        {"no such file", testing::TempDir() + "/missing.so", withMissing, 1, "No such file"},
        {"not a shared object", garbage, withMissing, 1, "not_a_library.so"},
        {"a function missing", "libm.so.6", withMissing, 2, "has no function noSuchFunctionAnywhere"},
        {"executable's folder unknown", "", withMissing, 1, "the executable's folder is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogLines log;
        void* slots[2] = {nullptr, nullptr};
        core::LazyModule module("mod.so", "[test]", c.names, c.count, slots);
        EXPECT_FALSE(module.loadFrom(c.path));
        EXPECT_FALSE(module.load());  // no second attempt, even beside the executable
        EXPECT_FALSE(module.isLoaded());
        EXPECT_EQ(slots[0], nullptr);  // nothing half bound
        ASSERT_EQ(log.lines.size(), 1u);
        // rfind with position 0 matches only at the start, so this tests the prefix, level 3
        // included.
        EXPECT_EQ(log.lines[0].rfind("3 [test] mod.so could not be loaded: ", 0), 0u) << log.lines[0];
        EXPECT_NE(log.lines[0].find(c.why), std::string::npos) << log.lines[0];
    }
}

TEST(LazyModule, BindsEveryFunctionOnce) {
    LogLines log;
    const char* const names[] = {"cos", "sqrt"};
    void* slots[2] = {nullptr, nullptr};
    core::LazyModule module("libm.so.6", "[test]", names, 2, slots);
    ASSERT_TRUE(module.loadFrom("libm.so.6"));
    EXPECT_TRUE(module.isLoaded());
    EXPECT_TRUE(module.load());
    // Slots follow the order of the names: cos(0) = 1 through the first, sqrt(9) = 3 through the
    // second.
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(slots[0])(0.0), 1.0);
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(slots[1])(9.0), 3.0);
    EXPECT_TRUE(log.lines.empty());
}

TEST(LazyModule, AcceptsOnlyTheBuildItWasMadeFor) {
    void* libm = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(libm, nullptr);
    const std::string id = core::libraryBuildId(libm);
    dlclose(libm);
    ASSERT_EQ(id.size(), 40u);  // Debian links its libraries with a SHA-1 build id
    // Reversing the id keeps its length and digits, so only comparing them in order tells the two
    // apart.
    const std::string other = std::string(id.rbegin(), id.rend());
    const char* const names[] = {"cos"};
    struct Case {
        const char* what;
        const char* buildId;
        bool loads;
    } const cases[] = {
        {"its own build", id.c_str(), true},
        {"another build", other.c_str(), false},
        {"an id cut short", "0123", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogLines log;
        void* slot = nullptr;
        core::LazyModule module("libm.so.6", "[test]", names, 1, &slot, c.buildId);
        EXPECT_EQ(module.loadFrom("libm.so.6"), c.loads);
        EXPECT_EQ(slot != nullptr, c.loads);
        if (c.loads) {
            EXPECT_TRUE(log.lines.empty());
        } else {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0], "3 [test] libm.so.6 could not be loaded: libm.so.6 is of another build (build id " + id +
                                        ", this executable needs " + c.buildId + ")");
        }
    }
}

// Beside the executable when the file is there (the build tree), else in the installed module
// folder relative to the executable's own folder; never anywhere else.
TEST(LazyModule, LooksBesideTheExecutableThenInTheInstalledFolder) {
    const std::string self = core::modulePath("core_unit_tests");  // this test's own executable
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.front(), '/');
    EXPECT_TRUE(std::ifstream(self).good()) << self;
    const std::string folder = self.substr(0, self.size() - std::string("core_unit_tests").size());
    // The macro is a string literal joined to the file name. lexically_normal resolves ".." in the
    // text alone, so it works although the file doesn't exist.
    const std::string installed =
        std::filesystem::path(folder + VZ_MODULE_DIR_FROM_BIN "/vorpane-no-such-module.so").lexically_normal().string();
    EXPECT_EQ(installed.find(".."), std::string::npos) << installed;
    EXPECT_EQ(core::modulePath("vorpane-no-such-module.so"), installed);

    LogLines log;
    void* slot = nullptr;
    const char* const names[] = {"cos"};
    core::LazyModule module("vorpane-no-such-module.so", "[test]", names, 1, &slot);
    EXPECT_FALSE(module.load());
    ASSERT_EQ(log.lines.size(), 1u);
    // The file is in neither place, so the error names the installed path, the fallback.
    EXPECT_NE(log.lines[0].find(installed), std::string::npos) << log.lines[0];
}

}  // namespace
