#pragma once
// The operations behind the path, text and mesh rows (rows/paths.rows, rows/text.rows,
// rows/meshes.rows) that take their arrays with the lengths the script's arrays hold, so a count
// from the script never reads past them.
#include <cstdint>

/// Refused (one line, nothing changes) when count is below 0 or beyond the x, y pairs held.
void c2dRowSetPath(int32_t entity, const float* points, uint32_t floatCount, int32_t count, bool closed);
void c2dRowPathAddHole(int32_t entity, const float* points, uint32_t floatCount, int32_t count);
void c2dRowSetPathVerbs(int32_t entity, const uint8_t* verbs, uint32_t verbCount, const float* coords,
                        uint32_t coordCount, bool closed, float tolerance);
