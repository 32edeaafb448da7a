// The scene core's hooks, registered in one place so their order reads as a list.
#include "hooks.h"

#include <gl/crender.h>

#include "lighting.h"
#include "lod.h"
#include "module.h"
#include "glue_calls.h"
#include "model_calls.h"
#include "world_calls.h"

namespace gl {
namespace {

void openSceneChanged() { pixelReadsSceneChanged(false); }

}  // namespace

void installHooks() {
    Hooks& h = module().hooks;
    if (h.installed) return;
    h.installed = true;
    // Entity teardown: components that hold renderables first, then animation (skins, level of
    // detail, animators), visibility, statics and physics bodies.
    h.entityDestroyed = {
        destroyParticleSystem,
        destroyDecalSet,
        destroyInstancedMesh,
        destroyGlbScatter,
        destroyMeshBuffers,
        destroyTerrain,
        onEntityDestroyedSkeleton,
        forgetLod,
        onEntityDestroyedAnimators,
        forgetVisibility,
        staticsForget,
        physicsRemoveBodiesOf,
    };
    // Vehicles and ragdolls outlive their entities until destroyed by their own calls.
    h.subtreeDestroying = {vehiclesNoteDestroyed, ragdollsNoteDestroyed};
    h.entityForgotten = {forgetGlbInstance};
    // Level of detail rechecks a moved entity; skins refresh once a joint is written.
    h.placementChanged = {lodNoteMoved};
    h.transformWritten = {markJointDirty};
    h.sceneChanged = {lodOnSceneRemove};
    h.drawsNothing = {lodIsHidden, particleIsEmpty};
    h.materialInUse = {instancedMeshesUseMaterial, terrainsUseMaterial};
    // Lightmaps rebinding materials: plant copies follow their source, batches recheck.
    h.materialCopied = {foliageCopyInstance};
    h.materialsChanged = {lodNoteMaterials};
    h.shadowCastersChanged = {lodRebatchAll};
    h.sunShadowTypeChanged = {particlesShadowTypeChanged};
    h.textureDestroyed = {renderViewsTextureGone};
    h.drawnBy = terrainChunksOf;
    h.groundLightmapBound = foliageGroundLightmap;
    h.animationLevel = lodAnimLevel;
    h.animationLevelVersion = lodAnimLevelVersion;
    h.isPrefilteredTexture = isPrefilteredRenderTexture;
    h.isJoint = isSkinJoint;
    h.watchedWorldWritten = noteWatchedMove;
    h.cloneModel = cloneGlb;
    h.takePriority = setParticleSystemPriority;
    h.viewCreated = applyViewShadowType;
    h.sceneCreated = applyToneMapping;
    h.cameraAttached = applySceneExposure;
    h.viewsResized = refreshSunShadowMaps;
    h.openSceneChanged = openSceneChanged;
    h.stepFrame = stepFrameUpdates;
}

}  // namespace gl
