#pragma once
// The calls the scene core makes into subsystems built by other modules. Each group lives in one
// stand-in file under standins/ (doing nothing, or answering "none") until its module replaces
// that file's functions in place. Every stand-in reports its call to the neighbour trace, so
// tests can see the order in which the core calls its neighbours.
#include <cstdint>
#include <vector>

namespace gl {

/// Test seam: receives (function name, entity) from every stand-in call; null by default.
using NeighbourTrace = void (*)(const char* fn, uint32_t entity);
void setNeighbourTrace(NeighbourTrace trace);
void traceNeighbour(const char* fn, uint32_t entity);

// Rendering-only parts of the scene core built later: pixel reads, warm-up, tone mapping, auto
// exposure and render views (standins/rendering.cpp).
void refusePixelReads(bool refuse);
void autoExposureWorldGone();
void destroyAllRenderViews();
void warmCleanup();
void resetToneMappingCache();

// Animation (standins/animation.cpp).
void markJointDirty(uint32_t entity);
void onEntityDestroyedAnimation(uint32_t entity);
bool isSkinJoint(uint32_t entity);
/// Forgets a model root's clip set, destroying the set when no other root shares it.
void releaseGlbClipSet(uint32_t root);
/// Engine teardown: forgets every model's clip set and empties the animation engine.
void destroyAnimationResources();

// Assets: loaded model instances (standins/assets.cpp).
/// The entities of the model instance rooted at entity; false when it is no model root.
void textureDestroyLoads();
void destroyGlbResources();
void resetMaterialCaches();
bool glbInstanceEntities(uint32_t root, std::vector<uint32_t>& out);
/// A new instance of the model rooted at source; 0 when source is no model root.
uint32_t cloneGlb(uint32_t source);

// Level of detail, batching, terrain and statics (standins/lod.cpp).
void lodNoteMoved(uint32_t entity);
void lodOnSceneRemove(uint32_t entity);
bool lodIsHidden(uint32_t entity);
void destroyInstancedMesh(uint32_t entity);
void destroyGlbScatter(uint32_t entity);
void destroyTerrain(uint32_t entity);
void staticsForget(uint32_t entity);
void staticsRelease();
void lodOnSceneDestroyed(uint32_t scene);
void destroyAllInstancedMeshes();
void destroyAllGlbScatters();
void destroyAllTerrains();

// Physics (standins/physics.cpp).
void physicsInit();
void physicsShutdown();
void physicsRemoveBodiesOf(uint32_t entity);

// Particles (standins/particles.cpp).
void destroyParticleSystem(uint32_t entity);
bool particleIsEmpty(uint32_t entity);
void destroyAllParticleSystems();

// Decals (standins/decals.cpp).
void destroyDecalSet(uint32_t entity);
void destroyAllDecalSets();

// Meshes (standins/meshes.cpp).
void destroyMeshBuffers(uint32_t entity);
void destroyAllMeshBuffers();

}  // namespace gl
