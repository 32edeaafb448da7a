#pragma once
// Input events into scripts: the listener methods of _vuvoziInput and the entry points the host
// calls for each platform input event. Main thread only.
//
// The listeners live in the world's slots g_inputEventCallback and g_keyboardEventCallback
// (runtime/worlds.h). An event is posted on the slot and the slot is read when the call queue
// drains, so the listener registered at that moment receives it; an emptied slot receives nothing.
#include <runtime/jsb.h>

/// Installs registerEvent(listener) and registerKeyboardEvent(listener) on a _vuvoziInput object.
void host_input_custom(JSValueRef object);

/// Posts (kind, name, a, b) to the input listener; a null name arrives as "".
void emitInputEvent(int kind, const char* name, int a, int b);
/// Posts (a, b) to the keyboard listener.
void emitKeyboardEvent(float a, float b);
