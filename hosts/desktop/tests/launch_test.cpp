/*
 * Checks three things the launch code derives from a start-up: the options parsed from the
 * arguments, the app file or URL to open with the config beside it, and the storage scope that
 * names the app's store. Most tests walk a table of cases, each under a SCOPED_TRACE, so a failed
 * expectation reports which row broke. The file tests build a real tree in the temp folder and
 * look at it through the launch functions. The environment variable, working folder, log sink and
 * storage scope belong to the whole process, so a test that changes one unsets it or puts it back
 * before it ends.
 */
#include "app/launch.h"

#include "services/storage.h"

#include <core/log.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Puts a program name at index 0, as in a real argv, so {"--port", "7000"} reaches parse with a
// count of 3 and the name is not taken for the app. Unlike a real argv the array has no closing
// null pointer, so parse has to stop by the count. The vector is a copy, which leaves the caller's
// row intact for the trace.
launch::Options parseArgs(std::vector<const char*> args) {
    args.insert(args.begin(), "vorpane-server");
    return launch::parse(static_cast<int>(args.size()), args.data());
}

TEST(LaunchParse, CommandLines) {
    using Strings = std::vector<std::string>;
    // One command line and every option it should give. Rows without --port or --max-clients
    // expect the defaults, 40000 and 16, so changing a default means changing most rows.
    struct Case {
        std::vector<const char*> args;
        std::string app, role, connect;
        int port, maxClients;
        bool help, version;
        Strings unrecognized;
    };
    // The port and client rows sit on both ends of their ranges, 1 and 65535, 1 and 64. A bare
    // "--" does not end the options: it is collected as unrecognized and "a.js" after it still
    // becomes the app. A second plain argument is unrecognized too, even when it repeats the
    // first.
    const Case cases[] = {
        {{}, "", "", "", 40000, 16, false, false, {}},
        {{"--connect", "127.0.0.1:5000", "a.js"}, "a.js", "client", "127.0.0.1:5000", 40000, 16, false, false, {}},
        {{"--server", "--connect", "10.0.0.1:1"}, "", "client", "10.0.0.1:1", 40000, 16, false, false, {}},
        {{"--connect", "10.0.0.1:1", "--server"}, "", "server", "10.0.0.1:1", 40000, 16, false, false, {}},
        {{"--port", "7000", "--max-clients", "2"}, "", "", "", 7000, 2, false, false, {}},
        {{"--port", "1", "--max-clients", "64", "app.js"}, "app.js", "", "", 1, 64, false, false, {}},
        {{"--port", "65535", "--max-clients", "1"}, "", "", "", 65535, 1, false, false, {}},
        {{"--help", "--version"}, "", "", "", 40000, 16, true, true, {}},
        {{"-h", "--fps", "--perf"}, "", "", "", 40000, 16, true, false, {}},
        {{"-v"}, "", "", "", 40000, 16, false, true, {}},
        // What it does not know is collected in order, before or after the app; the app is the
        // first argument that is not an option.
        {{"--bogus", "a.js", "-x", "b.js", "--server", "c"}, "a.js", "server", "", 40000, 16, false, false,
         {"--bogus", "-x", "b.js", "c"}},
        {{"--window=1", "-", "--", "a.js"}, "a.js", "", "", 40000, 16, false, false, {"--window=1", "-", "--"}},
        {{"--verbose", "--port", "9"}, "", "", "", 9, 16, false, false, {"--verbose"}},
        {{"app.js", "app.js"}, "app.js", "", "", 40000, 16, false, false, {"app.js"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(Strings(c.args.begin(), c.args.end())));
        launch::Options o = parseArgs(c.args);
        // Holds for the rows with unrecognized arguments as well: an unknown option is collected
        // and is not an error.
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.app, c.app);
        EXPECT_EQ(o.role, c.role);
        EXPECT_EQ(o.connect, c.connect);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.maxClients, c.maxClients);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.version, c.version);
        EXPECT_EQ(o.unrecognized, c.unrecognized);
    }
}

