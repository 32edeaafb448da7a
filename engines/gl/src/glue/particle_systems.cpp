// Particle systems in the scene: the particle module simulates each system under its entity's
// id; this file keeps the system's renderable (buffers, primitive, priority, layer mask) and
// feeds the module the entity's world matrix, the camera and the frame time.
#include <gl/cparticles.h>
#include <gl/cscene.h>

#include <core/log.h>
#include <particles/cpart.h>
#include <particles/part_vertex.h>

#include <algorithm>
#include <cstring>

#include "module.h"
#include "glue_calls.h"
#include "lighting_calls.h"

namespace gl {
namespace {

// Ties each particle system of the scene to its simulation in the particle module, both keyed by
// the entity id within one registry. Creation stores only a record; updateParticles builds the
// buffers and the renderable when the system is first visible, and rebuilds them when the module
// reports another geometry version. Each frame it then steps the simulation, copies the vertices
// out and sets the index count to draw. Systems without vertices are listed in emptyParticles, and
// the layer mask is reapplied when that state changes. Teardown has to clear the record, the light
// tracking, the module's system and that list together.
constexpr uint32_t kReg = CPART_REGISTRY_3D;

using Attr = gfx::VertexAttribute;

/// The renderer's blend order for a module order: 0..32767 with module order 0 at 16384.
uint16_t clampedBlendOrder(int32_t order) {
    // Low orders return early because the sum would be negative and wrap in the unsigned cast:
    // -20000 + 16384 is -3616, which would become 61920 and sort near the top instead of at 0.
    // Orders from 16383 up all give 32767.
    if (order < -16384) return 0;
    return static_cast<uint16_t>(std::min(order, 16383) + 16384);
}

// Sizes the buffer for the full capacity, so it need not grow while the system lives: 100
// particles take 100 vertices in mode 0, 400 in mode 1 and 202 as a ribbon. The attribute offsets
// must match the vertex structs of the particle module, whose bytes are copied in unchanged.
std::unique_ptr<gfx::VertexBufferRecord> makeVertexBuffer(int mode, uint32_t capacity, uint32_t meshVertices) {
    auto vb = std::make_unique<gfx::VertexBufferRecord>();
    const std::vector<Attr> quadAttributes = {
        {Attr::Name::Position, Attr::Type::Float3, 0},  {Attr::Name::Color, Attr::Type::Float4, 12},
        {Attr::Name::Custom0, Attr::Type::Float4, 28},  {Attr::Name::Custom1, Attr::Type::Float3, 44},
        {Attr::Name::Custom2, Attr::Type::Float2, 56}};
    switch (mode) {
    case 0:
        vb->stride = sizeof(part::PointVertex);
        vb->vertexCount = capacity;
        vb->attributes = {{Attr::Name::Position, Attr::Type::Float3, 0},
                          {Attr::Name::Color, Attr::Type::Float4, 12},
                          {Attr::Name::Custom0, Attr::Type::Float4, 28}};
        break;
    case 1:
        vb->stride = sizeof(part::QuadVertex);
        vb->vertexCount = capacity * 4;
        vb->attributes = quadAttributes;
        break;
    case 3:
        vb->stride = sizeof(part::MeshGpuVertex);
        vb->vertexCount = capacity * meshVertices;
        vb->attributes = {{Attr::Name::Position, Attr::Type::Float3, 0},
                          {Attr::Name::Tangents, Attr::Type::Float4, 12},
                          {Attr::Name::Color, Attr::Type::UByte4, 28, true},
                          {Attr::Name::Uv0, Attr::Type::Float2, 32}};
        break;
    default:  // ribbon: two vertices per path point, one more point than particles
        vb->stride = sizeof(part::QuadVertex);
        vb->vertexCount = capacity * 2 + 2;
        vb->attributes = quadAttributes;
        break;
    }
    vb->bytes.assign(size_t(vb->vertexCount) * vb->stride, 0);
    return vb;
}

void destroyBuffers(gfx::ParticleSystemRecord& ps) {
    ps.vertexBuffer.reset();
    ps.indexBuffer.reset();
}

void setEmpty(uint32_t entity, bool empty) {
    auto& set = module().emptyParticles;
    // insert and erase both tell whether the set really changed, so the layer mask is reapplied
    // only on a switch between empty and filled, not every frame.
    if (empty ? set.insert(entity).second : set.erase(entity) > 0) applyLayerMask(entity);
}

// Rebuilds everything drawn for the system from scratch. The old buffers, light tracking,
// renderable and empty mark go first, so an early return for zero capacity leaves nothing pointing
// at the former geometry.
void ensureGeometry(gfx::Engine& e, gfx::ParticleSystemRecord& ps, uint32_t version) {
    const uint32_t entity = ps.entity;
    destroyBuffers(ps);
    particleLightTrack(entity, false);
    e.renderables.erase(entity);
    module().emptyParticles.erase(entity);
    ps.geometryVersion = 0;
    ps.mode = -1;

    const int mode = cpartMode(kReg, entity);
    const uint32_t capacity = cpartCapacity(kReg, entity);
    if (capacity == 0) {
        // Storing the version does not stop the retry: updateParticles also calls this while the
        // vertex buffer is missing.
        ps.geometryVersion = static_cast<int32_t>(version);
        return;  // nothing to draw yet: tried again next frame
    }
    const uint32_t patternCount = cpartIndexPatternCount(kReg, entity);
    ps.vertexBuffer = makeVertexBuffer(mode, capacity, cpartMeshVertexCount(kReg, entity));
    auto ib = std::make_unique<gfx::IndexBufferRecord>();
    // The indices are sized before the call because the module writes through a bare pointer.
    // Entries are 32 bits wide here in every mode; modes other than 3 are marked as 16-bit and
    // keep the low half of each.
    ib->indices.assign(patternCount, 0);
    cpartWriteIndexPattern(kReg, entity, ib->indices.data());
    ib->is32Bit = mode == 3;
    if (!ib->is32Bit) {
        for (uint32_t& i : ib->indices) i &= 0xFFFFu;
    }
    ps.indexBuffer = std::move(ib);

    gfx::Renderable renderable;
    renderable.culling = false;
    renderable.castShadows = false;
    // Only mesh systems receive shadows, and not while the sun shadows use moments.
    // particlesShadowTypeChanged applies the same rule to renderables that already exist, so the
    // two must stay in step.
    renderable.receiveShadows = mode == 3 && !sunShadowsUseMoments();
    if (mode == 3) renderable.halfExtent = glm::vec3(100.0f);
    renderable.priority = ps.priority;
    e.renderables[entity] = renderable;
    ps.primitive = gfx::PrimitiveRecord{};
    ps.primitive.type = mode == 0 ? gfx::PrimitiveRecord::Type::Points : gfx::PrimitiveRecord::Type::Triangles;
    ps.primitive.materialInstance = ps.materialInstance;

    // A new renderable stays hidden until the first frame that has vertices.
    module().emptyParticles.insert(entity);
    applyLayerMask(entity);
    ps.geometryVersion = static_cast<int32_t>(version);
    ps.mode = mode;
    if (mode == 3) particleLightTrack(entity, true);
    // Remembers the module's unclamped order, so updateParticles can compare it directly and touch
    // the primitive only when it changes.
    ps.blendOrder = cpartOrder(kReg, entity);
    ps.primitive.blendOrder = clampedBlendOrder(ps.blendOrder);
}

// Copies at most what the buffer holds, and the byte counter grows by what was copied. With no
// vertices or no data the old bytes stay; the index count decides what is drawn.
void uploadVertices(gfx::ParticleSystemRecord& ps, uint32_t vertexCount) {
    const size_t bytes = size_t(vertexCount) * cpartVertexStride(kReg, ps.entity);
    const void* data = cpartVertexData(kReg, ps.entity);
    if (bytes == 0 || data == nullptr) return;
    gfx::VertexBufferRecord& vb = *ps.vertexBuffer;
    const size_t room = std::min(bytes, vb.bytes.size());
    std::memcpy(vb.bytes.data(), data, room);
    ++vb.uploads;
    vb.uploadedBytes += room;
}

// Looks through the open scenes first and the null scene last. mapOf has to return a reference,
// since the result points into the map itself and stays valid until that entry is erased.
template <class F>
gfx::ParticleSystemRecord* findIn(uint32_t entity, F&& mapOf) {
    Module& m = module();
    for (auto& scene : m.scenes) {
        auto& map = mapOf(*scene);
        if (auto it = map.find(entity); it != map.end()) return &it->second;
    }
    auto& map = mapOf(m.nullScene);
    auto it = map.find(entity);
    return it == map.end() ? nullptr : &it->second;
}

gfx::ParticleSystemRecord* findSystem(uint32_t entity) {
    return findIn(entity, [](gfx::SceneStruct& s) -> auto& { return s.particleSystems; });
}

}  // namespace

gfx::ParticleSystemRecord* getParticleSystem(uint32_t entity) { return findSystem(entity); }

bool particleIsEmpty(uint32_t entity) { return module().emptyParticles.contains(entity); }

// Steps the current scene's visible systems; those of other scenes stand still. For each one the
// order matters: geometry first, then the simulation step, then order, vertices and index count,
// which are read from the module after the step.
void updateParticles(float dt) {
    Module& m = module();
    if (!m.engine || !m.currentScene) return;
    gfx::Engine& e = *m.engine;
    float camera[3];
    bool hasCamera = false;
    if (const gfx::EntityRecord* cam = m.currentScene->camera ? e.entities.get(m.currentScene->camera) : nullptr) {
        camera[0] = cam->world[3][0];
        camera[1] = cam->world[3][1];
        camera[2] = cam->world[3][2];
        hasCamera = true;
    }
    particleLightFrame();
    for (auto& [entity, ps] : m.currentScene->particleSystems) {
        // Sent before the skip, so the module also learns that a system is hidden. Hidden systems
        // keep their buffers but are not stepped.
        cpartSetVisible(kReg, entity, ps.visible ? 1 : 0);
        if (!ps.visible) continue;
        const uint32_t version = cpartGeometryVersion(kReg, entity);
        if (static_cast<int32_t>(version) != ps.geometryVersion || !ps.vertexBuffer) ensureGeometry(e, ps, version);
        // Still no buffer after the rebuild means a capacity of 0, and uploadVertices would
        // dereference null.
        if (!ps.vertexBuffer) continue;
        const gfx::EntityRecord* r = e.entities.get(entity);
        const glm::mat4 world = r ? r->world.get() : glm::mat4(1.0f);
        // Without a camera entity the module gets null instead of a position, as camera was never
        // filled. An entity without a record is simulated at the world origin.
        cpartUpdate(kReg, entity, &world[0][0], hasCamera ? camera : nullptr, dt);
        const int32_t order = cpartOrder(kReg, entity);
        if (order != ps.blendOrder && e.renderables.contains(entity)) {
            ps.primitive.blendOrder = clampedBlendOrder(order);
            ps.blendOrder = order;
        }
        const uint32_t n = cpartVertexCount(kReg, entity);
        setEmpty(entity, n == 0);
        uploadVertices(ps, n);
        ps.primitive.type = ps.mode == 0 ? gfx::PrimitiveRecord::Type::Points : gfx::PrimitiveRecord::Type::Triangles;
        ps.primitive.indexOffset = 0;
        ps.primitive.indexCount = cpartIndexCount(kReg, entity);
    }
}

// The record keeps the priority even before a renderable exists, and ensureGeometry copies it into
// each new one. A value of 200 is stored as 7.
bool setParticleSystemPriority(uint32_t entity, uint8_t priority) {
    gfx::ParticleSystemRecord* ps = findSystem(entity);
    if (!ps) return false;
    ps->priority = std::min<uint8_t>(priority, 7);
    if (module().engine) {
        auto& renderables = module().engine->renderables;
        if (auto it = renderables.find(entity); it != renderables.end()) it->second.priority = ps->priority;
    }
    return true;
}

void particlesShadowTypeChanged() {
    Module& m = module();
    if (!m.engine) return;
    for (auto& scene : m.scenes) {
        for (auto& [entity, ps] : scene->particleSystems) {
            auto it = m.engine->renderables.find(entity);
            if (ps.mode == 3 && it != m.engine->renderables.end()) it->second.receiveShadows = !sunShadowsUseMoments();
        }
    }
}

// An entity's system is sought in the scenes and then in the null scene, stopping at the first
// match. The module's system and the empty mark are removed even if no record was found.
void destroyParticleSystem(uint32_t entity) {
    traceNeighbour("destroyParticleSystem", entity);  // keeps the tear-down order visible to tests
    Module& m = module();
    auto erase = [&](gfx::SceneStruct& s) {
        auto it = s.particleSystems.find(entity);
        if (it == s.particleSystems.end()) return false;
        // Light tracking ends before the record goes, so the light grid does not keep an entity
        // whose system is gone.
        particleLightTrack(entity, false);
        s.particleSystems.erase(it);  // its buffers go with the record
        return true;
    };
    bool found = false;
    for (auto& scene : m.scenes) {
        if ((found = erase(*scene))) break;
    }
    if (!found) erase(m.nullScene);
    cpartDestroy(kReg, entity);
    m.emptyParticles.erase(entity);
}

void destroyAllParticleSystems() {
    traceNeighbour("destroyAllParticleSystems", 0);
    Module& m = module();
    // Lit mesh systems leave the light grid's movers with their systems: a grid outlives them.
    auto clear = [](gfx::SceneStruct& s) {
        for (const auto& [entity, ps] : s.particleSystems) particleLightTrack(entity, false);
        s.particleSystems.clear();
    };
    for (auto& scene : m.scenes) clear(*scene);
    clear(m.nullScene);
    m.emptyParticles.clear();
    // One reset of the registry takes the place of a cpartDestroy call per entity.
    cpartReset(kReg);
}

}  // namespace gl

