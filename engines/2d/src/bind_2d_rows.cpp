/*
 * Adapts script calls to the C interface and remembers what the script creates. The wrappers move
 * the output buffer or compare a requested count with the length of the array that came with it,
 * then forward to the matching c2d function. Created entities, scenes and textures go into lists
 * private to the file, which are pruned as they grow. At a world's shutdown scene2dShutdownWorld
 * takes the entity list first and destroys those still alive, then has the remembered scenes and
 * textures destroyed here.
 */
#include "bind_2d_rows.h"

#include <c2d/c2d.h>
#include <core/log.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine.h"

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
    // An odd trailing float is ignored: with 10 entities, 15 floats and a count of 12, held is
    // min(10, 7) = 7 and seven positions are set. The 64-bit type holds every uint32 length, so
    // the upper bound of the clamp cannot turn negative.
    const int64_t held = std::min<int64_t>(entityCount, positionCount / 2);
    const int32_t n = int32_t(std::clamp<int64_t>(count, 0, held));
    if (n > 0) c2dBulkSetPositions(reinterpret_cast<const int32_t*>(entities), positions, n);
}

int32_t c2dRowCreateTilemap(int32_t texture, int32_t mapWidth, int32_t mapHeight, float tileWidth, float tileHeight,
                            int32_t atlasColumns, int32_t atlasRows, const uint32_t* tiles, uint32_t tileCount) {
    // Both signs are tested before multiplying, since -2 x -3 would otherwise pass as a map of 6
    // cells.
    if (mapWidth <= 0 || mapHeight <= 0) {
        pkgPrintf("[vuvozi-2d] createTilemap refused: a map of %d x %d tiles (want both sides above 0)\n", mapWidth,
                  mapHeight);
        return 0;
    }
    // Widened before the multiplication: 65536 x 65536 is 4294967296, which overflows 32 bits.
    const int64_t cells = int64_t(mapWidth) * int64_t(mapHeight);
    if (!tiles || int64_t(tileCount) < cells) {
        pkgPrintf("[vuvozi-2d] createTilemap refused: a map of %d x %d tiles wants %lld tile values, the array "
                  "holds %u (a typed array of 4-byte elements, row 0 first)\n",
                  mapWidth, mapHeight, static_cast<long long>(cells), tiles ? tileCount : 0u);
        return 0;
    }
    const int32_t entity = c2dCreateTilemap(texture, mapWidth, mapHeight, tileWidth, tileHeight, atlasColumns,
                                            atlasRows, reinterpret_cast<const int32_t*>(tiles));
    // Needs no check for a failed creation, because noteWorldEntity ignores an id that names no
    // live entity.
    noteWorldEntity(entity);
    return entity;
}

int32_t c2dRowDefineAnimation(int32_t entity, const float* frames, uint32_t frameCount, float framesPerSecond,
                              bool loop) {
    // Capped before the cast, as a larger length would become negative and c2dDefineAnimation
    // would answer -1. The count is in frames of four floats, not in floats.
    return c2dDefineAnimation(entity, frames, int32_t(std::min<uint32_t>(frameCount, INT32_MAX)), framesPerSecond,
                              loop);
}

void c2dRowParticlesConfig(int32_t entity, const float* stream, uint32_t count) {
    c2dParticlesConfig(entity, stream, int32_t(std::min<uint32_t>(count, INT32_MAX)));
}

int32_t c2dRowCreateEntity() {
    const int32_t entity = c2dCreateEntity();
    noteWorldEntity(entity);
    return entity;
}

namespace {

// Bounds an exclusion count by the ids held: 5 asked of 3 gives 3, and a negative count gives 0.
// The result never exceeds a positive count, so it fits int32 even when held does not.
int32_t heldIds(uint32_t held, int32_t count) { return int32_t(std::clamp<int64_t>(count, 0, held)); }

/// Whether an array of held floats has the x, y pairs count asks for; one line when it does not.
bool pointsHeld(const char* what, uint32_t held, int32_t count) {
    // A count of zero or less asks for no floats and passes on to the callee. Otherwise 7 floats
    // satisfy 3 points but refuse 4, which need 8; the doubling is done in 64 bits so a huge count
    // cannot wrap.
    if (count <= 0 || int64_t(count) * 2 <= int64_t(held)) return true;
    std::printf("[vuvozi-2d] %s refused: %d points asked, the array holds %u floats\n", what, count, held);
    std::fflush(stdout);
    return false;
}

}  // namespace

void c2dRowAddPolygon(int32_t body, const float* points, uint32_t held, int32_t count, float friction, float restitution,
                      bool sensor, uint32_t category, uint32_t mask) {
    // Refused whole rather than shortened, since fewer points would describe a different shape.
    if (pointsHeld("physicsAddPolygon", held, count))
        c2dPhysicsAddPolygon(body, points, count, friction, restitution, sensor, category, mask);
}

