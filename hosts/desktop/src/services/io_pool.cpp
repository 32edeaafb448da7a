#include "services/io_pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Process-wide; constructed before main and destroyed at exit. Every way out of main stops the
// pool first, so no worker thread object is destroyed while running.
std::deque<NativeTask> g_ioJobs;
bool g_ioStop = false;
std::mutex g_ioMutex;
std::condition_variable g_ioCv;
std::vector<std::thread> g_ioThreads;
std::atomic<bool> g_ioStopping{false};

std::deque<NativeTask> g_mainTasks;
std::mutex g_mainMutex;

void ioWorker() {
    for (;;) {
        NativeTask job;
        {
            std::unique_lock lock(g_ioMutex);
            g_ioCv.wait(lock, [] { return !g_ioJobs.empty() || g_ioStop; });
            // Only an empty queue ends a worker: jobs queued before or during ioStop still run.
            if (g_ioJobs.empty()) return;
            job = std::move(g_ioJobs.front());
            g_ioJobs.pop_front();
        }
        job();
    }
}

}  // namespace

void ioStart(int workers) {
    for (int i = 0; i < workers; ++i) g_ioThreads.emplace_back(ioWorker);
}

void ioPost(NativeTask job) {
    {
        std::lock_guard lock(g_ioMutex);
        g_ioJobs.push_back(std::move(job));
    }
    g_ioCv.notify_one();
}

void ioStop() {
    g_ioStopping.store(true);
    {
        std::lock_guard lock(g_ioMutex);
        g_ioStop = true;
    }
    g_ioCv.notify_all();
    for (std::thread& t : g_ioThreads)
        if (t.joinable()) t.join();
    g_ioThreads.clear();
}

bool ioStopping() { return g_ioStopping.load(std::memory_order_relaxed); }

void mainPost(NativeTask task) {
    std::lock_guard lock(g_mainMutex);
    g_mainTasks.push_back(std::move(task));
}

void mainDrain() {
    std::deque<NativeTask> local;
    {
        std::lock_guard lock(g_mainMutex);
        local.swap(g_mainTasks);
    }
    for (NativeTask& task : local) task();
}
