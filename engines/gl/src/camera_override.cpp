/*
 * Stores a camera override in one file-local record that each set call replaces whole, and
 * computes the world box around the current scene's renderables from the engine's records.
 */
#include <gl/camera_override.h>

#include <limits>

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

bool getCurrentSceneBounds(float bounds[6]) {
    const gl::Module& m = gl::module();
    const gfx::SceneStruct* s = m.currentScene;
    if (!s || !m.engine) return false;
    // Starting inverted lets the first box set both corners. If no entity contributes, they stay
    // inverted and the check below returns false with bounds untouched.
    glm::vec3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
    for (uint32_t entity : s->entities) {
        auto it = m.engine->renderables.find(entity);
        const gfx::EntityRecord* r = m.engine->entities.get(entity);
        if (it == m.engine->renderables.end() || !r) continue;
        // The world box around the renderable's own box: centre moved, extents through |M|.
        const glm::vec3 c(r->world * glm::vec4(it->second.centre, 1.0f));
        // Without the absolute values, negative entries would shrink the box: half extents (1, 2,
        // 3) turned 90 degrees about z become (2, 1, 3).
        glm::mat3 a(r->world);
        for (int i = 0; i < 3; ++i) a[i] = glm::abs(a[i]);
        const glm::vec3 h = a * it->second.halfExtent;
        lo = glm::min(lo, c - h);
        hi = glm::max(hi, c + h);
    }
    if (!(lo.x <= hi.x)) return false;
    for (int i = 0; i < 3; ++i) {
        bounds[i] = lo[i];
        bounds[3 + i] = hi[i];
    }
    return true;
}
