#pragma once
// Reaper: frees what its owners hand it on a thread of its own, so a caller tearing down something
// large returns without waiting for the allocator and the kernel to take its memory back. What is
// handed over must be touched by nobody else again. The queue is bounded: when it is full the
// caller frees its own. The destructor frees everything still queued, then joins the thread.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

/// What a Reaper frees: whatever the derived type owns, in its destructor.
struct Leftovers {
    virtual ~Leftovers() = default;
};

class Reaper {
public:
    explicit Reaper(size_t capacity = 4);
    ~Reaper();
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    /// Takes `things` to free on the reaper's thread; frees them here when the queue is full or no
    /// thread can be started.
    void hand(std::unique_ptr<Leftovers> things) noexcept;
    /// Returns once everything handed so far is freed.
    void drain() noexcept;

private:
    void run() noexcept;
    bool ownThread() const noexcept;

    std::mutex mMutex;
    std::condition_variable mWake, mIdle;
    std::vector<std::unique_ptr<Leftovers>> mQueue;
    size_t mCapacity;
    bool mBusy = false, mStop = false;
    // Started on the first hand-over; in a forked child the thread does not exist, so the child
    // frees on its own and leaves the thread object alone.
    std::unique_ptr<std::thread> mThread;
    std::atomic<pid_t> mProcess{0};
};

}  // namespace core
