// The C interface: registries, system lifetime, queries and noise objects.
#include "module.h"

#include <cmath>

namespace part {

Module& module() {
    // Built on the first call, so it is ready whatever order other static objects are initialized
    // in.
    static Module state;
    return state;
}

Registry* registry(uint32_t index) {
    return index < CPART_REGISTRY_COUNT ? &module().registries[index] : nullptr;
}

// The map keeps its elements in place when it grows, so the pointer stays valid until that system
// is erased or the registry is reset.
System* findSystem(uint32_t reg, uint32_t id) {
    Registry* r = registry(reg);
    if (r == nullptr) return nullptr;
    auto it = r->systems.find(id);
    return it == r->systems.end() ? nullptr : &it->second;
}

namespace {

NoiseGenerator* findNoise(uint32_t reg, uint32_t id) {
    Registry* r = registry(reg);
    if (r == nullptr) return nullptr;
    auto it = r->noises.find(id);
    return it == r->noises.end() ? nullptr : &it->second;
}

// The type of absent fixes the return type, and the lambda's result is converted to it. This is
// why callers write 0u or int32_t(0) rather than a bare 0.
template <class R, class F>
R query(uint32_t reg, uint32_t id, R absent, F&& read) {
    const System* s = findSystem(reg, id);
    return s ? read(*s) : absent;
}

}  // namespace
}  // namespace part

using namespace part;

