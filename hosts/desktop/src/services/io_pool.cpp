#include "services/io_pool.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Slow jobs must not starve the pool: when jobs wait while every worker has been busy for
// this long, the main thread starts another worker, up to kMaxWorkers.
constexpr int kMaxWorkers = 32;
constexpr auto kStallTime = std::chrono::milliseconds(250);

// The module's state, reset by its shutdown; members keep the names the design gives this state.
struct IoState {
    std::mutex g_ioMutex;  // guards g_ioJobs, g_ioStop, workers, running, lastProgress and g_ioThreads
    std::condition_variable g_ioCv;
    std::deque<NativeTask> g_ioJobs;
    bool g_ioStop = false;
    int workers = 0;  // threads to start with the first job
    int running = 0;  // workers running a job
    std::chrono::steady_clock::time_point lastProgress{};  // a worker took or finished a job
    std::vector<std::thread> g_ioThreads;
    std::atomic<bool> g_ioStopping{false};

    std::mutex g_mainMutex;  // guards g_mainTasks
    std::deque<NativeTask> g_mainTasks;
};

// Constructed on first use and destroyed at exit. Every way out of main stops the pool first, so
// no worker thread object is destroyed while running.
IoState& io() {
    static IoState state;
    return state;
}

void ioWorker() {
    IoState& s = io();
    for (;;) {
        NativeTask job;
        {
            std::unique_lock lock(s.g_ioMutex);
            s.g_ioCv.wait(lock, [&s] { return !s.g_ioJobs.empty() || s.g_ioStop; });
            // Only an empty queue ends a worker: jobs queued before or during ioStop still run.
            if (s.g_ioJobs.empty()) return;
            job = std::move(s.g_ioJobs.front());
            s.g_ioJobs.pop_front();
            ++s.running;
            s.lastProgress = std::chrono::steady_clock::now();
        }
        job();
        std::lock_guard lock(s.g_ioMutex);
        --s.running;
        s.lastProgress = std::chrono::steady_clock::now();
    }
}

}  // namespace

void ioStart(int workers) {
    IoState& s = io();
    std::deque<NativeTask> dropped;
    {
        std::lock_guard lock(s.g_ioMutex);
        dropped.swap(s.g_ioJobs);
        s.g_ioStop = false;
        s.workers = workers > 0 ? workers : 0;
        s.g_ioStopping.store(false);
    }
}

void ioPost(NativeTask job) {
    IoState& s = io();
    {
        std::lock_guard lock(s.g_ioMutex);
        s.g_ioJobs.push_back(std::move(job));
        // Threads start with the first job and never after a stop, so ioStop joins all of them.
        if (!s.g_ioStop && s.g_ioThreads.empty()) {
            for (int i = 0; i < s.workers; ++i) s.g_ioThreads.emplace_back(ioWorker);
            s.lastProgress = std::chrono::steady_clock::now();
        }
    }
    s.g_ioCv.notify_one();
}

void ioStop() {
    IoState& s = io();
    s.g_ioStopping.store(true);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.g_ioMutex);
        s.g_ioStop = true;
        threads.swap(s.g_ioThreads);
    }
    s.g_ioCv.notify_all();
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

bool ioStopping() { return io().g_ioStopping.load(std::memory_order_relaxed); }

void mainPost(NativeTask task) {
    IoState& s = io();
    std::lock_guard lock(s.g_mainMutex);
    s.g_mainTasks.push_back(std::move(task));
}

namespace {

// Jobs wait while every worker is stuck: start one more worker.
void growWhenStalled() {
    IoState& s = io();
    std::lock_guard lock(s.g_ioMutex);
    if (s.g_ioStop || s.g_ioJobs.empty() || s.g_ioThreads.empty() || s.running < static_cast<int>(s.g_ioThreads.size()) ||
        static_cast<int>(s.g_ioThreads.size()) >= kMaxWorkers)
        return;
    if (std::chrono::steady_clock::now() - s.lastProgress < kStallTime) return;
    try {
        s.g_ioThreads.emplace_back(ioWorker);
    } catch (const std::system_error&) {
        return;  // no thread to be had: the jobs wait for a worker as before
    }
    s.lastProgress = std::chrono::steady_clock::now();
}

}  // namespace

bool ioJobsPending() {
    IoState& s = io();
    std::lock_guard lock(s.g_ioMutex);
    return !s.g_ioJobs.empty() || s.running > 0;
}

bool ioIdle() {
    if (ioJobsPending()) return false;
    IoState& s = io();
    std::lock_guard lock(s.g_mainMutex);
    return s.g_mainTasks.empty();
}

void mainDrain() {
    growWhenStalled();
    IoState& s = io();
    std::deque<NativeTask> local;
    {
        std::lock_guard lock(s.g_mainMutex);
        local.swap(s.g_mainTasks);
    }
    for (NativeTask& task : local) task();
}
