#pragma once
// The file worker: one thread that runs file jobs one at a time, in the order they were posted.
// The thread starts with the first job; flush stops it after the jobs already queued have run,
// and every job posted later is dropped unrun. Any thread may post; flush is called once, at
// shutdown, from the main thread. A long job polls stopping() and ends early once flush began.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace files {

class Worker {
public:
    using Job = std::function<void()>;

    Worker() = default;
    ~Worker() { flush(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    /// Queues a job; false when the worker was flushed (the job is dropped unrun).
    bool post(Job job);
    /// Runs what is queued, then ends the thread; later posts are dropped.
    void flush();
    /// Set once flush began: a job that reads or converts at length looks at it between slices.
    [[nodiscard]] const std::atomic<bool>* stopping() const { return &mStopping; }

private:
    void loop();

    std::mutex mMutex;  // guards the queue, the stop flag and the start of the thread
    std::condition_variable mWake;
    std::deque<Job> mJobs;
    bool mStop = false;
    std::atomic<bool> mStopping{false};
    std::thread mThread;
};

}  // namespace files
