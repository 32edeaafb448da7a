#pragma once
// The tween rows of _vuvoziTree (bodies and operations named by the row table).
#include <runtime/jsb.h>

#include <cstdint>

/// tweenCreate(program, strings, targets): a tween handle, null when the engine refuses the
/// program, the number 0 when the arguments are not a program (or a count is out of bounds).
JSValueRef tweenCreateRow(const jsb::Args& a);
/// tweenSeek(id, time); with one argument only the events are drained.
JSValueRef tweenSeekRow(const jsb::Args& a);
JSValueRef registerTweenEventRow(const jsb::Args& a);
/// 0 play, 1 pause, 2 resume, 3 cancel (the handle is reported freed), 4 finish; then values are
/// delivered and events drained.
void tweenControl(uint32_t id, uint32_t verb);
void tweenSetRate(uint32_t id, float rate);
float tweenGetTime(uint32_t id);
float tweenGetElapsed(uint32_t id);
/// Replaces the tween event callback (undefined or null removes it).
void tweenRegisterEvent(JSValueRef fn);