// "--server" and "--connect" together: the last one wins, and the run says which role it took.
TEST(LaunchParse, BothRolesSayWhichWins) {
    // The expected line is empty when there is no conflict. Giving the same option twice is none:
    // two --connect arguments end as a client without a message.
    struct Case {
        std::vector<const char*> args;
        const char* role;
        const char* line;
    };
    const Case cases[] = {
        {{"--server", "--connect", "10.0.0.1:1", "a.js"}, "client",
         "--server and --connect 10.0.0.1:1 both given: running as a client of 10.0.0.1:1 (the last one given wins)"},
        {{"--connect", "10.0.0.1:1", "--server"}, "server",
         "--connect 10.0.0.1:1 and --server both given: running as the server (the last one given wins)"},
        {{"--server", "--server"}, "server", ""},
        {{"--connect", "10.0.0.1:1", "--connect", "10.0.0.2:2"}, "client", ""},
        {{"--server", "--connect"}, "server", ""},  // no address: only the error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        const launch::Options o = parseArgs(c.args);
        EXPECT_EQ(o.role, c.role);
        EXPECT_EQ(o.roleConflict, c.line);
    }
}

// Every bad value is refused with one line naming the option and what it accepts; the first
// problem is the one reported.
TEST(LaunchParse, BadValuesAreErrors) {
    // Each message is a fixed start plus what was found: the value in quotes, or the bare word
    // nothing when the arguments end after the option. An empty value shows as '' and so stays
    // distinct from a missing one.
    const std::string port = "--port wants a port in 1..65535, got ";
    const std::string clients = "--max-clients wants a number of clients in 1..64, got ";
    const std::string connect = "--connect wants a server address ip:port (IPv4, port 1..65535), got ";
    // An option takes the next argument as its value whatever it looks like, so "--port --server"
    // reports '--server' as a bad port. Numbers must be plain digits: a sign, a leading space or
    // trailing letters are refused, and a value too big for an int is reported like any other
    // instead of wrapping into range. In an address, 000080 is refused although it would read as
    // 80.
    const struct {
        std::vector<const char*> args;
        std::string error;
    } cases[] = {
        {{"--port", "abc"}, port + "'abc'"},
        {{"--port", "0"}, port + "'0'"},
        {{"--port", "70000"}, port + "'70000'"},
        {{"--port", "-5"}, port + "'-5'"},
        {{"--port", "80x"}, port + "'80x'"},
        {{"--port", " 80"}, port + "' 80'"},
        {{"--port", "+80"}, port + "'+80'"},
        {{"--port", ""}, port + "''"},
        {{"--port", "99999999999999999999"}, port + "'99999999999999999999'"},
        {{"a.js", "--port"}, port + "nothing"},
        {{"--port", "--server"}, port + "'--server'"},
        {{"--bogus", "--port", "x"}, port + "'x'"},
        {{"--max-clients", "abc"}, clients + "'abc'"},
        {{"--max-clients", "0"}, clients + "'0'"},
        {{"--max-clients", "65"}, clients + "'65'"},
        {{"--max-clients"}, clients + "nothing"},
        {{"--connect"}, connect + "nothing"},
        {{"--connect", "127.0.0.1"}, connect + "'127.0.0.1'"},
        {{"--connect", ":5000"}, connect + "':5000'"},
        {{"--connect", "127.0.0.1:0"}, connect + "'127.0.0.1:0'"},
        {{"--connect", "127.0.0.1:000080"}, connect + "'127.0.0.1:000080'"},
        {{"--connect", "127.0.0.1:80:81"}, connect + "'127.0.0.1:80:81'"},
        {{"--connect", "localhost:40000"}, connect + "'localhost:40000'"},
        {{"--connect", "[::1]:40000"}, connect + "'[::1]:40000'"},
        {{"--connect", "::1:40000"}, connect + "'::1:40000'"},
        {{"--connect", "127.1:40000"}, connect + "'127.1:40000'"},
        {{"--connect", "256.0.0.1:40000"}, connect + "'256.0.0.1:40000'"},
        {{"--connect", " 127.0.0.1:40000"}, connect + "' 127.0.0.1:40000'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        EXPECT_EQ(parseArgs(c.args).error, c.error);
    }
}

// Gives each test its own tree under the temp folder, named by process id so that test processes
// running at once do not share it. It starts with only an empty bin folder; the tests add files as
// they go.
class LaunchFiles : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("vz-launch-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "bin");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Creates the missing parent folders first, since ofstream cannot. The stream is a temporary
    // that closes at the end of its statement, so the file is on disk when this returns.
    void touch(const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    std::filesystem::path dir;
};

// Files are added from the lowest priority to the highest, so each expectation shows the new one
// overriding those already there. The order of the steps matters: with bin/app.js created first,
// the bundle path would never be returned. Results are compared as text, so the "/../" in the
// bundle path has to stay unresolved.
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

    // A bare file name has no folder part, so the expected answer is "." and not an empty string,
    // which means no local folder. The working folder is put back before TearDown deletes the tree
    // it points into.
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir / "game");
    EXPECT_EQ(launch::localDirOf("app.js"), ".");
    std::filesystem::current_path(cwd);
}

