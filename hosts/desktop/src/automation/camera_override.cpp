/*
 * Turns textual camera and view specs into one shared override state and pushes it to the 3D layer
 * through a replaceable pair of functions. The two parsers fill the state, whether called from the
 * environment or from a script command, and the latest accepted spec wins. apply() then sends it:
 * a fixed camera as stored, a preset recomputed from the scene's current bounds. With no mode
 * active it sends nothing, so clear() has to send the off call itself.
 */
#include "automation/camera_override.h"

#include <gl/camera_override.h>
#include <core/env.h>
#include <core/log.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/launch.h"

namespace camera {
namespace {

struct Preset {
    const char* name;
    float dir[3];  // from the scene's centre towards the eye, before normalising
};

constexpr Preset kPresets[] = {
    {"iso", {1.0f, 0.8f, 1.0f}},
    {"top", {0.0f, 1.0f, 0.0f}},
    {"front", {0.0f, 0.0f, 1.0f}},
    {"side", {1.0f, 0.0f, 0.0f}},
    {"back", {0.0f, 0.0f, -1.0f}},
};

constexpr float kPi = 3.1415927f;
constexpr float kMinRadius = 0.01f;
constexpr float kMargin = 1.15f;

Override g_icam;
Backend g_backend{setCameraOverride, getCurrentSceneBounds};

const Preset* findPreset(const std::string& name) {
    for (const Preset& p : kPresets)
        if (name == p.name) return &p;
    return nullptr;
}

bool readTriple(const std::string& text, float out[3]) {
    return sscanf(text.c_str(), "%f,%f,%f", &out[0], &out[1], &out[2]) == 3;
}

}  // namespace

// Both pointers must be set, as apply() calls them unchecked.
void setBackend(const Backend& backend) { g_backend = backend; }

// Parses into locals first and writes the shared state only once both triples were read.
bool setCameraSpec(const std::string& text) {
    const size_t first = text.find(';');
    if (first == std::string::npos) return false;
    const size_t second = text.find(';', first + 1);
    float eye[3], target[3];
    if (!readTriple(text.substr(0, first), eye)) return false;
    if (!readTriple(text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1),
                    target)) {
        return false;
    }
    g_icam.mode = 1;
    for (int i = 0; i < 3; ++i) {
        g_icam.eye[i] = eye[i];
        g_icam.target[i] = target[i];
    }
    g_icam.fov = second == std::string::npos ? 0.0f : static_cast<float>(atof(text.c_str() + second + 1));
    return true;
}

bool setViewSpec(const std::string& text) {
    const size_t semi = text.find(';');
    // Without a semicolon the count is npos and the name is the whole text; "top;40" gives "top"
    // and fov 40.
    const std::string name = text.substr(0, semi);
    if (!findPreset(name)) return false;
    g_icam.mode = 2;
    g_icam.preset = name;
    g_icam.fov = semi == std::string::npos ? 0.0f : static_cast<float>(atof(text.c_str() + semi + 1));
    return true;
}

void clear() {
    g_icam.mode = 0;
    g_backend.setOverride(false, 0, 0, 0, 0, 0, 0, 0);
}

const Override& current() { return g_icam; }

void initFromEnv() {
    if (const char* camera = core::envValue("VUVOZI_CAMERA"); camera && !setCameraSpec(camera))
        launch::warnIgnoredEnv("VUVOZI_CAMERA", camera, "ex,ey,ez;tx,ty,tz[;fov]");
    if (const char* view = core::envValue("VUVOZI_VIEW"); view && !setViewSpec(view))
        launch::warnIgnoredEnv("VUVOZI_VIEW", view, "iso|top|front|side|back[;fov]");
}

// Encloses the box in a sphere and backs off until the sphere fits the view. For the box 0,0,0 to
// 2,2,2, "front" and fov 60, the radius is 1.732, the distance 1.732 / 0.5 * 1.15 = 3.98, and the
// eye lands at 1, 1, 4.98.
bool framePreset(const std::string& preset, const float b[6], float fov, float eye[3], float target[3]) {
    const Preset* p = findPreset(preset);
    if (!p) return false;
    float extent[3];
    for (int i = 0; i < 3; ++i) {
        target[i] = (b[i] + b[i + 3]) * 0.5f;
        extent[i] = b[i + 3] - b[i];
    }
    float radius = 0.5f * std::sqrt(extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2]);
    // Written as a negated comparison so that a NaN radius also falls back to the minimum, as does
    // a box of no size.
    if (!(radius >= kMinRadius)) radius = kMinRadius;
    const float s = fov > 0.0f ? std::sin(fov * 0.5f * kPi / 180.0f) : 0.5f;
    const float distance = radius / s * kMargin;
    const float len = std::sqrt(p->dir[0] * p->dir[0] + p->dir[1] * p->dir[1] + p->dir[2] * p->dir[2]);
    for (int i = 0; i < 3; ++i) eye[i] = target[i] + p->dir[i] / len * distance;
    return true;
}

void apply() {
    if (g_icam.mode == 1) {
        const float* e = g_icam.eye;
        const float* t = g_icam.target;
        g_backend.setOverride(true, e[0], e[1], e[2], t[0], t[1], t[2], g_icam.fov);
    } else if (g_icam.mode == 2) {
        float bounds[6];
        float eye[3], target[3];
        // The mode stays 2 on failure, so the preset comes into force on a later call once the
        // scene has bounds.
        if (!g_backend.sceneBounds(bounds) || !framePreset(g_icam.preset, bounds, g_icam.fov, eye, target)) {
            g_backend.setOverride(false, 0, 0, 0, 0, 0, 0, 0);
            return;
        }
        g_backend.setOverride(true, eye[0], eye[1], eye[2], target[0], target[1], target[2], g_icam.fov);
    }
}

}  // namespace camera
