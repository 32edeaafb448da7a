#include "services/io_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "services/http/http_client.h"
#include "test_server.h"

namespace {

// Drains until done() holds; a bounded number of frames so a lost answer fails instead of hanging.
template <class F>
bool drainUntil(F done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        mainDrain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(MainQueue, RunsInOrderAndDefersWhatADrainPosts) {
    mainDrain();  // an empty drain does nothing
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) mainPost([&seen, i] { seen.push_back(i); });
    mainPost([&seen] {
        seen.push_back(3);
        mainPost([&seen] { seen.push_back(4); });  // posted during a drain: next drain
    });
    mainDrain();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    mainDrain();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    mainDrain();
    EXPECT_EQ(seen.size(), 5u);
}

TEST(MainQueue, TasksPostedFromManyThreadsAllRunOnce) {
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&ran] {
            for (int i = 0; i < 250; ++i) mainPost([&ran] { ++ran; });
        });
    for (auto& t : posters) t.join();
    mainDrain();
    EXPECT_EQ(ran.load(), 1000);
}

// The pool cannot be restarted within a process, so each case runs in a forked child (the parent
// starts no pool, so it has no threads to lose in the fork).
using IoPool = testing::Test;

TEST_F(IoPool, RunsJobsOnWorkersAndAnswersOnTheMainThread) {
    EXPECT_EXIT(
        {
            ioStart(4);
            const auto mainId = std::this_thread::get_id();
            std::mutex m;
            std::set<std::thread::id> workers;
            std::atomic<int> answered{0};
            for (int i = 0; i < 200; ++i) {
                ioPost([&] {
                    {
                        std::lock_guard lock(m);
                        workers.insert(std::this_thread::get_id());
                    }
                    mainPost([&] {
                        if (std::this_thread::get_id() == mainId) ++answered;
                    });
                });
            }
            bool done = drainUntil([&] { return answered.load() == 200; });
            ioStop();
            bool offMain = workers.count(mainId) == 0 && !workers.empty() && workers.size() <= 4;
            exit(done && offMain ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(IoPool, StopRunsEveryQueuedJobThenRefusesNewOnes) {
    EXPECT_EXIT(
        {
            ioStart(2);
            std::atomic<int> ran{0};
            for (int i = 0; i < 50; ++i)
                ioPost([&ran] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    ++ran;
                });
            ioStop();
            const bool allRan = ran.load() == 50;
            ioPost([&ran] { ++ran; });  // after the stop: stays queued
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            exit(allRan && ran.load() == 50 && ioStopping() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A transfer to a server that never answers must not hold up the stop.
TEST_F(IoPool, StopAbortsRunningTransfers) {
    TestServer server;
    ASSERT_TRUE(server.ok());
    const std::string hang = server.url("/hang");
    EXPECT_EXIT(
        {
            ioStart(4);
            std::atomic<int> finished{0};
            std::atomic<bool> anyOk{false};
            for (int i = 0; i < 6; ++i)  // more than the workers: some are still queued
                ioPost([&] {
                    HttpBytes out;
                    int status = 0;
                    if (httpRequest(hang, "GET", {}, {}, out, status, 0)) anyOk = true;
                    ++finished;
                });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto t0 = std::chrono::steady_clock::now();
            ioStop();
            const auto waited = std::chrono::steady_clock::now() - t0;
            // The server hangs for a minute; a stop that waited for it would take that long.
            const bool prompt = waited < std::chrono::seconds(10);
            exit(prompt && finished.load() == 6 && !anyOk ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