void c2dRowAddChain(int32_t body, const float* points, uint32_t held, int32_t count, bool loop, float friction,
                    float restitution, uint32_t category, uint32_t mask) {
    if (pointsHeld("physicsAddChain", held, count))
        c2dPhysicsAddChain(body, points, count, loop, friction, restitution, category, mask);
}

void c2dRowRaycastClosest(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude, uint32_t held,
                          int32_t excludeCount, float* out) {
    c2dPhysicsRaycastClosest(x1, y1, x2, y2, mask, exclude, heldIds(held, excludeCount), out);
}

int32_t c2dRowRaycastAll(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude, uint32_t held,
                         int32_t excludeCount, int32_t maxHits, float* out) {
    return c2dPhysicsRaycastAll(x1, y1, x2, y2, mask, exclude, heldIds(held, excludeCount), out, maxHits);
}

int32_t c2dRowOverlap(const float* points, uint32_t pointFloats, int32_t count, float radius, uint32_t mask,
                      const float* exclude, uint32_t held, int32_t excludeCount, int32_t maxOut, float* out) {
    // Only the first 8 points are read.
    if (!pointsHeld("physicsOverlap", pointFloats, std::min(count, 8))) return 0;
    // The count goes on unclamped: 20 points over 16 floats pass the check above, which relies on
    // the callee stopping at 8.
    return c2dPhysicsOverlap(points, count, radius, mask, exclude, heldIds(held, excludeCount), out, maxOut);
}

int32_t c2dRowOverlapPoint(float x, float y, uint32_t mask, const float* exclude, uint32_t held, int32_t excludeCount) {
    return c2dPhysicsOverlapPoint(x, y, mask, exclude, heldIds(held, excludeCount));
}

int32_t c2dRowGetCollisions(int32_t ch, int32_t maxCount, float* out) {
    return c2dCharacterGetCollisions(ch, out, maxCount);
}

namespace {
// Each pair is an entity id and its creation serial; the serial tells the entity noted from a
// later one that reuses its id.
std::vector<std::pair<int32_t, uint32_t>> g_worldEntities;
}  // namespace

// The sweep runs before the append when the size is a power of two from 64 up. If all 64 entries
// are live the list grows and is next swept at 128; if only 40 are, it shrinks to 40.
void noteWorldEntity(int32_t entity) {
    const c2d::Entity2D* e = c2d::liveEntity(entity);
    if (!e) return;
    // Entries whose entity is gone are dropped as the list doubles, so it stays near the live count.
    if (g_worldEntities.size() >= 64 && (g_worldEntities.size() & (g_worldEntities.size() - 1)) == 0)
        std::erase_if(g_worldEntities, [](const std::pair<int32_t, uint32_t>& t) {
            const c2d::Entity2D* live = c2d::liveEntity(t.first);
            // A live id with another serial belongs to a newer entity, which has its own entry if
            // it was noted.
            return !live || live->serial != t.second;
        });
    g_worldEntities.emplace_back(entity, e->serial);
}

std::vector<std::pair<int32_t, uint32_t>> takeWorldEntities() { return std::exchange(g_worldEntities, {}); }

namespace {
// Scene and texture handles are never reused, so a kept id names the world's own or nothing.
std::vector<int32_t> g_worldScenes;
std::vector<int32_t> g_worldTextures;

/// Appends an id, first dropping the ids whose object is gone as the list doubles.
template <typename Live>
void noteId(std::vector<int32_t>& ids, int32_t id, Live live) {
    // Zero is the id of a failed creation; js_createTextureFromCanvas passes its result on without
    // testing it.
    if (id == 0) return;
    if (ids.size() >= 64 && (ids.size() & (ids.size() - 1)) == 0)
        std::erase_if(ids, [&](int32_t kept) { return !live(kept); });
    ids.push_back(id);
}

bool sceneLives(int32_t scene) { return c2d::liveScene(scene) != nullptr; }
bool textureLives(int32_t texture) { return c2d::liveTexture(texture) != nullptr; }
}  // namespace

int32_t c2dRowCreateScene() {
    const int32_t scene = c2dCreateScene();
    noteId(g_worldScenes, scene, sceneLives);
    return scene;
}

void noteWorldTexture(int32_t texture) { noteId(g_worldTextures, texture, textureLives); }

void destroyWorldScenesAndTextures() {
    // The list is emptied before the loop, so a second call finds nothing to destroy again. Scenes
    // the script has already destroyed are skipped.
    for (int32_t scene : std::exchange(g_worldScenes, {}))
        if (sceneLives(scene)) c2dDestroyScene(scene);
    for (int32_t texture : std::exchange(g_worldTextures, {})) c2dDestroyTexture(texture);
}
