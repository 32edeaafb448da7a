// Scenes, overlays, views, cameras, projections, render scale and anti-aliasing. View settings
// only matter for drawing: they are validated and stored on the view record.
#include <gl/cscene.h>
#include <gl/gl.h>

#include <core/log.h>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lighting.h"
#include "module.h"

namespace gl {
namespace {

// Stores scene settings on scene records and derives from them what views and cameras use. A
// setter finds its scene by id, saves the validated value, then pushes the result to the view, in
// several cases to the overlays' views too. Projection, viewport height and shader globals form a
// chain: applyProjection writes the camera, and updateShaderGlobalParams reads the field of view
// back from it. Viewport size, density and host render scale live on the module, so they outlast
// the open scene and are applied again when another one opens.
void viewsResized() {
    if (Hooks& h = module().hooks; h.viewsResized) h.viewsResized();
}

void openSceneChanged() {
    if (Hooks& h = module().hooks; h.openSceneChanged) h.openSceneChanged();
}

void applyViewQualityDefaults(gfx::View& view) {
    Module& m = module();
    // A negative postOff means undecided: the setting is read for the first scene and the answer
    // is reused for later ones.
    if (m.postOff < 0) m.postOff = m.settings.postprocessOff ? 1 : 0;
    view.visibleLayers = 0xFF;
    if (m.postOff) view.postProcessing = false;
    if (m.hooks.viewCreated) m.hooks.viewCreated(view);
}

void applyProjection(gfx::SceneStruct& s) {
    Module& m = module();
    if (!s.camera) return;
    gfx::Camera& cam = m.engine->cameras[s.camera];
    // A custom matrix wins over the stored perspective and needs no viewport, so it is applied
    // before the size check.
    if (s.hasCustomProjection) {
        std::copy(s.customProjection.begin(), s.customProjection.end(), cam.projection);
        cam.nearPlane = s.customNear;
        cam.farPlane = s.customFar;
        cam.customProjection = true;
        cam.hasProjection = true;
        return;
    }
    // Without a size there is no aspect ratio. The perspective stays stored on the scene until
    // setViewport or openScene comes here again with one.
    if (m.currentViewportWidth == 0 || m.currentViewportHeight == 0) return;
    cam.customProjection = false;
    cam.hasProjection = true;
    cam.fovVertDeg = s.fov;
    cam.nearPlane = s.nearPlane;
    cam.farPlane = s.farPlane;
    const double aspect = double(m.currentViewportWidth) / double(m.currentViewportHeight);
    // Dividing by 360 rather than 180 gives the half angle: 60 degrees yields 1 / tan(30°) =
    // 1.732. At 1920x1080, element 0 is then 1.732 / 1.778 = 0.974.
    const double f = 1.0 / std::tan(double(s.fov) * M_PI / 360.0);
    std::fill(cam.projection, cam.projection + 16, 0.0);
    cam.projection[0] = f / aspect;
    cam.projection[5] = f;
    // Column-major, with depth running from -1 to 1. Near 1 and far 3 give -2 here and -3 in
    // element 14, so z = -1 maps to -1 and z = -3 to 3 / 3 = 1.
    cam.projection[10] = (double(s.farPlane) + s.nearPlane) / (double(s.nearPlane) - s.farPlane);
    cam.projection[11] = -1.0;
    cam.projection[14] = 2.0 * s.farPlane * s.nearPlane / (double(s.nearPlane) - s.farPlane);
}

/// The vertical field of view of a scene's camera in degrees (from its projection).
double cameraFovVert(const gfx::SceneStruct& s) {
    const auto it = module().engine->cameras.find(s.camera);
    if (it == module().engine->cameras.end() || !it->second.hasProjection) return s.fov;
    const double p5 = it->second.projection[5];
    // Inverts applyProjection: 1.732 gives 2 * atan(0.577) = 60 degrees. Reading the matrix makes
    // this work for custom projections too; a zero element falls back to the stored angle.
    return p5 != 0.0 ? 2.0 * std::atan(1.0 / p5) * 180.0 / M_PI : s.fov;
}

}  // namespace

float cameraFovDeg(const gfx::SceneStruct& s) { return static_cast<float>(cameraFovVert(s)); }

namespace {

void updateShaderGlobalParams() {
    Module& m = module();
    gfx::SceneStruct* s = m.currentScene;
    if (!s || !s->camera) return;
    const float fov = static_cast<float>(cameraFovVert(*s));
    const float h = static_cast<float>(s->view.viewport[3]);
    const float half = static_cast<float>(double(fov / 180.0f) * M_PI * 0.5);
    // Pixels per world unit at distance 1: a height of 1080 at 60 degrees gives 1080 / 1.155 =
    // 935.
    const float scale = h / (2.0f * std::tan(half));
    // Small changes keep the old value: going from 60 to 61 degrees at height 1080 moves the scale
    // from 935 to 917, less than 20.
    if (std::fabs(scale - m.lastPerspScale) < 20.0f) return;
    m.lastPerspScale = scale;
    s->view.materialGlobals[3] = {scale, 0.0f, 0.0f, 1.0f};
}

float clampScale(float v, float zeroMeans) {
    if (!(v > 0.0f)) v = zeroMeans;  // NaN reads as 0 or less
    return std::clamp(v, 0.25f, 1.0f);
}

void applySceneResolution(gfx::SceneStruct& s) {
    Module& m = module();
    const float scaled = m.hostRenderScale * s.renderScale;
    // Host and scene scales multiply, with a floor of 0.25. Host 0.8 and scene 0.5 give a maximum
    // of 0.4; a dynamic minimum of 0.5 then gives 0.2, raised to 0.25.
    const float maxScale = scaled < 0.25f ? 0.25f : std::min(1.0f, scaled);
    float minScale = s.dynamicResolution ? s.minRenderScale * maxScale : maxScale;
    minScale = std::max(0.25f, minScale);
    auto apply = [&](gfx::View& v) {
        v.dynMinScale = minScale;
        v.dynMaxScale = maxScale;
        // A fixed scale below 1 also needs this switched on, with minimum and maximum equal.
        v.dynEnabled = minScale < maxScale || maxScale < 0.999f;
    };
    apply(s.view);
    for (uint32_t id : s.overlays) {
        if (gfx::SceneStruct* o = findScene(id)) apply(o->view);
    }
    viewsResized();
}

// Visits the scene's own view, then those of its direct overlays; overlay ids that findScene does
// not resolve are skipped.
void forEachViewOf(gfx::SceneStruct& s, auto&& f) {
    f(s.view);
    for (uint32_t id : s.overlays) {
        if (gfx::SceneStruct* o = findScene(id)) f(o->view);
    }
}

uint32_t appendScene(std::unique_ptr<gfx::SceneStruct> s) {
    Module& m = module();
    // The id is the index the scene is about to take in the list, so it must be set before the
    // push.
    s->id = static_cast<uint32_t>(m.scenes.size());
    m.scenes.push_back(std::move(s));
    return m.scenes.back()->id;
}

}  // namespace

void setViewport(uint32_t width, uint32_t height) {
    Module& m = module();
    // Kept even when no scene is open, since openScene sizes its views from these two values.
    m.currentViewportWidth = width;
    m.currentViewportHeight = height;
    gfx::SceneStruct* s = m.currentScene;
    if (!s) return;
    forEachViewOf(*s, [&](gfx::View& v) {
        v.viewport[0] = v.viewport[1] = 0;
        v.viewport[2] = width;
        v.viewport[3] = height;
    });
    // The order matters: the shader globals need both the new viewport height and the projection
    // written here.
    applyProjection(*s);
    updateShaderGlobalParams();
    viewsResized();
}

void openScene(uint32_t id) {
    Module& m = module();
    gfx::SceneStruct* s = sceneOr("openScene", id);
    // An unknown id leaves the current scene open.
    if (!s) return;
    m.currentScene = s;
    s->view.sceneDetached = false;
    openSceneChanged();
    forEachViewOf(*s, [&](gfx::View& v) {
        v.viewport[0] = v.viewport[1] = 0;
        v.viewport[2] = m.currentViewportWidth;
        v.viewport[3] = m.currentViewportHeight;
    });
    applyProjection(*s);
    // setHostRenderScale reaches only the scene open at the time, so one opened later takes a
    // reduced host scale here.
    if (m.hostRenderScale < 0.999f) applySceneResolution(*s);
    viewsResized();
}

void closeScene() {
    module().currentScene = nullptr;
    openSceneChanged();
}

}  // namespace gl

