/*
 * Drives the on-disk package cache through its C-style calls and checks the results both through
 * reads and in the files themselves. The fixture gives each test an empty folder and a quota of
 * 1000 bytes, then keeps the current area's handle for later calls. Tests write copies, backdate
 * their file times to fix the eviction order, and compare the usage count with sizes worked out by
 * hand. The cache is process-wide state, so it is reset before and after each test, and a folder
 * must be configured before an area is used.
 */
#include <runtime/device_cache.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Backdating the file's time stands in for waiting, because the cache judges both the eviction
// order and the staleness of temporary files by it.
void setAge(const fs::path& p, std::chrono::seconds age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

class DeviceCache : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes that run at the same time out of each
        // other's folders.
        mDir = fs::path(testing::TempDir()) /
               ("vpc-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mDir);
        cache::reset();
        configure(1000);
    }
    void TearDown() override {
        cache::reset();
        fs::remove_all(mDir);
    }
    // The area handle is fetched again after each configuration, so helpers that use mArea work on
    // the area now current.
    void configure(int64_t quota) {
        pkgCacheConfigure(mDir.c_str(), quota);
        mArea = pkgCacheArea();
    }
    fs::path fileOf(const std::string& url, const std::string& area = "shared") {
        return mDir / area / cache::fileName(url);
    }
    // A copy whose file is exactly fileSize bytes, for a 10-byte URL.
    void keep(const std::string& url10, size_t fileSize, std::chrono::seconds age) {
        // The file adds 26 bytes to the body for a 10-byte URL: 4 magic, 4 URL length, 10 URL and
        // 8 body length. fileSize must be at least 26, or the subtraction below wraps around.
        ASSERT_EQ(url10.size(), 10u);
        std::string body(fileSize - 26, 'b');
        pkgCacheWrite(mArea, url10.c_str(), body.data(), body.size());
        ASSERT_TRUE(fs::exists(fileOf(url10)));
        // The age is set after the write, so any eviction this write triggers still sees the new
        // file as fresh.
        setAge(fileOf(url10), age);
    }
    bool hit(const std::string& url, std::string* body = nullptr) {
        // Starting from 99 shows that a miss really sets the length to 0 rather than leaving it
        // alone.
        size_t n = 99;
        uint8_t* b = pkgCacheRead(mArea, url.c_str(), &n);
        if (!b) {
            EXPECT_EQ(n, 0u);
            return false;
        }
        if (body) body->assign(reinterpret_cast<char*>(b), n);
        // A hit hands over a malloc'd buffer that the caller must free, even when the body is
        // empty.
        free(b);
        return true;
    }

    fs::path mDir;
    int mArea = 0;
};

TEST(DeviceCacheNames, HashesAreasAndModes) {
    // Copies are stored under these names, so a changed hash would leave existing files unfound.
    EXPECT_EQ(cache::fileName("abc"), "e16801510db89efd");
    EXPECT_EQ(cache::fileName(""), "14650fb0739d0383");

    struct AreaCase {
        const char* id;
        std::string name;
    };
    // World ids get a "w-" prefix, so a world called "shared" cannot land in the common area.
    // Characters other than letters, digits and hyphens become underscores, which turns "../x"
    // into a plain folder name instead of a path upwards.
    const AreaCase areas[] = {
        {nullptr, "shared"},
        {"", "shared"},
        {"ab/c.d", "w-ab_c_d"},
        {"../x", "w-___x"},
        {"Az-09", "w-Az-09"},
    };
    for (const AreaCase& c : areas) {
        SCOPED_TRACE(c.id ? c.id : "(null)");
        EXPECT_EQ(cache::areaName(c.id), c.name);
    }
    // The cut applies to the id alone: 64 of its 70 characters stay, and the prefix comes on top.
    const std::string longId(70, 'q');
    EXPECT_EQ(cache::areaName(longId.c_str()), "w-" + std::string(64, 'q'));

    struct ModeCase {
        const char* name;
        int mode;
    };
    // Matching is case-sensitive, and an unknown, empty or null name falls back to mode 0.
    const ModeCase modes[] = {{"force-cache", 1}, {"fallback", 2}, {"no-store", 3}, {"reload", 0},
                              {"", 0}, {nullptr, 0}, {"Force-Cache", 0}};
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(pkgCacheMode(c.name), c.mode);
    }
}

