#pragma once
// The calls that cross gl's source folders: what the scene core, the engine's creation and
// teardown and the frame step ask of the other folders, and what those folders ask of each
// other. Each group names the files that define it. Tests install the neighbour trace to see the
// order in which the core calls its neighbours.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gl {

/// Test seam: receives (function name, entity, time or scale) from every stand-in call; null by default.
using NeighbourTrace = void (*)(const char* fn, uint32_t entity, float value);
void setNeighbourTrace(NeighbourTrace trace);
void traceNeighbour(const char* fn, uint32_t entity, float value = 0.0f);

// Rendering-only parts (view/): pixel reads, warm-up, tone mapping, auto exposure, render views
// and frame statistics.
void refusePixelReads(bool refuse);
void autoExposureWorldGone();
void destroyAllRenderViews();
void warmCleanup();
void resetToneMappingCache();
/// Whether the frame statistics time the CPU side of each frame, and where that time goes.
bool frameStatsCpuOn();
void addStatsUpdateUs(double us);
/// The update time gathered since the last rendered frame, which starts again from 0.
double takeStatsUpdateUs();
bool framePacingOn();

// Animation glue (glue/anim_*.cpp).
void markJointDirty(uint32_t entity);
/// Entity teardown, in two steps around level of detail: dynamic bones and skins first, then
/// the entity's clip set and animators.
void onEntityDestroyedSkeleton(uint32_t entity);
void onEntityDestroyedAnimators(uint32_t entity);
bool isSkinJoint(uint32_t entity);
/// Forgets a model root's clip set, destroying the set when no other root shares it.
void releaseGlbClipSet(uint32_t root);
/// The first animator (in id order) that has the entity among its joints; 0 when none.
uint32_t animatorOwning(uint32_t entity);
/// The joint entities of an animator, in its joint order; null when it has no record.
const std::vector<uint32_t>* animatorJoints(uint32_t animator);
/// Hands the joints' current local transforms to the animator as a pose to blend from.
void seedAnimatorFromEntities(uint32_t animator, float blendTime);
/// Destroys the animators made for the entity, without restoring rest poses.
void forgetAnimatorsOf(uint32_t entity);
/// Engine teardown: forgets every model's clip set and animator and empties the animation engine.
void destroyAnimationResources();
void lateSolveAnimators();
/// Steps every dynamic-bone chain and writes its bones back.
void updateDynamicBones(float dt);
/// Destroys the chains whose owner or a bone is the entity, and the entity's colliders.
void onEntityDestroyedDynamicBones(uint32_t entity);
/// Empties the chain and collider records without calling the animation engine.
void destroyAllDynamicBones();
void flushSkinning();
/// Installs the script-side receiver of footsteps.
void setAnimatorStepFunc(void (*fn)(uint32_t animator, int32_t side, float x, float y, float z));

// Audio: the glue's frame update and the "sfx" time scale (glue/audio.cpp).
void updateAudio(float dt);
void audioSetTimeScale(float scale);

// Assets and models: model loading (model/), lightmaps (lighting/lightmap_*.cpp), texture loads
// and material caches (assets/).
void textureDestroyLoads();
void destroyGlbResources();
void resetMaterialCaches();
/// A new instance of the model rooted at source; 0 when source is no model root.
uint32_t cloneGlb(uint32_t source);
/// The lightmap ordinal of a model node's primitive; 0xFFFFFFFF when it has none.
uint32_t lightmapPrimitiveOrdinal(uint32_t root, uint32_t node, uint32_t primitive);
/// Packed uv1 of a model primitive (two floats per vertex); null when none.
const float* lightmapUv1Packed(uint32_t root, uint32_t node, uint32_t primitive, size_t* floatCount);
/// Split lightmap geometry: triangles over split vertices, each mapping to a primitive vertex.
struct LightmapSplit {
    const uint32_t* indices = nullptr;
    size_t indexCount = 0;
    const uint32_t* sourceVertex = nullptr;  // split vertex -> primitive vertex
    const float* uv1 = nullptr;              // two floats per split vertex
    size_t vertexCount = 0;
};
bool lightmapUv1Split(uint32_t root, uint32_t node, uint32_t primitive, LightmapSplit* out);
/// The lightmap page texture and atlas rectangle of a node entity's primitive; false when none.
bool lightmapBoundRect(uint32_t nodeEntity, uint32_t primitive, uint32_t* texture, float st[4]);
/// The six lightmap slot vectors of a bound renderable (four floats each, zeros where absent);
/// false when it has none.
bool lightmapSlotsOf(uint32_t entity, float out[24]);
/// Test seam: sets (rect non-null) or clears one slot rectangle of a renderable.
void lightmapSetSlotRect(uint32_t entity, uint32_t slot, const float* rect);

