/*
 * Carries work to the script engine through a queue of tasks, each made of a source, arguments and
 * a result handler. Posting appends under a mutex; drain takes the whole queue, lets each source
 * name the functions to call, calls them and passes each result to the handler. A handler that
 * awaits a promise registers a completion under an id, and resolvePromise runs it when the promise
 * settles. The promise table has no lock of its own, unlike the queue.
 */
#include <runtime/dispatch.h>

#include <runtime/host.h>
#include <runtime/jsb.h>
#include <core/log.h>
#include <runtime/values.h>
#include <vuvozi/host.gen.h>

JsDispatch g_dispatch;

namespace {

/// Releases a cell's protection and the cell; a null cell is ignored.
void freeCell(int64_t cell) {
    jsb::HeapCell* c = jsb::intToCell(cell);
    if (!c) return;
    jsb::unprotect(c->value);
    delete c;
}

// The object test comes first, so a primitive is never converted just to be asked whether it is a
// function.
bool isCallable(JSContextRef ctx, JSValueRef v) {
    return JSValueIsObject(ctx, v) && JSObjectIsFunction(ctx, JSValueToObject(ctx, v, nullptr));
}

/// The script engine's ToUint32 of a number; anything else reads as 0.
uint32_t flagsOf(JSContextRef ctx, JSValueRef v) {
    v = jsb::norm(v);
    if (!JSValueIsNumber(ctx, v)) return 0;
    return jsb::toUint32(ctx, v);
}

void callTouchHandler(int32_t pointerId, uint32_t flags, void* node) {
    const HostUI* ui = host()->ui;
    if (ui && ui->touchHandler)
        ui->touchHandler(pointerId, (flags & kTouchFlag) != 0, static_cast<uint8_t>(flags & kTouchByteMask), node);
}

}  // namespace

// ---- sources

void BorrowedSource::resolve(JSContextRef ctx, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) {
    // The slot is read when the task runs, not when it is posted, so the call gets whatever
    // function it holds then. The slot must outlive the task.
    JSValueRef v = mSlot ? jsb::norm(*mSlot) : jsb::jsc::g_undefined;
    if (!isCallable(ctx, v)) return;
    // The drain unprotects each function after its call; this extra protection keeps that from
    // eating into the slot's own.
    fns.push_back(jsb::protect(v));
    thisValues.push_back(jsb::jsc::g_undefined);
}

// Has work to do only when the task was dropped before it ran, since resolve zeroes the cell.
HeapSource::~HeapSource() { freeCell(mCell); }

void HeapSource::resolve(JSContextRef, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) {
    jsb::HeapCell* c = jsb::intToCell(mCell);
    if (!c) return;
    // The cell's protection passes to the drain, which releases it after the call.
    fns.push_back(jsb::norm(c->value));
    thisValues.push_back(jsb::jsc::g_undefined);
    delete c;
    // Without this the destructor would release the deleted cell again.
    mCell = 0;
}

void NativeTaskSource::resolve(JSContextRef, std::vector<JSValueRef>&, std::vector<JSValueRef>&) {
    if (!mTask) return;
    // Moved out first, so the task runs at most once. It adds no functions, so the drain makes no
    // script call for it.
    NativeTask task = std::move(mTask);
    task();
}

FreeSource::~FreeSource() { freeCell(mCell); }

void FreeSource::resolve(JSContextRef, std::vector<JSValueRef>&, std::vector<JSValueRef>&) {
    freeCell(mCell);
    mCell = 0;
}

// ---- result handlers

void DiscardResult::handle(JSContextRef, JSValueRef result) { jsb::unprotect(result); }

