#include "app/launch.h"

#include <core/log.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

launch::Options parseArgs(std::vector<const char*> args) {
    args.insert(args.begin(), "vorpane-server");
    return launch::parse(static_cast<int>(args.size()), args.data());
}

TEST(LaunchParse, CommandLines) {
    struct Case {
        std::vector<const char*> args;
        std::string app, role, connect;
        int port, maxClients;
        std::vector<std::string> unrecognized;
        bool help, version;
    };
    const Case cases[] = {
        {{}, "", "", "", 40000, 16, {}, false, false},
        {{"app.js", "--server", "extra"}, "app.js", "server", "", 40000, 16, {"extra"}, false, false},
        {{"--connect", "127.0.0.1:5000", "a.js"}, "a.js", "client", "127.0.0.1:5000", 40000, 16, {}, false, false},
        {{"--server", "--connect", "h:1"}, "", "client", "h:1", 40000, 16, {}, false, false},
        {{"--connect", "h:1", "--server"}, "", "server", "h:1", 40000, 16, {}, false, false},
        {{"--port", "word"}, "", "", "", 0, 16, {}, false, false},
        {{"--port", "7000", "--max-clients", "2"}, "", "", "", 7000, 2, {}, false, false},
        {{"a.js", "--connect"}, "a.js", "", "", 40000, 16, {"--connect"}, false, false},
        {{"--max-clients"}, "", "", "", 40000, 16, {"--max-clients"}, false, false},
        {{"-x", "--bogus", "a", "b"}, "a", "", "", 40000, 16, {"-x", "--bogus", "b"}, false, false},
        {{"--help", "--version"}, "", "", "", 40000, 16, {}, true, true},
        {{"-h"}, "", "", "", 40000, 16, {}, true, false},
        {{"-v"}, "", "", "", 40000, 16, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        launch::Options o = parseArgs(c.args);
        EXPECT_EQ(o.app, c.app);
        EXPECT_EQ(o.role, c.role);
        EXPECT_EQ(o.connect, c.connect);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.maxClients, c.maxClients);
        EXPECT_EQ(o.unrecognized, c.unrecognized);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.version, c.version);
    }
}

class LaunchFiles : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("vz-launch-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "bin");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void touch(const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    std::filesystem::path dir;
};

TEST_F(LaunchFiles, ResolveUrlPrefersArgumentThenBesideThenBundle) {
    const std::string bin = (dir / "bin").string();
    EXPECT_EQ(launch::resolveUrl("", bin), "");
    touch(dir / "Resources/project/app.js");
    EXPECT_EQ(launch::resolveUrl("", bin), bin + "/../Resources/project/app.js");
    touch(dir / "bin/app.js");
    EXPECT_EQ(launch::resolveUrl("", bin), bin + "/app.js");
    EXPECT_EQ(launch::resolveUrl("https://x/y", bin), "https://x/y");
}

TEST_F(LaunchFiles, LocalDirOf) {
    touch(dir / "game/app.js");
    const std::string app = (dir / "game/app.js").string();
    EXPECT_EQ(launch::localDirOf(app), (dir / "game").string());
    EXPECT_EQ(launch::localDirOf("https://example.invalid/app.js"), "");
    EXPECT_EQ(launch::localDirOf(""), "");
    EXPECT_EQ(launch::localDirOf((dir / "missing.js").string()), "");

    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir / "game");
    EXPECT_EQ(launch::localDirOf("app.js"), ".");
    std::filesystem::current_path(cwd);
}

TEST_F(LaunchFiles, SiblingAppConfigReadsAndLogs) {
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* text) { lines.emplace_back(text); });
    const std::string game = (dir / "game").string();
    struct Case {
        const char* what;
        const char* json;  // null: no file
        bool ok;
        std::string line;  // "" when nothing is logged
    };
    const Case cases[] = {
        {"no file", nullptr, false, ""},
        {"empty file", "", false, ""},
        {"defaults", "{}", true, "[desktop] app.json: name='' window 0x0 min 0x0 resizable=-1 fullscreen=-1 scale=system\n"},
        {"full", R"({"name":"demo","desktop":{"window":{"width":800,"height":600,"minWidth":320,
            "minHeight":240,"resizable":true,"fullscreen":false,"scale":1.25}}})",
         true, "[desktop] app.json: name='demo' window 800x600 min 320x240 resizable=1 fullscreen=0 scale=1.250000\n"},
        {"scale fit", R"({"desktop":{"window":{"scale":"fit"}}})", true,
         "[desktop] app.json: name='' window 0x0 min 0x0 resizable=-1 fullscreen=-1 scale=fit\n"},
        {"negative scale", R"({"desktop":{"window":{"scale":-2}}})", true,
         "[desktop] app.json: name='' window 0x0 min 0x0 resizable=-1 fullscreen=-1 scale=system\n"},
        {"broken", R"({"name":"demo",)", false,
         "[desktop] WARNING: " + game + "/app.json didn't parse \u2014 window defaults ignored\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "game/app.json");
        if (c.json) {
            std::filesystem::create_directories(dir / "game");
            std::ofstream(dir / "game/app.json") << c.json;
        }
        lines.clear();
        HostAppConfig config = launch::siblingAppConfig(game);
        EXPECT_EQ(config.ok, c.ok);
        if (c.line.empty()) EXPECT_TRUE(lines.empty());
        else EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
    lines.clear();
    EXPECT_FALSE(launch::siblingAppConfig("").ok);
    EXPECT_TRUE(lines.empty());
    pkgSetLogSink(nullptr);
}

TEST(LaunchScope, StorageScopeOrder) {
    HostAppConfig named;
    named.ok = true;
    named.name = "demo";
    HostAppConfig unnamed = named;
    unnamed.name.clear();
    HostAppConfig broken = named;
    broken.ok = false;
    struct Case {
        const char* env;  // null: unset
        const HostAppConfig* config;
        const char* url;
        const char* want;
    };
    const Case cases[] = {
        {"custom", &named, "a.js", "custom"},
        {"", &named, "a.js", "demo"},
        {nullptr, &unnamed, "a.js", "a.js"},
        {nullptr, &broken, "https://x/y", "https://x/y"},
        {nullptr, &unnamed, "", "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        if (c.env) setenv("VUVOZI_STORAGE_SCOPE", c.env, 1);
        else unsetenv("VUVOZI_STORAGE_SCOPE");
        EXPECT_EQ(launch::storageScope(*c.config, c.url), c.want);
    }
    unsetenv("VUVOZI_STORAGE_SCOPE");
}

}  // namespace