using namespace gl;

uint32_t createScene(void) {
    if (!engineOr("createScene")) return gfx::kNone;
    auto s = std::make_unique<gfx::SceneStruct>();
    applyViewQualityDefaults(s->view);
    const uint32_t id = appendScene(std::move(s));
    // The pointer was moved into the list, so the hook gets the scene through its id.
    if (Hooks& h = module().hooks; h.sceneCreated) h.sceneCreated(*findScene(id));
    return id;
}

uint32_t createOverlayScene(uint32_t parent) {
    if (!engineOr("createOverlayScene")) return gfx::kNone;
    gfx::SceneStruct* p = sceneOr("createOverlayScene", parent);
    if (!p) return gfx::kNone;
    auto s = std::make_unique<gfx::SceneStruct>();
    applyViewQualityDefaults(s->view);
    // The overlay draws through its parent's camera; attachCameraToScene on the parent later
    // replaces it in both places.
    s->view.camera = p->camera;
    s->view.translucent = true;
    s->hasSkybox = false;
    s->camera = p->camera;
    s->overlayParent = parent;
    const uint32_t id = appendScene(std::move(s));
    findScene(parent)->overlays.push_back(id);
    if (Hooks& h = module().hooks; h.sceneCreated) h.sceneCreated(*findScene(id));
    return id;
}

