#include "core/reaper.h"

#include <unistd.h>

namespace core {

Reaper::Reaper(size_t capacity) : mCapacity(capacity ? capacity : 1) { mQueue.reserve(mCapacity); }

Reaper::~Reaper() {
    if (!ownThread()) {
        // No thread of ours here (never started, or this is a forked child whose lock may be held by
        // a thread it does not have): free what is queued and keep the thread object as it is.
        if (mProcess.load() != 0) (void)mThread.release();
        mQueue.clear();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWake.notify_one();
    mThread->join();
}

bool Reaper::ownThread() const noexcept { return mThread && mProcess.load() == getpid(); }

void Reaper::hand(std::unique_ptr<Leftovers> things) noexcept {
    if (!things) return;
    if (mProcess.load() != 0 && mProcess.load() != getpid()) return;  // a forked child: freed here
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mThread) {
            try {
                mThread = std::make_unique<std::thread>([this] { run(); });
                mProcess.store(getpid());
            } catch (...) {
                mThread.reset();
            }
        }
        if (mThread && mQueue.size() < mCapacity) {
            mQueue.push_back(std::move(things));
            mWake.notify_one();
            return;
        }
    }
    things.reset();
}

void Reaper::drain() noexcept {
    if (!ownThread()) return;
    std::unique_lock<std::mutex> lock(mMutex);
    mIdle.wait(lock, [this] { return mQueue.empty() && !mBusy; });
}

void Reaper::run() noexcept {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] { return mStop || !mQueue.empty(); });
        if (mQueue.empty()) return;  // stopping, and everything is freed
        std::unique_ptr<Leftovers> things = std::move(mQueue.front());
        mQueue.erase(mQueue.begin());
        mBusy = true;
        lock.unlock();
        things.reset();
        lock.lock();
        mBusy = false;
        if (mQueue.empty()) mIdle.notify_all();
    }
}

}  // namespace core