extern "C" {

int cpartCreate(uint32_t reg, uint32_t id, uint32_t capacity) {
    Registry* r = registry(reg);
    // Id 0 is refused, and so is an id already in use: an existing system is not replaced, and the
    // caller gets 0.
    if (r == nullptr || id == 0 || r->systems.count(id) != 0) return 0;
    return guarded("cpartCreate", 0, [&] {
        // Builds the system in place from its id and capacity. The id also seeds its random
        // numbers, so the same id repeats the same sequence.
        r->systems.try_emplace(id, id, capacity);
        return 1;
    });
}

// An unknown id does nothing. Pointers obtained from cpartVertexData for this system end with it.
void cpartDestroy(uint32_t reg, uint32_t id) {
    if (Registry* r = registry(reg)) r->systems.erase(id);
}

int cpartExists(uint32_t reg, uint32_t id) { return findSystem(reg, id) ? 1 : 0; }

// Removes the systems and noise objects but keeps the light samplers and the noise id counter.
void cpartReset(uint32_t reg) {
    if (Registry* r = registry(reg)) {
        r->systems.clear();
        r->noises.clear();
    }
}

void cpartSetConfig(uint32_t reg, uint32_t id, const float* data, uint32_t count) {
    System* s = findSystem(reg, id);
    if (s == nullptr) return;
    guarded("cpartSetConfig", 0, [&] {
        applyConfig(*s, data, count);
        return 0;
    });
}

// Nothing spawns here: the count waits for the next update that reaches the burst step. Fractions
// add up, so two calls with 0.5 give one particle, and a negative count reduces what is waiting. A
// hidden system keeps its pending bursts, since updateSystem returns before taking them.
void cpartSpawn(uint32_t reg, uint32_t id, float count) {
    System* s = findSystem(reg, id);
    if (s == nullptr || !std::isfinite(count)) return;
    s->burstAccumulator += count;
}

// Takes effect at the next update; until then the last vertices can still be read.
void cpartSetVisible(uint32_t reg, uint32_t id, int visible) {
    if (System* s = findSystem(reg, id)) s->visible = visible != 0;
}

void cpartSetCompactQuads(uint32_t reg, uint32_t id, int compact) {
    if (System* s = findSystem(reg, id)) s->compactQuads = compact != 0;
}

int cpartMode(uint32_t reg, uint32_t id) {
    return query(reg, id, 0, [](const System& s) { return int(s.renderMode); });
}

int32_t cpartOrder(uint32_t reg, uint32_t id) {
    return query(reg, id, int32_t(0), [](const System& s) { return s.order; });
}

// The effective limit for the current render mode, which can be lower than the requested one, or 0
// for mesh mode without a mesh.
uint32_t cpartCapacity(uint32_t reg, uint32_t id) {
    return query(reg, id, 0u, [](const System& s) { return s.capacity; });
}

uint32_t cpartGeometryVersion(uint32_t reg, uint32_t id) {
    return query(reg, id, 0u, [](const System& s) { return s.geometryVersion; });
}

uint32_t cpartMeshVertexCount(uint32_t reg, uint32_t id) {
    return query(reg, id, 0u, [](const System& s) { return uint32_t(s.meshVertices.size()); });
}

uint32_t cpartMeshIndexCount(uint32_t reg, uint32_t id) {
    return query(reg, id, 0u, [](const System& s) { return uint32_t(s.meshIndices.size()); });
}

uint32_t cpartAlive(uint32_t reg, uint32_t id) {
    return query(reg, id, 0u, [](const System& s) { return uint32_t(s.particles.size()); });
}

void cpartSetLightSampler(uint32_t reg, CpartLightSampler sampler) {
    if (Registry* r = registry(reg)) r->lightSampler = sampler;
}

// updateSystem uses this sampler only when the single-light sampler is set as well.
void cpartSetLightSamplerMany(uint32_t reg, CpartLightSamplerMany sampler) {
    if (Registry* r = registry(reg)) r->lightSamplerMany = sampler;
}

void cpartUpdate(uint32_t reg, uint32_t id, const float* world, const float* camera, float dt) {
    System* s = findSystem(reg, id);
    if (s == nullptr) return;
    // The registry needs no null check here, because findSystem has just found a system in it.
    // Reading the samplers on each call lets a new one apply from the next update.
    Frame::LightSampler light = registry(reg)->lightSampler;
    Frame::LightSamplerMany lightMany = registry(reg)->lightSamplerMany;
    guarded("cpartUpdate", 0, [&] {
        updateSystem(*s, world, camera, dt, light, lightMany);
        return 0;
    });
}

// The choice of buffer must match cpartVertexData and cpartVertexStride. If a new mode were added
// to just one of them, callers would read the data with the wrong length or layout.
uint32_t cpartVertexCount(uint32_t reg, uint32_t id) {
    return query(reg, id, 0u, [](const System& s) {
        switch (s.renderMode) {
        case 0: return uint32_t(s.pointVertices.size());
        case 3: return uint32_t(s.meshGpuVertices.size());
        default: return uint32_t(s.quadVertices.size());
        }
    });
}

// Points straight into the system's own buffer. The next update clears and may reallocate it, so
// the data must be used or copied before then. An empty buffer gives null.
const void* cpartVertexData(uint32_t reg, uint32_t id) {
    return query(reg, id, static_cast<const void*>(nullptr), [](const System& s) -> const void* {
        switch (s.renderMode) {
        case 0: return s.pointVertices.empty() ? nullptr : s.pointVertices.data();
        case 3: return s.meshGpuVertices.empty() ? nullptr : s.meshGpuVertices.data();
        default: return s.quadVertices.empty() ? nullptr : s.quadVertices.data();
        }
    });
}

// Known from the mode alone, so it is available before the first update; 0 means there is no such
// system.
uint32_t cpartVertexStride(uint32_t reg, uint32_t id) {
    return query(reg, id, 0u, [](const System& s) {
        switch (s.renderMode) {
        case 0: return uint32_t(sizeof(PointVertex));
        case 3: return uint32_t(sizeof(MeshGpuVertex));
        default: return uint32_t(sizeof(QuadVertex));
        }
    });
}

uint32_t cpartIndexCount(uint32_t reg, uint32_t id) {
    return query(reg, id, 0u, [](const System& s) { return s.indexCount; });
}

uint32_t cpartIndexPatternCount(uint32_t reg, uint32_t id) {
    return query(reg, id, 0u, [](const System& s) { return indexPatternCount(s); });
}

// A missing system or a null target writes nothing.
void cpartWriteIndexPattern(uint32_t reg, uint32_t id, uint32_t* out) {
    const System* s = findSystem(reg, id);
    if (s != nullptr && out != nullptr) writeIndexPattern(*s, out);
}

uint32_t cpartNoiseCreate(uint32_t reg) {
    Registry* r = registry(reg);
    if (r == nullptr) return 0;
    return guarded("cpartNoiseCreate", 0u, [&] {
        // The counter moves on after the insertion, so a failed creation does not use up its
        // number. 0 is the failure result, which is why the wrap after the largest id goes to 1.
        uint32_t id = r->nextNoise;
        r->noises[id] = NoiseGenerator{};
        r->nextNoise = id + 1 == 0 ? 1 : id + 1;
        return id;
    });
}

void cpartNoiseSetFrequency(uint32_t reg, uint32_t id, float frequency) {
    if (NoiseGenerator* n = findNoise(reg, id)) n->setFrequency(frequency);
}

void cpartNoiseSetOctaves(uint32_t reg, uint32_t id, int octaves) {
    if (NoiseGenerator* n = findNoise(reg, id)) n->setOctaves(octaves);
}

void cpartNoiseSetLacunarity(uint32_t reg, uint32_t id, float lacunarity) {
    if (NoiseGenerator* n = findNoise(reg, id)) n->setLacunarity(lacunarity);
}

void cpartNoiseSetGain(uint32_t reg, uint32_t id, float gain) {
    if (NoiseGenerator* n = findNoise(reg, id)) n->setGain(gain);
}

// A missing generator returns 0, which is also a possible noise value, so the result does not tell
// the two apart.
float cpartNoise2D(uint32_t reg, uint32_t id, float x, float y) {
    const NoiseGenerator* n = findNoise(reg, id);
    return n ? n->noise2(x, y) : 0.0f;
}

float cpartNoise3D(uint32_t reg, uint32_t id, float x, float y, float z) {
    const NoiseGenerator* n = findNoise(reg, id);
    return n ? n->noise3(x, y, z) : 0.0f;
}

}  // extern "C"
