#include <gl/camera_override.h>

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

// No scene is ever open in the headless 3D layer yet.
bool getCurrentSceneBounds(float[6]) { return false; }
