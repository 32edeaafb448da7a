#pragma once
// The tween event callback the bridge calls with events and script values.
#include <runtime/jsb.h>

/// Replaces the tween event callback (undefined or null removes it; the very object already
/// registered changes nothing).
void tweenRegisterEvent(JSValueRef fn);
