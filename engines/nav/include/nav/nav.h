#pragma once
// Navigation as the host sees it: the `_vuvoziNav` script object and the world-swap shutdown.
// Main thread only.

typedef const struct OpaqueJSValue* JSValueRef;

/// A new object holding the 22 `_vuvoziNav` functions, protected once (the caller sets it as the
/// global and releases the protection).
JSValueRef vuvoziNavHandler();

/// Destroys every crowd and mesh of the ending script world (ids keep counting).
void navShutdownWorld();
