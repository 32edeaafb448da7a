#pragma once
// Internal entry points of lights, sun shadows, post-processing and the environment light.
#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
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
/// Once per engine: fits the sun's shadow frustum to the receivers when VUVOZI_SHADOW_FIT_RECEIVERS asks.
void sunShadowFarPolicy();
/// The shadow type the last sun set.
gfx::ShadowType sunShadowType();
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
/// The per-material report of the visible draws (VUVOZI_DRAW_STATS): a count line, a row per material
/// name and the lightmapped line.
std::string drawStatsReport(const gfx::SceneStruct& scene, const Frustum& frustum, uint8_t layers);
/// With VUVOZI_DRAW_STATS set, prints the report on the 8th call of the process, and never again.
void drawStatsOnce(const gfx::SceneStruct& scene, const Frustum& frustum, uint8_t layers);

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
    uint32_t facesSinceFilter = 0;
    std::array<glm::mat4, 6> cameras{glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f),
                                     glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};  // model matrix per face
    float aperture = 16.0f, shutterSpeed = 1.0f / 125.0f, sensitivity = 100.0f;       // the scene camera's, per draw
};
/// A float render-texture read as RGBA8: below 0 gives 0, above 1 gives 255, else trunc(v x 255 + 0.5);
/// rows taken bottom first when flipRows.
void floatPixelsToRgba8(const float* src, uint32_t width, uint32_t height, bool flipRows, uint8_t* out);
/// The view of that id, or null.
const RenderView* findRenderView(uint32_t id);

// Render path (render_path.cpp).
/// One view drawn in a frame: its scene, the render view (0: the scene's own view) and the cube face.
struct DrawnView {
    uint32_t scene = 0, renderView = 0, face = 0;
    bool operator==(const DrawnView&) const = default;
};
/// What the render path did: frames issued, idle frames skipped and the views the last frame drew.
struct RenderPathRecord {
    uint64_t framesIssued = 0;
    uint64_t idleFramesSkipped = 0;
    std::vector<DrawnView> lastFrame;
};
const RenderPathRecord& renderPathRecord();
/// Counts one frame ended through any renderer (the render paths and the warm-up frame).
void countFrameIssued();
/// Test seam: begins false skips frames for other reasons; fallenBehind skips them for a GPU that is
/// behind unless the frame-skipper bypass is set.
void setRendererFrameAnswer(bool begins, bool fallenBehind);
/// Test seam: the skip trace (VUVOZI_GL_SKIP_TRACE) on or off; restarts its counter.
void setSkipTrace(bool on);
/// With no frame issued since the previous call, lets the idle renderer skip one frame.
void tickBackendWithoutFrame();
/// A scene was opened or closed: pixel reads of other scenes (all with all) are refused.
void pixelReadsSceneChanged(bool all);
/// Records one view drawn in the current frame.
void noteViewDrawn(uint32_t scene, uint32_t renderView, uint32_t face);
/// Engine teardown: eye targets and render targets go, the idle tick starts again.
void renderPathEngineGone();
/// Points the scene's camera as the camera override says (when on).
void applyCameraOverride(gfx::SceneStruct& scene);

// Render views in the frame (render_targets.cpp).
/// Draws the scene's enabled render views due this frame, cycling cube faces and marking prefiltered cubes.
void renderRenderViews(gfx::SceneStruct& scene);
/// Prefilters every cube marked since the last run.
void runRenderTexturePrefilters();
bool renderTexturePrefilterPending();
/// Times a prefiltered cube was filtered; 0 for other ids.
uint32_t prefilterRuns(uint32_t texture);
/// The model matrix of a render view's camera for a face (0 for 2D targets); identity when none.
glm::mat4 renderViewCamera(uint32_t view, uint32_t face);

// Renderer additions (renderer_additions.cpp).
bool frameSkipperBypass();
/// The extra parameters a light's shadow record carries: its overrides above 0, else the view's.
glm::vec2 shadowExtraParams(const gfx::ShadowOptions& light, const gfx::SoftShadowOptions& view);
/// A grading's custom colour table: none for size 0 or no entries; a table that is not size^3
/// entries (three floats each) is refused with a line and the grading is built without one.
bool setGradingCustomLut(gfx::ColorGrading& grading, std::vector<float> entries, uint8_t size);
/// Trilinear look-up of an encoded colour (components in 0..1) in a size^3 table, red fastest.
glm::vec3 applyCustomLut(const glm::vec3& colour, const float* table, uint8_t size);
/// The luminance meter: each target texel holds (R, G, 0, 255) encoding the mean log2 luminance of
/// 16 bilinear taps of the linear RGBA float colour (width x height) inside the viewport (left, bottom, w, h).
void luminanceMeter(const float* colour, uint32_t width, uint32_t height, const uint32_t viewport[4],
                    uint32_t targetWidth, uint32_t targetHeight, uint8_t* out);

// Sun shadow diagnostics (shadow_debug.cpp).
/// Shadow diagnostic with the mode given (VUVOZI_SHADOW_DEBUG in the render path).
void shadowDebugTickWith(int mode);
void shadowDebugTick();
void resetShadowDebug();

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