TEST_F(LaunchFiles, SiblingAppConfigReadsAndLogs) {
    std::vector<std::string> lines;
    // The sink holds a reference to lines, so it must be removed before this function returns; a
    // later log call would otherwise write to a dead vector.
    pkgSetLogSink([&](int, const char* text) { lines.emplace_back(text); });
    const std::string game = (dir / "game").string();
    struct Case {
        const char* what;
        const char* json;  // null: no file
        bool ok;
        std::string line;  // "" when nothing is logged
    };
    // In the logged line -1 marks a flag the file does not set, apart from 0 for false and 1 for
    // true, and 0x0 marks a size not given. A missing file and an empty one both fail silently;
    // only text that does not parse logs a warning. A negative scale is treated as none and leaves
    // the config valid.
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
        // Drops the previous row's file, so the "no file" row and each later one see only their
        // own. Removing a path that does not exist is no error, which the first row relies on.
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
    // Copied from named, so ok stays true and only the name is missing. broken is the reverse: it
    // still has its name, which must be ignored because ok is false.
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
    // The rows go down the order of choice: environment variable, config name, app argument, then
    // "default". A variable set to an empty string counts as unset, so the second row falls
    // through to "demo".
    const Case cases[] = {
        {"custom", &named, "a.js", "custom"},
        {"", &named, "a.js", "demo"},
        {nullptr, &unnamed, "/srv/game/./a.js", "/srv/game/./a.js"},  // opens as no file: as given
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

// A URL's scope holds neither its credentials nor its query or fragment, which may carry tokens;
// a hash of the query and fragment keeps URLs that differ only there apart, within the folder
// name's length.
TEST(LaunchScope, UrlScopeHidesQueryAndFragment) {
    // The variable outranks the URL, so a value inherited from the shell would replace every scope
    // checked below.
    unsetenv("VUVOZI_STORAGE_SCOPE");
    const HostAppConfig none;
    const std::string secret = "http://user:pw@host:8080/bad.js?token=TOKSECRET#frag";
    const std::string scope = launch::storageScope(none, secret);
    EXPECT_TRUE(scope.starts_with("http://host:8080/bad.js?")) << scope;
    for (const char* hidden : {"user", "pw", "token", "TOKSECRET", "frag"})
        EXPECT_EQ(scope.find(hidden), std::string::npos) << hidden << " in " << scope;
    EXPECT_EQ(launch::storageScope(none, secret), scope);  // stable
    EXPECT_EQ(launch::storageScope(none, "http://host:8080/bad.js"), "http://host:8080/bad.js");
    // Only the user name differs from the URL above, so the equal scope shows that credentials are
    // left out of the hash as well as the visible part.
    EXPECT_EQ(launch::storageScope(none, "http://other:pw@host:8080/bad.js?token=TOKSECRET#frag"), scope);

    const std::string longPath = "http://host/" + std::string(200, 'p') + ".js";
    // The pairs differ in one thing each: the query, the fragment, "?" against "#" before the same
    // text, or an empty query or fragment against none. The path of longPath is over the name
    // limit by itself, so there the difference must survive shortening.
    const std::vector<std::string> apart = {
        "http://host:8080/bad.js?token=OTHER#frag", "http://host:8080/bad.js?token=TOKSECRET",
        "http://host:8080/bad.js#token=TOKSECRET#frag", "http://host:8080/bad.js?", "http://host:8080/bad.js#",
        "http://host:8080/bad.js", secret, longPath + "?a", longPath + "?b", longPath};
    std::set<std::string> folders;
    for (const std::string& url : apart) {
        SCOPED_TRACE(url);
        const std::string folder = storage::sanitize(launch::storageScope(none, url));
        EXPECT_LE(folder.size(), storage::kMaxNameBytes);
        // insert gives false when the folder is already in the set, which means two URLs would
        // share one store.
        EXPECT_TRUE(folders.insert(folder).second) << "shared: " << folder;
    }
}

// Two apps at long URLs that share their first hundred bytes (builds side by side on one server)
// keep their own stores, with a query or without, each a folder name of its own; a URL short
// enough to be kept whole keeps the folder it always had, and the hashed name is stable and holds
// no query, fragment or credentials.
TEST(LaunchScope, LongUrlsSharingTheirStartKeepTheirOwnStores) {
    unsetenv("VUVOZI_STORAGE_SCOPE");
    const HostAppConfig none;
    const std::string cdn = "https://cdn.example.com/games/racer/builds/" + std::string(60, 'b') + "/";
    // The common start is 104 bytes against a limit of 96, so cutting the URLs at the limit would
    // give all the builds one name.
    ASSERT_GT(cdn.size(), storage::kMaxNameBytes);
    // In the last two the part before the query is 89 bytes and would fit alone, but "?" and the
    // eight characters of hash bring it to 98, over the limit.
    const std::vector<std::string> urls = {
        cdn + "2024-05-01/app.js",          cdn + "2024-05-02/app.js",
        cdn + "2024-05-01/app.js?v=1",      cdn + "2024-05-02/app.js?v=1",
        cdn + "2024-05-01/app.js?v=2",      cdn + "2024-05-01/app.js#TOKSECRET",
        "https://cdn.example.com/" + std::string(58, 'x') + "/app.js?v=" + std::string(100, '1'),
        "https://cdn.example.com/" + std::string(58, 'x') + "/app.js?v=" + std::string(100, '2'),
    };
    std::set<std::string> folders;
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const std::string scope = launch::storageScope(none, url);
        EXPECT_LE(scope.size(), storage::kMaxNameBytes);
        EXPECT_TRUE(folders.insert(storage::sanitize(scope)).second) << "shared: " << scope;
        EXPECT_EQ(scope.find("TOKSECRET"), std::string::npos) << scope;
        EXPECT_EQ(scope.find("v="), std::string::npos) << scope;
    }
    // Credentials never part a store, nor appear in its name.
    const std::string withUser = "https://me:pw@" + urls[0].substr(8);
    EXPECT_EQ(launch::storageScope(none, withUser), launch::storageScope(none, urls[0]));
    EXPECT_EQ(launch::storageScope(none, withUser).find("pw"), std::string::npos);

    // Short enough to be kept whole: the folders of earlier releases.
    const std::string whole = "https://cdn.example.com/" + std::string(65, 'w') + "/app.js";  // 96 bytes
    // 24 + 65 + 7 bytes, exactly the limit, so a URL of the full 96 bytes still counts as short
    // enough.
    ASSERT_EQ(whole.size(), storage::kMaxNameBytes);
    EXPECT_EQ(launch::storageScope(none, whole), whole);
    const std::string queried = "https://cdn.example.com/" + std::string(56, 'q') + "/app.js";  // 87 bytes
    const std::string scope = launch::storageScope(none, queried + "?v=1");
    // 87 bytes of URL, one for "?" and eight of hash make 96, the longest queried URL that keeps
    // its whole path readable.
    EXPECT_EQ(scope.size(), storage::kMaxNameBytes);
    EXPECT_EQ(scope.substr(0, queried.size() + 1), queried + "?");
}

// Every spelling of one app file (relative, with "./" or "..", absolute, through a link) gives one
// scope, whatever the working folder; a path too long for a folder name keeps its end and stays
// apart from another long path with the same end. An argument that opens as no file (a project id)
// is its own scope from any folder, so its store and cache never depend on where the host started.
TEST(LaunchScope, LocalAppScopeIsItsCanonicalPath) {
    const std::filesystem::path tmp = std::filesystem::temp_directory_path() /
                                      ("vz-scope-" + std::to_string(getpid()));
    std::filesystem::create_directories(tmp / "sig");
    { std::ofstream(tmp / "sig" / "hup.js") << "// sdk: 2.0\n"; }
    std::filesystem::create_symlink(tmp / "sig", tmp / "link");
    const std::filesystem::path before = std::filesystem::current_path();
    unsetenv("VUVOZI_STORAGE_SCOPE");
    const HostAppConfig none;
    // The temp folder may itself be reached through a link, so the expected path is the resolved
    // one and not tmp joined with the names. canonical needs the file to exist, hence the writing
    // above.
    const std::string want = std::filesystem::canonical(tmp / "sig" / "hup.js").string();

    std::filesystem::current_path(tmp / "sig");
    EXPECT_EQ(launch::storageScope(none, "hup.js"), want);
    std::filesystem::current_path(tmp);
    for (const char* spelling : {"sig/hup.js", "./sig/hup.js", "sig/../sig/hup.js", "link/hup.js"})
        EXPECT_EQ(launch::storageScope(none, spelling), want) << spelling;
    EXPECT_EQ(launch::storageScope(none, want), want);

    // Not a file here, nor in the folders below: the argument itself, one store from each folder.
    std::string storeDir;
    // The first folder sets storeDir and the others must match it. setScope changes the state that
    // dir reads, which is why "default" is set again after the loop.
    for (const std::filesystem::path& folder : {tmp, tmp / "sig", tmp / "link"}) {
        SCOPED_TRACE(folder.string());
        std::filesystem::current_path(folder);
        for (const char* id : {"myproject42", "team/level-3", "../missing.js"})
            EXPECT_EQ(launch::storageScope(none, id), id);
        storage::setScope(launch::storageScope(none, "myproject42"));
        if (storeDir.empty()) storeDir = storage::dir();
        EXPECT_EQ(storage::dir(), storeDir);
    }
    EXPECT_TRUE(storeDir.ends_with("/storage/myproject42")) << storeDir;
    storage::setScope("default");
    // Leaves the tree before it is removed below, so the process is not left in a deleted working
    // folder.
    std::filesystem::current_path(before);

    const std::string deep(150, 'd');
    std::string longPaths[2];
    // The two paths differ only in "one" and "two" in the middle. Their common end, 150 letters
    // and "/app.js", is 157 bytes and alone fills the 96 a name may have, so the kept end cannot
    // tell them apart; something drawn from the rest of the path must.
    for (int i = 0; i < 2; ++i) {
        const std::filesystem::path app = tmp / deep / (i ? "two" : "one") / deep / "app.js";
        std::filesystem::create_directories(app.parent_path());
        { std::ofstream(app) << "// sdk: 2.0\n"; }
        longPaths[i] = launch::storageScope(none, app.string());
    }
    EXPECT_LE(longPaths[0].size(), 96u);
    EXPECT_NE(longPaths[0], longPaths[1]);
    EXPECT_TRUE(longPaths[0].ends_with("ddd/app.js")) << longPaths[0];
    std::filesystem::remove_all(tmp);
}

}  // namespace
