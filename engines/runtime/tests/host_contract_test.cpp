/*
 * Pins what the engine demands of a host's service record: which tables and members hostValidate
 * reports as missing, when setHostServices and host() abort, and what host() shows after the
 * installed record changes. Validation cases each edit a fresh FakeHost and compare the reports in
 * order. The aborts run in child processes and are matched by their log text.
 */
#include <runtime/host.h>

#include <core/log.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_host.h"

namespace {

// The callback given to hostValidate captures nothing, so it finds the list through this pointer,
// which is null outside validate().
std::vector<std::string>* g_reports = nullptr;

// Collects the reports in callback order and checks that hostValidate's return value equals their
// number. The pointer is cleared before returning because the list is local.
std::vector<std::string> validate(const HostServices& services) {
    std::vector<std::string> reports;
    g_reports = &reports;
    int n = hostValidate(services, [](const char* m) { g_reports->push_back(m); });
    EXPECT_EQ(n, static_cast<int>(reports.size()));
    g_reports = nullptr;
    return reports;
}

using Reports = std::vector<std::string>;

TEST(HostContract, ValidationReportsEachMissingMember) {
    // The empty tables are static so the edit lambdas can take their addresses without capturing
    // them.
    static const HostCanvas emptyCanvas{};
    static const HostFiles emptyFiles{};
    static const HostMedia emptyMedia{};
    static const HostNotifications emptyNotifications{};
    static const Host2DHooks empty2d{};
    static const HostStorage emptyStorage{};
    static const HostInput emptyInput{};
    static const HostApp emptyApp{};
    struct Case {
        const char* what;
        std::function<void(rttest::FakeHost&)> edit;
        Reports reports;
    };
    // Each list must match exactly, so a member cleared by an edit but absent from its list is
    // pinned as optional: the UI edit clears nodeFactory, vlistScroll and scrollTo, and only the
    // first two are reported. putBytes in HostFetch is the same.
    const Case cases[] = {
        {"complete", [](rttest::FakeHost&) {}, {}},
        {"four required tables missing",
         [](rttest::FakeHost& h) {
             // A missing table gives one report naming the table and none for its members.
             h.services.ui = nullptr;
             h.services.device = nullptr;
             h.services.fetch = nullptr;
             h.services.socket = nullptr;
         },
         {"HostServices.ui (HostUI) is required", "HostServices.device (HostDevice) is required",
          "HostServices.fetch (HostFetch) is required", "HostServices.socket (HostSocket) is required"}},
        {"no GL table is fine", [](rttest::FakeHost& h) { h.services.gl = nullptr; }, {}},
        {"GL table without createTexture", [](rttest::FakeHost& h) { h.gl.createTexture = nullptr; },
         {"HostGL.createTexture is required"}},
        {"UI members", [](rttest::FakeHost& h) { h.ui.nodeFactory = nullptr, h.ui.vlistScroll = nullptr, h.ui.scrollTo = nullptr; },
         {"HostUI.nodeFactory is required", "HostUI.vlistScroll is required"}},
        {"device texts", [](rttest::FakeHost& h) { h.device.platform = h.device.language = nullptr; },
         {"HostDevice.platform is required", "HostDevice.language is required"}},
        {"fetch members", [](rttest::FakeHost& h) { h.fetch.local = nullptr, h.fetch.systemBuffer = nullptr, h.fetch.putBytes = nullptr; },
         {"HostFetch.local is required", "HostFetch.systemBuffer is required"}},
        {"socket send", [](rttest::FakeHost& h) { h.socket.send = nullptr; }, {"HostSocket.send is required"}},
        {"empty canvas", [](rttest::FakeHost& h) { h.services.canvas = &emptyCanvas; },
         {"HostCanvas.paint is required", "HostCanvas.measureText is required", "HostCanvas.decodeImage is required",
          "HostCanvas.readPixels is required", "HostCanvas.releaseSurface is required"}},
        {"empty files", [](rttest::FakeHost& h) { h.services.files = &emptyFiles; },
         {"HostFiles.readBytes is required", "HostFiles.readText is required", "HostFiles.remove is required",
          "HostFiles.mkdir is required", "HostFiles.list is required", "HostFiles.stat is required",
          "HostFiles.write is required"}},
        {"service without version is fine",
         [](rttest::FakeHost& h) {
             // Sets the four members that the next case, which installs h.service untouched,
             // expects to be reported; version is not set here and adds no report.
             h.service.supported = [](const char*) { return true; };
             h.service.open = [](const char*, const char*, HostCell) { return 1; };
             h.service.close = [](int32_t) {};
             h.service.call = [](int32_t, const char*, const NuValue*, HostCell, HostCell) {};
             h.services.service = &h.service;
         },
         {}},
        {"service without call", [](rttest::FakeHost& h) { h.services.service = &h.service; },
         {"HostService.supported is required", "HostService.open is required", "HostService.close is required",
          "HostService.call is required"}},
        {"empty media", [](rttest::FakeHost& h) { h.services.media = &emptyMedia; },
         {"HostMedia.setVolume is required", "HostMedia.createAudio is required", "HostMedia.createVideo is required",
          "HostMedia.setLoop is required", "HostMedia.setPlaying is required"}},
        {"empty notifications", [](rttest::FakeHost& h) { h.services.notifications = &emptyNotifications; },
         {"HostNotifications.schedule is required", "HostNotifications.cancel is required",
          "HostNotifications.cancelAll is required", "HostNotifications.pending is required",
          "HostNotifications.launchTap is required"}},
        {"2D hooks, app, storage and input are not checked",
         [](rttest::FakeHost& h) {
             // All four tables are installed with nothing in them and still give no report, unlike
             // the empty canvas, files and media above.
             h.services.hooks2d = &empty2d;
             h.services.app = &emptyApp;
             h.services.storage = &emptyStorage;
             h.services.input = &emptyInput;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rttest::FakeHost host;
        c.edit(host);
        EXPECT_EQ(validate(host.services), c.reports);
    }
}

/// Log lines go to standard error in a death test's child, where the matcher reads them.
void logToStderr() {
    // The newline ends each report, which the multi-report pattern below relies on.
    pkgSetLogSink([](int, const char* text) { fprintf(stderr, "%s\n", text); });
}

// EXPECT_DEATH passes when the child dies and its standard error matches the pattern. The sink is
// set inside each statement because that is the code the child runs.
TEST(HostContractDeathTest, BrokenContractsAbort) {
    // Each child starts a fresh process: no record is installed there yet, whatever ran before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            logToStderr();
            setHostServices(nullptr);
        },
        "host contract: setHostServices\\(null\\)");
    EXPECT_DEATH(
        {
            logToStderr();
            host();
        },
        "host contract: setHostServices\\(\\) must be called before initJS\\(\\)");
    // Four missing tables must be logged one by one before the abort. The pattern fixes the first
    // report, lets a wildcard span the lines between, then wants the socket report directly
    // followed by the total, 4.
    EXPECT_DEATH(
        {
            logToStderr();
            rttest::FakeHost h;
            h.services.ui = nullptr;
            h.services.device = nullptr;
            h.services.fetch = nullptr;
            h.services.socket = nullptr;
            setHostServices(&h.services);
        },
        "host contract: HostServices.ui \\(HostUI\\) is required\n"
        "(.|\n)*host contract: HostServices.socket \\(HostSocket\\) is required\n"
        "host contract: 4 required table\\(s\\)/slot\\(s\\) missing \u2014 see vuvozi-pkg/host.gen");
}

TEST(HostContract, HostSeesTableChangesAndAlwaysQueuesUI) {
    // Static because the process keeps pointing at this record after the test ends.
    static rttest::FakeHost installed;
    EXPECT_EQ(setHostServices(&installed.services), 0);
    const HostServices* view = host();
    EXPECT_EQ(view->fetch, &installed.fetch);
    EXPECT_NE(view->ui, &installed.ui);  // the queued copy
    EXPECT_NE(view->ui, nullptr);
    EXPECT_EQ(view->app, nullptr);

    // host() follows later edits to the installed record without another setHostServices call: a
    // new app pointer shows up, and a cleared ui reads as null, not as the old queued copy.
    static const HostApp app{};
    installed.services.app = &app;
    EXPECT_EQ(host()->app, &app);
    installed.services.ui = nullptr;
    EXPECT_EQ(host()->ui, nullptr);
    installed.services.ui = &installed.ui;
    EXPECT_NE(host()->ui, &installed.ui);
    installed.services.app = nullptr;  // the record stays installed for the process
}

TEST(HostContract, Strdup) {
    // Null stays null, while an empty text gets its own allocation, which the caller releases with
    // free().
    EXPECT_EQ(hostStrdup(nullptr), nullptr);
    char* empty = hostStrdup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    free(empty);
    char* text = hostStrdup("active");
    EXPECT_STREQ(text, "active");
    free(text);
}

}  // namespace
