// Scene depth effects: the global switch and the per-frame decision whether the current scene's
// view resolves scene depth for soft particles and decals.
#include <gl/cparticles.h>

#include <cstdlib>

#include "module.h"
#include "assets_calls.h"
#include "view_calls.h"

namespace gl {

void updateSceneDepth() {
    Module& m = module();
    gfx::SceneStruct* scene = m.currentScene;
    if (!scene) return;
    bool needed = false;
    if (depthEffectsOn()) {
        for (const auto& [entity, set] : scene->decalSets) {
            if (set.capacity != 0) {
                needed = true;
                break;
            }
        }
        for (auto it = scene->particleSystems.begin(); !needed && it != scene->particleSystems.end(); ++it) {
            float fade = 0.0f;
            needed = materialFloatParameter(it->second.materialInstance, "depthFade", &fade) && fade > 0.0f;
        }
    }
    if (needed == scene->sceneDepthOn) return;
    scene->sceneDepthOn = needed;
    if (scene->hasView) {
        scene->view.sceneDepthSampling = needed;
        ++scene->view.sceneDepthSwitches;
    }
}

}  // namespace gl

void setDepthEffects(bool on) {
    gl::depthEffectsOn();  // the environment is read before the first write
    gl::module().depthEffects = on ? 1 : 0;
}
