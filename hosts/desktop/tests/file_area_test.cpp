#include "services/files/file_area.h"

#include <core/log.h>
#include <runtime/jsb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

const NuValue* field(const NuValue& record, const char* key) {
    for (const auto& [k, v] : record.get<NuValue::Object>())
        if (k == key) return &v;
    return nullptr;
}
std::string text(const NuValue& record, const char* key) { return field(record, key)->get<std::string>(); }
double number(const NuValue& record, const char* key) { return field(record, key)->get<double>(); }

// <tmp>/area is the file area; <tmp>/outside holds what no operation may touch.
class FileArea : public testing::Test {
protected:
    void SetUp() override {
        mTmp = fs::temp_directory_path() / ("vz-files-" + std::to_string(::getpid()));
        fs::remove_all(mTmp);
        fs::create_directories(mTmp / "area");
        fs::create_directories(mTmp / "outside/dir");
        std::ofstream(mTmp / "outside/secret.txt") << "secret";
        mRoot = (mTmp / "area").string();
        pkgSetLogSink([this](int, const char* line) { mLog += line; });
    }
    void TearDown() override {
        pkgSetLogSink(nullptr);
        fs::remove_all(mTmp);
    }
    std::string at(const std::string& rel) {
        files::AreaPath p = files::resolveIn(mRoot, rel);
        EXPECT_EQ(p.error, "") << rel;
        return p.path;
    }
    files::Outcome write(const std::string& rel, const std::string& data, bool append = false) {
        return files::writeLocal(mRoot, at(rel), rel, bytesOf(data), append);
    }
    std::string readText(const std::string& rel) {
        files::Outcome o = files::readLocal(mRoot, at(rel), true);
        EXPECT_EQ(o.error, "") << rel;
        return o.value.isNull() ? "<null>" : jsb::textUtf8(o.value.get<NuText>());
    }
    std::vector<std::string> outsideTree() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(mTmp / "outside"))
            out.push_back(e.path().lexically_relative(mTmp / "outside").string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path mTmp;
    std::string mRoot;
    std::string mLog;
};

