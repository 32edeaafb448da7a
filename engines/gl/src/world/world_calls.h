#pragma once
// What world/ answers the other folders: level of detail, foliage, terrain, scatter, instanced
// meshes, statics and decal sets.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gl {

// Level of detail, batching, terrain, scatter, instanced meshes and statics.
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
/// Moves whenever a level lodAnimLevel reports may have changed.
uint64_t lodAnimLevelVersion();
/// Test seam: the level lodAnimLevel reports for an entity that roots no group (0 clears it).
void lodSetAnimLevel(uint32_t entity, int32_t level);
/// The chunk entities of a terrain; empty for anything else (terrain.cpp).
std::vector<uint32_t> terrainChunksOf(uint32_t entity);

// Foliage: plant material instances of loaded models (foliage.cpp).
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

// Decal sets (decal_sets.cpp).
void destroyDecalSet(uint32_t entity);
void destroyAllDecalSets();
/// Advances the decal clock, expires decals and uploads changed slots (frame step).
void updateDecals(float dt);

}  // namespace gl
