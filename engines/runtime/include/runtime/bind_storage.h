#pragma once
// The hand-written methods of _vuvoziStorage: get, set, remove and select over the current store,
// and secureGet, secureSet and secureRemove when the host has all three secure operations.
// Main thread only.
#include <JavaScriptCore/JavaScript.h>

/// Installs the methods on the storage object.
void host_storage_custom(JSValueRef object);

/// Writes the current store now when a change is still waiting for its save. The host calls it
/// once the frame loop has ended, so a change made in the last frame is kept.
void storageFlush();
