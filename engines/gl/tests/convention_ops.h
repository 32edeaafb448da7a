/*
 * Declares plain functions whose signatures mix integer widths, floats, pointers with counts,
 * out-pointers, strings and bools, so a caller's argument conversion can be checked shape by
 * shape. The op functions up to opOwnedString have C linkage; opBody takes jsb::Args, so it is
 * declared for C++ alone, outside the extern "C" block.
 */
#pragma once
// C operations behind the convention test's table: each records what it received.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
void opU32(uint32_t a);
void opI32(int32_t a);
void opU16U8(uint16_t a, uint8_t b);
void opI32f(int32_t a);
void opFloats(float a, float b);
uint32_t opFour(uint32_t a, float b, float c, float d);
void opMatrix(uint32_t id, const float* m);
void opCounted(const float* v, uint32_t count, const uint16_t* w, uint32_t wCount);
void opThirds(const float* v, uint32_t triples);
void opOut(uint32_t id, float* out3);
void opNew(uint32_t id, float* out2);
uint32_t opFetch(const uint8_t* bytes, size_t length, uint32_t tag);
const char* opString(const char* s, uint32_t n);
void opText(const char* s, uint32_t n);
int32_t opOptional(uint32_t a, float b, int32_t c);
bool opBool(bool b);
uint32_t opHandle(uint32_t id);
char* opOwnedString(uint32_t n);
#ifdef __cplusplus
}
#include <runtime/jsb.h>
JSValueRef opBody(const jsb::Args& args);
#endif
