// Ids for meshes and crowds, and the id-keyed interface over them.
#include "nav_internal.h"

#include <cmath>
#include <unordered_map>

namespace {

// Maps the integer ids given out through the C interface to the meshes and crowds they stand for.
// Loading or creating stores the new object in one process-wide registry, and the calls that take
// an id look it up there and forward the pointer to the cnavMesh and cnavCrowd functions. An
// unknown id either ends in an early return here or travels on as a null pointer. A crowd is
// recorded together with its mesh's id, so unloading a mesh takes its crowds with it.
struct MeshFree {
    void operator()(cnavMesh* m) const { cnavMeshDestroy(m); }
};
struct CrowdFree {
    void operator()(cnavCrowd* c) const { cnavCrowdDestroy(c); }
};

/// The module's registry. Meshes and crowds draw ids from one counter that is never reset, so no
/// id is both and none is reused in a process; 0 means none.
struct Registry {
    std::unordered_map<uint32_t, std::unique_ptr<cnavMesh, MeshFree>> meshes;
    // Declared after meshes, so destruction in reverse order frees the crowds before the meshes
    // they were created on.
    std::unordered_map<uint32_t, std::unique_ptr<cnavCrowd, CrowdFree>> crowds;
    // Crowd id to mesh id; cnavUnload scans it to find the crowds of one mesh.
    std::unordered_map<uint32_t, uint32_t> crowdMesh;
    uint32_t nextId = 1;

