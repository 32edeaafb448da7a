// Sprite fields, the sprite's local box and picking with the draw order's keys.
#include "engine.h"

#include <algorithm>

namespace c2d {

// y0 is the top edge and y1 the bottom for a positive height. With width 10, height 4 and anchor
// (0.5, 0), x runs from -5 to 5 and y from 0 down to -4.
void spriteLocalBox(const Entity2D& e, float& x0, float& x1, float& y0, float& y1) {
    x0 = -e.anchorX * e.width;
    x1 = (1 - e.anchorX) * e.width;
    y0 = e.anchorY * e.height;
    y1 = -(1 - e.anchorY) * e.height;
}

namespace {

// What drawsOverResolved compares, in field order; y counts only in scenes with ySort.
struct Keys {
    int32_t priority;
    float z;
    float y;
    int32_t root;
    float ownZ;
};

/// The keys of an entity whose chain is resolved.
Keys keysOf(int32_t h) {
    Engine& g = engine();
    const Entity2D& e = g.entities[size_t(h)];
    const int32_t root = e.chainGroupRoot;
    // A group member borrows priority, z and y from its group root, so the whole group sorts as
    // one block against other entities.
    const Entity2D& k = root ? g.entities[size_t(root)] : e;
    // Own z orders members inside their group only. The root itself gets 0, so a member with z -1
    // falls below it and one with z 1 above it.
    return Keys{k.renderPriority, k.z, k.world.ty, root, root && root != h ? e.z : 0.0f};
}

/// Draw-over of two live entities whose chains are resolved.
bool drawsOverResolved(const Scene2D& scene, int32_t a, int32_t b) {
    // The keys are compared exactly and the first difference decides. A later key matters only
    // when the earlier ones are equal.
    const Keys ka = keysOf(a), kb = keysOf(b);
    if (ka.priority != kb.priority) return ka.priority > kb.priority;
    if (ka.z != kb.z) return ka.z > kb.z;
    // The lower y is drawn over: with ySort, an entity at y 2 covers one at y 5.
    if (scene.ySort && ka.y != kb.y) return ka.y < kb.y;
    if (ka.root != kb.root) return ka.root > kb.root;
    if (ka.ownZ != kb.ownZ) return ka.ownZ > kb.ownZ;
    // The handle settles full ties, so two different entities always have a definite order.
    return a > b;
}

}  // namespace

bool entityDrawsOver(const Scene2D& scene, int32_t a, int32_t b) {
    if (!liveEntity(a) || !liveEntity(b)) return false;
    const uint32_t stamp = engine().stamp();
    // Both chains must be resolved before keysOf reads their group root and world position.
    resolveChain(a, stamp);
    resolveChain(b, stamp);
    return drawsOverResolved(scene, a, b);
}

}  // namespace c2d

using namespace c2d;

extern "C" {

void c2dSetSprite(int32_t entity, int32_t texture) {
    Entity2D* e = liveEntity(entity);
    if (!e) return;
    e->kind = kKindSprite;
    e->texture = texture;
    // A new texture resets the frame to the whole image, so a custom frame has to be set after
    // this call. The size changes only if the texture is live.
    e->frame = {0, 0, 1, 1};
    if (const Texture2D* t = liveTexture(texture)) {
        e->width = float(t->width);
        e->height = float(t->height);
    }
}

void c2dSetSpriteFrame(int32_t entity, float u0, float v0, float u1, float v1) {
    if (Entity2D* e = liveEntity(entity)) e->frame = {u0, v0, u1, v1};
}

void c2dSetSpriteFramePx(int32_t entity, float x, float y, float w, float h) {
    Entity2D* e = liveEntity(entity);
    const Texture2D* t = e ? liveTexture(e->texture) : nullptr;
    if (!t || t->width <= 0 || t->height <= 0) return;
    const float tw = float(t->width), th = float(t->height);
    // Pixels become fractions of the texture: x 16 and w 16 on a 64 pixel wide texture give u from
    // 0.25 to 0.5. This needs the texture already set on the entity.
    e->frame = {x / tw, y / th, (x + w) / tw, (y + h) / th};
}

void c2dSetSpriteSize(int32_t entity, float width, float height) {
    if (Entity2D* e = liveEntity(entity)) {
        e->width = width;
        e->height = height;
    }
}

void c2dSetSpriteAnchor(int32_t entity, float ax, float ay) {
    if (Entity2D* e = liveEntity(entity)) {
        e->anchorX = ax;
        e->anchorY = ay;
    }
}

void c2dSetSpriteColor(int32_t entity, float r, float g, float b) {
    if (Entity2D* e = liveEntity(entity)) {
        e->color[0] = r;
        e->color[1] = g;
        e->color[2] = b;
    }
}

void c2dSetSpriteOpacity(int32_t entity, float a) {
    if (Entity2D* e = liveEntity(entity)) e->color[3] = a;
}

void c2dGetSpriteColor(int32_t entity, float* out) {
    if (!out) return;
    const Entity2D* e = liveEntity(entity);
    // A handle that is not live reads as white, matching the opacity of 1 that c2dGetSpriteOpacity
    // gives.
    out[0] = e ? e->color[0] : 1;
    out[1] = e ? e->color[1] : 1;
    out[2] = e ? e->color[2] : 1;
}

float c2dGetSpriteOpacity(int32_t entity) {
    const Entity2D* e = liveEntity(entity);
    return e ? e->color[3] : 1.0f;
}

void c2dSetSpriteFlip(int32_t entity, bool flipX, bool flipY) {
    if (Entity2D* e = liveEntity(entity)) {
        e->flipX = flipX;
        e->flipY = flipY;
    }
}

int32_t c2dPickSprite(int32_t scene, float x, float y) {
    const Scene2D* s = liveScene(scene);
    if (!s) return 0;
    Engine& g = engine();
    const uint32_t stamp = g.stamp();
    int32_t result = 0;
    for (int32_t h : s->members) {
        const Entity2D* e = liveEntity(h);
        // Written as !(size > 0) so that NaN sizes are skipped along with zero and negative ones.
        if (!e || e->kind != kKindSprite || !(e->width > 0) || !(e->height > 0)) continue;
        // Has to precede the reads of chainVisible and world, and the draw order test below, which
        // takes chains as resolved.
        resolveChain(h, stamp);
        if (!e->chainVisible) continue;
        float x0, x1, y0, y1;
        spriteLocalBox(*e, x0, x1, y0, y1);
        float box[4];
        e->world.boundsOf(x0, x1, y0, y1, box);
        // Points exactly on an edge count as inside.
        if (!(box[0] <= x && x <= box[1] && box[2] <= y && y <= box[3])) continue;
        // The current result was resolved in an earlier round, so both sides are ready to compare.
        // Keeping the winner of each pair leaves the topmost hit without sorting.
        if (result == 0 || !drawsOverResolved(*s, result, h)) result = h;
    }
    return result;
}

}  // extern "C"
