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
/// Destroys the animators made for the entity, without restoring rest poses.
void forgetAnimatorsOf(uint32_t entity);
/// Engine teardown: forgets every model's clip set and animator and empties the animation engine.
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

// Physics (physics.cpp).
void physicsInit();
void physicsShutdown();
void physicsRemoveBodiesOf(uint32_t entity);

// Particle systems (particle_systems.cpp).
void destroyParticleSystem(uint32_t entity);
bool particleIsEmpty(uint32_t entity);
void destroyAllParticleSystems();
/// Simulates and uploads the visible particle systems of the current scene (frame step).
void updateParticles(float dt);
/// Stores min(priority, 7); false when the entity has no particle system.
bool setParticleSystemPriority(uint32_t entity, uint8_t priority);
/// Re-applies shadow receiving of mesh particle systems after the sun-shadow type changed.
void particlesShadowTypeChanged();

// Decal sets (decal_sets.cpp).
void destroyDecalSet(uint32_t entity);
void destroyAllDecalSets();
/// Advances the decal clock, expires decals and uploads changed slots (frame step).
void updateDecals(float dt);

// Scene depth (scene_depth.cpp).
/// The global depth-effects switch (read from VUVOZI_SOFT_PARTICLES on first use).
bool depthEffectsOn();
/// Switches scene-depth sampling of the current scene on or off as its contents need (frame step).
void updateSceneDepth();

// Light grid (standins/light_grid.cpp).
void particleLightAt(const float* position, float* rgb);
void particleLightFrame();
void particleLightTrack(uint32_t entity, bool track);

// Material parameters (standins/material_params.cpp).
/// The float parameter name of the instance's material; false when it has none.
bool materialFloatParameter(uint32_t instance, const char* name, float* value);
/// Sets the float parameter when the instance's material has it.
void setMaterialFloatParameter(uint32_t instance, const char* name, float value);

// Shadows (standins/shadows.cpp).
bool sunShadowsUseMoments();

// Meshes (standins/meshes.cpp).
void destroyMeshBuffers(uint32_t entity);
void destroyAllMeshBuffers();

}  // namespace gl
