// The audio module's part in the 3D step: the audio glue's per-frame update over this layer's
// transforms, scene camera and physics probe, and the time scale of the "sfx" bus.
#include <audio/audio_glue.h>
#include <audio/caud.h>
#include <physics/cphys.h>

#include <cstring>

#include "module.h"
#include "glue_calls.h"

namespace gl {

namespace {

bool sceneOpen() { return module().engine && module().currentScene; }

bool worldMatrix(uint32_t entity, float* out) {
    const gfx::Engine* e = module().engine.get();
    const gfx::EntityRecord* r = e && entity ? e->entities.get(entity) : nullptr;
    if (!r) return false;
    std::memcpy(out, &r->world[0][0], 16 * sizeof(float));
    return true;
}

bool cameraMatrix(float* out) {
    const gfx::SceneStruct* s = module().currentScene;
    return s && s->camera && worldMatrix(s->camera, out);
}

int probe(uint32_t entity, const float* from, const float* to) {
    return cphysProbeGround(entity, nullptr, from[0], from[1], from[2], to[0], to[1], to[2]);
}

const AudioSceneAccess kSceneAccess = {sceneOpen, cameraMatrix, worldMatrix, probe};

}  // namespace

void updateAudio(float dt) {
    traceNeighbour("updateAudio", 0, dt);
    audioSetSceneAccess(&kSceneAccess);
    ::updateAudio(dt);
}

void audioSetTimeScale(float scale) {
    traceNeighbour("audioSetTimeScale", 0, scale);
    caudSetTimeScale(scale);
}

}  // namespace gl
