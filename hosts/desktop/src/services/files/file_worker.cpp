/*
 * Jobs pass through a mutex-guarded queue from post to loop, which runs on a thread that the first
 * post starts and flush joins.
 */
#include "services/files/file_worker.h"

#include <utility>

namespace files {

bool Worker::post(Job job) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStop) return false;
        if (!mThread.joinable()) mThread = std::thread([this] { loop(); });
        mJobs.push_back(std::move(job));
    }
    mWake.notify_one();
    return true;
}

void Worker::flush() {
    // Long jobs poll this flag; loop itself obeys only mStop.
    mStopping.store(true);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWake.notify_one();
    // A thread joining itself would fail, and without any post there is none to join.
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

void Worker::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWake.wait(lock, [this] { return !mJobs.empty() || mStop; });
            // The queue drains before the stop is honoured.
            if (mJobs.empty()) return;
            job = std::move(mJobs.front());
            mJobs.pop_front();
        }
        // Runs unlocked, so a job can post another without deadlock.
        job();
    }
}

}  // namespace files
