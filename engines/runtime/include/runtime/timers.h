#pragma once
// Script timers: setTimeout, setInterval, setLoop and their clears, served once per frame by the
// current world's TimerManager. Timers are frame-quantised: a timer fires in the first tick whose
// time has reached its due time, never between ticks and never twice in one tick; callbacks run in
// creation order. Main thread only.
#include <runtime/jsb.h>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

class TimerManager;
class AnimationManager;

/// The current world's managers (switched with the world).
extern TimerManager* global_timer_mgr;
extern AnimationManager* global_anim_mgr;

class TimerManager {
public:
    TimerManager() = default;
    TimerManager(const TimerManager&) = delete;
    TimerManager& operator=(const TimerManager&) = delete;

    /// The id as a script number, or the marker with a pending TypeError for a non-function.
    JSValueRef setTimeout(JSValueRef fn, int64_t delayMs);
    JSValueRef setInterval(JSValueRef fn, int64_t intervalMs);
    /// No type check: a non-function fails (logged) at every tick until cleared.
    JSValueRef setLoop(JSValueRef fn);
    /// Removes the timer with that id, of any kind; unknown ids do nothing.
    void clearTimer(uint32_t id);
    /// Removes every timer; the next id and the last tick stay.
    void clearAll();
    /// Runs the timers due at now (milliseconds of the application clock).
    void runTick(int64_t nowMs);

    size_t size() const { return mTimers.size(); }
    int64_t lastTick() const { return mLastTick; }
    /// A new world's manager continues from the clock of the one it replaces.
    void setLastTick(int64_t nowMs) { mLastTick = nowMs; }

    static JSValueRef js_setTimeout(const jsb::Args& args);
    static JSValueRef js_setInterval(const jsb::Args& args);
    static JSValueRef js_setLoop(const jsb::Args& args);
    static JSValueRef js_clearTimeout(const jsb::Args& args);

private:
    struct Timer {
        uint32_t id;
        int64_t due;
        jsb::Ref fn;
        JSObjectRef callee;  // the function when it is callable (fn keeps it alive), else null
        bool repeats;
        int64_t interval;
        bool passesElapsed;
    };
    // One tick's due timers and the next of them to run.
    struct Phase {
        const std::vector<uint32_t>& due;
        int64_t now;
        double dt;
        size_t next;
        // Whether the phase goes on: a callback that replaced the world ends it, so the rest of a
        // replaced world's due timers never run (a failed swap puts the manager back).
        bool more(const TimerManager* self) const { return next < due.size() && self == global_timer_mgr; }
    };
    JSValueRef add(JSValueRef fn, int64_t due, bool repeats, int64_t interval, bool passesElapsed);
    // Runs the due timer at phase.next and moves past it; false when its call threw.
    bool runNext(Phase& phase);
    // Runs due functions from phase.next inside one engine entry, up to one that throws or the next
    // that is not a function; false when nothing ran (phase.next is not a function).
    bool runInOneEntry(Phase& phase);
    // The native function that engine entry calls, made once per manager.
    static JSObjectRef makeEntry();
    static thread_local std::pair<TimerManager*, Phase*> sRunning;  // the phase that entry runs
    Timer* find(uint32_t id);
    void erase(uint32_t id);

    // Timers keyed by a creation sequence, so iteration is creation order and lookups by id are
    // not a linear search.
    std::map<uint64_t, Timer> mTimers;
    std::unordered_map<uint32_t, std::map<uint64_t, Timer>::iterator> mById;
    std::vector<uint32_t> mDue;
    uint64_t mNextSeq = 1;
    uint32_t mNextId = 1;
    int64_t mLastTick = 0;
    jsb::Ref mEntry;
};

/// The world's animation manager: no script function adds animations, so its tick records the time.
class AnimationManager {
public:
    void runTick(int64_t nowMs) { mLastTick = nowMs; }
    void clearAll() {}
    int64_t lastTick() const { return mLastTick; }
    void setLastTick(int64_t nowMs) { mLastTick = nowMs; }

private:
    int64_t mLastTick = 0;
};

/// The six global timer functions, in installation order.
extern const jsb::Entry global_func[6];
