#pragma once
// The scene and physics reads the audio glue starts with (standins/scene.cpp: no scene) until the
// 3D layer installs its own.
#include <audio/audio_glue.h>

namespace audio {
extern const AudioSceneAccess kSceneAccess;
}  // namespace audio
