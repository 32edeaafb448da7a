#pragma once
// The operations behind `_vuvozi2d`'s rows (rows/*.rows) that the C interface takes in another
// shape: results written into a buffer passed last, and arrays passed with their lengths so no
// count from the script reads past them.
#include <cstdint>
#include <utility>
#include <vector>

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

// Physics rows: points beyond the array refuse the call (one line); exclusion lists are clamped to
// the ids the array holds; list queries write into the row's buffer passed last.
void c2dRowAddPolygon(int32_t body, const float* points, uint32_t held, int32_t count, float friction, float restitution,
                      bool sensor, uint32_t category, uint32_t mask);
void c2dRowAddChain(int32_t body, const float* points, uint32_t held, int32_t count, bool loop, float friction,
                    float restitution, uint32_t category, uint32_t mask);
void c2dRowRaycastClosest(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude, uint32_t held,
                          int32_t excludeCount, float* out);
int32_t c2dRowRaycastAll(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude, uint32_t held,
                         int32_t excludeCount, int32_t maxHits, float* out);
int32_t c2dRowOverlap(const float* points, uint32_t pointsHeld, int32_t count, float radius, uint32_t mask,
                      const float* exclude, uint32_t held, int32_t excludeCount, int32_t maxOut, float* out);
int32_t c2dRowOverlapPoint(float x, float y, uint32_t mask, const float* exclude, uint32_t held, int32_t excludeCount);
int32_t c2dRowGetCollisions(int32_t ch, int32_t maxCount, float* out);
/// Remembers an entity the script made, for the world swap.
void noteWorldEntity(int32_t entity);
/// The entities the script made since the last call (entity, creation serial), the list emptied.
/// The world swap sets the old world's handle records aside before the 2D shutdown runs, and a
/// tilemap's row hands out a plain id, so neither can be found through the owned records then.
std::vector<std::pair<int32_t, uint32_t>> takeWorldEntities();
/// c2dCreateEntity, remembered for the world swap.
int32_t c2dRowCreateEntity();
/// A new scene (handles are never reused), remembered for the world swap.
int32_t c2dRowCreateScene();
/// Remembers a texture the script made, for the world swap.
void noteWorldTexture(int32_t texture);
/// Destroys the scenes and textures the script made since the last call that are still there.
void destroyWorldScenesAndTextures();
/// c2dDefineAnimation over the frames the array holds (frameCount = its length / 4).
int32_t c2dRowDefineAnimation(int32_t entity, const float* frames, uint32_t frameCount, float framesPerSecond,
                              bool loop);
/// c2dParticlesConfig over the floats the array holds.
void c2dRowParticlesConfig(int32_t entity, const float* stream, uint32_t count);