bool sceneExists(uint32_t scene) { return module().engine && findScene(scene); }

uint32_t sceneRenderableCount(uint32_t scene) {
    const gfx::SceneStruct* s = sceneOr("sceneRenderableCount", scene);
    if (!s) return 0;
    const auto& renderables = module().engine->renderables;
    // Entities without a renderable record, such as a bare camera, are not counted.
    return static_cast<uint32_t>(std::count_if(s->entities.begin(), s->entities.end(),
                                               [&](uint32_t e) { return renderables.contains(e); }));
}

void getSceneViewport(uint32_t scene, float* out2) {
    out2[0] = out2[1] = 0.0f;
    Module& m = module();
    const gfx::SceneStruct* s = findScene(scene);
    if (!m.engine || !s || !s->hasView) return;
    // Converts pixels to density-independent units: 1080 pixels at density 3 give 360. A density
    // that is not positive counts as 1.
    const float dx = m.densityX > 0.0f ? m.densityX : 1.0f;
    const float dy = m.densityY > 0.0f ? m.densityY : 1.0f;
    out2[0] = float(s->view.viewport[2]) / dx;
    out2[1] = float(s->view.viewport[3]) / dy;
}

void setCameraProjection(uint32_t scene, float fovDeg, float nearPlane, float farPlane) {
    gfx::SceneStruct* s = sceneOr("setCameraProjection", scene);
    if (!s) return;
    // The comparisons are written negated so that NaN, which fails each of them, is rejected as
    // well.
    if (!(fovDeg > 0.0f && fovDeg < 180.0f) || !(nearPlane > 0.0f) || !(farPlane > nearPlane)) {
        pkgLogf(3, "setCameraProjection: fov %g, near %g, far %g is no projection", fovDeg, nearPlane, farPlane);
        return;
    }
    // Kept for the camera attached later, which takes it; the line says nothing moved yet.
    if (!s->camera) pkgLogf(2, "setCameraProjection: scene %u has no camera", scene);
    // While a custom matrix is set these values are only stored; clearCameraProjectionMatrix
    // brings them into use.
    s->fov = fovDeg;
    s->nearPlane = nearPlane;
    s->farPlane = farPlane;
    applyProjection(*s);
    if (s == module().currentScene) updateShaderGlobalParams();
}

// Reports the stored perspective, not a custom matrix, and the values 60, 0.01 and 1000 for an
// unknown scene.
void getCameraProjection(uint32_t scene, float* out3) {
    const gfx::SceneStruct* s = findScene(scene);
    out3[0] = s ? s->fov : 60.0f;
    out3[1] = s ? s->nearPlane : 0.01f;
    out3[2] = s ? s->farPlane : 1000.0f;
}

float getCameraFov(uint32_t scene, uint8_t horizontal) {
    const gfx::SceneStruct* s = sceneOr("getCameraFov", scene);
    if (!s) return 0.0f;
    if (!s->camera) {
        pkgLogf(3, "getCameraFov: scene %u has no camera", scene);
        return 0.0f;
    }
    const double vert = cameraFovVert(*s);
    if (!horizontal) return static_cast<float>(vert);
    const gfx::Camera& cam = module().engine->cameras[s->camera];
    // The ratio of the two elements is the aspect: 1.732 / 0.974 = 1.778, which turns 60 degrees
    // vertical into about 91.5 horizontal.
    const double aspect = cam.projection[0] != 0.0 ? cam.projection[5] / cam.projection[0] : 1.0;
    return static_cast<float>(2.0 * std::atan(std::tan(vert * M_PI / 360.0) * aspect) * 180.0 / M_PI);
}