// A result with a callable "then" is awaited through two settle functions. Anything else completes
// at once with true, after the result has been released.
void AwaitPromiseResult::handle(JSContextRef ctx, JSValueRef result) {
    JSValueRef value = jsb::norm(result);
    JSValueRef then = jsb::get(value, "then");
    if (jsb::jsc::isMarker(then)) {
        // A throwing "then" getter counts as a plain value.
        jsb::unprotect(jsb::jsc::takePending());
        then = jsb::jsc::g_undefined;
    }
    if (!isCallable(ctx, then)) {
        jsb::unprotect(then);
        jsb::unprotect(result);
        mCompletion(true, mUser);
        return;
    }
    // Each resolved function's result gets its own id, so the handler keeps its completion.
    uint32_t id = g_dispatch.registerPromise(mCompletion, mUser);
    // Both functions carry the same id; their second argument tells them apart, 0 for fulfilled
    // and 1 for rejected.
    JSValueRef idValue = jsb::makeNumber(static_cast<double>(id));
    JSValueRef settle[2] = {jsb::function(onPromiseSettle, 0, idValue), jsb::function(onPromiseSettle, 1, idValue)};
    jsb::unprotect(idValue);
    jsb::callAndDrop(then, value, 2, settle, "AwaitPromiseResult .then");
    jsb::unprotect(then);
    jsb::unprotect(settle[0]);
    jsb::unprotect(settle[1]);
    jsb::unprotect(result);
}

void TrackResult::handle(JSContextRef ctx, JSValueRef result) {
    // The number is read before the protection is dropped.
    uint32_t flags = flagsOf(ctx, result);
    jsb::unprotect(result);
    if (flags & kTouchCallHandler) callTouchHandler(mPointerId, flags, mNode);
}

void LongPressResult::handle(JSContextRef ctx, JSValueRef result) {
    uint32_t flags = flagsOf(ctx, result);
    jsb::unprotect(result);
    // Without this flag the press was not taken and neither handler runs. With it, the touch
    // handler, if asked for, runs before the long-press handler.
    if (!(flags & kTouchLongPressTaken)) return;
    if (flags & kTouchCallHandler) callTouchHandler(mPointerId, flags, mNode);
    const HostUI* ui = host()->ui;
    if (ui && ui->longPressHandler) ui->longPressHandler(mPointerId, mNode);
}

JSValueRef onPromiseSettle(const jsb::Args& args, int magic, JSValueRef data) {
    g_dispatch.resolvePromise(jsb::toUint32(args.ctx, data), magic == 0);
    return jsb::jsc::g_undefined;
}

// ---- the queue

void JsDispatch::post(JsTask task) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(std::move(task));
}

size_t JsDispatch::pendingCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTasks.size();
}

// Runs the tasks queued so far and returns false if there were none. Tasks posted meanwhile wait
// for the next call.
bool JsDispatch::drain(JSContextRef ctx) {
    std::vector<JsTask> batch;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Swapping keeps the mutex free while tasks run; a callback that posts would otherwise
        // deadlock.
        batch.swap(mTasks);
    }
    if (batch.empty()) return false;

    std::vector<JSValueRef> fns;
    std::vector<JSValueRef> thisValues;
    std::vector<JSValueRef> argv;
    for (JsTask& task : batch) {
        // Held per task, not per batch, so whatever the engine does on release happens between
        // tasks.
        jsb::EngineLock lock;
        fns.clear();
        thisValues.clear();
        task.source->resolve(ctx, fns, thisValues);

        argv.clear();
        argv.reserve(task.args.size());
        // Converted once and shared by all functions of the task; released after the last call.
        for (const NuValue& v : task.args) argv.push_back(toJS(ctx, v));

        for (size_t i = 0; i < fns.size(); ++i) {
            JSValueRef r = jsb::callIn(global_ctx, fns[i], thisValues[i], argv.size(), argv.data());
            // A throw is logged and cleared here, so the remaining functions and tasks still run.
            // The handler still receives the marker.
            if (jsb::jsc::isMarker(r)) {
                JSValueRef e = jsb::jsc::takePending();
                pkgLogf(3, "%s %s", "JsDispatch JsTask", jsb::jsc::valueToLogString(global_ctx, e).c_str());
                jsb::unprotect(e);
            }
            task.result->handle(ctx, r);
            jsb::unprotect(fns[i]);
        }
        if (fns.empty()) task.result->onNoFunction(ctx);
        for (JSValueRef a : argv) jsb::unprotect(a);
    }
    // Tasks die last to first once the whole batch has run.
    while (!batch.empty()) batch.pop_back();
    return true;
}