    // Null for an unknown id, 0 included. The pointer is borrowed and dies with its map entry.
    cnavMesh* mesh(uint32_t id) const {
        auto it = meshes.find(id);
        return it == meshes.end() ? nullptr : it->second.get();
    }
    cnavCrowd* crowd(uint32_t id) const {
        auto it = crowds.find(id);
        return it == crowds.end() ? nullptr : it->second.get();
    }
    uint32_t takeId() {
        const uint32_t id = nextId++;
        // After handing out 4294967295 the counter wraps to 0; stepping on to 1 keeps 0 meaning
        // none.
        if (nextId == 0) nextId = 1;
        return id;
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

extern "C" {

uint32_t cnavLoad(const void* bytes, size_t length) {
    std::unique_ptr<cnavMesh, MeshFree> mesh(cnavMeshLoad(bytes, length));
    if (!mesh) return 0;
    Registry& r = registry();
    // The map insert can throw on allocation, and no exception may leave an extern "C" function.
    // The unique_ptr frees the mesh in that case.
    try {
        const uint32_t id = r.takeId();
        r.meshes.emplace(id, std::move(mesh));
        return id;
    } catch (const std::exception&) {
        cnav::setError("out of memory");
        return 0;
    }
}

void cnavUnload(uint32_t id) {
    Registry& r = registry();
    if (!r.mesh(id)) return;
    // Crowds go before the mesh they were created on. The crowd is erased while it->first is still
    // readable, and erase then returns the next entry, so only the other branch advances.
    for (auto it = r.crowdMesh.begin(); it != r.crowdMesh.end();) {
        if (it->second == id) {
            r.crowds.erase(it->first);
            it = r.crowdMesh.erase(it);
        } else {
            ++it;
        }
    }
    r.meshes.erase(id);
}

void cnavUnloadAll(void) {
    Registry& r = registry();
    r.crowds.clear();
    r.crowdMesh.clear();
    r.meshes.clear();
}

const char* cnavHeader(uint32_t id) {
    const cnavMesh* m = registry().mesh(id);
    return m ? cnavMeshHeader(m) : "";
}

int32_t cnavPolyCount(uint32_t id) { return cnavMeshPolyCount(registry().mesh(id)); }

void cnavSetAreaCost(uint32_t id, uint8_t area, float cost) {
    if (cnavMesh* m = registry().mesh(id)) cnavMeshSetAreaCost(m, area, cost);
}

/// The caller's half extents when present with x above 0.
static const float* extentsArg(const float* ext) { return ext && ext[0] > 0 ? ext : nullptr; }

int32_t cnavPath(uint32_t id, const float start[3], const float end[3], const float* halfExtents,
                 uint16_t include, uint16_t exclude, float* out, uint32_t outLength) {
    const cnavMesh* m = registry().mesh(id);
    if (!m || !out || outLength < 3) return 0;
    bool partial = false;
    const int32_t n = cnavFindPath(m, start, end, extentsArg(halfExtents), include, exclude, out,
                                   int32_t(outLength / 3), &partial);
    // The sign carries completeness: 3 points of a partial path return -3. An outLength of 10
    // leaves room for 3 points.
    return partial ? -n : n;
}

bool cnavNearestPoint(uint32_t id, const float point[3], const float* halfExtents, uint16_t include,
                      uint16_t exclude, float out[3]) {
    const cnavMesh* m = registry().mesh(id);
    return m && cnavNearest(m, point, extentsArg(halfExtents), include, exclude, out);
}

bool cnavRay(uint32_t id, const float start[3], const float end[3], uint16_t include, uint16_t exclude,
             float out[6]) {
    const cnavMesh* m = registry().mesh(id);
    // With an unknown id or no output the answer is true and nothing is written.
    if (!m || !out) return true;
    return cnavRaycast(m, start, end, include, exclude, out, out + 3);
}

bool cnavRandom(uint32_t id, const float centre[3], float radius, uint32_t seed, uint16_t include,
                uint16_t exclude, float out[3]) {
    const cnavMesh* m = registry().mesh(id);
    if (!m) return false;
    // Without a centre, or with a radius that is not finite and positive, the mesh gets a null
    // centre.
    const bool near = centre && std::isfinite(radius) && radius > 0;
    return cnavRandomPoint(m, near ? centre : nullptr, radius, seed, include, exclude, out);
}

int32_t cnavTriangles(uint32_t id, float* out, int32_t maxVerts) {
    return cnavDebugTriangles(registry().mesh(id), out, maxVerts);
}

uint32_t cnavCrowdNew(uint32_t meshId, int32_t maxAgents, float maxAgentRadius) {
    Registry& r = registry();
    cnavMesh* m = r.mesh(meshId);
    if (!m) return 0;
    std::unique_ptr<cnavCrowd, CrowdFree> crowd(cnavCrowdCreate(m, maxAgents, maxAgentRadius));
    if (!crowd) return 0;
    try {
        const uint32_t id = r.takeId();
        // Recorded before the crowd itself: if the second insert throws, only a mapping without a
        // crowd stays behind, which cnavUnload erases harmlessly. The other order could leave a
        // crowd that outlives its mesh.
        r.crowdMesh.emplace(id, meshId);
        r.crowds.emplace(id, std::move(crowd));
        return id;
    } catch (const std::exception&) {
        cnav::setError("out of memory");
        return 0;
    }
}

void cnavCrowdFree(uint32_t id) {
    Registry& r = registry();
    r.crowds.erase(id);
    r.crowdMesh.erase(id);
}

int32_t cnavAgentAdd(uint32_t id, const float pos[3], const float* block, uint32_t blockLength) {
    cnavCrowd* c = registry().crowd(id);
    if (!c) return -1;
    // A block that is too short counts as no block, whereas cnavAgentSetParams ignores the whole
    // call.
    return cnavCrowdAdd(c, pos, block && blockLength >= CNAV_AGENT_BLOCK ? block : nullptr);
}

void cnavAgentRemove(uint32_t id, int32_t index) { cnavCrowdRemove(registry().crowd(id), index); }

void cnavAgentSetParams(uint32_t id, int32_t index, const float* block, uint32_t blockLength) {
    if (!block || blockLength < CNAV_AGENT_BLOCK) return;
    cnavCrowdSetParams(registry().crowd(id), index, block);
}

bool cnavAgentSetTarget(uint32_t id, int32_t index, const float target[3]) {
    cnavCrowd* c = registry().crowd(id);
    return c && cnavCrowdSetTarget(c, index, target);
}

void cnavAgentSetVelocity(uint32_t id, int32_t index, const float velocity[3]) {
    cnavCrowdSetVelocity(registry().crowd(id), index, velocity);
}

void cnavAgentResetTarget(uint32_t id, int32_t index) { cnavCrowdResetTarget(registry().crowd(id), index); }

bool cnavAgentWarp(uint32_t id, int32_t index, const float pos[3]) {
    cnavCrowd* c = registry().crowd(id);
    return c && cnavCrowdWarp(c, index, pos);
}

void cnavCrowdStep(uint32_t id, float dt) { cnavCrowdUpdate(registry().crowd(id), dt); }

int32_t cnavCrowdReadAll(uint32_t id, float* out, uint32_t outLength) {
    const cnavCrowd* c = registry().crowd(id);
    if (!c || !out) return 0;
    // All or nothing: out must hold a record for each slot, used or not. The product is taken in
    // 64 bits so it cannot wrap.
    if (uint64_t(outLength) < uint64_t(cnavCrowdMaxAgents(c)) * CNAV_AGENT_RECORD) return 0;
    return cnavCrowdRead(c, out);
}

}  // extern "C"
