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
/// uvs shorter than the positions are taken as missing (the geometry is refused).
void c2dRowMeshGeometry(int32_t entity, const float* positions, uint32_t positionCount, const float* uvs,
                        uint32_t uvCount, const uint16_t* indices, uint32_t indexCount);
/// binds (when given) or joints shorter than their counts refuse the skin.
void c2dRowMeshSkin(int32_t entity, const uint32_t* bones, uint32_t boneCount, const float* binds, uint32_t bindCount,
                    const uint8_t* joints, uint32_t jointCount, const float* weights, uint32_t weightCount);