uint32_t JsDispatch::registerPromise(PromiseCompletion completion, void* user) {
    uint32_t id = mNextPromiseId++;
    mPromises[id] = PromiseEntry{std::move(completion), user};
    return id;
}

// Unknown ids are ignored, which covers a promise that settles after clear has emptied the table.
void JsDispatch::resolvePromise(uint32_t id, bool ok) {
    auto it = mPromises.find(id);
    if (it == mPromises.end()) return;
    // The entry is gone before the completion runs, so it may register new promises and a second
    // settlement finds nothing.
    PromiseCompletion completion = std::move(it->second.completion);
    void* user = it->second.user;
    mPromises.erase(it);
    completion(ok, user);
}

// Drops queued tasks without running them and forgets awaited promises without calling their
// completions. The tasks are destroyed outside the mutex, so their destructors do not run under
// it.
void JsDispatch::clear() {
    std::vector<JsTask> tasks;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        tasks.swap(mTasks);
    }
    while (!tasks.empty()) tasks.pop_back();
    mPromises.clear();
}

bool executeJobs(JSContextRef ctx) { return g_dispatch.drain(ctx); }

// ---- posting

void jsFree(int64_t cell) {
    // The release waits for the drain, after tasks queued earlier.
    g_dispatch.post(JsTask{std::make_unique<FreeSource>(cell), {}, std::make_unique<DiscardResult>()});
}

void dispatchHeapCall(int64_t cell, NuValue::Array args) {
    // The source takes over the cell and deletes it, so the caller must not also pass it to
    // jsFree.
    g_dispatch.post(JsTask{std::make_unique<HeapSource>(cell), std::move(args), std::make_unique<DiscardResult>()});
}

void dispatchBorrowedCall(const JSValueRef* slot, NuValue::Array args) {
    g_dispatch.post(JsTask{std::make_unique<BorrowedSource>(slot), std::move(args), std::make_unique<DiscardResult>()});
}

namespace {
std::unique_ptr<ResultHandler> awaitHandler(std::function<void(bool)> done) {
    // The handler copies its completion for each promise it registers; sharing keeps one callable
    // with one captured state behind all copies.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(done));
    return std::make_unique<AwaitPromiseResult>([shared](bool ok, void*) { (*shared)(ok); }, nullptr);
}
}  // namespace

void dispatchHeapCallPromise(int64_t cell, NuValue::Array args, std::function<void(bool ok)> done) {
    g_dispatch.post(JsTask{std::make_unique<HeapSource>(cell), std::move(args), awaitHandler(std::move(done))});
}

void dispatchBorrowedCallPromise(const JSValueRef* slot, NuValue::Array args, std::function<void(bool ok)> done) {
    g_dispatch.post(JsTask{std::make_unique<BorrowedSource>(slot), std::move(args), awaitHandler(std::move(done))});
}

void dispatchNative(NativeTask task) {
    g_dispatch.post(JsTask{std::make_unique<NativeTaskSource>(std::move(task)), {}, std::make_unique<DiscardResult>()});
}

// Makes a second cell for the same value; the first remains to be freed separately. A null cell
// gives a new cell holding undefined.
int64_t jsDupValue(int64_t cell) {
    jsb::HeapCell* c = jsb::intToCell(cell);
    JSValueRef v = c ? jsb::norm(c->value) : jsb::jsc::g_undefined;
    return jsb::cellToInt(jsb::newHeapCell(v));
}
