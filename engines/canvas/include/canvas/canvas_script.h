#pragma once
// The vector canvas as the host sees it: the `_vuvoziCanvas` script object and the owned kind of
// canvas surfaces (kind 8, "canvas surface"). Main thread only.
//
// This host has no platform canvas service: drawings are recorded per surface and kept (readable
// with `debugDrawList`), never painted.

typedef const struct OpaqueJSValue* JSValueRef;

/// A new object holding the `_vuvoziCanvas` functions, protected once (the caller sets it as the
/// global and releases the protection).
JSValueRef vuvoziCanvasHandler();

/// Registers owned kind 8: a collected handle with no native owners frees its surface. Called while
/// each script world is set up; registering again is harmless.
void canvasRegisterKind();
