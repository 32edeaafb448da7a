#pragma once
// Native view events into scripts: the entry points a host with native views calls to report
// layout, scrolling, touches, long presses, pull-to-refresh, named node events and file-picker
// answers. Each becomes a UI-tree event for the script's emitter (or a call of a kept function)
// through the script call queue. The windowless host calls none of them.
//
// Main thread only, except nodeEmitEvent, postNodeEvent and jsCallFilePickerResponse, which only
// post and may be called from any thread.
#include <runtime/nu_value.h>

#include <cstdint>

struct TreeNode;

/// UI-tree event kinds (the second argument the emitter receives).
enum TreeEventKind : int {
    kTreeEventLayout = 1,
    kTreeEventTouchStart = 2,
    kTreeEventTouchClick = 3,
    kTreeEventLongPress = 4,
    kTreeEventTouchMove = 5,
    kTreeEventTouchEnd = 6,
    kTreeEventTouchCancel = 7,
    kTreeEventScroll = 8,
    kTreeEventRefresh = 11,
    kTreeEventFreed = 31,
    kTreeEventHoverEnter = 32,
    kTreeEventHoverMove = 33,
    kTreeEventHoverLeave = 34,
    kTreeEventHoverGone = 35,
    kTreeEventNamed = 37,
};

/// One picked file as the host hands it over.
struct NuFile {
    int32_t a;
    const char* name;  ///< may be null
    int32_t b;
};

/// Emits kind with args unless the node lies under a leaving root (kinds 1, 8, 12, 13, 14 and 39
/// are delivered even then).
void jsCallNodeEvent(void* node, int kind, NuValue::Array args);
void jsCallListenersOnLayout(void* node, float a, float b, float c, float d);
/// Throttled by the node's scroll threshold (scrollShouldReport).
void jsCallListenersOnScroll(void* node, float offset, float endOffset);
/// The listener's returned flags may call the host UI's touchHandler.
void jsCallListenersNodeTouchStart(void* node, int32_t pointerId, float x, float y);
/// The listener's returned flags may call touchHandler and longPressHandler.
void jsCallListenersNodeLongPress(void* node, int32_t pointerId, float x, float y);
void jsCallListenersNodeTouchClick(void* node, int32_t pointerId, float x, float y);
void jsCallListenersTouchMove(int32_t pointerId, float a, float b, float c, float d);
void jsCallListenersTouchEnd(int32_t pointerId, float a, float b, float c, float d);
void jsCallListenersTouchCancel(int32_t pointerId);
/// Asks the script to refresh the node; done(user) follows once it has (a returned promise delays
/// it until it settles). A node under a leaving root completes at the next drain without asking.
void jsCallRefresh(void* node, void (*done)(void* user), void* user);

/// Any thread: a named event (kind 37) for node, with its value when given; nothing for null.
void nodeEmitEvent(void* node, const char* name);
void nodeEmitEvent(void* node, const char* name, NuValue value);
/// Any thread: jsCallNodeEvent(node, 37, args) at the next drain.
void postNodeEvent(void* node, NuValue::Array args);
/// Any thread: calls the cell's function with [[a, name or "", b], ...]; the cell belongs to the
/// queue from the call on. A negative count reads as 0.
void jsCallFilePickerResponse(int64_t cell, const NuFile* files, int count);

/// Named events of a native host view (kind 25): (view id, name), (view id, name, value), and
/// (view id, name, JSON text) whose text reaches the script parsed (null: the two-value form).
/// A null name emits nothing.
void viewEmitEvent(int32_t viewId, const char* name);
void viewEmitEvent(int32_t viewId, const char* name, NuValue value);
void viewEmitEvent(int32_t viewId, const char* name, const char* json);
/// A VR controller ray: phase 1 is a view touch start (28, whose returned flags reach the host's
/// touch handler), any other phase a view click (29), with the 3D entity the ray picks (0 for
/// none, or for a ray that is not finite or has no direction).
void emitVRRayTouch(int32_t phase, int32_t pointer, float originX, float originY, float originZ, float directionX,
                    float directionY, float directionZ, float viewX, float viewY);

/// The scroll throttle: whether offset is reported for t, recording it when it is. A null record
/// or a threshold of 0 or less reports every change.
bool scrollShouldReport(TreeNode* t, float offset, float endOffset);
