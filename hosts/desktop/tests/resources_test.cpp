/*
 * Checks how resources turns local files and raw bytes into numbered buffers, and what it refuses
 * to read. The fixture builds a fresh tree per test and points resources at a runtime folder and a
 * launch folder inside it; the tests then write files, fetch them by path and compare the bytes
 * behind the returned id. Path memory, the id counter and the folders belong to resources, not to
 * the fixture, so state can outlive one call and tests forget the paths they read. Refusals are
 * checked twice, by the -1 result and by the reason in the log.
 */
#include "services/resources.h"

#include <gtest/gtest.h>
#include <core/log.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

#include "scratch_dir.h"

namespace {

// Gathers log text while it is in scope. The sink holds this object's address, so it has to stay
// where it was built; tests that need an empty log per case declare it inside the loop.
struct Captured {
    std::string text;
    Captured() {
        pkgSetLogSink([this](int, const char* t) { text += t; });
    }
    // The sink is replaced before text is destroyed, so a later log line can't append to a dead
    // string.
    ~Captured() { pkgSetLogSink({}); }
};

// A runtime folder, a launch folder and a folder outside both.
class Resources : public testing::Test {
protected:
    // Has to run inside a test, since scratchDir names the folder after the running one. The
    // subfolders come first because write() doesn't create parents.
    void SetUp() override {
        mRoot = scratchDir("res");
        for (const char* d : {"runtime", "app/assets", "outside"}) fs::create_directories(mRoot / d);
        resources::setAssetsDir((mRoot / "runtime").string());
        resources::setLaunchDir((mRoot / "app").string());
    }
    void TearDown() override {
        resources::shutdown();  // drops the system files read from this test's runtime folder
        resources::setAssetsDir({});
        resources::setLaunchDir({});
        fs::remove_all(mRoot);
    }
    // The stream is a temporary, closed at the semicolon, so the bytes are in the file before the
    // path is returned. An existing file is replaced, which the rereading tests depend on.
    std::string write(const std::string& rel, const std::string& content) {
        std::ofstream(mRoot / rel, std::ios::binary) << content;
        return (mRoot / rel).string();
    }
    std::string text(int32_t id) {
        const std::vector<uint8_t>* b = resources::bytes(id);
        return b ? std::string(b->begin(), b->end()) : "<none>";
    }
    fs::path mRoot;
};

// The launch folder's assets/ is searched first, then the launch folder, then the runtime folder.
// a.txt is in all three and reads "launch assets"; b.txt is in the last two and reads "launch b";
// c.txt is left to the runtime folder.
TEST_F(Resources, LocalReadsSearchTheFoldersInOrder) {
    write("runtime/a.txt", "runtime");
    write("app/a.txt", "launch");
    write("app/assets/a.txt", "launch assets");
    write("runtime/b.txt", "runtime b");
    write("app/b.txt", "launch b");
    write("runtime/c.txt", "runtime c");
    write("app/assets/empty.txt", "");
    write("runtime/empty.txt", "runtime, not empty");

    struct Case {
        const char* path;
        std::string want;
    };
    const Case cases[] = {
        {"a.txt", "launch assets"},
        {"b.txt", "launch b"},
        {"c.txt", "runtime c"},
        {"empty.txt", "runtime, not empty"},  // an empty file counts as missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int32_t id = resources::fetchLocal(c.path);
        ASSERT_GE(id, 100);
        EXPECT_EQ(text(id), c.want);
        // Otherwise the name would keep this id, and a later read of it would answer with these
        // bytes.
        resources::forgetPath(c.path);
    }
    // The path itself wins when it lies inside a folder.
    const std::string direct = write("app/direct.txt", "direct");
    const int32_t id = resources::fetchLocal(direct.c_str());
    EXPECT_EQ(text(id), "direct");
    resources::forgetPath(direct);
}

TEST_F(Resources, ARepeatedPathKeepsItsIdUntilForgotten) {
    write("runtime/x.bin", "xyz");
    Captured log;
    const int32_t first = resources::fetchLocal("x.bin");
    const int32_t again = resources::fetchLocal("x.bin");
    EXPECT_GE(first, 100);
    EXPECT_EQ(again, first);
    // The whole log is compared, so the second fetch must answer from memory without a line of its
    // own.
    EXPECT_EQ(log.text, "[res] fetchLocal('x.bin') -> id " + std::to_string(first) + " (3 bytes)\n");

    // Local reads and stored bytes draw from one counter.
    const uint8_t raw[] = {1, 2};
    // If first is 100, the two stores get 101 and 102 and the reread below gets 103: the repeated
    // fetch used up no id.
    EXPECT_EQ(resources::onPutBytes(raw, 2), first + 1);
    EXPECT_EQ(resources::put({3}), first + 2);

    resources::forgetPath("x.bin");
    const int32_t fresh = resources::fetchLocal("x.bin");
    EXPECT_EQ(fresh, first + 3);
    EXPECT_TRUE(resources::has(first));  // the old buffer stays
    resources::forgetPath("x.bin");
}

TEST_F(Resources, AWrittenFileIsForgottenUnderEveryPathThatReadIt) {
    const std::string file = write("app/assets/level.bin", "old");
    const int32_t byName = resources::fetchLocal("level.bin");
    // One file is now remembered under two keys, its short name and its full path, and one
    // forgetFile has to drop both.
    const int32_t byPath = resources::fetchLocal(file.c_str());
    write("app/other.bin", "other");
    const int32_t other = resources::fetchLocal("other.bin");
    write("app/assets/level.bin", "new bytes");
    // The detour through .. names the same file in another spelling, so comparing the path texts
    // alone would not find it.
    resources::forgetFile((mRoot / "app/assets/../assets/level.bin").string());
    EXPECT_EQ(text(resources::fetchLocal("level.bin")), "new bytes");
    EXPECT_EQ(text(resources::fetchLocal(file.c_str())), "new bytes");
    EXPECT_NE(resources::fetchLocal("level.bin"), byName);
    EXPECT_NE(resources::fetchLocal(file.c_str()), byPath);
    // An unchanged id shows that only the written file was forgotten.
    EXPECT_EQ(resources::fetchLocal("other.bin"), other);
    // A removed folder forgets what was read below it.
    fs::remove_all(mRoot / "app/assets");
    // The folder is already gone here, so the match has to work for a path that no longer exists.
    // other.bin lies beside assets/, not below it, and keeps its id.
    resources::forgetFile((mRoot / "app/assets").string());
    EXPECT_EQ(resources::fetchLocal("level.bin"), -1);
    EXPECT_EQ(resources::fetchLocal("other.bin"), other);
    for (const std::string& p : {std::string("level.bin"), file, std::string("other.bin")}) resources::forgetPath(p);
}

TEST_F(Resources, LocalReadsStayInsideTheTwoFolders) {
    const std::string outside = write("outside/secret.txt", "secret");
    write("app/ok.txt", "ok");
    // The first two links lead out of the allowed folders, one as a file and one through a folder.
    // The third goes from the runtime folder into the launch folder and so stays allowed.
    fs::create_symlink(mRoot / "outside/secret.txt", mRoot / "app/link.txt");
    fs::create_symlink(mRoot / "outside", mRoot / "runtime/dir");
    fs::create_symlink(mRoot / "app/ok.txt", mRoot / "runtime/inner.txt");

    const std::string refused[] = {
        outside,
        "../outside/secret.txt",
        "link.txt",
        "dir/secret.txt",
        "file://" + outside,
        "",
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        Captured log;
        EXPECT_EQ(resources::fetchLocal(path.c_str()), -1);
        EXPECT_NE(log.text.find("[res] fetchLocal('" + path + "') -> -1: "), std::string::npos) << log.text;
    }
    // A -1 says why: no such file, a folder or an empty file, no path.
    fs::create_directories(mRoot / "app/folder");
    write("app/empty.txt", "");
    const std::pair<std::string, std::string> reasons[] = {
        {"nowhere/missing.json", "-> -1: no such file in the launch folder, its assets/ or the runtime folder\n"},
        {"folder", "-> -1: not a regular file with bytes to read\n"},
        {"empty.txt", "-> -1: not a regular file with bytes to read\n"},
        {"", "-> -1: no path given\n"},
    };
    for (const auto& [path, line] : reasons) {
        Captured log;
        EXPECT_EQ(resources::fetchLocal(path.c_str()), -1) << path;
        EXPECT_NE(log.text.find("[res] fetchLocal('" + path + "') " + line), std::string::npos) << log.text;
    }
    // A 3 GiB file outside (sparse: no disk) reached directly or through a link inside is refused
    // from where it resolves, before a byte of it is read.
    const std::string big = write("outside/big.bin", "");
    // This sets the length without writing data. The cast comes before the shift because 3 << 30
    // doesn't fit in an int.
    fs::resize_file(big, uint64_t(3) << 30);
    fs::create_symlink(big, mRoot / "app/big.bin");
    for (const std::string& path : {big, std::string("big.bin")}) {
        Captured log;
        EXPECT_EQ(resources::fetchLocal(path.c_str()), -1) << path;
        EXPECT_NE(log.text.find("outside the runtime and launch folders"), std::string::npos) << log.text;
    }
    // A link that stays inside the folders is followed.
    const int32_t id = resources::fetchLocal("inner.txt");
    EXPECT_EQ(text(id), "ok");
    resources::forgetPath("inner.txt");
    // Nothing is remembered for a refused path: once inside, it reads.
    write("runtime/late.txt", "late");
    EXPECT_EQ(resources::fetchLocal("late.txt") >= 100, true);
    resources::forgetPath("late.txt");
}

TEST_F(Resources, CopiesAndSlices) {
    const uint8_t ten[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const int32_t id = resources::onPutBytes(ten, 10);
    struct Case {
        const char* what;
        int32_t start, end;
        std::string want;
    };
    // The range is half open and both ends are clamped to the buffer: -5..3 becomes 0..3, "012";
    // 8..20 becomes 8..10, "89"; 12..20 becomes 10..10, empty. A start past the end gives nothing,
    // and the ends are not swapped.
    const Case cases[] = {
        {"negative start", -5, 3, "012"},
        {"end past the buffer", 8, 20, "89"},
        {"start equals end", 5, 5, ""},
        {"start past end", 7, 2, ""},
        {"start past the buffer", 12, 20, ""},
        {"whole", 0, 10, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 99 is no expected length, so the check fails if the call leaves n unwritten.
        size_t n = 99;
        uint8_t* b = resources::onGetFetchBufferSlice(id, c.start, c.end, false, &n);
        // An empty slice still returns a block to free; null is kept for an id that has no buffer.
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b), n), c.want);
        free(b);
    }
    size_t n = 99;
    uint8_t* b = resources::onGetFetchBuffer(id, true, &n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(n, 10u);
    // With true, a zero byte follows the data but is not counted: n stays 10 and b[10] is the
    // extra byte.
    EXPECT_EQ(b[10], 0);
    free(b);

    // No bytes is still a valid store: it gets an id, and its copy is not null.
    const int32_t empty = resources::onPutBytes(nullptr, 0);
    b = resources::onGetFetchBuffer(empty, false, &n);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(n, 0u);
    free(b);

    n = 99;
    EXPECT_EQ(resources::onGetFetchBuffer(-1, true, &n), nullptr);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(resources::onGetFetchBufferSlice(99999, 0, 1, false, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST_F(Resources, SystemBuffers) {
    size_t n = 99;
    EXPECT_EQ(resources::onGetSystemBuffer(4, &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(resources::onGetSystemBuffer(0, &n), nullptr);
    EXPECT_EQ(resources::onGetSystemBuffer(2, &n), nullptr);  // missing: tried again next time
    write("runtime/uberarchive.bin", "uber");
    uint8_t* b = resources::onGetSystemBuffer(2, &n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), n), "uber");
    free(b);
    // Read once per process: a later change of the file is not seen.
    write("runtime/uberarchive.bin", "changed");
    // The first copy was freed above, so this is a new one made from the bytes kept in memory.
    b = resources::onGetSystemBuffer(2, &n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), n), "uber");
    free(b);
}

}  // namespace
