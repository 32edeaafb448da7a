#include "services/storage.h"

#include <core/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(StorageNames, Sanitize) {
    struct Case {
        std::string name, expected;
    };
    const Case cases[] = {
        {"default", "default"},
        {"Az09-._", "Az09-._"},
        {"../x y", ".._x_y"},
        {"a/b\\c:d", "a_b_c_d"},
        {"h\xC3\xA9llo", "h__llo"},
        {std::string("a\0b", 3), "a_b"},
        {"...", "_"},
        {".", "_"},
        {"", "_"},
        {std::string(100, 'x'), std::string(96, 'x')},
        {std::string(96, '.') + "x", "_"},  // cut first: only dots remain
        {std::string(95, '.') + "x", std::string(95, '.') + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storage::sanitize(c.name), c.expected);
    }
}

class StorageFiles : public testing::Test {
protected:
    void SetUp() override {
        mTmp = fs::temp_directory_path() / ("vz-storage-" + std::to_string(::getpid()));
        fs::remove_all(mTmp);
        fs::create_directories(mTmp);
        const char* old = getenv("XDG_DATA_HOME");
        mOldXdg = old ? old : "";
        mHadXdg = old != nullptr;
        setenv("XDG_DATA_HOME", mTmp.c_str(), 1);
        storage::setScope("my app");
        pkgSetLogSink([this](int, const char* text) { mLog += text; });
    }
    void TearDown() override {
        pkgSetLogSink(nullptr);
        storage::setScope("default");
        if (mHadXdg) setenv("XDG_DATA_HOME", mOldXdg.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        fs::remove_all(mTmp);
    }
    // A save as the frame hands it over, then waited for.
    static void save(const char* name, const char* text) {
        storage::onSaveStorage(name, text);
        storage::flush();
    }
    std::string get(const char* name) {
        char* text = storage::onGetStorage(name);
        if (!text) return "<null>";
        std::string out = text;
        free(text);
        return out;
    }

    fs::path mTmp;
    std::string mOldXdg;
    bool mHadXdg = false;
    std::string mLog;
};

TEST_F(StorageFiles, PathsFollowScopeAndName) {
    const std::string dir = (mTmp / "vorpane-desktop/storage/my_app").string();
    EXPECT_EQ(storage::scopeDir(), "my_app");
    EXPECT_EQ(storage::dir(), dir);
    EXPECT_EQ(storage::storagePath("../x y"), dir + "/.._x_y.json");
    EXPECT_EQ(storage::storagePath("..."), dir + "/_.json");
    EXPECT_EQ(storage::storagePath(""), dir + "/_.json");
}

TEST_F(StorageFiles, SaveThenGet) {
    EXPECT_EQ(get("default"), "<null>");
    save("default", R"({"a": "1"})");
    EXPECT_EQ(get("default"), R"({"a": "1"})");
    save("default", "{}");
    EXPECT_EQ(get("default"), "{}");
    // Only the store file remains: the temporary one was renamed over it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(storage::dir())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"default.json"});
    EXPECT_EQ(mLog, "");

    std::ofstream(storage::storagePath("empty")).flush();
    EXPECT_EQ(get("empty"), "<null>");
}

TEST_F(StorageFiles, WriteFailuresKeepTheOldStore) {
    save("s", R"({"old": "1"})");
    // A folder where the temporary file goes: it cannot be opened.
    const std::string tmp = storage::storagePath("s") + "." + std::to_string(::getpid()) + ".tmp";
    fs::create_directories(tmp);
    // A store saved at every frame tells of a run of failures once, and of its count once a save
    // works again.
    for (int i = 0; i < 5; ++i) save("s", R"({"new": "2"})");
    EXPECT_EQ(mLog, "[storage] ERROR: can't write " + tmp + ": Is a directory\n");
    EXPECT_EQ(get("s"), R"({"old": "1"})");
    fs::remove(tmp);
    mLog.clear();
    save("s", R"({"new": "3"})");
    save("s", R"({"new": "4"})");
    EXPECT_EQ(mLog, "[storage] " + storage::storagePath("s") + " saved again: 5 saves failed before this one");
    EXPECT_EQ(get("s"), R"({"new": "4"})");
    fs::create_directories(tmp);
    mLog.clear();
    save("s", "{}");
    EXPECT_EQ(mLog, "[storage] ERROR: can't write " + tmp + ": Is a directory\n");  // a new run
    fs::remove(tmp);
    save("s", "{}");  // ends the run

    // A folder in place of the store: the rename fails, the temporary file is cleaned up and the
    // failure is reported.
    mLog.clear();
    fs::create_directories(storage::storagePath("d"));
    save("d", "{}");
    save("d", "{}");
    EXPECT_EQ(fs::directory_iterator(fs::path(storage::storagePath("d")).parent_path()) == fs::directory_iterator(), false);
    for (const auto& e : fs::directory_iterator(fs::path(storage::storagePath("d")).parent_path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    EXPECT_EQ(mLog, "[storage] can't save " + storage::storagePath("d") + ": Is a directory");
    fs::remove(storage::storagePath("d"));
    save("d", "{}");  // ends the run
}

// Temporary files of saves that never finished are removed at start; everything else stays,
// including a folder of such a name (a store never writes one).
TEST_F(StorageFiles, StaleTemporariesAreRemovedAtStart) {
    EXPECT_EQ(storage::removeStaleTemporaries(), 0);  // no folder yet
    save("default", R"({"a": "1"})");
    const fs::path dir = storage::dir();
    const std::vector<std::string> stale = {"default.json.4242.tmp", "other.json.1.tmp"};
    const std::vector<std::string> kept = {"default.json",      "notes.tmp",         "x.json.tmp",
                                           "a.json.12a.tmp",    "a.json.12.tmp.bak", ".json.7.tmp",
                                           "default.json.bad"};
    for (const auto& name : stale) std::ofstream(dir / name) << "{";
    for (const auto& name : kept)
        if (name != "default.json") std::ofstream(dir / name) << "{";
    fs::create_directories(dir / "folder.json.9.tmp");
    mLog.clear();
    EXPECT_EQ(storage::removeStaleTemporaries(), 2);
    EXPECT_EQ(mLog, "[storage] removed 2 temporary file(s) left by interrupted saves in " + dir.string());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    expected.push_back("folder.json.9.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(get("default"), R"({"a": "1"})");
}

}  // namespace

// A save returns before its write: while another writer holds the scope folder's lock the frame
// goes on, the store answers its latest text, saves made meanwhile replace each other, and the
// latest one reaches the disk once the lock is free.
TEST_F(StorageFiles, SavesAreWrittenOffTheCallerLatestFirst) {
    save("s", R"({"n": "0"})");
    const int held = ::open(storage::dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_FALSE(storage::onSaving("s"));
    for (int i = 1; i <= 50; ++i) storage::onSaveStorage("s", (R"({"n": ")" + std::to_string(i) + "\"}").c_str());
    EXPECT_TRUE(storage::onSaving("s"));
    EXPECT_FALSE(storage::onSaving("other"));
    EXPECT_EQ(get("s"), R"({"n": "50"})");
    std::ifstream before(storage::storagePath("s"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), R"({"n": "0"})");
    ::close(held);  // releases the lock
    storage::stopWriter();
    EXPECT_FALSE(storage::onSaving("s"));
    std::ifstream after(storage::storagePath("s"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), R"({"n": "50"})");
    EXPECT_EQ(mLog, "");
}