TEST_F(DeviceCache, KeepsACopyInItsFileFormat) {
    const std::string url = "http://h/x";
    // The explicit length keeps the zero byte inside the body; without it the string would end
    // after "b".
    const std::string body("b\0dy", 4);
    pkgCacheWrite(mArea, url.c_str(), body.data(), body.size());

    // Both lengths are little-endian, the URL's in 4 bytes and the body's in 8. The whole file is
    // 4 + 4 + 10 + 8 + 4 = 30 bytes, the usage expected below.
    std::vector<uint8_t> want = {'V', 'P', 'C', '1', 10, 0, 0, 0};
    want.insert(want.end(), url.begin(), url.end());
    want.insert(want.end(), {4, 0, 0, 0, 0, 0, 0, 0});
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(fileBytes(fileOf(url)), want);

    std::string got;
    EXPECT_TRUE(hit(url, &got));
    EXPECT_EQ(got, body);
    EXPECT_EQ(pkgCacheUsage(mArea), 30);

    // An empty body is a hit, not a miss.
    pkgCacheWrite(mArea, "http://h/e", "", 0);
    EXPECT_TRUE(hit("http://h/e", &got));
    EXPECT_EQ(got, "");
    EXPECT_FALSE(hit("http://h/none"));
}

TEST_F(DeviceCache, DamagedOrForeignFilesReadAsMisses) {
    const std::string url = "http://h/x";
    const std::string body = "0123456789";
    // Writes a sound copy first, so each edit starts from a valid file and not from the previous
    // case's damage.
    auto rewrite = [&](auto edit) {
        pkgCacheWrite(mArea, url.c_str(), body.data(), body.size());
        std::vector<uint8_t> bytes = fileBytes(fileOf(url));
        edit(bytes);
        std::ofstream(fileOf(url), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    struct Case {
        const char* what;
        void (*edit)(std::vector<uint8_t>&);
    };
    // Offsets follow the file format: the URL starts at 8, so 8 + 9 is its last character, and 8 +
    // 10 + 7 is the top byte of the 8-byte body length, where 0x80 sets the highest bit.
    const Case cases[] = {
        {"truncated by one byte", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"one byte too many", [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"shorter than its header", [](std::vector<uint8_t>& b) { b.resize(12); }},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
        {"wrong magic", [](std::vector<uint8_t>& b) { b[3] = '2'; }},
        {"another URL (collision or foreign file)", [](std::vector<uint8_t>& b) { b[8 + 9] = 'y'; }},
        {"URL length off", [](std::vector<uint8_t>& b) { b[4] = 9; }},
        {"body length huge", [](std::vector<uint8_t>& b) { b[8 + 10 + 7] = 0x80; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rewrite(c.edit);
        EXPECT_FALSE(hit(url));
        EXPECT_TRUE(fs::exists(fileOf(url)));  // a miss removes nothing
    }
    // An unedited rewrite reads back as a hit, which shows that the misses above come from the
    // edits and not from the rewriting.
    rewrite([](std::vector<uint8_t>&) {});
    EXPECT_TRUE(hit(url));
}

TEST_F(DeviceCache, BodiesAboveHalfTheQuotaAreNotKept) {
    // The limit is measured on the body alone: 500 bytes are kept although their file takes 526,
    // more than half of 1000.
    const std::string half(500, 'a'), over(501, 'a');
    pkgCacheWrite(mArea, "http://h/1", half.data(), half.size());
    pkgCacheWrite(mArea, "http://h/2", over.data(), over.size());
    EXPECT_TRUE(hit("http://h/1"));
    EXPECT_FALSE(hit("http://h/2"));
    EXPECT_EQ(pkgCacheUsage(mArea), 526);
}

TEST_F(DeviceCache, ExactlyAtQuotaNothingIsEvicted) {
    keep("http://h/1", 400, std::chrono::seconds(300));
    keep("http://h/2", 300, std::chrono::seconds(200));
    keep("http://h/3", 300, std::chrono::seconds(100));
    EXPECT_EQ(pkgCacheUsage(mArea), 1000);
    EXPECT_TRUE(hit("http://h/1") && hit("http://h/2") && hit("http://h/3"));
}

TEST_F(DeviceCache, EvictsLeastRecentlyUsedDownToNineTenths) {
    keep("http://h/1", 400, std::chrono::seconds(300));
    keep("http://h/2", 300, std::chrono::seconds(200));
    keep("http://h/3", 200, std::chrono::seconds(100));
    EXPECT_EQ(pkgCacheUsage(mArea), 900);
    // A 226-byte file takes the area to 1,126: the oldest copy goes, and 726 bytes stay.
    keep("http://h/4", 226, std::chrono::seconds(0));
    EXPECT_EQ(pkgCacheUsage(mArea), 726);
    EXPECT_FALSE(fs::exists(fileOf("http://h/1")));
    EXPECT_TRUE(hit("http://h/2") && hit("http://h/3") && hit("http://h/4"));
}

TEST_F(DeviceCache, AReadMakesACopyTheMostRecent) {
    keep("http://h/1", 400, std::chrono::seconds(300));
    keep("http://h/2", 300, std::chrono::seconds(200));
    keep("http://h/3", 200, std::chrono::seconds(100));
    // The read overrides the 300-second age set by keep, which leaves the second copy as the
    // oldest.
    EXPECT_TRUE(hit("http://h/1"));
    keep("http://h/4", 226, std::chrono::seconds(0));
    // 1,126 bytes: the second oldest goes first (826), which is under 900.
    EXPECT_FALSE(fs::exists(fileOf("http://h/2")));
    EXPECT_TRUE(fs::exists(fileOf("http://h/1")));
    EXPECT_EQ(pkgCacheUsage(mArea), 826);
}

TEST_F(DeviceCache, ReplacingACopyCountsOnlyTheDifference) {
    keep("http://h/1", 400, std::chrono::seconds(10));
    EXPECT_EQ(pkgCacheUsage(mArea), 400);
    // The 400 bytes of the old file are taken off as the new 100 are added, so usage is 100 and
    // not 500.
    keep("http://h/1", 100, std::chrono::seconds(10));
    EXPECT_EQ(pkgCacheUsage(mArea), 100);
}

TEST_F(DeviceCache, StaleTemporaryFilesGoAfterAnHour) {
    keep("http://h/1", 100, std::chrono::seconds(10));
    const fs::path area = mDir / "shared";
    const fs::path oldTemp = area / "0000000000000000.7.tmp";
    const fs::path youngTemp = area / "0000000000000000.8.tmp";
    std::ofstream(oldTemp) << std::string(50, 'x');
    std::ofstream(youngTemp) << std::string(50, 'x');
    setAge(oldTemp, std::chrono::hours(2));
    setAge(youngTemp, std::chrono::minutes(10));

    configure(1000);  // usage uncounted again: the next query lists the folder
    EXPECT_EQ(pkgCacheUsage(mArea), 100);  // temporary files never count
    EXPECT_FALSE(fs::exists(oldTemp));
    EXPECT_TRUE(fs::exists(youngTemp));

    // Aged past the hour first, so the clear meets a stale temporary file as well as a real copy.
    setAge(youngTemp, std::chrono::hours(2));
    pkgCacheClear(mArea);
    EXPECT_FALSE(fs::exists(youngTemp));
    EXPECT_FALSE(hit("http://h/1"));
    EXPECT_EQ(pkgCacheUsage(mArea), 0);
}

TEST_F(DeviceCache, CopiesOutliveAConfigurationAndAreCountedAgain) {
    keep("http://h/1", 400, std::chrono::seconds(300));
    keep("http://h/2", 400, std::chrono::seconds(200));
    // Drops the in-memory state only. The files and their ages stay, so the recount finds 800
    // bytes, removes the older 400 and stops below 450.
    cache::reset();
    configure(500);  // a smaller quota: the next count evicts down to 450
    EXPECT_EQ(pkgCacheUsage(mArea), 400);
    EXPECT_FALSE(fs::exists(fileOf("http://h/1")));
    EXPECT_TRUE(hit("http://h/2"));
}

TEST_F(DeviceCache, AreasAreSeparate) {
    const int shared = mArea;
    pkgCacheWrite(shared, "http://h/1", "aaaa", 4);
    // Selecting a world changes what pkgCacheArea returns, while handles obtained earlier keep
    // working for their own area.
    cacheSetWorld("ab/c.d");
    const int world = pkgCacheArea();
    EXPECT_NE(world, shared);
    EXPECT_FALSE(pkgCacheRead(world, "http://h/1", nullptr));
    pkgCacheWrite(world, "http://h/1", "bb", 2);
    EXPECT_TRUE(fs::exists(fileOf("http://h/1", "w-ab_c_d")));
    EXPECT_EQ(pkgCacheUsage(world), 28);
    EXPECT_EQ(pkgCacheUsage(shared), 30);
    pkgCacheClear(world);
    EXPECT_EQ(pkgCacheUsage(world), 0);
    EXPECT_EQ(pkgCacheUsage(shared), 30);
    cacheSetWorld(nullptr);
    EXPECT_EQ(pkgCacheArea(), shared);
    cacheSetWorld("ab/c.d");  // areas are never removed: the world finds its area again
    EXPECT_EQ(pkgCacheArea(), world);
    // Handles that name no area count as empty instead of failing.
    EXPECT_EQ(pkgCacheUsage(-1), 0);
    EXPECT_EQ(pkgCacheUsage(99), 0);
}

TEST_F(DeviceCache, OffReadsNothingAndKeepsNothing) {
    struct Case {
        const char* what;
        const char* folder;
        int64_t quota;
    };
    const std::string dir = mDir.string();
    const Case cases[] = {{"quota 0", dir.c_str(), 0}, {"negative quota", dir.c_str(), -5},
                          {"empty folder", "", 1000}, {"null folder", nullptr, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure(1000);
        pkgCacheWrite(mArea, "http://h/1", "aaaa", 4);
        // Called directly and not through configure, so mArea keeps the handle from when the cache
        // was on. The first copy was just written, so the miss below comes from the cache being
        // off.
        pkgCacheConfigure(c.folder, c.quota);
        EXPECT_FALSE(hit("http://h/1"));
        pkgCacheWrite(mArea, "http://h/2", "aaaa", 4);
        EXPECT_EQ(pkgCacheUsage(mArea), 0);
        EXPECT_EQ(pkgCacheQuota(), 0);
        pkgCacheClear(mArea);
    }
    EXPECT_FALSE(fs::exists(fileOf("http://h/2")));
}

TEST_F(DeviceCache, ConcurrentWritesOfOneUrlLeaveOneWholeCopy) {
    configure(1 << 20);
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([this, t] {
            // Length and letter both identify the writer, so a body mixed from two threads cannot
            // match any expected one.
            const std::string body(1000 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 20; ++i) pkgCacheWrite(mArea, "http://h/same", body.data(), body.size());
        });
    for (auto& w : writers) w.join();
    std::string got;
    ASSERT_TRUE(hit("http://h/same", &got));
    // If the body were shorter than 1000 bytes this would wrap to a huge value, which the next
    // check catches.
    const size_t t = got.size() - 1000;
    ASSERT_LT(t, 8u);
    EXPECT_EQ(got, std::string(1000 + t, static_cast<char>('a' + t)));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(mDir / "shared")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);  // no temporary file left behind
    // 16 fixed bytes, 13 for the URL and the body: the 160 writes add up to one copy in the count.
    EXPECT_EQ(pkgCacheUsage(mArea), static_cast<int64_t>(16 + 13 + got.size()));
}

}  // namespace
