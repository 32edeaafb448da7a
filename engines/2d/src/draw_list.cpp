// The draw list: members filtered by visibility, culled against the camera's square, turned into
// one item per pass, ordered by nine keys and handed to each kind's emitter; and its read-back.
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "neighbours.h"

namespace c2d {
namespace {

// Packs the sampler number: bit 0 is linear filtering, bit 1 is repeat, and text has the number 4
// to itself. Filter 2 forces linear, 1 forces it off and any other value takes the default, so a
// repeating sprite with filter 0 and a linear default gets 2 + 1 = 3.
int32_t samplerOf(const Entity2D& e, bool defaultLinear) {
    if (e.kind == kKindText) return 4;
    const int32_t linear = e.filter == 2 ? 1 : e.filter == 1 ? 0 : (defaultLinear ? 1 : 0);
    return (e.repeat ? 2 : 0) + linear;
}

/// Whether a box (minX, maxX, minY, maxY) is outside the square.
bool culled(const CamBox& box, const float* b) { return box.culls(b[0], b[1], b[2], b[3]); }

void spriteBox(const Entity2D& e, const Mat23& m, float* b) {
    float x0, x1, y0, y1;
    spriteLocalBox(e, x0, x1, y0, y1);
    m.boundsOf(x0, x1, y0, y1, b);
}

/// A float's bits in an order that integers compare like the floats; -0 is 0 and NaN comes after
/// every number, so a script's NaN cannot break the sort.
uint32_t orderedBits(float f) {
    if (std::isnan(f)) return UINT32_MAX;
    // -0 compares equal to 0, so it is replaced by +0 here and both get the same key.
    if (f == 0.0f) f = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // Negative floats have all their bits flipped, so a larger magnitude sorts lower; the rest get
    // the top bit set, which puts them above the negatives. -1 (0xBF800000) becomes 0x407FFFFF and
    // 1 (0x3F800000) becomes 0xBF800000.
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

/// priority, z, pass key; y (descending, with y-sort), group root; own z, sub-pass; texture,
/// sampler, gathering position.
SortKey sortKey(const DrawItem& d, bool ySort, uint32_t index) {
    SortKey k;
    // The pass key has only the low 8 bits before it would spill into z; buildDrawList passes 0 to
    // 2. z takes bits 8 to 39 and the priority starts at bit 40, so z matters only between equal
    // priorities.
    k.w[0] = (uint64_t(d.priority) << 40) | (uint64_t(orderedBits(d.z)) << 8) | uint64_t(d.passKey);
    // The complement reverses the order, so with y-sort a member higher up is drawn before one
    // lower down. Without y-sort the half is 0 and y has no say.
    k.w[1] = (uint64_t(ySort ? ~orderedBits(d.y) : 0u) << 32) | uint32_t(d.groupRoot);
    k.w[2] = (uint64_t(orderedBits(d.ownZ)) << 32) | uint32_t(d.subPass);
    k.w[3] = (uint64_t(uint32_t(d.texture)) << 32) | uint32_t(d.sampler);
    k.item = index;
    return k;
}

struct KeyBefore {
    bool operator()(const SortKey& a, const SortKey& b) const {
        if (a.w[0] != b.w[0]) return a.w[0] < b.w[0];
        if (a.w[1] != b.w[1]) return a.w[1] < b.w[1];
        if (a.w[2] != b.w[2]) return a.w[2] < b.w[2];
        if (a.w[3] != b.w[3]) return a.w[3] < b.w[3];
        // No two keys share an item index, so the order is total and the unstable std::sort still
        // leaves ties in gathering order.
        return a.item < b.item;
    }
};

/// Sorts the keys, which arrive in gathering order. When only a few key bytes differ between the
/// items (typically the texture), a stable counting pass per differing byte, least significant
/// first, sorts them in linear time; the gathering order then settles ties by itself.
void sortKeys(std::vector<SortKey>& keys, std::vector<SortKey>& scratch) {
    if (keys.size() < 64) {
        std::sort(keys.begin(), keys.end(), KeyBefore{});
        return;
    }
    uint64_t differ[4] = {0, 0, 0, 0};
    // A byte that is the same in all keys stays 0 in differ, because each key is XORed with the
    // first. Such a byte cannot affect the order and needs no pass.
    for (const SortKey& k : keys)
        for (int w = 0; w < 4; ++w) differ[w] |= k.w[w] ^ keys[0].w[w];
    int passes = 0;
    for (uint64_t d : differ)
        for (int b = 0; b < 8; ++b) passes += ((d >> (8 * b)) & 0xFF) != 0;
    if (passes > 6) {
        std::sort(keys.begin(), keys.end(), KeyBefore{});
        return;
    }
    scratch.resize(keys.size());
    // Word 3 goes first and word 0 last: each pass is stable, so the last one decides and earlier
    // ones only break its ties.
    for (int w = 3; w >= 0; --w) {
        for (int b = 0; b < 8; ++b) {
            const int shift = 8 * b;
            if (((differ[w] >> shift) & 0xFF) == 0) continue;
            // Counts are stored one place up, so after the running sum count[v] is the first slot
            // for byte v. For bytes 3, 1, 3 the 1 goes to slot 0 and the 3s to slots 1 and 2, in
            // their old order.
            size_t count[257] = {};
            for (const SortKey& k : keys) ++count[((k.w[w] >> shift) & 0xFF) + 1];
            for (int i = 0; i < 256; ++i) count[i + 1] += count[i];
            for (const SortKey& k : keys) scratch[count[(k.w[w] >> shift) & 0xFF]++] = k;
            keys.swap(scratch);
        }
    }
}

struct Frame {
    View2D view;
    CamBox box;
};

Frame frameOf(const Scene2D& scene, float vw, float vh) {
    const Engine& g = engine();
    const float z = std::max(scene.zoom, kMinZoom);
    const float d = g.density > 1e-6f ? g.density : 1.0f;
    Frame f;
    f.view.unitsPerPixel = 1.0f / z;
    f.view.pixelsPerUnit = d * z;
    f.view.unrotated = std::fabs(scene.cameraRotation) < 1e-6f;
    f.view.originX = vw * d / 2 - scene.cameraX * f.view.pixelsPerUnit;
    // The sign differs from originX because world y points up while pixel y points down.
    f.view.originY = vh * d / 2 + scene.cameraY * f.view.pixelsPerUnit;
    const float hx = vw * 0.5f / z, hy = vh * 0.5f / z;
    // Half the view's diagonal, so the square covers the view at any camera rotation. An 800 by
    // 600 view at zoom 1 gives 400, 300 and r = 500.
    const float r = std::sqrt(hx * hx + hy * hy);
    f.box = CamBox{scene.cameraX - r, scene.cameraX + r, scene.cameraY - r, scene.cameraY + r};
    return f;
}

}  // namespace

// Gathers items with their keys, sorts the keys, then emits in key order. The lists live in the
// engine and are cleared first, so they hold one scene at a time, and an empty scene leaves them
// empty.
void buildDrawList(Scene2D& scene, float vw, float vh) {
    Engine& g = engine();
    g.items.clear();
    g.keys.clear();
    g.vertices.clear();
    g.indices.clear();
    g.batches.clear();
    if (scene.members.empty()) return;
    const Frame f = frameOf(scene, vw, vh);
    const uint32_t stamp = g.stamp();
    for (int32_t h : scene.members) {
        if (!liveEntity(h)) continue;
        // Must come before the reads of chainVisible, world and chainGroupRoot below.
        resolveChain(h, stamp);
        Entity2D& e = g.entities[size_t(h)];
        if (!e.chainVisible) continue;
        const Mat23& m = e.world;
        float box[4] = {0, 0, 0, 0};
        // Bit n of the mask asks for an item in pass n; the default 2 means pass 1 only.
        int32_t texture = 0, mask = 2;
        switch (e.kind) {
            case kKindSprite:
                // Written as !(x > 0) so that a NaN size is skipped too.
                if (!liveTexture(e.texture) || !(e.width > 0) || !(e.height > 0)) continue;
                spriteBox(e, m, box);
                if (culled(f.box, box)) continue;
                texture = e.texture;
                break;
            case kKindTilemap:
                if (!e.tilemap) continue;
                texture = e.tilemap->texture;
                break;
            case kKindPath:
                if (!e.path) continue;
                pathBounds(e, m, f.view.unitsPerPixel, box);
                if (culled(f.box, box)) continue;
                texture = c2dWhiteTexture();
                mask = pathPasses(e);
                break;
            case kKindText:
                if (!e.text) continue;
                textBounds(e, m, f.view.unitsPerPixel, box);
                // An all-zero box counts as nothing to draw.
                if ((box[0] == 0 && box[1] == 0 && box[2] == 0 && box[3] == 0) || culled(f.box, box)) continue;
                texture = textAtlasOf(e);
                if (texture == 0) continue;
                mask = textPasses(e);
                break;
            case kKindParticles:
                if (!e.particles) continue;
                texture = particlesTexture(e);
                break;
            case kKindMesh:
                if (!e.mesh || !meshBounds(e, m, f.view.unitsPerPixel, box) || culled(f.box, box)) continue;
                texture = meshTexture(e);
                if (texture == 0) continue;
                break;
            default:
                continue;
        }
        const int32_t sampler = samplerOf(e, g.defaultFilterLinear);
        const int32_t root = e.chainGroupRoot;
        // A grouped member takes priority, z and y from its root, so the group sorts as one block;
        // its own z and pass only order it inside. With the root at z 5, a child at z 2 gets z 5
        // and ownZ 2, while the root itself has ownZ 0.
        const Entity2D& k = root ? g.entities[size_t(root)] : e;
        for (int32_t pass = 0; pass < 3; ++pass) {
            if (!(mask & (1 << pass))) continue;
            g.items.push_back(DrawItem{h, k.renderPriority, k.z, root ? 1 : pass, k.world.ty, root,
                                       root && root != h ? e.z : 0.0f, root ? pass : 0, pass, texture, sampler, m});
            g.keys.push_back(sortKey(g.items.back(), scene.ySort, uint32_t(g.items.size() - 1)));
        }
    }
    sortKeys(g.keys, g.keysScratch);
    for (const SortKey& key : g.keys) {
        const DrawItem& item = g.items[key.item];
        Entity2D& e = g.entities[size_t(item.entity)];
        switch (e.kind) {
            case kKindSprite: emitSprite(e, item.matrix, item.sampler); break;
            case kKindTilemap: emitTilemap(e, item.matrix, item.sampler, f.box); break;
            case kKindPath: pathEmit(e, item.matrix, f.view, item.texture, item.sampler, item.pass); break;
            case kKindText: textEmit(e, item.matrix, f.view, f.box, item.sampler, item.pass); break;
            case kKindParticles: particlesEmit(e, item.matrix, item.texture, item.sampler); break;
            case kKindMesh: meshEmit(e, item.matrix, f.view, item.texture, item.sampler); break;
            default: break;
        }
    }
}

// Rebuilds the list and returns its triangle count. Each buffer is filled only if it can hold
// everything, while counts reports the needed sizes regardless, so a caller can ask first and
// allocate after. Six indices need 60 floats and return 2.
int32_t rendererReadDrawList(Scene2D& scene, float* floats, int32_t fcap, int32_t* ints, int32_t icap,
                             int32_t* counts) {
    Engine& g = engine();
    float vw, vh;
    sceneViewSize(scene, vw, vh);
    buildDrawList(scene, vw, vh);
    const int64_t indexCount = int64_t(g.indices.size());
    const int64_t floatCount = 10 * indexCount, intCount = 3 * int64_t(g.batches.size());
    if (counts) {
        counts[0] = int32_t(std::min<int64_t>(floatCount, INT32_MAX));
        counts[1] = int32_t(std::min<int64_t>(intCount, INT32_MAX));
    }
    if (floats && fcap >= floatCount) {
        // View coordinates exactly as the camera's world-to-screen conversion gives them.
        const float z = scene.zoom;
        const float c = std::cos(scene.cameraRotation), s = std::sin(scene.cameraRotation);
        const float hx = vw * 0.5f / z, hy = vh * 0.5f / z;
        float* out = floats;
        for (uint32_t index : g.indices) {
            const V2D& v = g.vertices[index];
            const float dx = v.x - scene.cameraX, dy = v.y - scene.cameraY;
            // Turns the offset back by the camera's rotation and scales it so the view's edges lie
            // at -1 and 1.
            const float nx = (c * dx + s * dy) / hx, ny = (-s * dx + c * dy) / hy;
            const float record[10] = {(1 + nx) * 0.5f * vw, (1 - ny) * 0.5f * vh, v.u, v.v, v.r, v.g, v.b, v.a,
                                      v.mode, v.param};
            std::copy(record, record + 10, out);
            out += 10;
        }
    }
    if (ints && icap >= intCount && !g.batches.empty()) {
        for (const Batch& b : g.batches) {
            *ints++ = b.texture;
            *ints++ = b.firstIndex;
            *ints++ = b.indexCount;
        }
    }
    return int32_t(std::min<int64_t>(indexCount / 3, INT32_MAX));
}

}  // namespace c2d

// Takes effect at the next build, and only for entities whose filter is neither 1 nor 2.
extern "C" void c2dSetDefaultFilter(bool linear) { c2d::engine().defaultFilterLinear = linear; }