using namespace gl;

// Each check returns before the next step changes anything, and the scene record is added only
// after the module has accepted the system. The record starts without buffers, which makes the
// first visible frame build them.
void createParticleSystem(uint32_t entity, uint32_t materialInstance, uint32_t capacity) {
    gfx::Engine* e = engineOr("createParticleSystem");
    if (!e || !entityOr("createParticleSystem", entity)) return;
    // The instance is checked first, so an unknown one leaves no half-made system behind.
    if (!e->materialInstances.get(materialInstance)) {
        pkgLogf(3, "createParticleSystem: material instance %u does not exist", materialInstance);
        return;
    }
    if (!cpartCreate(kReg, entity, capacity)) return;
    cpartSetLightSampler(kReg, particleLightAt);
    cpartSetLightSamplerMany(kReg, particleLightAtMany);
    gfx::ParticleSystemRecord record;
    record.entity = entity;
    record.materialInstance = materialInstance;
    record.visible = isVisible(entity);  // the visibility pass keeps it current from here on
    // try_emplace leaves an existing record of the entity untouched.
    getScene(entity)->particleSystems.try_emplace(entity, std::move(record));
}

void spawnParticles(uint32_t entity, float count) { cpartSpawn(kReg, entity, count); }

// Goes straight to the module. A setting that changes the geometry reaches the buffers through
// cpartGeometryVersion in the next updateParticles.
void setParticleSystemConfig(uint32_t entity, const float* config, uint32_t count) {
    cpartSetConfig(kReg, entity, config, count);
}

// Noise generators live in the same registry as the particle systems but have ids of their own,
// returned here and passed to the setters and samplers below.
uint32_t createNoise(void) { return cpartNoiseCreate(kReg); }
void setNoiseFrequency(uint32_t id, float frequency) { cpartNoiseSetFrequency(kReg, id, frequency); }
void setNoiseOctaves(uint32_t id, int32_t octaves) { cpartNoiseSetOctaves(kReg, id, octaves); }
void setNoiseFractalLunacrity(uint32_t id, float lacunarity) { cpartNoiseSetLacunarity(kReg, id, lacunarity); }
void setNoiseFractalGain(uint32_t id, float gain) { cpartNoiseSetGain(kReg, id, gain); }
float getNoise2D(uint32_t id, float x, float y) { return cpartNoise2D(kReg, id, x, y); }
float getNoise3D(uint32_t id, float x, float y, float z) { return cpartNoise3D(kReg, id, x, y, z); }
