#pragma once
// C operations behind the convention test's table: each records what it received.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
/// Records a uint32.
void opU32(uint32_t a);
/// Records an int32.
void opI32(int32_t a);
/// Records a uint16 and a uint8.
void opU16U8(uint16_t a, uint8_t b);
/// Records an int32f.
void opI32f(int32_t a);
/// Records two floats.
void opFloats(float a, float b);
/// Records four values; returns the first.
uint32_t opFour(uint32_t a, float b, float c, float d);
/// Records a 16-float matrix.
void opMatrix(uint32_t id, const float* m);
/// Records two counted arrays.
void opCounted(const float* v, uint32_t count, const uint16_t* w, uint32_t wCount);
/// Records a float array in groups of three.
void opThirds(const float* v, uint32_t triples);
/// Writes three floats.
void opOut(uint32_t id, float* out3);
/// Writes two floats into a new array.
void opNew(uint32_t id, float* out2);
/// Records a fetch buffer and a tag.
uint32_t opFetch(const uint8_t* bytes, size_t length, uint32_t tag);
/// Records a string; returns it.
const char* opString(const char* s, uint32_t n);
/// Records a text.
void opText(const char* s, uint32_t n);
/// Records optional arguments; returns the last.
int32_t opOptional(uint32_t a, float b, int32_t c);
/// Records a bool; returns it.
bool opBool(bool b);
/// Returns the id of a new handle.
uint32_t opHandle(uint32_t id);
/// Returns a string the row frees.
char* opOwnedString(uint32_t n);
#ifdef __cplusplus
}
#include <runtime/jsb.h>
/// A hand-written body.
JSValueRef opBody(const jsb::Args& args);
#endif
