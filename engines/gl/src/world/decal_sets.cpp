// Decal sets: up to capacity oriented boxes per entity, each turned into eight corner vertices
// that carry the world-to-box transform, atlas, colour and timing a projecting material needs.
// Records and vertices stay on the CPU; changed slots are uploaded once per frame. A set holds
// slots for the decals placed so far (doubling up to its capacity), never its whole capacity up
// front: the slots past them are free by definition.
#include <gl/cparticles.h>

#include <core/guarded.h>
#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module.h"
#include "assets_calls.h"
#include "glue_calls.h"
#include "world_calls.h"

namespace gl {
namespace {

// This is the stride in floats of a vertex: position in 0 to 2, three rows of four in 3 to 14,
// atlas and record extras in 15 to 18, colour in 19 to 22, timing in 23 to 26. The record array
// uses the same stride, so CPARTICLES_DECAL_FLOATS must not exceed 27.
constexpr uint32_t kFloatsPerVertex = 27;
constexpr uint32_t kFloatsPerSlot = 8 * kFloatsPerVertex;  // 216
constexpr uint32_t kBytesPerSlot = kFloatsPerSlot * 4;     // 864
constexpr uint32_t kIndicesPerSlot = 36;
// Corner numbers are bit masks: bit 0 picks +X, bit 1 +Y, bit 2 +Z, as in markDirty. Each run of
// six is one face, counter-clockwise from outside for right-handed axes; the first, 4 5 7 4 7 6,
// is the +Z face.
constexpr uint32_t kBoxIndices[kIndicesPerSlot] = {4, 5, 7, 4, 7, 6, 1, 0, 2, 1, 2, 3, 5, 1, 3, 5, 3, 7,
                                                   0, 4, 6, 0, 6, 2, 6, 7, 3, 6, 3, 2, 0, 1, 5, 0, 5, 4};

using Attr = gfx::VertexAttribute;

// An entity has at most one set, because createDecalSet destroys the earlier one before inserting,
// so the first hit is the only one. The pointer refers into the map and must not be kept across a
// create or destroy.
gfx::DecalSetRecord* findSet(uint32_t entity) {
    Module& m = module();
    for (auto& scene : m.scenes) {
        if (auto it = scene->decalSets.find(entity); it != scene->decalSets.end()) return &it->second;
    }
    auto it = m.nullScene.decalSets.find(entity);
    return it == m.nullScene.decalSets.end() ? nullptr : &it->second;
}

glm::vec3 vec3At(const float* v) { return glm::vec3(v[0], v[1], v[2]); }

/// Cells of an atlas rectangle of size extent: 1..255.
int atlasCells(float extent) {
    // Rounds 1 / extent: 0.25 gives 4 cells, 0.3 gives 3, and a zero or negative extent gives 255.
    // NaN is replaced before the cast, since converting it to int is undefined.
    float cells = std::floor(1.0f / std::max(extent, 1.0f / 255.0f) + 0.5f);
    return static_cast<int>(std::clamp(std::isnan(cells) ? 1.0f : cells, 1.0f, 255.0f));
}

int atlasCell(float start, int cells) {
    // Rounds the start to a cell number, so 0.5 in a row of 4 cells is cell 2. The upper bound of
    // 255 keeps the number within one base-256 digit for the packing in markDirty.
    float cell = std::floor(start * float(cells) + 0.5f);
    return static_cast<int>(std::clamp(std::isnan(cell) ? 0.0f : cell, 0.0f, 255.0f));
}

// Rebuilds a slot's eight vertices from its record and queues them for flush. The record and the
// birth must be written first, because a negative birth selects the empty form.
void markDirty(gfx::DecalSetRecord& set, uint32_t slot) {
    float* out = set.vertices.data() + size_t(slot) * kFloatsPerSlot;
    if (set.births[slot] < 0.0) {
        // With all corners at one point the triangles have no area, so a free slot draws nothing
        // and the index buffer need not change.
        std::fill(out, out + kFloatsPerSlot, 0.0f);
    } else {
        const float* r = set.records.data() + size_t(slot) * kFloatsPerVertex;
        const glm::vec3 X = vec3At(r), Y = vec3At(r + 3), Z = vec3At(r + 6), C = vec3At(r + 9);
        const float det = glm::dot(X, glm::cross(Y, Z));
        // The cross products over the determinant are the rows of the inverse of the matrix with
        // columns X, Y, Z. For axes of length 2, 1 and 4 the determinant is 8 and the first row is
        // (0.5, 0, 0). A flat box has a determinant near zero, and the fixed factor avoids
        // dividing by it.
        const float invDet = std::fabs(det) < 1e-20f ? 1e20f : 1.0f / det;
        const glm::vec3 rows[3] = {glm::cross(Y, Z) * invDet, glm::cross(Z, X) * invDet, glm::cross(X, Y) * invDet};
        const int columns = atlasCells(r[14] - r[12]);
        const int rowCount = atlasCells(r[15] - r[13]);
        // Two numbers share one float as high * 256 + low. A rectangle from (0.5, 0.25) to (0.75,
        // 0.5) has 4 by 4 cells, so cell is 2 * 256 + 1 = 513 and grid is 1028. The maximum,
        // 65535, is still exact in a float.
        const float cell = float(atlasCell(r[12], columns) * 256 + atlasCell(r[13], rowCount));
        const float grid = float(columns * 256 + rowCount);
        const float birth = static_cast<float>(set.births[slot]);
        for (int k = 0; k < 8; ++k) {
            float* v = out + k * kFloatsPerVertex;
            const float sx = (k & 1) ? 0.5f : -0.5f, sy = (k & 2) ? 0.5f : -0.5f, sz = (k & 4) ? 0.5f : -0.5f;
            const glm::vec3 p = C + X * sx + Y * sy + Z * sz;
            v[0] = p.x, v[1] = p.y, v[2] = p.z;
            for (int row = 0; row < 3; ++row) {
                float* dst = v + 3 + 4 * row;
                dst[0] = rows[row].x, dst[1] = rows[row].y, dst[2] = rows[row].z;
                // The fourth term moves the centre to zero, so a row applied to a world point
                // gives a box coordinate from -0.5 to 0.5 inside the box.
                dst[3] = -glm::dot(rows[row], C);
            }
            v[15] = cell, v[16] = grid, v[17] = r[23], v[18] = r[24];
            v[19] = r[16], v[20] = r[17], v[21] = r[18];
            // Opacity is scaled by r[25] on the -Y corners and r[26] on the +Y corners, which
            // makes a gradient along Y.
            v[22] = r[19] * ((k & 2) ? r[26] : r[25]);
            v[23] = birth, v[24] = r[20], v[25] = r[21], v[26] = r[22];
        }
    }
    set.dirty[slot] = 1;
    set.anyDirty = true;
}

// The slot must be live: freeing a free one would lower liveCount a second time, and below zero it
// would wrap.
void freeSlot(gfx::DecalSetRecord& set, uint32_t slot) {
    set.births[slot] = -1.0;
    --set.liveCount;
    markDirty(set, slot);
}

void upload(gfx::VertexBufferRecord& vb, const float* src, size_t byteOffset, size_t bytes) {
    std::memcpy(vb.bytes.data() + byteOffset, src, bytes);
    ++vb.uploads;
    vb.uploadedBytes += bytes;
}

constexpr uint32_t kFirstSlots = 16;

/// Sizes every per-slot array and both buffers to n slots (n above the current count).
void growSlots(gfx::DecalSetRecord& set, uint32_t n) {
    // New slots get a birth of -1 and zero vertices, and the buffer bytes grow with zeros too.
    // Both sides already agree, so the new slots need no dirty mark.
    const uint32_t old = set.slots;
    set.vertices.resize(size_t(n) * kFloatsPerSlot, 0.0f);
    set.records.resize(size_t(n) * kFloatsPerVertex, 0.0f);
    set.births.resize(n, -1.0);
    set.dirty.resize(n, 0);
    gfx::VertexBufferRecord& vb = *set.vertexBuffer;
    vb.vertexCount = n * 8;
    vb.bytes.resize(size_t(n) * kBytesPerSlot, 0);
    std::vector<uint32_t>& indices = set.indexBuffer->indices;
    indices.resize(size_t(n) * kIndicesPerSlot);
    for (uint32_t s = old; s < n; ++s) {
        // Each slot owns eight consecutive vertices, so the first index of slot 2 is 8 * 2 + 4 =
        // 20.
        for (uint32_t i = 0; i < kIndicesPerSlot; ++i) indices[size_t(s) * kIndicesPerSlot + i] = 8 * s + kBoxIndices[i];
    }
    // Set only after the resizes: if one of them throws, the old count stands, and addDecal
    // detects the failure by it.
    set.slots = n;
    // A count of zero means updateDecals has switched drawing off, and growing must not switch it
    // back on.
    if (set.primitive.indexCount != 0) set.primitive.indexCount = n * kIndicesPerSlot;
}

void flush(gfx::DecalSetRecord& set) {
    if (!set.anyDirty || !set.vertexBuffer) return;
    set.anyDirty = false;
    const auto dirtyCount = static_cast<uint32_t>(std::count(set.dirty.begin(), set.dirty.end(), 1));
    gfx::VertexBufferRecord& vb = *set.vertexBuffer;
    // Once the dirty slots reach a quarter of the capacity, one upload of all held slots replaces
    // the single ones. With a capacity of 256 that takes 64 dirty slots, so a set still holding 16
    // goes slot by slot.
    if (4u * dirtyCount >= set.capacity) {
        upload(vb, set.vertices.data(), 0, size_t(set.slots) * kBytesPerSlot);
        std::fill(set.dirty.begin(), set.dirty.end(), 0);
        return;
    }
    for (uint32_t s = 0; s < set.slots; ++s) {
        if (!set.dirty[s]) continue;
        set.dirty[s] = 0;
        upload(vb, set.vertices.data() + size_t(s) * kFloatsPerSlot, size_t(s) * kBytesPerSlot, kBytesPerSlot);
    }
}

// Covers a missing set, a number past the held slots and a free slot. A slot number does not
// identify a decal for good: after reuse it addresses the newer one.
bool liveSlot(const gfx::DecalSetRecord* set, uint32_t slot) {
    return set && slot < set->slots && set->births[slot] >= 0.0;
}

}  // namespace

void updateDecals(float dt) {
    Module& m = module();
    // The clock runs even without an engine or a current scene, and sets of all scenes share it.
    // Sets outside the current scene neither expire nor upload here; their dirty marks wait until
    // their scene is current.
    m.decalClock += dt;
    const float t = static_cast<float>(m.decalClock);
    if (!m.engine || !m.currentScene) return;
    const bool depth = depthEffectsOn();
    for (auto& [entity, set] : m.currentScene->decalSets) {
        // Acts only when the depth state differs from the one last applied. If the entity has no
        // renderable yet, drawnWithDepth stays as it is and the next frame tries again.
        if (set.drawnWithDepth != uint8_t(depth) && set.vertexBuffer && set.indexBuffer &&
            m.engine->renderables.contains(entity)) {
            set.primitive.type = gfx::PrimitiveRecord::Type::Triangles;
            set.primitive.indexOffset = 0;
            set.primitive.indexCount = depth ? set.slots * kIndicesPerSlot : 0;
            set.drawnWithDepth = uint8_t(depth);
        }
        for (uint32_t s = 0; s < set.slots; ++s) {
            if (set.births[s] < 0.0) continue;
            const float lifetime = set.records[size_t(s) * kFloatsPerVertex + 20];
            // A lifetime of zero or less never expires. A decal born at 10.0 with lifetime 2.5 is
            // freed in the first frame whose clock reaches 12.5.
            if (lifetime > 0.0f && m.decalClock - set.births[s] >= lifetime) freeSlot(set, s);
        }
        // Follows the expiry loop so that the zeroed vertices of expired decals go up in the same
        // frame.
        flush(set);
        float unused = 0.0f;
        if (materialFloatParameter(set.materialInstance, "time", &unused)) {
            setMaterialFloatParameter(set.materialInstance, "time", t);
        }
    }
}

void destroyDecalSet(uint32_t entity) {
    traceNeighbour("destroyDecalSet", entity);  // keeps the tear-down order visible to tests
    Module& m = module();
    for (auto& scene : m.scenes) {
        if (scene->decalSets.erase(entity)) return;
    }
    m.nullScene.decalSets.erase(entity);
}

void destroyAllDecalSets() {
    traceNeighbour("destroyAllDecalSets", 0);
    Module& m = module();
    for (auto& scene : m.scenes) scene->decalSets.clear();
    m.nullScene.decalSets.clear();
    // Births are measured on this clock, so it may restart only once no set is left; an older
    // birth would lie in the future.
    m.decalClock = 0.0;
}

}  // namespace gl