TEST_F(FileArea, ResolvesOnlyInsideTheRoot) {
    struct Case {
        const char* given;
        const char* path;   // relative to the root; null when refused
        const char* error;  // the refusal
    };
    const Case cases[] = {
        {"a.txt", "a.txt", nullptr},
        {"out/a.txt", "out/a.txt", nullptr},
        {"./a//b/", "a/b/", nullptr},
        {"a/../b", "b", nullptr},
        {"a/..", "", nullptr},
        {"", "", nullptr},
        {"...", "...", nullptr},
        {"..a/b", "..a/b", nullptr},
        {"..", nullptr, "path leaves the file area: .."},
        {"../../etc/passwd", nullptr, "path leaves the file area: ../../etc/passwd"},
        {"a/../../b", nullptr, "path leaves the file area: a/../../b"},
        {"/etc/passwd", nullptr, "absolute path refused: /etc/passwd"},
        {"//x", nullptr, "absolute path refused: //x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        files::AreaPath p = files::resolveIn(mRoot, c.given);
        if (c.path) {
            EXPECT_EQ(p.error, "");
            EXPECT_EQ(p.path, mRoot + "/" + c.path);
        } else {
            EXPECT_EQ(p.path, "");
            EXPECT_EQ(p.error, c.error);
        }
    }
    EXPECT_EQ(files::resolveIn(mRoot + "/", "x").path, mRoot + "/x");
}

TEST_F(FileArea, LinksLeadingOutAreRefused) {
    fs::create_symlink(mTmp / "outside/secret.txt", mTmp / "area/file-out");
    fs::create_symlink("../outside/dir", mTmp / "area/dir-out");
    fs::create_symlink("../outside/missing", mTmp / "area/dangling-out");
    fs::create_symlink("loop-b", mTmp / "area/loop-a");
    fs::create_symlink("loop-a", mTmp / "area/loop-b");
    const std::vector<std::string> before = outsideTree();

    struct Case {
        const char* what;
        const char* rel;
        files::Outcome (*run)(const std::string& root, const std::string& path, const std::string& rel);
    };
    const Case cases[] = {
        {"read through a file link", "file-out",
         [](auto& root, auto& p, auto&) { return files::readLocal(root, p, true); }},
        {"write below a folder link", "dir-out/new.txt",
         [](auto& root, auto& p, auto& rel) { return files::writeLocal(root, p, rel, bytesOf("x"), false); }},
        {"write through a dangling link", "dangling-out",
         [](auto& root, auto& p, auto& rel) { return files::writeLocal(root, p, rel, bytesOf("x"), false); }},
        {"append through a dangling link", "dangling-out",
         [](auto& root, auto& p, auto& rel) { return files::writeLocal(root, p, rel, bytesOf("x"), true); }},
        {"remove through a folder link", "dir-out",
         [](auto& root, auto& p, auto& rel) { return files::removeLocal(root, p, rel, true); }},
        {"mkdir below a folder link", "dir-out/sub",
         [](auto& root, auto& p, auto&) { return files::makeDirLocal(root, p); }},
        {"list a folder link", "dir-out",
         [](auto& root, auto& p, auto&) { return files::listLocal(root, p, true); }},
        {"stat a file link", "file-out", [](auto& root, auto& p, auto&) { return files::statLocal(root, p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files::AreaPath p = files::resolveIn(mRoot, c.rel);
        files::Outcome o = c.run(mRoot, p.path, c.rel);
        EXPECT_EQ(o.error, p.path + ": link leads out of the file area");
        EXPECT_TRUE(o.value.isNull());
    }
    // ".." is taken on the text: through the link, the kernel would reach outside/secret.txt.
    EXPECT_EQ(at("dir-out/../secret.txt"), mRoot + "/secret.txt");
    EXPECT_EQ(readText("dir-out/../secret.txt"), "<null>");
    EXPECT_TRUE(files::removeLocal(mRoot, at("dir-out/../secret.txt"), "", false).value.isNull());
    EXPECT_EQ(files::readLocal(mRoot, at("loop-a"), true).error,
              at("loop-a") + ": too many levels of symbolic links");
    EXPECT_EQ(outsideTree(), before);
    EXPECT_EQ(readWhole(mTmp / "outside/secret.txt"), "secret");
}

TEST_F(FileArea, LinksInsideWork) {
    fs::create_directories(mTmp / "area/real");
    std::ofstream(mTmp / "area/real/f.txt") << "inside";
    fs::create_symlink("real", mTmp / "area/dir-in");
    fs::create_symlink("real/f.txt", mTmp / "area/file-in");
    fs::create_symlink(mTmp / "outside/secret.txt", mTmp / "area/real/out");
    fs::create_symlink("gone", mTmp / "area/broken");

    EXPECT_EQ(readText("dir-in/f.txt"), "inside");
    // Writing through a link replaces the file it names and keeps the link.
    EXPECT_EQ(write("file-in", "new").error, "");
    EXPECT_TRUE(fs::is_symlink(mTmp / "area/file-in"));
    EXPECT_EQ(readWhole(mTmp / "area/real/f.txt"), "new");

    // A listing shows a folder link as a folder without walking into it, and leaves out links
    // that lead outside and broken ones.
    files::Outcome list = files::listLocal(mRoot, at(""), true);
    ASSERT_EQ(list.error, "");
    std::vector<std::string> paths;
    for (const NuValue& r : list.value.get<NuValue::Array>()) paths.push_back(text(r, "path") + ":" + text(r, "kind"));
    EXPECT_EQ(paths, (std::vector<std::string>{"dir-in:dir", "file-in:file", "real:dir", "real/f.txt:file"}));

    // A broken link reads as missing and survives a remove.
    EXPECT_EQ(readText("broken"), "<null>");
    files::Outcome gone = files::removeLocal(mRoot, at("broken"), "broken", false);
    EXPECT_EQ(gone.error, "");
    EXPECT_TRUE(fs::is_symlink(mTmp / "area/broken"));
    // Removing a folder link removes the link, not the folder.
    EXPECT_EQ(files::removeLocal(mRoot, at("dir-in"), "dir-in", true).error, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(mTmp / "area/dir-in")));
    EXPECT_TRUE(fs::exists(mTmp / "area/real/f.txt"));
}

TEST_F(FileArea, WriteReadStat) {
    EXPECT_EQ(write("out/a.txt", "h\xC3\xA9llo").error, "");
    EXPECT_EQ(mLog, "[files] write('out/a.txt') -> 6 bytes into " + at("out/a.txt") + "\n");
    EXPECT_EQ(readText("out/a.txt"), "h\xC3\xA9llo");
    files::Outcome bytes = files::readLocal(mRoot, at("out/a.txt"), false);
    EXPECT_EQ(bytes.value, NuValue(bytesOf("h\xC3\xA9llo")));

    files::Outcome st = files::statLocal(mRoot, at("out/a.txt"));
    ASSERT_EQ(st.error, "");
    std::vector<std::string> keys;
    for (const auto& [k, v] : st.value.get<NuValue::Object>()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "kind", "size", "modified"}));
    EXPECT_EQ(text(st.value, "name"), "a.txt");
    EXPECT_EQ(text(st.value, "path"), "a.txt");
    EXPECT_EQ(text(st.value, "kind"), "file");
    EXPECT_EQ(number(st.value, "size"), 6);
    const double nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(number(st.value, "modified"), nowMs, 10'000);

    files::Outcome dir = files::statLocal(mRoot, at("out/"));
    EXPECT_EQ(text(dir.value, "name"), "out");
    EXPECT_EQ(text(dir.value, "kind"), "dir");
    EXPECT_EQ(number(dir.value, "size"), 0);

    EXPECT_TRUE(files::statLocal(mRoot, at("missing")).value.isNull());
    EXPECT_EQ(readText("missing"), "<null>");
    EXPECT_EQ(readText("out"), "<null>");
}

// A read the host's stop reaches (the worker's flush at shutdown) ends before its next slice and
// answers an error: shutdown never waits for the rest of a long file.
TEST_F(FileArea, AStoppedReadEndsWithAnError) {
    ASSERT_EQ(write("big.txt", std::string(size_t(40) << 20, 'x')).error, "");
    const std::atomic<bool> stop{true};
    for (const bool asText : {true, false}) {
        SCOPED_TRACE(asText);
        files::Outcome o = files::readLocal(mRoot, at("big.txt"), asText, &stop);
        EXPECT_EQ(o.error, at("big.txt") + ": not read, the host is stopping");
        EXPECT_TRUE(o.value.isNull());
    }
    const std::atomic<bool> going{false};
    EXPECT_EQ(jsb::textUtf8(files::readLocal(mRoot, at("big.txt"), true, &going).value.get<NuText>()).size(),
              size_t(40) << 20);
}

TEST_F(FileArea, WriteReplacesWholeOrAppends) {
    struct Step {
        const char* data;
        bool append;
        const char* after;
    };
    const Step steps[] = {
        {"first", false, "first"}, {"+more", true, "first+more"}, {"", true, "first+more"},
        {"x", false, "x"},         {"", false, ""},               {"y", true, "y"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.after);
        EXPECT_EQ(write("f.txt", s.data, s.append).error, "");
        EXPECT_EQ(readWhole(mTmp / "area/f.txt"), s.after);
    }
    // A replaced file keeps its permission bits, and no temporary file stays behind.
    fs::permissions(mTmp / "area/f.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(write("f.txt", "z").error, "");
    struct stat st {};
    ASSERT_EQ(::stat((mTmp / "area/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(mTmp / "area"), fs::directory_iterator()), 1);

    // A new append creates the file; an append of nothing creates an empty one.
    EXPECT_EQ(write("new/appended", "", true).error, "");
    EXPECT_TRUE(fs::is_regular_file(mTmp / "area/new/appended"));
}

TEST_F(FileArea, FailuresNameThePath) {
    fs::create_directories(mTmp / "area/dir/inner");
    std::ofstream(mTmp / "area/file") << "f";
    struct Case {
        const char* what;
        files::Outcome outcome;
        std::string error;
    };
    const Case cases[] = {
        {"write over a folder", write("dir", "x"), "can't open " + at("dir")},
        {"append to a folder", write("dir", "x", true), "can't open " + at("dir")},
        {"write below a file", write("file/x", "x"), "can't open " + at("file/x")},
        {"write into a missing folder, refused", files::writeLocal(mRoot, at("new/x"), "new/x", bytesOf("x"), false,
                                                                   files::MissingFolders::kRefuse),
         "can't open " + at("new/x")},
        {"remove a full folder alone", files::removeLocal(mRoot, at("dir"), "dir", false),
         at("dir") + ": Directory not empty"},
        {"remove the area", files::removeLocal(mRoot, at("."), ".", true),
         at(".") + ": the file area itself is not removed"},
        {"mkdir over a file", files::makeDirLocal(mRoot, at("file")), at("file") + ": not a directory"},
        {"list a file", files::listLocal(mRoot, at("file"), false), at("file") + ": not a directory"},
        {"stat a device", files::statLocal("/dev", "/dev/null"), "/dev/null: not a file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.outcome.error, c.error);
        EXPECT_TRUE(c.outcome.value.isNull());
    }
    EXPECT_TRUE(fs::exists(mTmp / "area/dir/inner"));
    EXPECT_FALSE(fs::exists(mTmp / "area/new"));
}

TEST_F(FileArea, RemoveMkdirList) {
    EXPECT_TRUE(files::removeLocal(mRoot, at("missing"), "missing", true).value.isNull());
    EXPECT_EQ(mLog, "");  // nothing to remove, nothing printed
    EXPECT_EQ(files::makeDirLocal(mRoot, at("d/e")).error, "");
    EXPECT_EQ(files::makeDirLocal(mRoot, at("d/e")).error, "");  // already there
    EXPECT_EQ(files::listLocal(mRoot, at("d/e"), true).value, NuValue(NuValue::Array{}));
    EXPECT_TRUE(files::listLocal(mRoot, at("nowhere"), false).value.isNull());

    for (const char* name : {"t/a.txt", "t/B.txt", "t/a0", "t/a/b", "t/a/c/d"}) write(name, "1");
    struct Case {
        bool recursive;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {false, {"B.txt:file", "a:dir", "a.txt:file", "a0:file"}},
        {true, {"B.txt:file", "a:dir", "a.txt:file", "a/b:file", "a/c:dir", "a/c/d:file", "a0:file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recursive);
        files::Outcome o = files::listLocal(mRoot, at("t"), c.recursive);
        ASSERT_EQ(o.error, "");
        std::vector<std::string> paths;
        for (const NuValue& r : o.value.get<NuValue::Array>()) {
            paths.push_back(text(r, "path") + ":" + text(r, "kind"));
            EXPECT_EQ(text(r, "name"), fs::path(text(r, "path")).filename().string());
        }
        EXPECT_EQ(paths, c.paths);
    }

    mLog.clear();
    EXPECT_EQ(files::removeLocal(mRoot, at("t"), "t", true).error, "");
    EXPECT_EQ(mLog, "[files] delete('t') -> " + at("t") + "\n");
    EXPECT_FALSE(fs::exists(mTmp / "area/t"));
}

// A root given relative to the working folder ("." for an app launched by a bare name) removes
// top-level files and folders too, and still refuses a top-level link that leads out.
TEST_F(FileArea, RelativeRootRemovesTopLevelEntries) {
    const fs::path before = fs::current_path();
    fs::current_path(mTmp / "area");
    fs::create_symlink("../outside", "out");
    for (const std::string root : {".", "./", "../area"}) {
        SCOPED_TRACE(root);
        std::ofstream("top.txt") << "x";
        fs::create_directories("topdir/inner");
        for (const char* name : {"top.txt", "topdir"}) {
            const files::AreaPath p = files::resolveIn(root, name);
            ASSERT_EQ(p.error, "");
            EXPECT_EQ(files::removeLocal(root, p.path, name, true).error, "") << name;
            EXPECT_FALSE(fs::exists(name)) << name;
        }
        const files::AreaPath link = files::resolveIn(root, "out");
        EXPECT_NE(files::removeLocal(root, link.path, "out", true).error.find("link leads out of the file area"),
                  std::string::npos);
    }
    EXPECT_TRUE(fs::is_symlink("out"));
    EXPECT_TRUE(fs::exists(mTmp / "outside/secret.txt"));
    fs::current_path(before);
}

}  // namespace

namespace {

// Another process swaps a folder of the area for a link that leads out while writes, appends,
// reads and removes go on below it: nothing outside is ever created, changed or removed.
TEST_F(FileArea, FolderSwappedForALinkNeverLeadsOut) {
    const std::vector<std::string> before = outsideTree();
    const fs::path d = mTmp / "area/d";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        std::error_code ec;
        while (!stop) {
            fs::remove_all(d, ec);
            fs::create_directory(d, ec);
            fs::remove_all(d, ec);
            fs::create_directory_symlink(mTmp / "outside/dir", d, ec);
        }
    });
    for (int i = 0; i < 50; ++i) {
        std::string p = at("d/f.txt");
        (void)files::writeLocal(mRoot, p, "d/f.txt", bytesOf("x"), false);
        (void)files::writeLocal(mRoot, p, "d/f.txt", bytesOf("y"), true);
        (void)files::readLocal(mRoot, p, false);
        (void)files::removeLocal(mRoot, at("d/sub"), "d/sub", true);
        (void)files::makeDirLocal(mRoot, at("d/sub"));
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outsideTree(), before);
    EXPECT_EQ(readWhole(mTmp / "outside/secret.txt"), "secret");
}

}  // namespace

// A FIFO in the area is no file: writes and appends are refused whether or not a reader holds it
// open, a read answers null, and none of them waits (a blocking open would stall the worker).
TEST_F(FileArea, FifosAreRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((mTmp / "area/fifo").c_str(), 0666), 0);
    const std::string refused = "can't open " + at("fifo");
    for (const bool reader : {true, false}) {
        SCOPED_TRACE(reader ? "a reader holds it" : "no reader");
        const int held = reader ? ::open((mTmp / "area/fifo").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        EXPECT_EQ(write("fifo", "x", true).error, refused);
        EXPECT_EQ(write("fifo", "x", false).error, refused);
        EXPECT_EQ(readText("fifo"), "<null>");
        if (held >= 0) {
            char got = 0;
            EXPECT_LE(::read(held, &got, 1), 0);  // nothing reached the reader
            ::close(held);
        }
        if (::testing::Test::HasFailure()) return;  // without a reader a blocking open never returns
    }
    EXPECT_EQ(write("after", "y", true).error, "");
    EXPECT_EQ(readText("after"), "y");
}
