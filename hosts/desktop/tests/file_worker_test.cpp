/*
 * Posts jobs to a files::Worker and checks what a poster may rely on: order per posting thread,
 * refusal once flushed, and a read job that sees the write posted before it. Jobs record into
 * containers of the test, which are examined after flush has run what was queued. That flush is
 * the step each check depends on.
 */
#include "services/files/file_worker.h"

#include "services/files/file_area.h"

#include <core/log.h>
#include <runtime/jsb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(FileWorker, RunsJobsInPostingOrderPerThread) {
    constexpr int kThreads = 4;
    constexpr int kJobsEach = 500;
    std::vector<std::pair<int, int>> ran;  // only the worker appends
    files::Worker worker;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kJobsEach; ++i) EXPECT_TRUE(worker.post([&ran, t, i] { ran.emplace_back(t, i); }));
        });
    }
    for (std::thread& p : posters) p.join();
    worker.flush();  // runs everything still queued first
    ASSERT_EQ(ran.size(), size_t{kThreads * kJobsEach});
    std::vector<int> next(kThreads, 0);
    // next[t] is the number expected from thread t: (0,0), (1,0), (0,1) passes, while (0,1) before
    // (0,0) fails. How the threads interleave is left open.
    for (const auto& [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(FileWorker, DropsJobsAfterFlush) {
    files::Worker worker;
    std::atomic<int> ran{0};
    EXPECT_TRUE(worker.post([&] { ++ran; }));
    worker.flush();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(worker.post([&] { ++ran; }));
    worker.flush();
    EXPECT_EQ(ran.load(), 1);

    files::Worker unused;  // never started: flushing it is harmless
    unused.flush();
}

TEST(FileWorker, WriteThenReadSeesTheBytes) {
    namespace fs = std::filesystem;
    // The process id keeps two runs at the same time out of each other's directory.
    const fs::path root = fs::temp_directory_path() / ("vz-worker-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::string path = files::resolveIn(root.string(), "w/x.txt").path;
    std::vector<std::string> answers;
    pkgSetLogSink([](int, const char*) {});
    files::Worker worker;
    for (int i = 0; i < 20; ++i) {
        std::string data = "round " + std::to_string(i);
        // data is captured by value, because the string ends with this loop turn and the job may
        // run later.
        worker.post([&, data] {
            files::writeLocal(root.string(), path, "w/x.txt", {data.begin(), data.end()}, false);
        });
        worker.post([&] { answers.push_back(jsb::textUtf8(files::readLocal(root.string(), path, true).value.get<NuText>())); });
    }
    worker.flush();
    pkgSetLogSink(nullptr);
    ASSERT_EQ(answers.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(answers[i], "round " + std::to_string(i));
    fs::remove_all(root);
}

}  // namespace
