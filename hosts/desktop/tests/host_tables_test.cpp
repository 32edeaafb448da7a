// The host's own tables: the UI table that shows nothing, and the system facts given to scripts.
#include "app/host_tables.h"

#include <runtime/dispatch.h>
#include <runtime/jsb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "js_fixture.h"

namespace {

using jstest::evalString;

using jstest::cellOf;

class HostTables : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!global_ctx) jsb::initRuntime();
        static HostServices services{};
        host_tables::fill(services);
    }
};

TEST_F(HostTables, FontsLoadAtTheNextDrain) {
    evalString("var fonts = [];");
    host_tables::nullUi.registerFont("Sans", "sans.ttf", 0, 0, cellOf("(function () { fonts.push('loaded'); })"),
                                     cellOf("(function () { fonts.push('failed'); })"));
    EXPECT_EQ(evalString("fonts.join()"), "");
    while (executeJobs(global_ctx)) {
    }
    EXPECT_EQ(evalString("fonts.join()"), "loaded");
}

TEST_F(HostTables, NullUIAnswersAsAnEmptyView) {
    const HostUI& ui = host_tables::nullUi;
    char* text = ui.getTextValue(nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    free(text);
    float rect[4] = {1, 2, 3, 4};
    EXPECT_TRUE(ui.getBoundingRect(nullptr, rect));
    EXPECT_EQ(rect[0] + rect[1] + rect[2] + rect[3], 0.0f);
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
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(o[i].first, keys[i]);
    EXPECT_EQ(o[1].second, NuValue("linux"));
    EXPECT_EQ(o[2].second, NuValue("headless"));
    std::string arch = o[3].second.get<std::string>();
    EXPECT_TRUE(arch == "x64" || arch == "arm64") << arch;
    EXPECT_EQ(o[4].second, NuValue(static_cast<int32_t>(std::thread::hardware_concurrency())));
    NuValue::Object window = {{"width", NuValue(800)}, {"height", NuValue(600)}, {"scale", NuValue(1.0)}};
    EXPECT_EQ(o[5].second, NuValue(window));
}

}  // namespace
