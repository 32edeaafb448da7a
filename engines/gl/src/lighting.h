#pragma once
// Internal entry points of lights, sun shadows, post-processing and the environment light.
#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <gl/cstats.h>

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

// Frame statistics (frame_stats.cpp).
struct Frustum {
    glm::vec4 planes[6];  // inside: dot(xyz, p) + w >= 0
    bool intersects(const glm::vec3& centre, const glm::vec3& half) const;
};
Frustum frustumOf(const glm::mat4& clipFromWorld);
/// Adds one scene's renderables, visible renderables (layer and frustum), primitives, casters and lights.
void countVisible(const gfx::SceneStruct& scene, const Frustum& frustum, uint8_t layers, VuvoziFrameStats& stats);

// Directional lights (renderable_slots.cpp).
/// The brightest directional light of the scene (mainLight, 0 for none) and, with the engine's
/// extra-light switch on, up to four more in falling intensity; the count of extras.
uint32_t chooseDirectionalLights(const gfx::SceneStruct& scene, uint32_t* mainLight, uint32_t extras[4]);

// Render views (render_targets.cpp).
/// A view drawing a scene into a render texture from an entity's point of view.
struct RenderView {
    uint32_t id = 0;
    uint32_t scene = 0;
    uint32_t entity = 0;
    uint32_t target = gfx::kNone;  // the texture drawn into (a prefiltered cube's source)
    bool cube = false;
    uint32_t width = 0, height = 0;
    uint8_t visibleLayers = 0xFF;
    bool shadows = true, postProcessing = true;
    uint32_t depthTexture = gfx::kNone;  // HDR targets
    gfx::FogOptions fog;
    std::array<std::array<float, 4>, 4> materialGlobals{};
    float fovDeg = 60.0f, nearPlane = 0.01f, farPlane = 1000.0f, aspect = 1.0f;
    bool enabled = true;
    uint32_t interval = 1, facesPerUpdate = 6, frameCounter = 0, nextFace = 0;
    uint32_t prefilterTexture = gfx::kNone;
};
/// A float render-texture read as RGBA8: below 0 gives 0, above 1 gives 255, else trunc(v x 255 + 0.5);
/// rows taken bottom first when flipRows.
void floatPixelsToRgba8(const float* src, uint32_t width, uint32_t height, bool flipRows, uint8_t* out);
/// The view of that id, or null.
const RenderView* findRenderView(uint32_t id);

// Shader warm-up (warm_up.cpp).
/// Renders one off-screen frame of the scene with everything shown; false without engine or scene.
bool warmScene(uint32_t scene);
/// True once the warm-up frame completed (its completion line is written then).
bool warmSceneReady();

// Auto exposure (auto_exposure.cpp).
constexpr int kMeterWidth = 64, kMeterHeight = 36;
/// A meter read-back: what the render path hands back with the pixels it read.
struct MeterRead {
    uint32_t generation = 0;
    uint32_t scene = 0;
    float cameraLog2Exposure = 0.0f;  // of the frame metered
    std::vector<uint8_t> pixels;      // kMeterWidth x kMeterHeight RGBA8
};
/// Log2 luminance of a meter image: the mean of the sorted values between the two percentiles.
double meterLog2(const uint8_t* pixels, float lowPercentile, float highPercentile);
/// Before the views are rendered: adapts the offset, then gives the view the meter target.
void autoExposureBeforeRender(gfx::SceneStruct* scene, float dt);
/// After rendering: the read of the meter to start, or null when nothing was metered.
std::unique_ptr<MeterRead> autoExposureAfterRender();
/// The read-back completed with its pixels.
void onMeterRead(std::unique_ptr<MeterRead> read);

}  // namespace gl