using namespace gl;

void createDecalSet(uint32_t entity, uint32_t materialInstance, uint32_t capacity) {
    gfx::Engine* e = engineOr("createDecalSet");
    if (!e || !e->materialInstances.get(materialInstance)) return;
    if (!entityOr("createDecalSet", entity)) return;
    // Zero selects the default of 256. The upper limit gives 65536 * 8 = 524288 vertices, beyond
    // 16-bit indices, hence the 32-bit index buffer below.
    capacity = capacity == 0 ? 256 : std::min<uint32_t>(capacity, 65536);
    core::guarded("[vuvozi-gl]", "createDecalSet", 0, [&] {
        gfx::DecalSetRecord set;
        set.entity = entity;
        set.materialInstance = materialInstance;
        set.capacity = capacity;

        auto vb = std::make_unique<gfx::VertexBufferRecord>();
        vb->stride = kFloatsPerVertex * 4;
        // Byte offsets must follow the float order written by markDirty: Custom3 at 60 is float
        // 15, the packed atlas cell. The last attribute ends at 108 bytes, the stride.
        vb->attributes = {{Attr::Name::Position, Attr::Type::Float3, 0}, {Attr::Name::Custom0, Attr::Type::Float4, 12},
                          {Attr::Name::Custom1, Attr::Type::Float4, 28}, {Attr::Name::Custom2, Attr::Type::Float4, 44},
                          {Attr::Name::Custom3, Attr::Type::Float4, 60}, {Attr::Name::Color, Attr::Type::Float4, 76},
                          {Attr::Name::Custom4, Attr::Type::Float4, 92}};
        auto ib = std::make_unique<gfx::IndexBufferRecord>();
        ib->is32Bit = true;
        set.vertexBuffer = std::move(vb);
        set.indexBuffer = std::move(ib);
        growSlots(set, std::min(capacity, kFirstSlots));
        // growSlots fills the bytes without going through upload, so the counters are raised by
        // hand; 16 slots count 13824 bytes.
        ++set.vertexBuffer->uploads;  // the zeroed image
        set.vertexBuffer->uploadedBytes += set.vertexBuffer->bytes.size();

        gfx::Renderable renderable;
        // The extent below is a fixed value, not derived from the placed decals, so it cannot
        // serve to cull them.
        renderable.culling = false;
        renderable.castShadows = false;
        renderable.receiveShadows = false;
        renderable.halfExtent = glm::vec3(1000.0f);
        e->renderables[entity] = renderable;
        set.primitive.type = gfx::PrimitiveRecord::Type::Triangles;
        set.primitive.indexCount = set.slots * kIndicesPerSlot;
        set.primitive.materialInstance = materialInstance;
        applyLayerMask(entity);

        // A second set replaces the first, wherever the first lived.
        destroyDecalSet(entity);
        getScene(entity)->decalSets.insert_or_assign(entity, std::move(set));
        return 0;
    });
}

