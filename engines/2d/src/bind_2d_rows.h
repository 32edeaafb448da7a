#pragma once
// The operations behind `_vuvozi2d`'s rows (rows/*.rows) that the C interface takes in another
// shape: results written into a buffer passed last, and arrays passed with their lengths so no
// count from the script reads past them.
#include <cstdint>

void c2dRowScreenToWorld(int32_t scene, float sx, float sy, float* out);
void c2dRowWorldToScreen(int32_t scene, float wx, float wy, float* out);
void c2dRowGetPosition(int32_t entity, float* out);
void c2dRowGetWorldPosition(int32_t entity, float* out);
void c2dRowGetWorldMatrix(int32_t entity, float* out);
void c2dRowWorldToLocal(int32_t entity, float x, float y, float* out);
void c2dRowLocalToWorld(int32_t entity, float x, float y, float* out);
void c2dRowGetLocalTransform(int32_t entity, float* out);
/// count clamped to the entities held and to the x, y pairs held.
void c2dRowBulkSetPositions(const uint32_t* entities, uint32_t entityCount, const float* positions,
                            uint32_t positionCount, int32_t count);
/// 0 when tiles holds fewer than mapWidth x mapHeight values.
int32_t c2dRowCreateTilemap(int32_t texture, int32_t mapWidth, int32_t mapHeight, float tileWidth, float tileHeight,
                            int32_t atlasColumns, int32_t atlasRows, const uint32_t* tiles, uint32_t tileCount);
