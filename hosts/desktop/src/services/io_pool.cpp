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

// Slow transfers must not starve the pool: when jobs wait while every worker has been busy for
// this long, the main thread starts another worker, up to kMaxWorkers.
constexpr int kMaxWorkers = 32;
constexpr auto kStallTime = std::chrono::milliseconds(250);

struct IoState {
    std::mutex mutex;  // guards jobs, stop, workers and threads
    std::condition_variable cv;
    std::deque<NativeTask> jobs;
    bool stop = false;
    int workers = 0;  // threads to start with the first job
    int running = 0;  // workers running a job
    std::chrono::steady_clock::time_point lastProgress{};  // a worker took or finished a job
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};

    std::mutex mainMutex;  // guards mainTasks
    std::deque<NativeTask> mainTasks;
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
            std::unique_lock lock(s.mutex);
            s.cv.wait(lock, [&s] { return !s.jobs.empty() || s.stop; });
            // Only an empty queue ends a worker: jobs queued before or during ioStop still run.
            if (s.jobs.empty()) return;
            job = std::move(s.jobs.front());
            s.jobs.pop_front();
            ++s.running;
            s.lastProgress = std::chrono::steady_clock::now();
        }
        job();
        std::lock_guard lock(s.mutex);
        --s.running;
        s.lastProgress = std::chrono::steady_clock::now();
    }
}

}  // namespace

void ioStart(int workers) {
    IoState& s = io();
    std::deque<NativeTask> dropped;
    {
        std::lock_guard lock(s.mutex);
        dropped.swap(s.jobs);
        s.stop = false;
        s.workers = workers > 0 ? workers : 0;
        s.stopping.store(false);
    }
}

void ioPost(NativeTask job) {
    IoState& s = io();
    {
        std::lock_guard lock(s.mutex);
        s.jobs.push_back(std::move(job));
        // Threads start with the first job and never after a stop, so ioStop joins all of them.
        if (!s.stop && s.threads.empty()) {
            for (int i = 0; i < s.workers; ++i) s.threads.emplace_back(ioWorker);
            s.lastProgress = std::chrono::steady_clock::now();
        }
    }
    s.cv.notify_one();
}

void ioStop() {
    IoState& s = io();
    s.stopping.store(true);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.mutex);
        s.stop = true;
        threads.swap(s.threads);
    }
    s.cv.notify_all();
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

bool ioStopping() { return io().stopping.load(std::memory_order_relaxed); }

void mainPost(NativeTask task) {
    IoState& s = io();
    std::lock_guard lock(s.mainMutex);
    s.mainTasks.push_back(std::move(task));
}

namespace {

// Jobs wait while every worker is stuck (stalled transfers): start one more worker.
void growWhenStalled() {
    IoState& s = io();
    std::lock_guard lock(s.mutex);
    if (s.stop || s.jobs.empty() || s.threads.empty() || s.running < static_cast<int>(s.threads.size()) ||
        static_cast<int>(s.threads.size()) >= kMaxWorkers)
        return;
    if (std::chrono::steady_clock::now() - s.lastProgress < kStallTime) return;
    try {
        s.threads.emplace_back(ioWorker);
    } catch (const std::system_error&) {
        return;  // no thread to be had: the jobs wait for a worker as before
    }
    s.lastProgress = std::chrono::steady_clock::now();
}

}  // namespace

void mainDrain() {
    growWhenStalled();
    IoState& s = io();
    std::deque<NativeTask> local;
    {
        std::lock_guard lock(s.mainMutex);
        local.swap(s.mainTasks);
    }
    for (NativeTask& task : local) task();
}