/// A model about to receive a lightmap page takes the loaded uv1 file's units.
void lightmapUv1Ensure(uint32_t root);
/// The chunk entities of a terrain; empty for anything else (world/terrain.cpp).
std::vector<uint32_t> terrainChunksOf(uint32_t entity);
/// A model's lightmap uv1 applies once its resources load (admission, or the load at once).
void lightmapUv1AssetReady(uint32_t root);
/// Forgets every applied uv1 (model teardown).
void lightmapUv1Reset();
/// Copies the current lightmap options into a new own-material instance.
void lightmapBindOptions(uint32_t materialInstance);

// Skins of loaded models (glue/anim_skinning.cpp): binding a skin to one renderable of the model
// rooted at root, and recomputing the instance's bone matrices from its joints. Attaching needs
// the model's skin and the entity's renderable; detaching keeps the renderable's last bones.
void glbAttachSkin(uint32_t root, int32_t skin, uint32_t entity);
void glbDetachSkin(uint32_t root, int32_t skin, uint32_t entity);
void glbUpdateBoneMatrices(uint32_t root);

// Foliage: plant material instances of loaded models (world/foliage.cpp).
size_t foliageInstanceCount();
bool foliageIsInstance(uint32_t materialInstance);
/// Makes a new instance of a material with "benders" a plant: wind, sway, fade, shape.
void foliageSetUpInstance(uint32_t materialInstance);
/// The plant profile from the numbers of a material's extras "wind" list.
void foliageProfileFromExtras(uint32_t materialInstance, const float* wind, size_t count);
/// Shape and profile of the plant instances of a newly loaded model.
void foliageBindAsset(uint32_t root);
/// A private copy of a plant instance joins the plant sets its source is in.
void foliageCopyInstance(uint32_t from, uint32_t to);
/// The end of the plant fade set for an asset; 0 when none.
float foliageAssetFadeEnd(const void* asset);
/// Model teardown: forgets every plant instance and restores the foliage settings.
void foliageReset();
/// Lightmap binding of a terrain (no per-object record): plants read the page over the terrain's
/// ground through the rectangle; the foliage instances are re-bound and one line printed.
void foliageGroundLightmap(uint32_t terrain, uint32_t page, uint32_t aux, uint32_t sampler, const float rect[4]);

// Level of detail, batching, terrain, scatter, instanced meshes and statics (world/).
void lodNoteMoved(uint32_t entity);
void lodOnSceneRemove(uint32_t entity);
bool lodIsHidden(uint32_t entity);
/// Forgets the level-of-detail group rooted at the entity, or its own hidden and held-out records.
void forgetLod(uint32_t entity);
void destroyInstancedMesh(uint32_t entity);
void destroyGlbScatter(uint32_t entity);
void destroyTerrain(uint32_t entity);
void staticsForget(uint32_t entity);
void staticsRelease();
void lodOnSceneDestroyed(uint32_t scene);
void destroyAllInstancedMeshes();
void destroyAllGlbScatters();
void destroyAllTerrains();
/// Whether an instanced mesh or a terrain draws with the material instance (in-use tests).
bool instancedMeshesUseMaterial(uint32_t materialInstance);
bool terrainsUseMaterial(uint32_t materialInstance);
/// The selected level of detail (0..3) of the LOD group rooted at the entity; 0 without one.
int32_t lodAnimLevel(uint32_t entity);
/// Test seam: the level lodAnimLevel reports for an entity that roots no group (0 clears it).
void lodSetAnimLevel(uint32_t entity, int32_t level);

