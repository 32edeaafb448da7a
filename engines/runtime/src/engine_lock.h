#pragma once
// Holds the engine's API lock for one unit of native work on the main thread.
//
// Every engine API call takes the lock; when nobody holds it, taking and releasing it is the
// costly part of a small call. Holding it across one callback's bookkeeping and call makes the
// inner API calls cheap. Releasing it is where the engine runs the microtasks the callback queued,
// so one lock per callback keeps promise reactions running right after each callback.
#include <runtime/jsb.h>

extern "C" {
// Exported by the engine library without a public header.
void JSLock(JSContextRef ctx);
void JSUnlock(JSContextRef ctx);
}

class EngineLock {
public:
    EngineLock() { JSLock(global_ctx); }
    ~EngineLock() { JSUnlock(global_ctx); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
};
