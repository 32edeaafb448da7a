#include <gtest/gtest.h>
#include <runtime/device_cache.h>
#include <core/log.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "services/io_pool.h"
#include "services/resources.h"
#include "scratch_dir.h"
#include "test_server.h"

namespace {

std::vector<std::string> g_ready;

class UrlBytes : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mServer.ok());
        mDir = scratchDir("url-bytes");
        cache::reset();
        pkgCacheConfigure(mDir.c_str(), 1 << 20);
        g_ready.clear();
        resources::setOnUrlReady([](const char* url) { g_ready.emplace_back(url); });
    }
    void TearDown() override {
        resources::setOnUrlReady(nullptr);
        cache::reset();
        std::filesystem::remove_all(mDir);
    }
    // Polls like a caller that asks once per frame; null when the download failed.
    const std::vector<uint8_t>* poll(const std::string& url, const char* mode) {
        for (int i = 0; i < 2000; ++i) {
            if (const std::vector<uint8_t>* b = resources::urlBytes(url, mode)) return b;
            if (!g_ready.empty() && g_ready.back() == url) return resources::urlBytes(url, mode);
            mainDrain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return nullptr;
    }
    bool kept(const std::string& url) {
        // The copy is written on the IO pool: give it a moment.
        for (int i = 0; i < 500; ++i) {
            size_t n = 0;
            if (uint8_t* b = pkgCacheRead(pkgCacheArea(), url.c_str(), &n)) {
                free(b);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    TestServer mServer;
    std::filesystem::path mDir;
};

TEST_F(UrlBytes, DownloadsOnceAndAnswersFromTheBufferAfterwards) {
    const std::string url = mServer.url("/bytes/5");
    EXPECT_EQ(resources::urlBytes(url, nullptr), nullptr);  // started
    EXPECT_EQ(resources::urlBytes(url, nullptr), nullptr);  // still running: no second download
    const std::vector<uint8_t>* b = poll(url, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(*b, (std::vector<uint8_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(g_ready, std::vector<std::string>{url});
    EXPECT_EQ(resources::urlBytes(url, nullptr), b);
    size_t n = 0;  // no mode: nothing asked for a copy
    EXPECT_EQ(pkgCacheRead(pkgCacheArea(), url.c_str(), &n), nullptr);
}

TEST_F(UrlBytes, FailuresStayFailedAndAreLoggedOnce) {
    std::string log;
    pkgSetLogSink([&log](int, const char* t) { log += t; });
    const std::string missing = mServer.url("/status/404");
    const std::string empty = mServer.url("/bytes/0");
    EXPECT_EQ(poll(missing, nullptr), nullptr);
    EXPECT_EQ(poll(empty, nullptr), nullptr);
    pkgSetLogSink({});
    EXPECT_EQ(log, "[urlimg] " + missing + " -> failed (404)\n[urlimg] " + empty + " -> failed (200)\n");
    EXPECT_EQ(g_ready.size(), 2u);
    // Not retried.
    EXPECT_EQ(resources::urlBytes(missing, nullptr), nullptr);
    mainDrain();
    EXPECT_EQ(g_ready.size(), 2u);
}

TEST_F(UrlBytes, KeptCopiesForEveryWayOfAsking) {
    // The request's own mode keeps the copy through the cached GET.
    const std::string a = mServer.url("/bytes/6?a");
    ASSERT_NE(poll(a, "fallback"), nullptr);
    EXPECT_TRUE(kept(a));

    // A later caller asks for a copy while the download runs.
    const std::string b = mServer.url("/bytes/6?b");
    EXPECT_EQ(resources::urlBytes(b, nullptr), nullptr);
    EXPECT_EQ(resources::urlBytes(b, "force-cache"), nullptr);
    ASSERT_NE(poll(b, nullptr), nullptr);
    EXPECT_TRUE(kept(b));

    // A caller asks for a copy only after the download ended.
    const std::string c = mServer.url("/bytes/6?c");
    ASSERT_NE(poll(c, nullptr), nullptr);
    size_t n = 0;
    EXPECT_EQ(pkgCacheRead(pkgCacheArea(), c.c_str(), &n), nullptr);
    EXPECT_NE(resources::urlBytes(c, "force-cache"), nullptr);
    EXPECT_TRUE(kept(c));
}

}  // namespace
