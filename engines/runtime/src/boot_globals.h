#pragma once
// Globals made on first use, for boot worlds: a boot world runs only the system's start-up script,
// which reads few of the runtime's globals. Until first used such a global is an accessor; its
// first read makes the object, its first write stores the value, and either turns it into the data
// property an eager install makes (writable, enumerable, configurable), at the same place among the
// global's keys. Main thread only.
#include <runtime/jsb.h>

namespace boot_globals {

/// The world's Object.defineProperty (protected), taken before any of its scripts runs so that a
/// later replacement cannot reach it.
JSValueRef takeDefiner(JSValueRef global);

/// Defines global `name` on the current world to be made by `make` (a new protected object, or
/// null/undefined: the global is then undefined, or deleted when `absentWhenUndefined`, as an eager
/// install that sets only objects leaves it) when first read. `name` must outlive the process.
void defineOnFirstUse(JSValueRef define, const char* name, JSValueRef (*make)(), bool absentWhenUndefined = false);

}  // namespace boot_globals
