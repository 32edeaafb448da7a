#pragma once
// Background work and the way back to the main thread.
//
// The IO pool: a few worker threads running queued jobs (HTTP transfers, copies into the device
// cache) in posting order, several at once. The main-thread task queue: answers that workers post
// with mainPost, run by the frame loop's mainDrain once per frame. Both queues move their tasks
// in and out; a task runs once and is destroyed.
//
// ioStart, ioStop and mainDrain run on the main thread; ioPost, mainPost and ioStopping on any.
#include <memory>
#include <type_traits>
#include <utility>

/// A movable, run-once callable taking nothing and returning nothing (unlike std::function it may
/// hold move-only state such as byte vectors or unique pointers).
class Task {
public:
    Task() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
    Task(F&& f) : mImpl(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;

    explicit operator bool() const { return mImpl != nullptr; }
    void operator()() { mImpl->run(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void run() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> mImpl;
};

/// Starts `workers` threads (nothing for 0 or less).
void ioStart(int workers);
/// Queues a job for the workers.
void ioPost(Task job);
/// Marks the pool stopping (transfers still running abort, see ioStopping), runs what is queued
/// and joins every worker. The pool cannot be started again; later jobs never run.
void ioStop();
/// True once ioStop has begun: HTTP transfers check it and give up at once.
bool ioStopping();

/// Queues a task for the main thread's next drain.
void mainPost(Task task);
/// Runs every task posted before the call, in posting order; a task posted meanwhile waits for the
/// next drain.
void mainDrain();
