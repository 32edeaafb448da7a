#pragma once
// The operations behind `_vuvoziNav`'s rows (rows/nav.rows) that take points as separate numbers
// or write into the script's array in place, and the hand-written debugTriangles body.
#include <runtime/jsb.h>

#include <cstdint>

// Output arrays arrive as the row's read-only view of a script typed array; these write into it.
int32_t navRowFindPath(uint32_t mesh, float sx, float sy, float sz, float ex, float ey, float ez, float hx, float hy,
                       float hz, uint16_t include, uint16_t exclude, const float* out, uint32_t count);
bool navRowNearest(uint32_t mesh, float x, float y, float z, float hx, float hy, float hz, uint16_t include,
                   uint16_t exclude, float* out);
bool navRowRaycast(uint32_t mesh, float sx, float sy, float sz, float ex, float ey, float ez, uint16_t include,
                   uint16_t exclude, float* out);
bool navRowRandomPoint(uint32_t mesh, float cx, float cy, float cz, float radius, uint32_t seed, uint16_t include,
                       uint16_t exclude, float* out);
int32_t navRowCrowdAdd(uint32_t crowd, float x, float y, float z, const float* block, uint32_t count);
bool navRowSetTarget(uint32_t crowd, int32_t agent, float x, float y, float z);
void navRowSetVelocity(uint32_t crowd, int32_t agent, float x, float y, float z);
bool navRowWarp(uint32_t crowd, int32_t agent, float x, float y, float z);
int32_t navRowCrowdRead(uint32_t crowd, const float* out, uint32_t count);

/// debugTriangles(mesh): a new Float32Array of every walkable triangle's corners.
JSValueRef navRowDebugTriangles(const jsb::Args& args);
