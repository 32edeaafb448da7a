#include <runtime/timers.h>

#include <core/log.h>
#include <core/world_epoch.h>

#include <limits>
#include <utility>

TimerManager* global_timer_mgr = nullptr;
AnimationManager* global_anim_mgr = nullptr;

namespace {

/// The world epoch the running phase began in (phases may nest): a callback that replaced its
/// world, or asked for it, ends the phase, so the rest of that world's due timers never run.
uint32_t g_phaseEpoch = 0;

/// a + b clamped to the int64 range, so a huge delay never wraps round to "due now".
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

bool isCallable(JSValueRef v) { return jsb::isFunction(jsb::norm(v)); }

// What jsb::callAndDrop does with the tag "timerRunTick", for a function known to be callable:
// one engine call, no protections, and a thrown exception logged.
// False when it threw.
bool callTimer(JSObjectRef fn, size_t argc, const JSValueRef* argv) {
    JSValueRef exc = nullptr;
    if (JSObjectCallAsFunction(global_ctx, fn, nullptr, argc, argv, &exc)) return true;
    jsb::jsc::setPending(global_ctx, nullptr);
    JSValueRef e = exc ? exc : jsb::jsc::g_undefined;
    pkgLogf(3, "%s %s", "timerRunTick", jsb::jsc::valueToLogString(global_ctx, e).c_str());
    return false;
}

// The engine lock across a whole timer phase. A callback may swap worlds, so the context the lock
// was taken through is retained until the lock is released.
class PhaseLock {
public:
    PhaseLock() : mCtx(JSGlobalContextRetain(global_ctx)) { JSLock(mCtx); }
    ~PhaseLock() {
        JSUnlock(mCtx);
        JSGlobalContextRelease(mCtx);
    }
    PhaseLock(const PhaseLock&) = delete;
    PhaseLock& operator=(const PhaseLock&) = delete;

private:
    JSGlobalContextRef mCtx;
};

}  // namespace

JSValueRef TimerManager::add(JSValueRef fn, int64_t due, bool repeats, int64_t interval, bool passesElapsed) {
    // Ids are not reused while live: after the counter wraps, skip ids still in use (and 0).
    while (mNextId == 0 || mById.count(mNextId)) ++mNextId;
    const uint32_t id = mNextId++;
    // Callability never changes, so it is checked once here rather than at every call.
    JSObjectRef callee = isCallable(fn) ? JSValueToObject(global_ctx, jsb::norm(fn), nullptr) : nullptr;
    auto it = mTimers.emplace_hint(mTimers.end(), mNextSeq++,
                                   Timer{id, due, jsb::Ref(fn), callee, repeats, interval, passesElapsed});
    mById.emplace(id, it);
    return jsb::makeNumber(id);
}

TimerManager::Timer* TimerManager::find(uint32_t id) {
    auto it = mById.find(id);
    return it == mById.end() ? nullptr : &it->second->second;
}

void TimerManager::erase(uint32_t id) {
    auto it = mById.find(id);
    if (it == mById.end()) return;
    auto timer = it->second;
    mById.erase(it);
    mTimers.erase(timer);
}

JSValueRef TimerManager::setTimeout(JSValueRef fn, int64_t delayMs) {
    if (!isCallable(fn)) return jsb::throwType("callback must be a function");
    return add(fn, saturatingAdd(mLastTick, delayMs), false, 0, false);
}

JSValueRef TimerManager::setInterval(JSValueRef fn, int64_t intervalMs) {
    if (!isCallable(fn)) return jsb::throwType("callback must be a function");
    return add(fn, saturatingAdd(mLastTick, intervalMs), true, intervalMs, false);
}

JSValueRef TimerManager::setLoop(JSValueRef fn) { return add(fn, mLastTick, true, 0, true); }

void TimerManager::clearTimer(uint32_t id) { erase(id); }

void TimerManager::clearAll() {
    std::map<uint64_t, Timer> timers;
    timers.swap(mTimers);
    mById.clear();
}

void TimerManager::runTick(int64_t now) {
    if (mLastTick == 0) {
        // Timers made before the first tick count their delay from it.
        for (auto& [seq, t] : mTimers) t.due = saturatingAdd(t.due, now);
        mLastTick = now;
    }
    if (mTimers.empty()) {
        mLastTick = now;
        return;
    }
    // Snapshot the due ids first: callbacks may add and clear timers freely.
    std::vector<uint32_t> due = std::move(mDue);
    due.clear();
    for (const auto& [seq, t] : mTimers)
        if (t.due <= now) due.push_back(t.id);

    Phase phase{due, now, static_cast<double>(static_cast<float>(now - mLastTick) * 0.001f), 0};
    const uint32_t outerEpoch = std::exchange(g_phaseEpoch, core::worldEpoch());
    if (jsb::canDrainMicrotasks()) {
        // The lock is held across the whole phase and the engine's microtask drain runs after each
        // callback, so a promise settled in one callback has its reactions run before the next.
        PhaseLock lock;
        while (phase.more(this) && core::worldEventsOpen(g_phaseEpoch))
            if (!runInOneEntry(phase)) runNext(phase);
    } else {
        // Each callback gets a hold of the lock of its own, whose release runs those reactions.
        while (phase.more(this) && core::worldEventsOpen(g_phaseEpoch)) {
            jsb::EngineLock each;
            runNext(phase);
        }
    }
    g_phaseEpoch = outerEpoch;
    mLastTick = now;
    mDue = std::move(due);  // keeps the capacity for the next tick
}