void setCameraProjectionMatrix(uint32_t scene, const float* matrix, float nearPlane, float farPlane) {
    gfx::SceneStruct* s = sceneOr("setCameraProjectionMatrix", scene);
    if (!s || !matrix) return;
    // From here on the matrix overrides setCameraProjection, across viewport changes too, until it
    // is cleared.
    s->hasCustomProjection = true;
    std::copy(matrix, matrix + 16, s->customProjection.begin());
    s->customNear = nearPlane;
    s->customFar = farPlane;
    applyProjection(*s);
    if (s == module().currentScene) updateShaderGlobalParams();
}

void clearCameraProjectionMatrix(uint32_t scene) {
    gfx::SceneStruct* s = sceneOr("clearCameraProjectionMatrix", scene);
    if (!s || !s->hasCustomProjection) return;
    s->hasCustomProjection = false;
    applyProjection(*s);
    if (s == module().currentScene) updateShaderGlobalParams();
}

void setCameraMatrix(uint32_t scene, const float* matrix) {
    gfx::SceneStruct* s = sceneOr("setCameraMatrix", scene);
    if (!s) return;
    if (!s->camera) {
        pkgLogf(3, "setCameraMatrix: scene %u has no camera", scene);
        return;
    }
    // Moves the camera entity itself, so overlays sharing that camera follow.
    setWorldMatrix(s->camera, matrix);
}

void attachCameraToScene(uint32_t scene, uint32_t entity) {
    gfx::SceneStruct* s = sceneOr("attachCameraToScene", scene);
    if (!s || !entityOr("attachCameraToScene", entity)) return;
    Module& m = module();
    m.engine->cameras[entity].entity = entity;
    m.engine->entities.get(entity)->isCamera = true;
    s->camera = entity;
    s->view.camera = entity;
    for (uint32_t id : s->overlays) {
        if (gfx::SceneStruct* o = findScene(id)) {
            o->camera = entity;
            o->view.camera = entity;
        }
    }
    // Applies a projection that was set before the scene had a camera.
    applyProjection(*s);
    if (Hooks& h = module().hooks; h.cameraAttached) h.cameraAttached(*s);
}

uint32_t getCameraId(uint32_t scene) {
    const gfx::SceneStruct* s = sceneOr("getCameraId", scene);
    return s ? s->camera : 0;
}

void getCameraViewDirection(uint32_t scene, float x, float y, float* out3) {
    Module& m = module();
    const gfx::SceneStruct* s = sceneOr("getCameraViewDirection", scene);
    if (!s) return;
    const gfx::EntityRecord* cam = m.engine ? m.engine->entities.get(s->camera) : nullptr;
    const uint32_t* vp = s->view.viewport;
    if (!cam || vp[2] == 0 || vp[3] == 0) {
        pkgLogf(3, "getCameraViewDirection: scene %u has no camera or viewport", scene);
        return;
    }
    // Input is in density-independent units with y pointing down. At density 2 and width 1080, x =
    // 540 gives 2160 / 1080 - 1 = 1, the right edge; y is flipped below.
    const float ndcX = (x * m.densityX - float(vp[0])) * 2.0f / float(vp[2]) - 1.0f;
    const float ndcY = 1.0f - (y * m.densityY - float(vp[1])) * 2.0f / float(vp[3]);
    const float t = std::tan(float(cameraFovVert(*s)) * float(M_PI) / 360.0f);
    const float aspect = float(vp[2]) / float(vp[3]);
    const glm::vec3 d = glm::normalize(glm::vec3(ndcX * t * aspect, ndcY * t, -1.0f));
    // The 3x3 part drops the camera's position, leaving a direction in world space.
    const glm::vec3 w = glm::mat3(cam->world) * d;
    out3[0] = w.x;
    out3[1] = w.y;
    out3[2] = w.z;
}

void setDensityGL(float x, float y) {
    module().densityX = x;
    module().densityY = y;
}

void getDensityGL(float* out2) {
    out2[0] = module().densityX;
    out2[1] = module().densityY;
}

