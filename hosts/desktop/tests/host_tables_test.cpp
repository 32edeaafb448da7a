// The host's own tables: the UI table that shows nothing, and the system facts given to scripts.
#include "app/host_tables.h"

#include <runtime/dispatch.h>
#include <runtime/jsb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "js_fixture.h"
#include "scratch_dir.h"
#include "services/resources.h"

namespace {

using jstest::evalString;

using jstest::cellOf;

class HostTables : public testing::Test {
protected:
    // The runtime is created only when no earlier suite in this process has done so. The services
    // table is static, so it lives on after this function returns.
    static void SetUpTestSuite() {
        if (!global_ctx) jsb::initRuntime();
        static HostServices services{};
        host_tables::fill(services);
    }
};

TEST_F(HostTables, FontsLoadAtTheNextDrain) {
    evalString("var fonts = [];");
    // The two cells are the success and the failure callback, in that order, and the script array
    // shows which one ran.
    host_tables::nullUi.registerFont("Sans", "sans.ttf", 0, 0, cellOf("(function () { fonts.push('loaded'); })"),
                                     cellOf("(function () { fonts.push('failed'); })"));
    // Still empty: registerFont queues the callback and does not call it before returning. The
    // loop below then runs jobs until none is left.
    EXPECT_EQ(evalString("fonts.join()"), "");
    while (executeJobs(global_ctx)) {
    }
    EXPECT_EQ(evalString("fonts.join()"), "loaded");
}

TEST_F(HostTables, NullUIAnswersAsAnEmptyView) {
    const HostUI& ui = host_tables::nullUi;
    char* text = ui.getTextValue(nullptr);
    // The caller owns the returned text and frees it, so even an empty answer has to be an
    // allocated string.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    free(text);
    // No node on display: no box, never zeros that read as one.
    float rect[4] = {1, 2, 3, 4};
    EXPECT_FALSE(ui.getBoundingRect(nullptr, rect));
    // 1 + 2 + 3 + 4 = 10, so the sum shows that the refused call left the array as it was.
    EXPECT_EQ(rect[0] + rect[1] + rect[2] + rect[3], 10.0f);
    EXPECT_FALSE(ui.getButtonPressed(nullptr));
    EXPECT_EQ(ui.touchHandler, nullptr);
    EXPECT_EQ(ui.tweenClaim, nullptr);
}

TEST_F(HostTables, SystemInfo) {
    g_width = 800;
    g_height = 600;
    NuValue info = host_tables::systemInfo_cb(nullptr, 0, nullptr);
    ASSERT_TRUE(info.is<NuValue::Object>());
    const auto& o = info.get<NuValue::Object>();
    ASSERT_EQ(o.size(), 6u);
    const char* keys[] = {"app", "platform", "backend", "arch", "cpuCores", "window"};
    // The object is a list of pairs that keeps its order, so this fixes the positions too. The
    // checks below rely on them, with platform at 1 and window at 5.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(o[i].first, keys[i]);
    EXPECT_EQ(o[1].second, NuValue("linux"));
    EXPECT_EQ(o[2].second, NuValue("headless"));
    std::string arch = o[3].second.get<std::string>();
    EXPECT_TRUE(arch == "x64" || arch == "arm64") << arch;
    EXPECT_EQ(o[4].second, NuValue(static_cast<int32_t>(std::thread::hardware_concurrency())));
    NuValue::Object window = {{"width", NuValue(800)}, {"height", NuValue(600)}, {"scale", NuValue(1.0)}};
    EXPECT_EQ(o[5].second, NuValue(window));
}

// The canvas library reads files of the file area only, as the file service does.
TEST_F(HostTables, CanvasFileReadsStayInTheFileArea) {
    const std::filesystem::path base = scratchDir("canvas-reads");
    std::filesystem::create_directories(base / "app" / "art");
    std::ofstream(base / "app" / "art" / "logo.svg") << "<svg width='4' height='2'/>";
    std::ofstream(base / "app" / "empty.svg");
    std::ofstream(base / "secret.svg") << "<svg/>";
    std::filesystem::create_symlink(base / "secret.svg", base / "app" / "out.svg");
    // This link leads back to base, so "up/secret.svg" names a file outside app without any ".."
    // in its path. A check of the path text alone would let it through.
    std::filesystem::create_directory_symlink(base, base / "app" / "up");
    resources::setLaunchDir((base / "app").string());
    struct Case {
        std::string path;
        const char* bytes;   // null: refused
        const char* reason;  // a part of the refusal
    };
    const Case cases[] = {
        {"art/logo.svg", "<svg width='4' height='2'/>", ""},
        {"./art/../art/logo.svg", "<svg width='4' height='2'/>", ""},
        {"empty.svg", "", ""},
        {"../secret.svg", nullptr, ""},
        {(base / "secret.svg").string(), nullptr, ""},
        {"out.svg", nullptr, ""},
        {"up/secret.svg", nullptr, ""},
        {"missing.svg", nullptr, "missing.svg"},
        {"art", nullptr, "art"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts at 99 so that a refusal has to write the 0 expected below.
        size_t length = 99;
        char reason[256] = "";
        uint8_t* bytes = host_tables::readInFileArea(c.path.c_str(), &length, reason, sizeof reason);
        // An empty file is not a refusal: "empty.svg" has the bytes "", so it needs a non-null
        // result with length 0.
        if (c.bytes) {
            ASSERT_NE(bytes, nullptr) << reason;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), c.bytes);
        } else {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(length, 0u);
            EXPECT_NE(std::string(reason), "");
            // An empty c.reason is found at position 0, so those cases only ask for some reason,
            // while "missing.svg" and "art" must be named in it.
            EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
        }
        free(bytes);
    }
    // The launch directory is shared by the whole process, so it is reset before the tree it names
    // is removed.
    resources::setLaunchDir("");
    std::filesystem::remove_all(base);
}

}  // namespace
