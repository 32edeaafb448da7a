// Stand-in for level of detail, batching, terrain and statics: nothing is hidden or kept.
#include "../neighbours.h"

#include <unordered_map>

namespace gl {

void lodNoteMoved(uint32_t) {}  // called on every move: kept out of the trace
void lodOnSceneRemove(uint32_t entity) { traceNeighbour("lodOnSceneRemove", entity); }
bool lodIsHidden(uint32_t) { return false; }
void destroyInstancedMesh(uint32_t entity) { traceNeighbour("destroyInstancedMesh", entity); }
void destroyGlbScatter(uint32_t entity) { traceNeighbour("destroyGlbScatter", entity); }
void destroyTerrain(uint32_t entity) { traceNeighbour("destroyTerrain", entity); }
void staticsForget(uint32_t entity) { traceNeighbour("staticsForget", entity); }

void staticsRelease() { traceNeighbour("staticsRelease", 0); }
void lodOnSceneDestroyed(uint32_t scene) { traceNeighbour("lodOnSceneDestroyed", scene); }
void destroyAllInstancedMeshes() { traceNeighbour("destroyAllInstancedMeshes", 0); }
void destroyAllGlbScatters() { traceNeighbour("destroyAllGlbScatters", 0); }
void destroyAllTerrains() { traceNeighbour("destroyAllTerrains", 0); }
bool instancedMeshesUseMaterial(uint32_t) { return false; }
bool terrainsUseMaterial(uint32_t) { return false; }

namespace {
std::unordered_map<uint32_t, int32_t>& animLevels() {
    static std::unordered_map<uint32_t, int32_t> levels;
    return levels;
}
}  // namespace

int32_t lodAnimLevel(uint32_t entity) {
    auto it = animLevels().find(entity);
    return it == animLevels().end() ? 0 : it->second;
}
void lodSetAnimLevel(uint32_t entity, int32_t level) {
    if (level == 0) {
        animLevels().erase(entity);
    } else {
        animLevels()[entity] = level;
    }
}

}  // namespace gl
