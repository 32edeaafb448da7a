// Height-field terrain: chunked triangle meshes over a grid of height samples, with holes.
#include <gl/cscene.h>
#include <gl/cterrain.h>

#include <core/byte_reader.h>
#include <core/log.h>

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "module.h"
#include "glue_calls.h"
#include "world_calls.h"
#include "terrain.h"

namespace gl::terrain {
namespace {

// Keeps one height field per entity in a process-wide map and turns its samples into chunk meshes,
// each chunk being a child entity with its own buffers and renderable. terrainCreate copies the
// samples, makes the chunk entities and then builds them; terrainUpdate replaces the samples and
// rebuilds a range of chunks around the given rectangle. The material and shadow setters patch
// existing renderables and also store the values, from which later builds start. A chunk without
// triangles has null buffers and no renderable, so vertexBuffer is tested before a renderable is
// touched.
constexpr uint32_t kMaxChunk = 255;  // cells per chunk side: (256)^2 vertices fit 16-bit indices

// Constructed on the first call. Inserting other terrains does not move an element, so a pointer
// from find stays valid until that terrain is erased.
std::unordered_map<uint32_t, Terrain>& terrains() {
    static std::unordered_map<uint32_t, Terrain> t;
    return t;
}

Terrain* find(uint32_t entity) {
    auto it = terrains().find(entity);
    return it == terrains().end() ? nullptr : &it->second;
}

/// groundFrame's body, inlined into the vertex loop.
inline glm::vec4 frameOf(glm::vec3 n) {
    // Projects +X onto the plane of the unit normal. For flat ground, n = (0, 1, 0), the tangent
    // is (1, 0, 0) and the bitangent cross(n, t) is (0, 0, -1); the returned quaternion is then
    // about (0.707, 0, 0, -0.707).
    glm::vec3 t = glm::vec3(1.0f, 0.0f, 0.0f) - n * n.x;
    const float tl = glm::length(t);
    // A normal along the X axis leaves no projection to normalise, so a fixed tangent stands in
    // and no division by zero happens.
    t = tl > 1e-6f ? t / tl : glm::vec3(0.0f, 0.0f, -1.0f);
    const glm::quat q0 = glm::quat_cast(glm::mat3(t, glm::cross(n, t), n));
    glm::vec4 q(q0.x, q0.y, q0.z, q0.w);
    const float ql = glm::length(q);
    // NaN fails the first comparison and infinity the second, so a non-finite height ends as the
    // identity rotation instead of spreading into the vertex.
    q = ql > 0.0f && std::isfinite(ql) ? q / ql : glm::vec4(0, 0, 0, 1);
    // q and -q are the same rotation. Making w non-negative here lets the final negation give
    // every frame a negative w, the mirrored mark.
    if (q.w < 0.0f) q = -q;
    constexpr float kMinW = 1.0f / 32767.0f;
    // A w of 0 would become -0, which does not compare below zero and loses the mark. 1/32767 is
    // one step of a signed normalised 16-bit value.
    if (std::fabs(q.w) < kMinW) q.w = kMinW;
    return -q;
}

/// Drops the chunk's renderable (when it is still the one built for it) and buffers.
void clearChunk(Chunk& c) {
    gfx::Engine* e = module().engine.get();
    // buildChunk sets vertexBuffer together with the renderable, so a chunk without a mesh erases
    // nothing that sits on its entity.
    if (e && c.vertexBuffer) e->renderables.erase(c.entity);
    c.vertexBuffer.reset();
    c.indexBuffer.reset();
}

/// Writes the vertices of samples [x0, x1] x [z0, z1] row by row and widens lo/hi by their positions.
[[gnu::flatten]] void writeVertices(const Terrain& t, uint32_t x0, uint32_t x1, uint32_t z0, uint32_t z1,
                                    uint8_t* vout, glm::vec3& lowest, glm::vec3& highest) {
    glm::vec3 lo = lowest, hi = highest;
    const size_t nx = t.nx;
    const float cs = t.cellSize;
    // Both divisors are at least 1 because terrainCreate refuses fewer than two samples a side.
    const float u1 = 1.0f / float(t.nx - 1), v1 = 1.0f / float(t.nz - 1);
    auto h = [&](uint32_t x, uint32_t z) { return t.heights[size_t(z) * nx + x]; };
    for (uint32_t z = z0; z <= z1; ++z) {
        // At the grid's edge the missing neighbour is replaced by the sample itself, so the slope
        // becomes one-sided and its divisor 1 cell instead of 2. Neighbours come from the whole
        // grid, not the chunk, so two chunks built from the same samples agree on the normals of
        // their shared row.
        const uint32_t zm = z > 0 ? z - 1 : z, zp = z + 1 < t.nz ? z + 1 : z;
        for (uint32_t x = x0; x <= x1; ++x, vout += kVertexBytes) {
            const uint32_t xm = x > 0 ? x - 1 : x, xp = x + 1 < t.nx ? x + 1 : x;
            const float sx = (h(xp, z) - h(xm, z)) / (float(xp - xm) * cs);
            const float sz = (h(x, zp) - h(x, zm)) / (float(zp - zm) * cs);
            // The surface y = h(x, z) has the normal (-dh/dx, 1, -dh/dz). With cells of 2 and
            // neighbours at heights 1 and 5, sx is 4 / (2 * 2) = 1 and the normal leans to
            // (-0.707, 0.707, 0).
            const glm::vec3 n = glm::normalize(glm::vec3(-sx, 1.0f, -sz));
            // The order is the vertex layout that buildChunk declares. The four zeros hold the
            // place of the tangent frame, copied over them at byte 12; uv0 runs in the units of
            // cellSize and uv1 from 0 to 1 over the whole terrain.
            const float v[11] = {float(x) * cs, h(x, z), float(z) * cs, 0, 0, 0, 0,
                                 float(x) * cs, float(z) * cs, float(x) * u1, float(z) * v1};
            memcpy(vout, v, sizeof v);
            const glm::vec4 q = frameOf(n);
            memcpy(vout + 12, &q, 16);
            const glm::vec3 p(v[0], v[1], v[2]);
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
    }
    lowest = lo;
    highest = hi;
}

/// A chunk's buffer records kept for its next build, so a rebuild writes into memory already in use.
struct Spare {
    std::unique_ptr<gfx::VertexBufferRecord> vertices;
    std::unique_ptr<gfx::IndexBufferRecord> indices;
};

/// clearChunk that hands back the records, emptied but keeping their storage.
Spare takeRecords(Chunk& c) {
    // The move leaves the chunk's pointers null, so a later clearChunk no longer erases the
    // renderable; it has to happen here.
    Spare s{std::move(c.vertexBuffer), std::move(c.indexBuffer)};
    gfx::Engine* e = module().engine.get();
    if (e && s.vertices) e->renderables.erase(c.entity);
    if (s.vertices) {
        // The vector is taken out before the record is reset to its defaults and put back after.
        // It keeps its old length and content, which buildChunk resizes and overwrites.
        std::vector<uint8_t> bytes = std::move(s.vertices->bytes);
        *s.vertices = {};
        s.vertices->bytes = std::move(bytes);
    }
    if (s.indices) {
        std::vector<uint32_t> indices = std::move(s.indices->indices);
        *s.indices = {};
        s.indices->indices = std::move(indices);
    }
    return s;
}

// Rebuilds a chunk from the terrain's current samples, recycling the chunk's own records when the
// caller hands in none. It ends without buffers or renderable when the entity is gone or no
// triangle is left; builds counts those calls too.
void buildChunk(const Terrain& t, Chunk& c, Spare spare = {}) {
    if (!spare.vertices) spare = takeRecords(c);
    clearChunk(c);
    ++c.builds;
    gfx::Engine* engine = module().engine.get();
    if (!engine || !engine->entities.contains(c.entity)) return;  // the chunk entity was destroyed
    // Neighbouring chunks share their border samples, and the last chunk may be narrower: 10
    // samples with chunks of 4 cells give the sample ranges 0-4, 4-8 and 8-9.
    const uint32_t x0 = c.cx * t.chunkSize, x1 = std::min(x0 + t.chunkSize, t.nx - 1);
    const uint32_t z0 = c.cz * t.chunkSize, z1 = std::min(z0 + t.chunkSize, t.nz - 1);
    const uint32_t w = x1 - x0, d = z1 - z0;
    const size_t nx = t.nx;
    auto hole = [&](uint32_t x, uint32_t z) { return t.holes[size_t(z) * nx + x] != 0; };
    auto index = spare.indices ? std::move(spare.indices) : std::make_unique<gfx::IndexBufferRecord>();
    // Room for two triangles in each cell, filled through a raw pointer. Holes leave part of it
    // unused, which the second resize cuts off.
    index->indices.resize(size_t(w) * d * 6);
    uint32_t* out = index->indices.data();
    if (t.holes.empty()) {
        for (uint32_t z = 0; z < d; ++z) {
            for (uint32_t x = 0; x < w; ++x, out += 6) {
                // a and b are the cell's corners in this row and the next. With w = 4 the first
                // cell gives 0 5 6 and 0 6 1, both counter-clockwise seen from above.
                const uint32_t a = x + z * (w + 1), b = a + w + 1;
                out[0] = a, out[1] = b, out[2] = b + 1, out[3] = a, out[4] = b + 1, out[5] = a + 1;
            }
        }
    } else {
        for (uint32_t z = z0; z < z1; ++z) {
            for (uint32_t x = x0; x < x1; ++x) {
                const uint32_t a = (x - x0) + (z - z0) * (w + 1), b = a + w + 1, cc = b + 1, e = a + 1;
                // Holes belong to samples, not cells, and a triangle goes when one of its corners
                // is a hole. One hole inside the grid removes six triangles: two from each of the
                // two cells it meets on their diagonal, one from each of the other two.
                const bool ha = hole(x, z), hb = hole(x, z + 1), hc = hole(x + 1, z + 1), he = hole(x + 1, z);
                if (!ha && !hb && !hc) out[0] = a, out[1] = b, out[2] = cc, out += 3;
                if (!ha && !hc && !he) out[0] = a, out[1] = cc, out[2] = e, out += 3;
            }
        }
    }
    index->indices.resize(size_t(out - index->indices.data()));
    // A chunk that is all hole keeps no mesh. The records it took are freed here, so a later build
    // allocates new ones.
    if (index->indices.empty()) return;
    using Attr = gfx::VertexAttribute;
    auto vb = spare.vertices ? std::move(spare.vertices) : std::make_unique<gfx::VertexBufferRecord>();
    vb->vertexCount = (w + 1) * (d + 1);
    vb->stride = kVertexBytes;
    vb->attributes = {{Attr::Name::Position, Attr::Type::Float3, 0},
                      {Attr::Name::Tangents, Attr::Type::Float4, 12},
                      {Attr::Name::Uv0, Attr::Type::Float2, 28},
                      {Attr::Name::Uv1, Attr::Type::Float2, 36}};
    vb->bytes.resize(size_t(vb->vertexCount) * kVertexBytes);
    // The box starts inside out, so the first vertex sets both corners.
    glm::vec3 lo(std::numeric_limits<float>::max()), hi = -lo;
    writeVertices(t, x0, x1, z0, z1, vb->bytes.data(), lo, hi);
    // Flat ground would give a box without height; a chunk level at 0 gets -0.005 to 0.005
    // instead.
    if (hi.y - lo.y < 0.01f) {
        lo.y -= 0.005f;
        hi.y += 0.005f;
    }
    gfx::Engine& e = *engine;
    gfx::Renderable r;
    gfx::Primitive p;
    p.materialInstance = t.material;
    p.assetIndexCount = static_cast<uint32_t>(index->indices.size());
    r.primitives.push_back(std::move(p));
    r.centre = (lo + hi) * 0.5f;
    r.halfExtent = (hi - lo) * 0.5f;
    r.castShadows = t.castShadows;
    r.receiveShadows = t.receiveShadows;
    e.renderables[c.entity] = std::move(r);
    c.vertexBuffer = std::move(vb);
    c.indexBuffer = std::move(index);
    // The renderable was made from defaults and replaces any earlier one, so this has to follow
    // its insertion on every build.
    applyLayerMask(c.entity);
}

void destroy(uint32_t entity) {
    auto it = terrains().find(entity);
    if (it == terrains().end()) return;
    for (Chunk& c : it->second.chunks) clearChunk(c);
    terrains().erase(it);
}

/// Whether an array holds the grid's samples; one error line naming it when not.
bool holdsGrid(const char* fn, const char* what, uint64_t count, uint64_t need) {
    // A longer array passes; callers copy just the first need values.
    if (count >= need) return true;
    pkgLogf(3, "%s: %s hold %llu values, %llu needed (nx x nz)", fn, what, static_cast<unsigned long long>(count),
            static_cast<unsigned long long>(need));
    return false;
}

}  // namespace

const Terrain* terrainOf(uint32_t entity) { return find(entity); }

std::vector<uint32_t> chunkEntities(uint32_t entity) {
    std::vector<uint32_t> out;
    if (const Terrain* t = find(entity)) {
        for (const Chunk& c : t->chunks) out.push_back(c.entity);
    }
    return out;
}

glm::vec4 groundFrame(glm::vec3 n) { return frameOf(n); }

}  // namespace gl::terrain

using namespace gl;
namespace tr = gl::terrain;

// Returns the number of chunks, or 0 when refused. The argument checks come before the entity's
// earlier terrain is dropped, so a call they refuse leaves that terrain as it was.
uint32_t terrainCreate(uint32_t entity, uint32_t materialInstance, const float* heights, uint32_t heightCount,
                       uint32_t nx, uint32_t nz, float cellSize, uint32_t chunkSize, const uint8_t* holes,
                       uint32_t holeCount) {
    constexpr const char* fn = "terrainCreate";
    if (holeCount == 0) holes = nullptr;  // an empty hole array is no holes
    gfx::Engine* e = module().engine.get();
    // The negated comparison also refuses NaN. Two samples a side are the least that make one
    // cell.
    if (!(cellSize > 0.0f) || !std::isfinite(cellSize) || nx < 2 || nz < 2 || !heights || !e ||
        !e->materialInstances.contains(materialInstance)) {
        return 0;
    }
    if (chunkSize == 0) {  // also what NaN or a missing argument converts to
        pkgLogf(3, "terrainCreate: chunk size must be 1 to 255 cells");
        return 0;
    }
    uint64_t samples = 0;
    // The order matters: checkedMul fills samples, which holdsGrid then compares with the array
    // lengths.
    if (!core::checkedMul(nx, nz, samples) || !tr::holdsGrid(fn, "heights", heightCount, samples) ||
        (holes && !tr::holdsGrid(fn, "holes", holeCount, samples)) || !entityOr(fn, entity)) {
        return 0;
    }
    std::vector<tr::Spare> spares;  // a replaced terrain's buffers, reused chunk by chunk
    // The records must be taken before destroy, which would free them along with the old chunks.
    if (tr::Terrain* old = tr::find(entity)) {
        spares.reserve(old->chunks.size());
        for (tr::Chunk& c : old->chunks) spares.push_back(tr::takeRecords(c));
    }
    tr::destroy(entity);
    tr::Terrain t;
    t.nx = nx;
    t.nz = nz;
    t.cellSize = cellSize;
    t.chunkSize = std::min<uint32_t>(chunkSize, tr::kMaxChunk);
    t.heights.assign(heights, heights + samples);
    if (holes) t.holes.assign(holes, holes + samples);
    t.material = materialInstance;
    t.castShadows = module().castShadowsGlobal;
    t.receiveShadows = module().receiveShadowsGlobal;
    // The number of cells divided by the chunk size, rounded up: with chunks of 4, 10 samples give
    // 8 / 4 + 1 = 3 and 9 samples give 7 / 4 + 1 = 2.
    t.chunksX = (nx - 2) / t.chunkSize + 1;
    t.chunksZ = (nz - 2) / t.chunkSize + 1;
    t.chunks.reserve(size_t(t.chunksX) * t.chunksZ);
    for (uint32_t cz = 0; cz < t.chunksZ; ++cz) {
        for (uint32_t cx = 0; cx < t.chunksX; ++cx) {
            tr::Chunk c;
            c.entity = createEntity();
            if (!c.entity) {
                // t is not in the map yet, so the entities made so far are what has to be undone.
                for (tr::Chunk& made : t.chunks) destroyEntity(made.entity);
                return 0;
            }
            c.cx = cx;
            c.cz = cz;
            setParent(c.entity, entity, false);
            t.chunks.push_back(std::move(c));
        }
    }
    for (size_t i = 0; i < t.chunks.size(); ++i) {
        // Old and new chunks are paired by index alone. Their sizes may differ, since buildChunk
        // resizes what it is given.
        tr::buildChunk(t, t.chunks[i], i < spares.size() ? std::move(spares[i]) : tr::Spare{});
    }
    // Read before t is moved into the map.
    const uint32_t count = static_cast<uint32_t>(t.chunks.size());
    tr::terrains().emplace(entity, std::move(t));
    return count;
}

// Takes the full arrays again, not just the changed part; the rectangle only selects which chunks
// are rebuilt. Leaving out the holes removes those the terrain had.
void terrainUpdate(uint32_t entity, const float* heights, uint32_t heightCount, const uint8_t* holes,
                   uint32_t holeCount, uint32_t x, uint32_t z, uint32_t width, uint32_t depth) {
    constexpr const char* fn = "terrainUpdate";
    if (holeCount == 0) holes = nullptr;  // an empty hole array is no holes
    tr::Terrain* t = tr::find(entity);
    if (!t || !heights) return;
    const uint64_t samples = t->heights.size();
    if (!tr::holdsGrid(fn, "heights", heightCount, samples) || (holes && !tr::holdsGrid(fn, "holes", holeCount, samples))) {
        return;
    }
    std::copy_n(heights, samples, t->heights.begin());
    if (holes) {
        t->holes.assign(holes, holes + samples);
    } else {
        t->holes.clear();
    }
    // The new samples are already stored at this point, so an empty rectangle changes the data and
    // leaves the meshes alone.
    if (width == 0 || depth == 0) return;
    const uint32_t cs = t->chunkSize;
    const uint32_t cx0 = (x > 0 ? x - 1 : 0) / cs, cz0 = (z > 0 ? z - 1 : 0) / cs;
    // The sum is made in 64 bits so that a huge width cannot wrap. Both clamps are needed: with 9
    // samples and chunks of 4, the last sample gives 8 / 4 = 2 while the last chunk is 1.
    const uint64_t cx1 = std::min<uint64_t>(t->chunksX - 1, std::min<uint64_t>(t->nx - 1, uint64_t(x) + width) / cs);
    const uint64_t cz1 = std::min<uint64_t>(t->chunksZ - 1, std::min<uint64_t>(t->nz - 1, uint64_t(z) + depth) / cs);
    for (uint64_t cz = cz0; cz <= cz1; ++cz) {
        for (uint64_t cx = cx0; cx <= cx1; ++cx) tr::buildChunk(*t, t->chunks[cz * t->chunksX + cx]);
    }
}

void terrainSetMaterial(uint32_t entity, uint32_t materialInstance) {
    tr::Terrain* t = tr::find(entity);
    gfx::Engine* e = module().engine.get();
    if (!t || !e || !e->materialInstances.contains(materialInstance)) return;
    // Stored as well as patched in, so that a chunk now without a mesh gets it when it is next
    // built.
    t->material = materialInstance;
    for (const tr::Chunk& c : t->chunks) {
        // A chunk with buffers can still miss its renderable, for instance once its entity is
        // destroyed, so the lookup is tested too. buildChunk gives each renderable one primitive,
        // hence index 0.
        auto it = c.vertexBuffer ? e->renderables.find(c.entity) : e->renderables.end();
        if (it != e->renderables.end()) it->second.primitives[0].materialInstance = materialInstance;
    }
}

void terrainSetShadows(uint32_t entity, bool cast, bool receive) {
    tr::Terrain* t = tr::find(entity);
    gfx::Engine* e = module().engine.get();
    if (!t || !e) return;
    t->castShadows = cast;
    t->receiveShadows = receive;
    for (const tr::Chunk& c : t->chunks) {
        auto it = c.vertexBuffer ? e->renderables.find(c.entity) : e->renderables.end();
        if (it == e->renderables.end()) continue;
        it->second.castShadows = cast;
        it->second.receiveShadows = receive;
    }
}

// Sizes count cells, not samples: 9 samples 2 apart span 16. Either pointer may be null, and
// neither is written when there is no terrain.
bool terrainGroundExtent(uint32_t entity, float* sizeX, float* sizeZ) {
    const tr::Terrain* t = tr::find(entity);
    if (!t) return false;
    if (sizeX) *sizeX = float(t->nx - 1) * t->cellSize;
    if (sizeZ) *sizeZ = float(t->nz - 1) * t->cellSize;
    return true;
}

bool hasTerrain(uint32_t entity) { return tr::find(entity) != nullptr; }

// Returns the full count even if out is null or too short, so a caller can ask for the size first
// and fetch the entities with a second call.
uint32_t terrainChunkEntities(uint32_t entity, uint32_t* out, uint32_t capacity) {
    const tr::Terrain* t = tr::find(entity);
    if (!t) return 0;
    for (uint32_t i = 0; out && i < capacity && i < t->chunks.size(); ++i) out[i] = t->chunks[i].entity;
    return static_cast<uint32_t>(t->chunks.size());
}

namespace gl {

void destroyTerrain(uint32_t entity) {
    traceNeighbour("destroyTerrain", entity);
    terrain::destroy(entity);
}

// destroy erases from the map, so the first key is looked up afresh on each round instead of
// keeping an iterator.
void destroyAllTerrains() {
    traceNeighbour("destroyAllTerrains", 0);
    while (!terrain::terrains().empty()) terrain::destroy(terrain::terrains().begin()->first);
}

// Compares the stored material, so a terrain whose chunks are all holes still counts as a user.
bool terrainsUseMaterial(uint32_t materialInstance) {
    for (const auto& [entity, t] : terrain::terrains()) {
        if (t.material == materialInstance) return true;
    }
    return false;
}

}  // namespace gl

namespace gl {

std::vector<uint32_t> terrainChunksOf(uint32_t entity) { return terrain::chunkEntities(entity); }

}  // namespace gl
