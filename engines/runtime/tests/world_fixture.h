#pragma once
// A script world for the runtime's bridge tests: the engine, the fake host installed, and the
// globals built by installContextGlobals, once per test binary. Helpers to evaluate, drain the call
// queue, force a collection, count protected values and capture log lines.
#include <runtime/jsb.h>
#include <core/log.h>
#include <runtime/owned.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake_host.h"

namespace rttest {

/// Starts the engine and builds the world (idempotent).
void ensureWorld();

/// Evaluates text in the world; its string form ("<threw: ...>" when it threw).
std::string evalString(const std::string& text);
/// Evaluates text; the result protected, or the marker with the exception pending.
JSValueRef eval(const std::string& text);

/// Drains the call queue until a drain runs nothing (at most 1000 drains); drains that ran.
int drainAll();
/// A full synchronous collection.
void collectGarbage();
/// Zeroes 32 KiB of stack below the caller's frame, where calls that returned leave copies of
/// handle pointers which a conservative scan would treat as live.
void clearStack();
/// Collects (bounded) until the record's handle is finalized, clearing stale copies of handle
/// pointers from the stack first, which a conservative scan would treat as live; whether it was.
/// Does not drain.
bool collectHandle(Owned* record);
/// Collects (clearing stale stack copies as collectHandle does) until done() holds, waiting for
/// the engine's compiler threads after 20 attempts, for at most 30 s; whether it did.
bool collectUntil(const std::function<bool()>& done);
/// Distinct values the engine holds protected.
size_t protectedCount();

/// Collects log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Lines as "level text".
    const std::vector<std::string>& lines() const { return mLines; }
    bool contains(const std::string& part) const;
    int count(const std::string& part) const;

private:
    std::vector<std::string> mLines;
};

}  // namespace rttest
