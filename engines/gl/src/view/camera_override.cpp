/*
 * Replaces a scene camera's pose and projection with one stored override, and separately measures
 * the world box of the current scene. The setter only stores values; they take effect when
 * applyCameraOverride runs for a scene that has a camera. Switching the override off just stops
 * further writes, so the camera keeps the last matrices until something else sets them.
 */
#include <gl/camera_override.h>

#include <gl/cscene.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <limits>

#include "lighting.h"
#include "module.h"

namespace {

struct CameraOverride {
    bool on = false;
    float eye[3] = {};
    float target[3] = {};
    float fovDeg = 0.0f;
};

CameraOverride g_cameraOverride;

}  // namespace

void setCameraOverride(bool on, float eyeX, float eyeY, float eyeZ, float targetX, float targetY, float targetZ,
                       float fovDeg) {
    g_cameraOverride = CameraOverride{on, {eyeX, eyeY, eyeZ}, {targetX, targetY, targetZ}, fovDeg};
}

namespace gl {

void applyCameraOverride(gfx::SceneStruct& scene) {
    const CameraOverride& o = g_cameraOverride;
    Module& m = module();
    if (!o.on || !scene.camera || !m.engine) return;
    const glm::dvec3 eye(o.eye[0], o.eye[1], o.eye[2]);
    glm::dvec3 target(o.target[0], o.target[1], o.target[2]);
    double distance = glm::length(target - eye);
    // With eye and target at the same point there is no direction to look in, so the view falls
    // back to -Z.
    if (distance < 1e-6) {
        target = eye - glm::dvec3(0.0, 0.0, 1.0);
        distance = 1.0;
    }
    // Within about 2.6 degrees of vertical the Y axis is nearly parallel to the view and lookAt
    // would degenerate, so -Z serves as up.
    const glm::dvec3 up = std::abs(target.y - eye.y) / distance > 0.999 ? glm::dvec3(0.0, 0.0, -1.0)
                                                                         : glm::dvec3(0.0, 1.0, 0.0);
    // lookAt gives world-to-view; its inverse is the camera's placement in the world.
    const glm::mat4 model(glm::inverse(glm::lookAt(eye, target, up)));
    setWorldMatrix(scene.camera, glm::value_ptr(model));
    const uint32_t width = m.currentViewportWidth, height = m.currentViewportHeight;
    // Without a viewport or a positive angle the new pose stays, but the projection is left as it
    // was.
    if (width == 0 || height == 0 || !(o.fovDeg > 0.0f)) return;
    gfx::Camera& cam = m.engine->cameras[scene.camera];
    // Dividing by 360 yields half the angle in radians: 90 degrees gives f = 1, and a 1600 x 800
    // viewport then puts 0.5 in projection[0].
    const double f = 1.0 / std::tan(double(o.fovDeg) * M_PI / 360.0), aspect = double(width) / height;
    const double n = scene.nearPlane, far = scene.farPlane;
    std::fill(cam.projection, cam.projection + 16, 0.0);
    cam.projection[0] = f / aspect;
    cam.projection[5] = f;
    cam.projection[10] = (far + n) / (n - far);
    cam.projection[11] = -1.0;
    cam.projection[14] = 2.0 * far * n / (n - far);
    cam.fovVertDeg = o.fovDeg;
    cam.nearPlane = n;
    cam.farPlane = far;
    cam.hasProjection = true;
    cam.customProjection = false;
}

}  // namespace gl

bool getCurrentSceneBounds(float bounds[6]) {
    const gl::Module& m = gl::module();
    const gfx::SceneStruct* s = m.currentScene;
    if (!s || !m.engine) return false;
    glm::vec3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
    for (uint32_t entity : s->entities) {
        auto it = m.engine->renderables.find(entity);
        const gfx::EntityRecord* r = m.engine->entities.get(entity);
        if (it == m.engine->renderables.end() || !r) continue;
        // The world box around the renderable's own box: centre moved, extents through |M|.
        const glm::vec3 c(r->world.get() * glm::vec4(it->second.centre, 1.0f));
        glm::mat3 a(r->world);
        for (int i = 0; i < 3; ++i) a[i] = glm::abs(a[i]);
        const glm::vec3 h = a * it->second.halfExtent;
        lo = glm::min(lo, c - h);
        hi = glm::max(hi, c + h);
    }
    // lo starts at +infinity and hi at -infinity, so this fails when no renderable was counted;
    // bounds is then left unwritten.
    if (!(lo.x <= hi.x)) return false;
    for (int i = 0; i < 3; ++i) {
        bounds[i] = lo[i];
        bounds[3 + i] = hi[i];
    }
    return true;
}