uint32_t addDecal(uint32_t entity, const float* record, uint32_t count) {
    gfx::DecalSetRecord* set = findSet(entity);
    if (!set || set->capacity == 0 || !record || count < CPARTICLES_DECAL_FLOATS) return CPARTICLES_NO_SLOT;
    // The first free slot from the cursor on, in ring order over the capacity: the slots not held
    // yet are free, so the first of them (at the held count) is taken when the held ones from the
    // cursor to their end are not.
    uint32_t slot = set->cursor;
    bool found = false;
    // While the set can still grow, only held slots from the cursor to the end are searched:
    // cursor 5 of 16 gives 11 steps, cursor 16 gives none. At full size the search goes once round
    // the whole capacity.
    const uint32_t ring = set->slots < set->capacity ? set->slots - std::min(set->cursor, set->slots) : set->capacity;
    for (uint32_t i = 0; i < ring; ++i) {
        const uint32_t s = (set->cursor + i) % set->capacity;
        if (set->births[s] < 0.0) {
            slot = s;
            found = true;
            break;
        }
    }
    if (!found && set->slots < set->capacity) {
        slot = set->slots;
        found = true;
        core::guarded("[vuvozi-gl]", "addDecal", 0, [&] {
            // Doubles up to the capacity: with 40 the sizes are 16, 32, 40. The first new slot is
            // the old count, taken above before growing.
            growSlots(*set, uint32_t(std::min<uint64_t>(uint64_t(set->slots) * 2, set->capacity)));
            return 0;
        });
        if (slot >= set->slots) return CPARTICLES_NO_SLOT;
    }
    // Reached only when every slot of a fully grown set is live, with slot still equal to the
    // cursor. The decrement balances the increment below, so a full 256 stays 256.
    if (!found) --set->liveCount;  // the decal at the cursor is dropped
    set->cursor = (slot + 1) % set->capacity;
    std::copy(record, record + CPARTICLES_DECAL_FLOATS, set->records.begin() + long(slot) * kFloatsPerVertex);
    // Must precede markDirty, which would write an empty slot for a negative birth.
    set->births[slot] = module().decalClock;
    ++set->liveCount;
    markDirty(*set, slot);
    return slot;
}

