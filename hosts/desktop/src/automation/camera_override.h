#pragma once
// Camera and view overrides of the 3D scene: a fixed eye and target ("ex,ey,ez;tx,ty,tz[;fov]",
// VUVOZI_CAMERA) or a preset view framed around the current scene ("iso|top|front|side|back[;fov]",
// VUVOZI_VIEW). The main loop re-applies the override every frame, so a preset follows the scene's
// bounds. Main thread only.
#include <string>

namespace camera {

struct Override {
    int mode = 0;  // 0 none, 1 fixed camera, 2 preset view
    float eye[3] = {};
    float target[3] = {};
    float fov = 0.0f;  // degrees; 0 when none was given
    std::string preset;
};

/// Where the override goes; the 3D layer's by default, replaceable by tests.
struct Backend {
    void (*setOverride)(bool on, float ex, float ey, float ez, float tx, float ty, float tz, float fov);
    bool (*sceneBounds)(float bounds[6]);
};
void setBackend(const Backend& backend);

/// A fixed camera; false (override untouched) for a malformed text.
[[nodiscard]] bool setCameraSpec(const std::string& text);
/// A preset view; false (override untouched) for a malformed text or an unknown name.
[[nodiscard]] bool setViewSpec(const std::string& text);
/// No override; switches the 3D layer's override off.
void clear();
const Override& current();

/// Reads VUVOZI_CAMERA, then VUVOZI_VIEW (so a valid view wins); warns about rejected values.
void initFromEnv();
/// Sends the override for this frame; a preset without scene bounds switches it off.
void apply();

/// The eye and target that frame the box (min x, y, z, max x, y, z) from the preset's direction,
/// with 15 % margin for the vertical fov (60 degrees when fov is not above 0). False for an
/// unknown preset.
bool framePreset(const std::string& preset, const float bounds[6], float fov, float eye[3], float target[3]);

}  // namespace camera