void setSceneRenderOptions(uint32_t scene, float renderScale, bool dynamicResolution, float minRenderScale) {
    gfx::SceneStruct* s = sceneOr("setSceneRenderOptions", scene);
    if (!s) return;
    // Zero, negative or NaN selects the default, 1 here and 0.5 for the minimum; other values are
    // held to 0.25..1.
    s->renderScale = clampScale(renderScale, 1.0f);
    s->minRenderScale = clampScale(minRenderScale, 0.5f);
    s->dynamicResolution = dynamicResolution;
    applySceneResolution(*s);
}

void setHostRenderScale(float scale) {
    Module& m = module();
    m.hostRenderScale = clampScale(scale, 1.0f);
    if (m.currentScene) applySceneResolution(*m.currentScene);
}

float getCurrentRenderScale(void) {
    const gfx::SceneStruct* s = module().currentScene;
    // The scene's own setting, without the host scale multiplied in.
    return s ? s->renderScale : 1.0f;
}

void setMultiSampleAntiAliasing(uint32_t scene, bool enabled, uint8_t samples) {
    gfx::SceneStruct* s = sceneOr("setMultiSampleAntiAliasing", scene);
    if (!s) return;
    s->msaaEnabled = enabled;
    s->msaaSamples = samples < 2 ? 1 : samples;
    // Temporal AA overrides multisampling on the view. The choice stays on the scene, and
    // setTemporalAntiAliasing applies it when switched off.
    if (s->taaEnabled) return;
    s->view.msaaEnabled = enabled;
    s->view.msaaSamples = s->msaaSamples;
    s->view.antiAliasing = enabled ? gfx::View::AntiAliasing::None : gfx::View::AntiAliasing::Fxaa;
}

void setTemporalAntiAliasing(uint32_t scene, bool enabled, float feedback, float sharpness, float renderScale,
                             float viewmodelBand) {
    gfx::SceneStruct* s = sceneOr("setTemporalAntiAliasing", scene);
    if (!s) return;
    s->taaEnabled = enabled;
    s->taaFeedback = feedback > 0.0f && feedback <= 1.0f ? feedback : 0.12f;
    // std::clamp would pass NaN through, hence the separate test.
    s->taaSharpness = std::isnan(sharpness) ? 0.0f : std::clamp(sharpness, 0.0f, 1.0f);
    s->taaRenderScale = !(renderScale > 0.0f) ? 1.0f : renderScale < 0.5f ? 0.5f : std::min(1.0f, renderScale);
    s->taaViewmodelBand = viewmodelBand > 0.0f ? viewmodelBand : 0.0f;
    // Upscaling is the inverse of the render scale: 0.5 gives 2. It returns to 1 when temporal AA
    // is off.
    const float upscaling = enabled && s->taaRenderScale < 0.999f ? 1.0f / s->taaRenderScale : 1.0f;
    forEachViewOf(*s, [&](gfx::View& v) {
        v.msaaEnabled = !enabled && s->msaaEnabled;
        v.msaaSamples = enabled ? 1 : s->msaaSamples;
        v.antiAliasing = enabled || s->msaaEnabled ? gfx::View::AntiAliasing::None : gfx::View::AntiAliasing::Fxaa;
        v.upscaling = upscaling;
        v.taaEnabled = enabled;
        v.taaFeedback = s->taaFeedback;
        v.taaSharpness = s->taaSharpness;
        v.taaViewmodelBand = s->taaViewmodelBand;
    });
    pkgPrintf("[scene] temporal AA %s (feedback %.2f, sharpness %.2f, render %.0f %%, viewmodel band %.2f m)\n",
              enabled ? "on" : "off", s->taaFeedback, s->taaSharpness, s->taaRenderScale * 100.0f,
              s->taaViewmodelBand);
}

void setSceneStencil(uint32_t scene, bool enabled) {
    gfx::SceneStruct* s = sceneOr("setSceneStencil", scene);
    if (!s) return;
    // Written straight to the views and not kept on the scene, so an overlay created later does
    // not inherit it.
    forEachViewOf(*s, [&](gfx::View& v) { v.stencil = enabled; });
}

void setMaterialGlobalParameter(uint32_t scene, uint32_t index, float x, float y, float z, float w) {
    gfx::SceneStruct* s = sceneOr("setMaterialGlobalParameter", scene);
    if (!s) return;
    if (index > 3) {
        pkgLogf(3, "setMaterialGlobalParameter: index %u is none of 0..3", index);
        return;
    }
    // Index 3 is also written by updateShaderGlobalParams, which replaces a value set here once
    // the perspective scale moves by 20 or more.
    s->view.materialGlobals[index] = {x, y, z, w};
}