bool TimerManager::runNext(Phase& phase) {
    const uint32_t id = phase.due[phase.next++];
    Timer* t = find(id);
    if (!t) return true;  // cleared by an earlier callback of this tick
    // No extra protection for the call: a callback that clears its own timer releases the
    // timer's protection, but the running function stays referenced by its call frame.
    JSValueRef arg = JSValueMakeNumber(global_ctx, phase.dt);
    const size_t argc = t->passesElapsed ? 1 : 0;
    bool ran = false;
    if (t->callee) ran = callTimer(t->callee, argc, &arg);
    else jsb::callAndDrop(t->fn.get(), jsb::jsc::g_undefined, argc, &arg, "timerRunTick");
    if (jsb::canDrainMicrotasks()) jsb::drainMicrotasks();
    t = find(id);
    if (!t) return ran;  // the callback cleared it
    if (!t->repeats) {
        erase(id);
    } else if (t->interval > 0) {
        // Never fires twice to catch up, and is never due before the tick that ran it.
        int64_t next = saturatingAdd(t->due, t->interval);
        t->due = next > phase.now ? next : phase.now;
    }
    return ran;
}

thread_local std::pair<TimerManager*, TimerManager::Phase*> TimerManager::sRunning;

bool TimerManager::runInOneEntry(Phase& phase) {
    // Functions only: a timer that is not one fails through the engine's call path on its own.
    if (const Timer* t = find(phase.due[phase.next]); t && !t->callee) return false;
    // The callbacks run inside one engine entry, whose set-up the engine would otherwise repeat for
    // each (it resets its date caches and restarts the script watchdog's clock). A callback that
    // throws ends the entry, so the next one starts afresh as it would on its own: a script ended
    // by the watchdog does not end the rest of the tick.
    const auto outer = std::exchange(sRunning, {this, &phase});
    if (JSValueIsUndefined(global_ctx, mEntry.get())) mEntry = jsb::Ref(makeEntry());
    const size_t first = phase.next;
    JSObjectCallAsFunction(global_ctx, JSValueToObject(global_ctx, mEntry.get(), nullptr), nullptr, 0, nullptr, nullptr);
    sRunning = outer;
    return phase.next != first;  // an entry the engine refused runs the timer on its own
}

JSObjectRef TimerManager::makeEntry() {
    static JSStringRef name = JSStringCreateWithUTF8CString("timers");  // its frame in stack traces
    return JSObjectMakeFunctionWithCallback(
        global_ctx, name, [](JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef*, JSValueRef*) -> JSValueRef {
            auto [self, p] = sRunning;
            // The engine lets go of its lock around a native function: hold it again for the calls.
            PhaseLock lock;
            while (p->more(self) && core::worldEventsOpen(g_phaseEpoch)) {
                const Timer* t = self->find(p->due[p->next]);
                if (t && !t->callee) break;   // not a function: run on its own
                if (!self->runNext(*p)) break;  // threw: the next starts a new entry
            }
            return nullptr;
        });
}

// ---- script functions

namespace {

// The manager of the calling world: null for a world that has been replaced (its code may still
// be finishing the call that replaced it), whose timers would otherwise run on in the new one.
TimerManager* callerManager(const jsb::Args& args) {
    return JSContextGetGlobalContext(args.ctx) == global_ctx ? global_timer_mgr : nullptr;
}

}  // namespace

JSValueRef TimerManager::js_setTimeout(const jsb::Args& args) {
    if (args.count < 2) return jsb::throwType("setTimeout requires callback and delay");
    TimerManager* m = callerManager(args);
    return m ? m->setTimeout(args[0], jsb::toInt64(args.ctx, args[1])) : jsb::makeNumber(0);
}

JSValueRef TimerManager::js_setInterval(const jsb::Args& args) {
    if (args.count < 2) return jsb::throwType("setInterval requires callback and interval");
    TimerManager* m = callerManager(args);
    return m ? m->setInterval(args[0], jsb::toInt64(args.ctx, args[1])) : jsb::makeNumber(0);
}

JSValueRef TimerManager::js_setLoop(const jsb::Args& args) {
    if (args.count < 1) return jsb::throwType("setLoop requires callback");
    TimerManager* m = callerManager(args);
    return m ? m->setLoop(args[0]) : jsb::makeNumber(0);
}

JSValueRef TimerManager::js_clearTimeout(const jsb::Args& args) {
    TimerManager* m = callerManager(args);
    if (m && args.count >= 1) m->clearTimer(jsb::toUint32(args.ctx, args[0]));
    return jsb::jsc::g_undefined;
}

const jsb::Entry global_func[6] = {
    {"setTimeout", 2, jsb::trampoline<TimerManager::js_setTimeout>, nullptr},
    {"setInterval", 2, jsb::trampoline<TimerManager::js_setInterval>, nullptr},
    {"setLoop", 2, jsb::trampoline<TimerManager::js_setLoop>, nullptr},
    {"clearTimeout", 1, jsb::trampoline<TimerManager::js_clearTimeout>, nullptr},
    {"clearInterval", 1, jsb::trampoline<TimerManager::js_clearTimeout>, nullptr},
    {"clearLoop", 1, jsb::trampoline<TimerManager::js_clearTimeout>, nullptr},
};
