#pragma once
// The scene and physics reads of the audio glue (standins/scene.cpp until the scene's frame
// step and the physics probe replace it).
#include <audio/audio_glue.h>

namespace audio {
extern const AudioSceneAccess kSceneAccess;
}  // namespace audio
