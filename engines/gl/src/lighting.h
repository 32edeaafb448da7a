#pragma once
// Internal entry points of lights, sun shadows, post-processing and the environment light.
#include <glm/glm.hpp>

#include <cstdint>

#include "gfx.h"

namespace gl {

// Sun shadows (lights.cpp).
/// Re-applies the sun-shadow policy (the baked statics' shadow casting changed).
void sunShadowPolicyChanged();
/// Re-checks every sun's map size against the rendered height.
void refreshSunShadowMaps();
/// The last sun's world direction and shadow reach when it casts shadows.
bool sunShadowVolume(glm::vec3& direction, float& far);
/// The view gets the current shadow type and variance-shadow options.
void applyViewShadowType(gfx::View& view);
/// The light's direction in world space (normalised).
glm::vec3 lightWorldDirection(uint32_t entity);
/// Forgets the sun-shadow records and once-per-engine switches (engine tear-down).
void resetSunShadows();

// Post-processing (post.cpp).
/// Rebuilds the scene's colour grading from its block, table and the display headroom.
void applyToneMapping(gfx::SceneStruct& scene);
/// Sets the camera exposure from the stored values and relights a texture-lit scene.
void applySceneExposure(gfx::SceneStruct& scene);
/// Photometric exposure of aperture, shutter and sensitivity.
float photometricExposure(float aperture, float shutterSpeed, float sensitivity);

// Environment light (environment.cpp).
void applyEnvironmentTextureLight(gfx::SceneStruct& scene);
/// The exposure the scene's camera uses (defaults without a camera).
float sceneCameraExposure(const gfx::SceneStruct& scene);

}  // namespace gl
