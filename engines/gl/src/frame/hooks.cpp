// The scene core's hooks, registered in one place so their order reads as a list.
#include "hooks.h"

#include "lighting.h"
#include "lod.h"
#include "module.h"
#include "neighbours.h"

namespace gl {
namespace {

void openSceneChanged() { pixelReadsSceneChanged(false); }

}  // namespace

void installHooks() {
    Hooks& h = module().hooks;
    if (h.installed) return;
    h.installed = true;
    // Entity teardown: components that hold renderables first, then animation, visibility,
    // statics and physics bodies.
    h.entityDestroyed = {
        destroyParticleSystem,
        destroyDecalSet,
        destroyInstancedMesh,
        destroyGlbScatter,
        destroyMeshBuffers,
        destroyTerrain,
        onEntityDestroyedAnimation,
        forgetVisibility,
        staticsForget,
        physicsRemoveBodiesOf,
    };
    h.entityForgotten = {forgetGlbInstance};
    // Level of detail rechecks a moved entity; skins refresh once a joint is written.
    h.placementChanged = {lodNoteMoved};
    h.transformWritten = {markJointDirty};
    h.sceneChanged = {lodOnSceneRemove};
    h.drawsNothing = {lodIsHidden, particleIsEmpty};
    h.materialInUse = {instancedMeshesUseMaterial, terrainsUseMaterial};
    h.isJoint = isSkinJoint;
    h.cloneModel = cloneGlb;
    h.takePriority = setParticleSystemPriority;
    h.viewCreated = applyViewShadowType;
    h.sceneCreated = applyToneMapping;
    h.cameraAttached = applySceneExposure;
    h.viewsResized = refreshSunShadowMaps;
    h.openSceneChanged = openSceneChanged;
}

}  // namespace gl
