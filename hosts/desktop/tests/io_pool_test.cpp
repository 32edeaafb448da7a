#include "services/io_pool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Each case opens the pool itself; the pool the environment runs for the HTTP tests is stopped
// before and opened again after, which is also the restart a second start-up in one process makes.
class IoPool : public testing::Test {
protected:
    void SetUp() override { ioStop(); }
    void TearDown() override {
        ioStop();
        ioStart(4);
    }
};

TEST_F(IoPool, RunsJobsOnWorkersAndAnswersOnTheMainThread) {
    for (int round = 0; round < 2; ++round) {  // the second round runs on a restarted pool
        ioStart(4);
        EXPECT_FALSE(ioStopping());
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
        EXPECT_TRUE(drainUntil([&] { return answered.load() == 200; }));
        ioStop();
        EXPECT_EQ(workers.count(mainId), 0u);
        EXPECT_FALSE(workers.empty());
        EXPECT_LE(workers.size(), 4u);
    }
}

TEST_F(IoPool, StopRunsEveryQueuedJobThenRefusesNewOnes) {
    ioStart(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i)
        ioPost([&ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++ran;
        });
    ioStop();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_TRUE(ioStopping());
    ioPost([&ran] { ++ran; });  // after the stop: stays queued, and a new start drops it
    ioStart(2);
    std::atomic<int> later{0};
    ioPost([&later] { ++later; });
    ioStop();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_EQ(later.load(), 1);
}

// A transfer to a server that never answers must not hold up the stop: the listener below takes
// connections into its backlog and never answers or closes one, so a stop that waited for the
// transfers would never return.
TEST_F(IoPool, StopAbortsRunningTransfers) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    ioStart(4);
    std::atomic<int> finished{0};
    std::atomic<bool> anyOk{false};
    for (int i = 0; i < 6; ++i)  // more than the workers: some are still queued
        ioPost([&] {
            HttpBytes out;
            int status = 0;
            if (httpRequest(silent, "GET", {}, {}, out, status, 0)) anyOk = true;
            ++finished;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ioStop();
    EXPECT_EQ(finished.load(), 6);
    EXPECT_FALSE(anyOk.load());
    close(listener);
}

}  // namespace

namespace {

// Jobs that hold every worker (stalled transfers) do not keep a later job waiting: the pool grows.
TEST_F(IoPool, BusyWorkersDoNotHoldBackALaterJob) {
    ioStart(4);
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    for (int i = 0; i < 4; ++i) {
        ioPost([&] {
            ++held;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    std::atomic<bool> ran{false};
    ioPost([&] { ran = true; });
    EXPECT_TRUE(drainUntil([&] { return ran.load(); }));
    release = true;
    ioStop();  // the held jobs read this frame's flag until they end
}

}  // namespace