void updateDecal(uint32_t entity, uint32_t slot, const float* record, uint32_t count) {
    gfx::DecalSetRecord* set = findSet(entity);
    if (!liveSlot(set, slot) || !record || count < CPARTICLES_DECAL_FLOATS) return;
    // The birth is left alone, so a new lifetime in the record still counts from when the decal
    // was placed.
    std::copy(record, record + CPARTICLES_DECAL_FLOATS, set->records.begin() + long(slot) * kFloatsPerVertex);
    markDirty(*set, slot);
}

void removeDecal(uint32_t entity, uint32_t slot) {
    gfx::DecalSetRecord* set = findSet(entity);
    if (liveSlot(set, slot)) freeSlot(*set, slot);
}

void clearDecals(uint32_t entity) {
    gfx::DecalSetRecord* set = findSet(entity);
    if (!set) return;
    // The slots stay allocated and the next decal goes into slot 0. The emptied vertices reach the
    // buffer with the next flush.
    for (uint32_t s = 0; s < set->slots; ++s) {
        if (set->births[s] >= 0.0) freeSlot(*set, s);
    }
    set->cursor = 0;
}

uint32_t decalCount(uint32_t entity) {
    const gfx::DecalSetRecord* set = findSet(entity);
    // Decals past their lifetime still count until updateDecals frees them.
    return set ? set->liveCount : 0;
}
