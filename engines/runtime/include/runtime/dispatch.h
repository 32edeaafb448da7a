#pragma once
// The script call queue: the only road by which native code calls into scripts.
//
// Any thread posts a JsTask (where its script function comes from, its NuValue arguments, what to
// do with the result); only the main thread runs them, when the frame's tick drains the queue
// (executeJobs). A drain runs the batch that was queued when it began; tasks posted while it runs
// wait for the next drain. Calls happen in posting order.
//
// Heap cells (jsb::HeapCell, passed as int64_t the way host tables carry them) are owned by
// whoever holds them: post a cell (dispatchHeapCall) or free it (jsFree), never both, never twice.
#include <runtime/jsb.h>
#include <runtime/nu_value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

/// Where a task's script functions come from.
class CallbackSource {
public:
    /// Appends zero or more (function, this-value) pairs. Each function carries one protection of
    /// its own, which the drain releases after calling it; this-values are not protected.
    virtual void resolve(JSContextRef ctx, std::vector<JSValueRef>& functions,
                         std::vector<JSValueRef>& thisValues) = 0;
    virtual ~CallbackSource() = default;
};

/// What happens to each result.
class ResultHandler {
public:
    /// Called once per resolved function with its result, which carries one protection the handler
    /// releases (or the exception marker when the call threw).
    virtual void handle(JSContextRef ctx, JSValueRef result) = 0;
    /// Called once when the source resolved no function.
    virtual void onNoFunction(JSContextRef ctx) {}
    virtual ~ResultHandler() = default;
};

/// One deferred call; destroyed in the order result handler, arguments, source.
struct JsTask {
    std::unique_ptr<CallbackSource> source;
    NuValue::Array args;
    std::unique_ptr<ResultHandler> result;
};

/// A move-only native callable with no arguments and no result.
class NativeTask {
public:
    NativeTask() = default;
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, NativeTask>)
    NativeTask(F&& f) : mImpl(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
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

// ---- sources

/// A script-value slot owned by the poster that outlives the task; read at drain time.
class BorrowedSource final : public CallbackSource {
public:
    explicit BorrowedSource(const JSValueRef* slot) : mSlot(slot) {}
    void resolve(JSContextRef ctx, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) override;

private:
    const JSValueRef* mSlot;
};

/// A heap cell owned by the source; its protection passes to the drain.
class HeapSource final : public CallbackSource {
public:
    explicit HeapSource(int64_t cell) : mCell(cell) {}
    ~HeapSource() override;
    void resolve(JSContextRef ctx, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) override;

private:
    int64_t mCell;
};

/// Runs a native task on the main thread; resolves no function.
class NativeTaskSource final : public CallbackSource {
public:
    explicit NativeTaskSource(NativeTask task) : mTask(std::move(task)) {}
    void resolve(JSContextRef ctx, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) override;

private:
    NativeTask mTask;
};

/// Releases a heap cell on the main thread; resolves no function.
class FreeSource final : public CallbackSource {
public:
    explicit FreeSource(int64_t cell) : mCell(cell) {}
    ~FreeSource() override;
    void resolve(JSContextRef ctx, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) override;

private:
    int64_t mCell;
};

// ---- result handlers

/// Drops the result.
class DiscardResult final : public ResultHandler {
public:
    void handle(JSContextRef ctx, JSValueRef result) override;
};

/// Completion of a promise-awaiting call: ok, and the user pointer given with it.
using PromiseCompletion = std::function<void(bool ok, void* user)>;

/// Calls completion(true) for a plain result (or a throw); for a thenable, completion(ok) when it
/// settles.
class AwaitPromiseResult final : public ResultHandler {
public:
    AwaitPromiseResult(PromiseCompletion completion, void* user)
        : mCompletion(std::move(completion)), mUser(user) {}
    void handle(JSContextRef ctx, JSValueRef result) override;

private:
    PromiseCompletion mCompletion;
    void* mUser;
};

/// Touch flags returned by a touch or long-press listener.
enum : uint32_t {
    kTouchByteMask = 0xFF,
    kTouchCallHandler = 0x100,
    kTouchFlag = 0x200,
    kTouchLongPressTaken = 0x400,
};

/// Reads a touch listener's result as touch flags for the host UI's touchHandler.
class TrackResult final : public ResultHandler {
public:
    TrackResult(int32_t pointerId, void* node) : mPointerId(pointerId), mNode(node) {}
    void handle(JSContextRef ctx, JSValueRef result) override;

private:
    int32_t mPointerId;
    void* mNode;
};

/// Reads a long-press listener's result as flags for touchHandler and longPressHandler.
class LongPressResult final : public ResultHandler {
public:
    LongPressResult(int32_t pointerId, void* node) : mPointerId(pointerId), mNode(node) {}
    void handle(JSContextRef ctx, JSValueRef result) override;

private:
    int32_t mPointerId;
    void* mNode;
};

// ---- the queue

class JsDispatch {
public:
    struct PromiseEntry {
        PromiseCompletion completion;
        void* user = nullptr;
    };

    JsDispatch() = default;
    JsDispatch(const JsDispatch&) = delete;
    JsDispatch& operator=(const JsDispatch&) = delete;

    /// Any thread: appends the task; it runs at the next drain.
    void post(JsTask task);
    /// Main thread: runs the batch queued when it began; false when there was nothing.
    bool drain(JSContextRef ctx);
    /// Main thread: stores a completion under a new promise id (the first is 1).
    uint32_t registerPromise(PromiseCompletion completion, void* user);
    /// Main thread: settles the entry with this id once; unknown ids do nothing.
    void resolvePromise(uint32_t id, bool ok);
    /// Main thread: drops every queued task without running it and every promise entry.
    void clear();
    /// Tasks queued and not yet taken by a drain (any thread).
    size_t pendingCount();

private:
    std::mutex mMutex;
    std::vector<JsTask> mTasks;
    std::unordered_map<uint32_t, PromiseEntry> mPromises;
    uint32_t mNextPromiseId = 1;
};

/// The process's queue.
extern JsDispatch g_dispatch;

/// Drains g_dispatch with ctx; whether a task ran.
bool executeJobs(JSContextRef ctx);

/// Any thread: releases a heap cell on the main thread. The cell belongs to the queue from now on.
void jsFree(int64_t cell);

/// Any thread: calls the cell's function with args at the next drain, then frees the cell.
void dispatchHeapCall(int64_t cell, NuValue::Array args);
/// Any thread: calls whatever function the slot holds at the next drain (nothing when it holds none).
void dispatchBorrowedCall(const JSValueRef* slot, NuValue::Array args);
/// As dispatchHeapCall; done(ok) follows once the call's result (a promise or not) has settled.
void dispatchHeapCallPromise(int64_t cell, NuValue::Array args, std::function<void(bool ok)> done);
/// As dispatchBorrowedCall with the promise-awaiting completion; done is never called when the slot
/// holds no function.
void dispatchBorrowedCallPromise(const JSValueRef* slot, NuValue::Array args,
                                 std::function<void(bool ok)> done);
/// Any thread: runs task on the main thread at the next drain.
void dispatchNative(NativeTask task);

/// Main thread: a new heap cell holding the same function, protected once more.
int64_t jsDupValue(int64_t cell);

/// Body of the settle functions handed to a promise's then (magic 0 fulfilled, 1 rejected; data the
/// promise id).
JSValueRef onPromiseSettle(const jsb::Args& args, int magic, JSValueRef data);
