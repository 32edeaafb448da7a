#include "bind_2d_rows.h"

#include <c2d/c2d.h>

#include <algorithm>

void c2dRowScreenToWorld(int32_t scene, float sx, float sy, float* out) { c2dCameraScreenToWorld(scene, out, sx, sy); }
void c2dRowWorldToScreen(int32_t scene, float wx, float wy, float* out) { c2dCameraWorldToScreen(scene, out, wx, wy); }
void c2dRowGetPosition(int32_t entity, float* out) { c2dGetPosition(entity, out); }
void c2dRowGetWorldPosition(int32_t entity, float* out) { c2dGetWorldPosition(entity, out); }
void c2dRowGetWorldMatrix(int32_t entity, float* out) { c2dGetWorldMatrix(entity, out); }
void c2dRowWorldToLocal(int32_t entity, float x, float y, float* out) { c2dWorldToLocal(entity, out, x, y); }
void c2dRowLocalToWorld(int32_t entity, float x, float y, float* out) { c2dLocalToWorld(entity, out, x, y); }
void c2dRowGetLocalTransform(int32_t entity, float* out) { c2dGetLocalTransform(entity, out); }

void c2dRowBulkSetPositions(const uint32_t* entities, uint32_t entityCount, const float* positions,
                            uint32_t positionCount, int32_t count) {
    const int64_t held = std::min<int64_t>(entityCount, positionCount / 2);
    const int32_t n = int32_t(std::clamp<int64_t>(count, 0, held));
    if (n > 0) c2dBulkSetPositions(reinterpret_cast<const int32_t*>(entities), positions, n);
}

int32_t c2dRowCreateTilemap(int32_t texture, int32_t mapWidth, int32_t mapHeight, float tileWidth, float tileHeight,
                            int32_t atlasColumns, int32_t atlasRows, const uint32_t* tiles, uint32_t tileCount) {
    if (!tiles || mapWidth <= 0 || mapHeight <= 0 || int64_t(tileCount) < int64_t(mapWidth) * int64_t(mapHeight))
        return 0;
    return c2dCreateTilemap(texture, mapWidth, mapHeight, tileWidth, tileHeight, atlasColumns, atlasRows,
                            reinterpret_cast<const int32_t*>(tiles));
}
