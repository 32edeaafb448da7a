// What the audio glue reads of the 3D scene and physics until the 3D layer installs its own
// (audioSetSceneAccess, from its frame step): no scene is open, so updateAudio does nothing.
#include "glue_scene.h"

namespace audio {

namespace {
bool noScene() { return false; }
bool noMatrix(float*) { return false; }
bool noTransform(uint32_t, float*) { return false; }
int noHit(uint32_t, const float*, const float*) { return 0; }
}  // namespace

const AudioSceneAccess kSceneAccess = {noScene, noMatrix, noTransform, noHit};

}  // namespace audio