// Physics (glue/physics.cpp) and ragdolls (glue/ragdolls.cpp).
/// One hit of a physics ray: position, normal, fraction of the ray (last).
struct RayHit {
    float values[7];
};
void physicsStep(float dt);
void physicsSyncForRender();
void ragdollSyncForRender(float dt);
/// Forgets every ragdoll's joint record (the physics world's ragdolls are gone already).
void forgetRagdollHosts();
/// The entity of the body hit by the ray within maxDistance (filling hit), or 0.
uint32_t physicsRaycast(const float origin[3], const float direction[3], float maxDistance, RayHit* hit);
/// Installs the script-side receiver of contact events.
void setPhysicsEventFunc(void (*fn)(uint32_t a, uint32_t b, int32_t kind));
void physicsInit();
void physicsShutdown();
void physicsRemoveBodiesOf(uint32_t entity);

// Particle systems (glue/particle_systems.cpp).
void destroyParticleSystem(uint32_t entity);
bool particleIsEmpty(uint32_t entity);
void destroyAllParticleSystems();
/// Simulates and uploads the visible particle systems of the current scene (frame step).
void updateParticles(float dt);
/// Stores min(priority, 7); false when the entity has no particle system.
bool setParticleSystemPriority(uint32_t entity, uint8_t priority);
/// Re-applies shadow receiving of mesh particle systems after the sun-shadow type changed.
void particlesShadowTypeChanged();

// Decal sets (world/decal_sets.cpp).
void destroyDecalSet(uint32_t entity);
void destroyAllDecalSets();
/// Advances the decal clock, expires decals and uploads changed slots (frame step).
void updateDecals(float dt);

// Scene depth (view/scene_depth.cpp; the switch in core/module.cpp).
/// The global depth-effects switch (read from VUVOZI_SOFT_PARTICLES on first use).
bool depthEffectsOn();
/// Switches scene-depth sampling of the current scene on or off as its contents need (frame step).
void updateSceneDepth();

// Light grid (lighting/light_grid.cpp).
void particleLightAt(const float* position, float* rgb);
/// particleLightAt for count positions in order (rgb: three floats per position).
void particleLightAtMany(const float* positions, uint32_t count, float* rgb);
void particleLightFrame();
void particleLightTrack(uint32_t entity, bool track);

// Vector canvas (assets/canvas.cpp, over the canvas library).
/// A malloc'd RGBA copy of a canvas surface's pixels with its size; null when none.
uint8_t* canvasGetPixels(uint32_t surface, uint32_t* width, uint32_t* height);

// Material parameters (assets/materials.cpp).
/// The float parameter name of the instance's material; false when it has none.
bool materialFloatParameter(uint32_t instance, const char* name, float* value);
/// Sets the float parameter when the instance's material has it.
void setMaterialFloatParameter(uint32_t instance, const char* name, float value);

// Sun shadows (lighting/lights.cpp).
/// The shadow type is VSM or PCSS (moment maps).
bool sunShadowsUseMoments();

// Materials (assets/materials.cpp) and baked statics (lighting/lightmap_statics.cpp) seen from
// lights and the environment.
/// Tells the shader precompiler whether the sun casts shadows and whether they are not plain PCF.
void precompileHintSunShadows(bool shadows, bool notPcf);
/// A new instance of the registered "background" material; 0xFFFFFFFF when none is registered.
uint32_t createBackgroundMaterialInstance();
/// Binds texture to the "background" sampler (clamped) and sets "uvRow0" and "uvRow1" from 6 floats.
void setBackgroundParameters(uint32_t instance, uint32_t texture, const float* uvRows);
/// Baked static renderables do not cast real-time shadows (the sun falls back from moment maps).
bool lightmapStaticsOutOfMap();
void lightmapSetStaticsOutOfMap(bool out);

}  // namespace gl
