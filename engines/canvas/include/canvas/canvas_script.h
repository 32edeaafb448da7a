#pragma once
// The vector canvas as the host sees it: the `_vuvoziCanvas` script object, the owned kind of
// canvas surfaces (kind 8, "canvas surface") and the surface operations other modules call. Main
// thread only.
//
// Each surface belongs to the script world that made it: an entry or operation given a surface of
// another world treats it as unknown, and the teardown of a world frees its surfaces. Without a
// platform canvas service (this host has none) drawings are recorded per surface and kept
// (readable with `debugDrawList`), never painted, measured, decoded or read back.
#include <cstdint>

typedef const struct OpaqueJSValue* JSValueRef;
typedef const struct OpaqueJSContext* JSContextRef;

/// A new object holding the `_vuvoziCanvas` functions, protected once (the caller sets it as the
/// global and releases the protection).
JSValueRef vuvoziCanvasHandler();

/// Registers owned kind 8: a collected handle with no native owners frees its surface. Called while
/// each script world is set up; registering again is harmless.
void canvasRegisterKind();

/// Frees every surface made by the world whose context is given (world teardown); nothing for the
/// current world.
void canvasReleaseWorld(JSContextRef ctx);

/// The RGBA8 pixels (rows of width × 4 bytes) of a surface of the current world as the platform
/// reads them back, malloc'd (the caller frees them with free), with their size; null and 0 × 0
/// without a canvas service or for an unknown surface.
uint8_t* canvasGetPixels(int32_t id, int32_t* width, int32_t* height);

/// One more native owner of the surface's handle (a UI node showing it): a collected handle's
/// surface is kept until its owners are gone. False when the current world has no handle for it.
bool canvasOwnerAdd(int32_t id);
/// One owner less; ids below 1 and unknown surfaces do nothing.
void canvasOwnerRemove(int32_t id);
