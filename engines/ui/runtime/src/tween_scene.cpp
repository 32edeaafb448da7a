// Tween targets in the 3D layer: entity transforms, light intensity and colour, camera projection.
// A target that names nothing is skipped before the call: the layer would log every frame.
#include "tween_bridge.h"

#include <gl/clights.h>
#include <gl/cscene.h>

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tweens {
namespace {

constexpr float kDegPerRad = 57.295776f;

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool finite(const float* lanes, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(lanes[i])) return false;
    return true;
}

// The local matrix split into translation, scale and a rotation basis (columns divided by their
// lengths; a zero column stays zero). r[row][column].
struct Decomposed {
    float position[3];
    float scale[3];
    float r[3][3];
};

Decomposed decompose(uint32_t entity) {
    float m[16];
    getMatrix(entity, m);
    Decomposed d{};
    for (int c = 0; c < 3; ++c) {
        const float* col = m + 4 * c;
        const float len = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
        d.scale[c] = len;
        for (int r = 0; r < 3; ++r) d.r[r][c] = len > 0 ? col[r] / len : 0.0f;
        d.position[c] = m[12 + c];
    }
    return d;
}

void quaternionOf(const float (&r)[3][3], float* q) {
    glm::mat3 m;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) m[c][row] = r[row][c];
    const glm::quat k = glm::quat_cast(m);  // trace-based, with the largest-diagonal fallbacks
    q[0] = k.x, q[1] = k.y, q[2] = k.z, q[3] = k.w;
}

// Degrees for rotation order 1 (Ry * Rx * Rz), the order the writes use.
void eulerOf(const float (&r)[3][3], float* out) {
    const float sx = std::clamp(-r[1][2], -1.0f, 1.0f);
    out[0] = std::asin(sx) * kDegPerRad;
    if (std::fabs(r[1][2]) >= 0.9999999f) {
        out[1] = std::atan2(-r[2][0], r[0][0]) * kDegPerRad;
        out[2] = 0;
    } else {
        out[1] = std::atan2(r[0][2], r[2][2]) * kDegPerRad;
        out[2] = std::atan2(r[1][0], r[1][1]) * kDegPerRad;
    }
}

int projectionSlot(const char* property) {
    if (is(property, "fov")) return 0;
    if (is(property, "near")) return 1;
    if (is(property, "far")) return 2;
    return -1;
}

}  // namespace

uint32_t packColour(const float* lanes) {
    uint32_t packed = 0;
    for (int i = 0; i < 3; ++i) {
        const float v = lanes[i];
        const uint32_t byte = v < 0 || std::isnan(v) ? 0u : static_cast<uint32_t>(std::fmin(v, 1.0f) * 255.0f + 0.5f);
        packed = packed << 8 | byte;
    }
    return packed;
}

void writeScene(const Target& t, const char* p, const float* l, int count) {
    if (!finite(l, count)) return;
    switch (t.kind) {
    case TweenTarget::Entity:
        if (!entityExists(t.id)) return;
        if (is(p, "position") && count >= 3) setPosition(t.id, l[0], l[1], l[2]);
        else if (is(p, "scale") && count >= 3) setScale(t.id, l[0], l[1], l[2]);
        else if (is(p, "quaternion") && count >= 4) setQuaternion(t.id, l[0], l[1], l[2], l[3]);
        else if (is(p, "eulerAngles") && count >= 3) setEulerAngles(t.id, l[0], l[1], l[2], 1);
        return;
    case TweenTarget::Light:
        if (!entityExists(t.id)) return;
        if (is(p, "intensity") && count >= 1) setLightIntensity(t.id, l[0]);
        else if (is(p, "color") && count >= 3) setLightColor(t.id, packColour(l));
        return;
    case TweenTarget::Camera: {
        const int slot = projectionSlot(p);
        const uint32_t scene = t.id - 1;
        // A scene without a camera has no projection to animate (and would log every frame).
        if (slot < 0 || count < 1 || !sceneExists(scene) || getCameraId(scene) == 0) return;
        float projection[3];
        getCameraProjection(scene, projection);
        projection[slot] = l[0];
        // A projection the layer refuses would be logged every frame: skip it here.
        if (!(projection[0] > 0 && projection[0] < 180) || !(projection[1] > 0) || !(projection[2] > projection[1]))
            return;
        setCameraProjection(scene, projection[0], projection[1], projection[2]);
        return;
    }
    default:
        return;
    }
}

int readScene(const Target& t, const char* p, float* out, int count) {
    if (count < 1) return 0;  // every value has at least one lane; the output holds count
    switch (t.kind) {
    case TweenTarget::Entity: {
        if (!entityExists(t.id)) return 0;
        const Decomposed d = decompose(t.id);
        if (is(p, "position") && count == 3) std::copy(d.position, d.position + 3, out);
        else if (is(p, "scale") && count == 3) std::copy(d.scale, d.scale + 3, out);
        else if (is(p, "quaternion") && count == 4) quaternionOf(d.r, out);
        else if (is(p, "eulerAngles") && count == 3) eulerOf(d.r, out);
        else return 0;
        return 1;
    }
    case TweenTarget::Light:
        if (!entityExists(t.id)) return 0;
        if (is(p, "intensity")) {
            out[0] = getLightIntensity(t.id);
            return 1;
        }
        if (is(p, "color") && count == 4) {
            const uint32_t c = getLightColor(t.id);
            out[0] = static_cast<float>(c >> 16 & 0xFF) / 255.0f;
            out[1] = static_cast<float>(c >> 8 & 0xFF) / 255.0f;
            out[2] = static_cast<float>(c & 0xFF) / 255.0f;
            out[3] = 1;
            return 1;
        }
        return 0;
    case TweenTarget::Camera: {
        const int slot = projectionSlot(p);
        const uint32_t scene = t.id - 1;
        if (slot < 0 || !sceneExists(scene)) return 0;
        float projection[3];
        getCameraProjection(scene, projection);
        out[0] = projection[slot];
        return 1;
    }
    default:
        return 0;
    }
}

}  // namespace tweens
